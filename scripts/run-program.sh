#!/usr/bin/env bash
# Installs what is needed, builds the project and runs the engine's command-line check
# on a capture-shaped model document.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
bash scripts/build.sh default
fixture="$(mktemp --suffix=.json)"
trap 'rm -f "$fixture"' EXIT
build/tests/make-capture-fixture "$fixture"
build/tools/tone-model/tone-model info "$fixture"
