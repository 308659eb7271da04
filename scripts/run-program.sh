#!/usr/bin/env bash
# Installs what is needed, builds the standalone program "Torvel Quillet" and starts it.
# It opens a window, so it needs a display.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
cmake --preset default >/dev/null
cmake --build --preset default --target TorvelQuillet_Standalone -j "$(nproc)"
exec "build/TorvelQuillet_artefacts/Release/Standalone/Torvel Quillet" "$@"
