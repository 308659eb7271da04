#!/usr/bin/env bash
# The standalone program starts on a virtual display with no sound card, shows its window with
# the amplifier's editor, applies the first-run settings, and quits cleanly when its window is
# closed, leaving its settings file behind.
#
# Usage: standalone_start_test.sh PROGRAM [settings]
#
# "settings" runs the program under valgrind, opens "Settings" with the gear button and then closes
# the main window, so that the dialog is still open while the program quits: any invalid read or
# write on the way out fails the check.
set -u
program="$1"
mode="${2:-plain}"
support="$(cd "$(dirname "$0")/../support" && pwd)"
command -v xvfb-run >/dev/null || { echo "xvfb-run is not installed (scripts/install-deps.sh adds it)"; exit 77; }
if [ "$mode" = settings ]; then
  for tool in valgrind xdotool; do
    command -v "$tool" >/dev/null || { echo "$tool is not installed (scripts/install-deps.sh adds it)"; exit 77; }
  done
  limit=240
else
  limit=120
fi

home="$(mktemp -d)"
trap 'rm -rf "$home"' EXIT

# A fresh home, so that no settings file of an earlier run is read or written.
# The server keeps its atoms between clients, so the close request can be understood.
HOME="$home" timeout -s KILL "$limit" xvfb-run -a -s "-screen 0 1280x1024x24 -noreset" bash -c '
  program="$1" helper="$2" mode="$3"
  python3 "$helper" atoms || exit 4
  if [ "$mode" = settings ]; then
    # Addressing errors only: they are what a freed object touched on the way out gives.
    valgrind -q --error-exitcode=99 --undef-value-errors=no --leak-check=no "$program" & pid=$!
    start_seconds=150
  else
    "$program" & pid=$!
    start_seconds=20
  fi

  # Waits, at most $2 seconds, for the window named $1 (and $3 pixels wide, if given) to be
  # shown while the program runs; 1 when there is none by then.
  wait_for_window() {
    for _ in $(seq "$2"); do
      if ! kill -0 "$pid" 2>/dev/null; then wait "$pid"; echo "the program ended by itself (exit status $?)"; exit 3; fi
      python3 "$helper" wait "$1" 1 ${3:-} >"$HOME/window" && return 0
    done
    return 1
  }

  # The main window at the width of the editor (the wrapper shows a smaller one first, while it
  # switches to the native title bar).
  wait_for_window "Torvel Quillet" "$start_seconds" 735 || { python3 "$helper" size "Torvel Quillet" | sed "s/^/window: /"; kill -KILL "$pid"; exit 3; }
  read -r id size <"$HOME/window"
  echo "window: $size"

  if [ "$mode" = settings ]; then
    # The gear: design rectangle (13.5, 921.5, 56, 55) of 980 at the window scale 0.75, at the
    # bottom of the window. A click that lands while the wrapper still moves its window into
    # place misses; each click on the gear opens a dialog, so clicking again is harmless.
    for attempt in 1 2 3 4 5; do
      xdotool mousemove --window "$id" 31 $(( ${size#*x} - 23 )) click 1
      wait_for_window Settings 20 && break
      [ "$attempt" -lt 5 ] || { echo "no settings dialog after 5 clicks on the gear"; kill -KILL "$pid"; exit 3; }
    done
    echo "settings dialog: $(cut -d" " -f2 "$HOME/window") after $attempt click(s)"
  else
    # Tooltips on hover: the pointer rests on the editor background (no tip), then on a control;
    # what appears outside that control is its tip. Window pixels at the scale 0.75, below the
    # 30 pixel notice: the tuner button (638, 727) to (675, 759), the amplifier switch (329, 589)
    # to (407, 638).
    for control in "tuner 656 743 638 727 675 759" "switch 395 613 329 589 407 638"; do
      set -- $control
      # Once, under heavy load, a tip did not show within the bound; the pointer then leaves
      # and comes back, as a user would.
      for _ in 1 2 3; do
        xdotool mousemove --window "$id" 367 740
        tip="$(python3 "$helper" hover "Torvel Quillet" "$2" "$3" 10 "$4" "$5" "$6" "$7")" && break
      done
      echo "tooltip $1: $tip"
    done
  fi

  # A close request that arrives while the program is still busy showing the dialog can go
  # unanswered (seen under valgrind); while the window is still there it is asked again, as a
  # user would click its close button again.
  for _ in $(seq 6); do
    python3 "$helper" close "Torvel Quillet" >/dev/null || break
    for _ in $(seq 100); do kill -0 "$pid" 2>/dev/null || break 2; sleep 0.1; done
  done
  for _ in $(seq 600); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
  if kill -0 "$pid" 2>/dev/null; then echo "still running a minute after its window was closed"; kill -KILL "$pid"; exit 5; fi
  wait "$pid"; status=$?
  echo "exit status after closing: $status"
  exit "$status"' _ "$program" "$support/x11_window.py" "$mode" >"$home/output" 2>&1
status=$?
cat "$home/output"
[ "$status" -eq 99 ] && { echo "FAILED: valgrind found invalid memory accesses"; exit 1; }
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

# Each hovered control shows a tip inside the editor; "Tuner (mutes output while open)" is the
# wider of the two texts.
if [ "$mode" = plain ]; then
  tips="$(sed -nE "s/^tooltip (tuner|switch): ([0-9]+)x([0-9]+)\+([0-9]+)\+([0-9]+)$/\1 \2 \3 \4 \5/p" "$home/output")"
  [ "$(wc -l <<<"$tips")" -eq 2 ] || { echo "FAILED: hovering the tuner button and the amplifier switch shows no tooltip"; exit 1; }
  read -r _ tuner_w tuner_h tuner_x tuner_y < <(grep ^tuner <<<"$tips")
  read -r _ switch_w switch_h switch_x switch_y < <(grep ^switch <<<"$tips")
  for tip in "$tuner_w $tuner_h $tuner_x $tuner_y" "$switch_w $switch_h $switch_x $switch_y"; do
    read -r w h x y <<<"$tip"
    [ "$h" -ge 10 ] && [ "$h" -le 40 ] && [ "$x" -ge 0 ] && [ $((x + w)) -le 735 ] && [ "$y" -ge 30 ] \
      || { echo "FAILED: a tooltip of $w x $h at ($x, $y) is not a line of text inside the editor"; exit 1; }
  done
  [ "$tuner_h" -eq "$switch_h" ] && [ "$tuner_w" -gt $((switch_w + 30)) ] \
    || { echo "FAILED: the tuner tip ($tuner_w x $tuner_h) is not the longer line of the two"; exit 1; }
fi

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
if [ "$mode" = settings ]; then
  echo "opened Settings, quit with it open and touched no freed memory"
else
  echo "started, showed the editor, quit cleanly and saved its settings"
fi
