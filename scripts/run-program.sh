#!/usr/bin/env bash
# Installs what is needed, builds the standalone program "Torvel Quillet" and starts it.
# It opens a window, so it needs a display.
set -euo pipefail
cd "$(dirname "$0")/.."

# Without a display JUCE opens no window and the program crashes; say so before building.
if [ -z "${DISPLAY:-}" ]; then
  echo "run-program.sh: no display (DISPLAY is not set), so the program cannot open its window." >&2
  echo "Run it from a desktop session, or on a virtual display: xvfb-run -a bash scripts/run-program.sh" >&2
  exit 1
fi

bash scripts/install-deps.sh
cmake --preset default >/dev/null
cmake --build --preset default --target TorvelQuillet_Standalone -j "$(nproc)"
exec "build/TorvelQuillet_artefacts/Release/Standalone/Torvel Quillet" "$@"
