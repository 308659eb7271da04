#!/usr/bin/env bash
# The standalone program starts on a virtual display with no sound card, shows its window with
# the amplifier's editor, applies the first-run settings, and quits cleanly when its window is
# closed, leaving its settings file behind.
# Usage: standalone_start_test.sh PROGRAM
set -u
program="$1"
support="$(cd "$(dirname "$0")/../support" && pwd)"
command -v xvfb-run >/dev/null || { echo "xvfb-run is not installed (scripts/install-deps.sh adds it)"; exit 77; }

home="$(mktemp -d)"
trap 'rm -rf "$home"' EXIT

# A fresh home, so that no settings file of an earlier run is read or written.
# The server keeps its atoms between clients, so the close request can be understood.
HOME="$home" timeout -s KILL 40 xvfb-run -a -s "-screen 0 1280x1024x24 -noreset" bash -c '
  program="$1" helper="$2"
  python3 "$helper" atoms || exit 4
  "$program" & pid=$!
  sleep 6
  if ! kill -0 "$pid" 2>/dev/null; then wait "$pid"; echo "the program ended by itself within 6 s (exit status $?)"; exit 3; fi
  echo "window: $(python3 "$helper" size "Torvel Quillet")"
  python3 "$helper" close "Torvel Quillet" || { kill -KILL "$pid"; exit 4; }
  for _ in $(seq 100); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
  if kill -0 "$pid" 2>/dev/null; then echo "still running 10 s after its window was closed"; kill -KILL "$pid"; exit 5; fi
  wait "$pid"; status=$?
  echo "exit status after closing: $status"
  exit "$status"' _ "$program" "$support/x11_window.py" >"$home/output" 2>&1
status=$?
cat "$home/output"
[ "$status" -eq 0 ] || { echo "FAILED: the program did not start and quit cleanly (status $status)"; exit 1; }

# The editor's size at the default window scale (0.75): 735 x 735, with the wrapper's notice
# of the muted input above it.
grep -Eq '^window: 735x[0-9]+$' "$home/output" || { echo "FAILED: no 735 pixel wide window of the editor"; exit 1; }

settings="$home/.config/Torvel Quillet.settings"
[ -f "$settings" ] || { echo "FAILED: no settings file at $settings"; exit 1; }
cat "$settings"
for key in audioSetup shouldMuteInput filterState; do
  grep -q "name=\"$key\"" "$settings" || { echo "FAILED: the settings file lacks \"$key\""; exit 1; }
done
grep -q 'name="shouldMuteInput" val="1"' "$settings" || { echo "FAILED: the first run does not mute the input"; exit 1; }

# The saved processor state carries the editor's first-run marks.
state="$(python3 - "$settings" <<'PY'
import re, sys
text = open(sys.argv[1]).read()
encoded = re.search(r'name="filterState" val="(\d+)\.([^"]*)"', text)
size, chars = int(encoded.group(1)), encoded.group(2)
table = ".ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+"
value = 0
for i, c in enumerate(chars):
    value |= table.index(c) << (6 * i)
blob = value.to_bytes((6 * len(chars) + 7) // 8, "little")[:size]
print(blob[8:].rstrip(b"\0").decode("utf-8", "replace"))
PY
)"
echo "$state"
for mark in muteInputInitialized bufferSizeInitialized; do
  grep -q "$mark=\"1\"" <<<"$state" || { echo "FAILED: the saved state lacks the first-run mark $mark"; exit 1; }
done
echo "started, showed the editor, quit cleanly and saved its settings"
