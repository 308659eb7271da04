#!/usr/bin/env bash
# scripts/run-program.sh on a machine without a display stops before building, says what to
# do and exits non-zero.
set -u
script="$1"
output="$(env -u DISPLAY bash "$script" 2>&1)"
status=$?
echo "$output"
[ "$status" -ne 0 ] || { echo "FAILED: exit status 0 without a display"; exit 1; }
grep -q "xvfb-run -a" <<<"$output" || { echo "FAILED: no advice to use xvfb-run"; exit 1; }
