#!/usr/bin/env bash
# Installs what is needed, builds and runs every test: the release build, then the engine
# tests again under AddressSanitizer and UndefinedBehaviorSanitizer. Ends with "N passed, N failed".
set -uo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh || exit 1

passed=0
failed=0
run_suite() {
  local preset="$1" log
  log="$(mktemp)"
  if ! bash scripts/build.sh "$preset"; then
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

run_suite default
run_suite sanitize

echo "$passed passed, $failed failed"
[ "$failed" -eq 0 ]
