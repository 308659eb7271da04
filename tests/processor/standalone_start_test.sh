#!/usr/bin/env bash
# The standalone program starts on a virtual display, with no sound card, and keeps running.
# Usage: standalone_start_test.sh PROGRAM
set -u
program="$1"
command -v xvfb-run >/dev/null || { echo "xvfb-run is not installed (scripts/install-deps.sh adds it)"; exit 77; }

home="$(mktemp -d)"
trap 'rm -rf "$home"' EXIT
# A fresh home, so that no settings file of an earlier run is read or written.
HOME="$home" timeout -s TERM 6 xvfb-run -a "$program" >"$home/output" 2>&1
status=$?
cat "$home/output"
if [ "$status" -ne 124 ]; then
  echo "the program ended by itself within 6 s (exit status $status)"
  exit 1
fi
echo "still running after 6 s"
