#!/usr/bin/env bash
# Times the costliest documents the engine accepts, one per shape, through the model-file fuzzer of the
# "fuzz" preset (build-fuzz/, clang, AddressSanitizer + UndefinedBehaviorSanitizer), as the fuzz step runs
# each input (-timeout=2, which counts each run of an input on its own; leak detection is off here, as it
# runs an input a second time). The documents come from make-limit-documents, which finds each shape's
# largest accepted count by building, so they follow the engine's cost.
#
#   bash scripts/fuzz-worst-inputs.sh [RUNS [JOBS]]      (defaults: 3 runs of each document, 6 build jobs)
#
# Prints a table: document, its count (layers, blocks, taps or sub-models), size, and the slowest of RUNS
# runs in seconds; then what refuses one more of each shape. Exit 1 when a run fails (crash, sanitizer
# report, time-out, out of memory) or the fuzzer does not build; without clang: "skipped" (exit 0).
set -uo pipefail
cd "$(dirname "$0")/.."
runs="${1:-3}"
jobs="${2:-6}"
dir=build-fuzz
out="$dir/limit-documents"

if ! command -v clang++ >/dev/null 2>&1; then
  echo "fuzz-worst-inputs: skipped (clang++ is not installed)"
  exit 0
fi

mkdir -p "$dir"
if ! { cmake --preset fuzz >"$dir/configure.log" 2>&1 \
       && cmake --build --preset fuzz -j "$jobs" >"$dir/build.log" 2>&1 \
       && cmake --build "$dir" -j "$jobs" --target make-limit-documents >>"$dir/build.log" 2>&1; }; then
  cat "$dir/configure.log" "$dir/build.log" 2>/dev/null | tail -30
  echo "fuzz-worst-inputs: FAILED, the fuzzer did not build"
  exit 1
fi

rm -rf "$out"
mkdir -p "$out"
"$dir/tests/support/make-limit-documents" "$out" >"$out/counts.txt" || { echo "fuzz-worst-inputs: FAILED, no documents"; exit 1; }

status=0
printf '%-36s %8s %10s %9s\n' document count size seconds
while read -r name count rest; do
  file="$out/$name.json"
  [ -f "$file" ] || continue
  slowest=0
  for _ in $(seq "$runs"); do
    log="$("$dir/tests/fuzz/model_fuzzer" -timeout=2 -rss_limit_mb=512 -detect_leaks=0 -runs=1 "$file" 2>&1)"
    code=$?
    ms="$(sed -nE 's/^Executed .* in ([0-9]+) ms$/\1/p' <<<"$log")"
    if [ "$code" -ne 0 ] || [ -z "$ms" ]; then
      grep -E 'ERROR:|runtime error:|SUMMARY:' <<<"$log" | head -5
      ms=failed
      status=1
      break
    fi
    [ "$ms" -gt "$slowest" ] && slowest="$ms"
  done
  size="$(( $(stat -c %s "$file") / 1024 )) KB"
  if [ "$ms" = failed ]; then seconds=FAILED; else seconds="$(awk -v ms="$slowest" 'BEGIN { printf "%.3f", ms / 1000 }')"; fi
  printf '%-36s %8s %10s %9s\n' "$name" "$count" "$size" "$seconds"
done <"$out/counts.txt"
echo
echo "One more is refused:"
sed -nE 's/^([^ ]+) [0-9]+ \(refused at [0-9]+: (.*)\)$/  \1: \2/p' "$out/counts.txt"
exit "$status"
