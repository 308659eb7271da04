#!/usr/bin/env bash
# Configures and builds one CMake preset (default: "default"); further arguments go to the
# configure step (e.g. -DFETCHCONTENT_SOURCE_DIR_JUCE=/path/to/JUCE for the "juce8" preset).
set -euo pipefail
cd "$(dirname "$0")/.."
preset="${1:-default}"
shift || true
cmake --preset "$preset" "$@" >/dev/null
cmake --build --preset "$preset" -j "$(nproc)"
