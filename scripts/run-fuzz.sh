#!/usr/bin/env bash
# Builds the model-file fuzzer with clang (libFuzzer, AddressSanitizer, UndefinedBehaviorSanitizer)
# through the "fuzz" presets in build-fuzz/ and runs it for a bounded time on several cores, seeded
# with small documents of every model family, one embedded capture and the saved corpus in
# tests/fuzz/corpus/.
#
#   bash scripts/run-fuzz.sh [SECONDS [JOBS]]      (defaults: 110 seconds, 6 jobs)
#
# Last line: "fuzz: passed, N executions, coverage C" or "fuzz: FAILED, ..." (exit 1) on any crash,
# leak, sanitizer report, input slower than 2 s or allocation over 512 MB; the failing input is kept in
# build-fuzz/artifacts/ and the full log in build-fuzz/fuzz.log. Without clang: "fuzz: skipped" (exit 0).
set -uo pipefail
cd "$(dirname "$0")/.."
seconds="${1:-110}"
jobs="${2:-6}"
# The fuzz preset's binary directory.
dir=build-fuzz

if ! command -v clang++ >/dev/null 2>&1; then
  echo "fuzz: skipped (clang++ is not installed)"
  exit 0
fi

mkdir -p "$dir"
if ! { cmake --preset fuzz >"$dir/configure.log" 2>&1 \
       && cmake --build --preset fuzz -j "$jobs" >"$dir/build.log" 2>&1; }; then
  cat "$dir/configure.log" "$dir/build.log" 2>/dev/null | tail -30
  echo "fuzz: FAILED, the fuzzer did not build"
  exit 1
fi

seeds="$dir/seeds"
work="$dir/corpus"
rm -rf "$seeds" "$dir/artifacts"
mkdir -p "$seeds" "$work" "$dir/artifacts"
"$dir/tests/support/make-family-fixtures" "$seeds" || { echo "fuzz: FAILED, no seeds"; exit 1; }
cp resources/Amp1-1.0.json "$seeds/capture.json"

# Fork mode ignores timeouts and out-of-memory inputs unless told otherwise. AddressSanitizer's
# quarantine of freed blocks is kept small, so that a model at the memory limit, freed and followed by
# another, stays far inside the RSS limit.
ASAN_OPTIONS="${ASAN_OPTIONS:+$ASAN_OPTIONS:}quarantine_size_mb=32" "$dir/tests/fuzz/model_fuzzer" -fork="$jobs" -max_total_time="$seconds" -timeout=2 -rss_limit_mb=512 \
  -ignore_crashes=0 -ignore_timeouts=0 -ignore_ooms=0 -print_final_stats=1 \
  -dict=tests/fuzz/model.dict -artifact_prefix="$dir/artifacts/" "$work" tests/fuzz/corpus "$seeds" >"$dir/fuzz.log" 2>&1
status=$?

stats="$(grep -E '^#[0-9]+: cov: ' "$dir/fuzz.log" | tail -1)"
runs="$(sed -nE 's/^#([0-9]+):.*/\1/p' <<<"$stats")"
coverage="$(sed -nE 's/.* cov: ([0-9]+) ft: ([0-9]+) corp: ([0-9]+).*/\1 edges, \2 features, corpus \3/p' <<<"$stats")"
artifacts="$(ls "$dir/artifacts" 2>/dev/null | wc -l)"
if [ "$status" -eq 0 ] && [ "$artifacts" -eq 0 ] && ! grep -qE 'ERROR: (AddressSanitizer|LeakSanitizer|libFuzzer)|runtime error:' "$dir/fuzz.log"; then
  echo "fuzz: passed, ${runs:-0} executions, coverage ${coverage:-unknown}"
  exit 0
fi
grep -E 'ERROR:|runtime error:|SUMMARY:|Test unit written' "$dir/fuzz.log" | head -20
echo "fuzz: FAILED, ${runs:-0} executions, coverage ${coverage:-unknown}, exit $status, ${artifacts} failing input(s) in $dir/artifacts/ (log $dir/fuzz.log)"
exit 1
