#!/usr/bin/env bash
# Installs what is needed, builds and runs every test: the release build against the installed
# JUCE 7.0.5, the same build and every test against JUCE 8.0.12, then the engine and dsp tests again
# under AddressSanitizer and UndefinedBehaviorSanitizer, the engine's concurrency tests under
# ThreadSanitizer, and the model-file fuzzer for about two minutes. Ends with "N passed, N failed".
#
# JUCE 8.0.12 comes from a local source tree named by FETCHCONTENT_SOURCE_DIR_JUCE (or
# TQ_JUCE_SOURCE_DIR) in the environment, else it is fetched from its repository (needs network).
set -uo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh || exit 1

passed=0
failed=0
run_suite() {
  local preset="$1" log
  shift
  log="$(mktemp)"
  if ! bash scripts/build.sh "$preset" "$@"; then
    echo "build of preset '$preset' failed"
    failed=$((failed + 1))
    return
  fi
  ctest --preset "$preset" -j "$(nproc)" 2>&1 | tee "$log"
  local summary total bad
  summary="$(grep -E '[0-9]+% tests passed, [0-9]+ tests? failed out of [0-9]+' "$log" | tail -1)"
  if [ -z "$summary" ]; then
    echo "preset '$preset': no test summary"
    failed=$((failed + 1))
  else
    bad="$(sed -E 's/.* ([0-9]+) tests? failed out of ([0-9]+).*/\1/' <<<"$summary")"
    total="$(sed -E 's/.* failed out of ([0-9]+).*/\1/' <<<"$summary")"
    passed=$((passed + total - bad))
    failed=$((failed + bad))
  fi
  rm -f "$log"
}

juce8_source=()
if [ -n "${FETCHCONTENT_SOURCE_DIR_JUCE:-}" ]; then
  juce8_source=(-DFETCHCONTENT_SOURCE_DIR_JUCE="$FETCHCONTENT_SOURCE_DIR_JUCE")
elif [ -n "${TQ_JUCE_SOURCE_DIR:-}" ]; then
  juce8_source=(-DTQ_JUCE_SOURCE_DIR="$TQ_JUCE_SOURCE_DIR")
fi

run_suite default
run_suite juce8 "${juce8_source[@]}"
run_suite sanitize
run_suite tsan

# The model-file fuzzer for about two minutes on every core; counts as one test.
if bash scripts/run-fuzz.sh 110 "$(nproc)"; then
  passed=$((passed + 1))
else
  failed=$((failed + 1))
fi

echo "$passed passed, $failed failed"
[ "$failed" -eq 0 ]
