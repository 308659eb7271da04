#!/usr/bin/env bash
# Command-line checks of tone-model: info, run (files and pipes, block sizes) and its errors.
set -u
tool="$1"
fixture_maker="$2"
dir="$(mktemp -d)"
trap 'rm -rf "$dir"' EXIT
failures=0

fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

"$fixture_maker" "$dir/capture.json" || { echo "cannot make fixture"; exit 1; }

out="$("$tool" info "$dir/capture.json")" || fail "info exited $?"
for line in "architecture: SlimmableContainer" "input channels: 1" "output channels: 1" \
            "expected sample rate: 48000 Hz" "prewarm samples: 6346" "real-time factor"; do
  grep -qF "$line" <<<"$out" || fail "info lacks '$line'"
done

# 3000 samples of a float64 ramp.
python3 -c 'import struct,sys; sys.stdout.buffer.write(b"".join(struct.pack("<d", ((i % 200) - 100) / 400.0) for i in range(3000)))' > "$dir/in.raw"

"$tool" run "$dir/capture.json" "$dir/in.raw" "$dir/out512.raw" || fail "run exited $?"
"$tool" run "$dir/capture.json" - - --block 7 < "$dir/in.raw" > "$dir/out7.raw" || fail "run through pipes exited $?"
[ "$(stat -c %s "$dir/out512.raw")" = 24000 ] || fail "run wrote $(stat -c %s "$dir/out512.raw") bytes, not 24000"
cmp -s "$dir/out512.raw" "$dir/out7.raw" || fail "block 7 and block 512 give different output"
"$tool" run "$dir/capture.json" "$dir/in.raw" "$dir/cold.raw" --no-prewarm || fail "--no-prewarm exited $?"
cmp -s "$dir/out512.raw" "$dir/cold.raw" && fail "--no-prewarm made no difference"

# A general WaveNet document (two arrays, not the fixed shape) through the same commands.
"$fixture_maker" "$dir/general.json" --general-wavenet || { echo "cannot make general fixture"; exit 1; }
out="$("$tool" info "$dir/general.json")" || fail "info on the general WaveNet exited $?"
for line in "architecture: WaveNet" "input channels: 1" "output channels: 1" \
            "expected sample rate: 48000 Hz" "prewarm samples: 4093" "real-time factor"; do
  grep -qF "$line" <<<"$out" || fail "info on the general WaveNet lacks '$line'"
done
"$tool" run "$dir/general.json" "$dir/in.raw" "$dir/general512.raw" || fail "run of the general WaveNet exited $?"
"$tool" run "$dir/general.json" - - --block 7 < "$dir/in.raw" > "$dir/general7.raw" || fail "run of the general WaveNet through pipes exited $?"
[ "$(stat -c %s "$dir/general512.raw")" = 24000 ] || fail "general run wrote $(stat -c %s "$dir/general512.raw") bytes, not 24000"
cmp -s "$dir/general512.raw" "$dir/general7.raw" || fail "general WaveNet: block 7 and block 512 give different output"
cmp -s "$dir/general512.raw" "$dir/out512.raw" && fail "the general WaveNet gave the capture's output"

# Each error exits non-zero with the engine's message on stderr.
expect_error() {
  local expected="$1"; shift
  local err
  err="$("$@" 2>&1 >/dev/null)" && { fail "'$*' succeeded"; return; }
  grep -qF -- "$expected" <<<"$err" || fail "'$*' said '$err', expected '$expected'"
}
printf '{"version": ' > "$dir/bad.json"
python3 - "$dir" <<'PY'
import json, sys
d = sys.argv[1]
doc = json.load(open(d + "/capture.json"))
def write(name, change):
    copy = json.loads(json.dumps(doc)); change(copy); json.dump(copy, open(d + "/" + name, "w"))
write("version.json", lambda c: c.update(version="0.9.0"))
write("arch.json", lambda c: c.update(architecture="Transformer"))
write("weights.json", lambda c: c["config"]["submodels"][1]["model"]["weights"].pop())
general = json.load(open(d + "/general.json"))
general["weights"].pop()
json.dump(general, open(d + "/general_short.json", "w"))
write("channels.json", lambda c: c["config"]["submodels"][1]["model"]["config"]["layers"][0].update(channels=4294967299))
# Nested too deeply for Python's own encoder, so written as text.
inner = json.dumps(doc["config"]["submodels"][0]["model"])
def write_text(name, text): open(d + "/" + name, "w").write(text)
write_text("deep_metadata.json", inner[:-1] + ', "metadata": ' + "[" * 14000 + "]" * 14000 + "}")
write_text("deep_config.json", '{"version": "0.7.0", "architecture": "WaveNet", "weights": [], "config": ' + "[" * 200000 + "]" * 200000 + "}")
container = '{"version": "0.7.0", "architecture": "SlimmableContainer", "weights": [], "config": {"submodels": [{"max_value": 1.0, "model": '
write_text("deep_containers.json", container * 1200 + inner + "}]}}" * 1200)
PY
expect_error "cannot open" "$tool" info "$dir/missing.json"
expect_error "parse error" "$tool" info "$dir/bad.json"
expect_error "Model config is an unsupported version 0.9.0." "$tool" info "$dir/version.json"
expect_error "No config parser registered for architecture: Transformer" "$tool" run "$dir/arch.json" "$dir/in.raw" "$dir/x.raw"
expect_error "A2FastModel: weight stream exhausted" "$tool" info "$dir/weights.json"
expect_error "Weight mismatch: provided" "$tool" run "$dir/general_short.json" "$dir/in.raw" "$dir/x.raw"
expect_error "'channels' is beyond the int range: 4294967299" "$tool" info "$dir/channels.json"
for deep in deep_metadata deep_config deep_containers; do
  expect_error "Model document is nested deeper than 64 levels" "$tool" info "$dir/$deep.json"
done
expect_error "Model document is nested deeper than 64 levels" "$tool" run "$dir/deep_config.json" "$dir/in.raw" "$dir/x.raw"
expect_error "cannot open" "$tool" run "$dir/capture.json" "$dir/none.raw" "$dir/x.raw"
expect_error "--block needs a whole number" "$tool" run "$dir/capture.json" "$dir/in.raw" "$dir/x.raw" --block 0
expect_error "usage" "$tool" frobnicate

[ "$failures" -eq 0 ] && echo "all tone-model checks passed"
[ "$failures" -eq 0 ]
