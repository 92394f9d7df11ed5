#!/usr/bin/env bash
# Builds the libFuzzer targets with clang and the address and undefined-behaviour sanitizers
# in build-fuzz, then runs each for a bounded time from its committed seed corpus. Fails on
# any crash, leak or sanitizer report. FUZZ_SECONDS sets the time per target (default 20).
set -euo pipefail
cd "$(dirname "$0")/.."
seconds="${FUZZ_SECONDS:-20}"

cmake -S src/fuzz -B build-fuzz -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build-fuzz --target fuzz_targets -j"$(nproc)" >/dev/null

status=0
for target in asset_request call_message save_state_args; do
  # New inputs go to a scratch corpus; the committed seeds stay as they are.
  work="build-fuzz/corpus/$target"
  artifacts="build-fuzz/artifacts/$target/"
  mkdir -p "$work" "$artifacts"
  # Messages reach past libFuzzer's default length: a seed nests fifty thousand levels deep.
  max_len=()
  if [ "$target" = call_message ]; then max_len=(-max_len=131072); fi
  echo "== fuzz $target (${seconds}s)"
  if ! ASAN_OPTIONS=detect_leaks=1:abort_on_error=0 UBSAN_OPTIONS=print_stacktrace=1 \
      "build-fuzz/fuzz_$target" "${max_len[@]}" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
      -artifact_prefix="$artifacts" -print_final_stats=1 "$work" "tests/fuzz-corpus/$target" \
      >"build-fuzz/fuzz-$target.log" 2>&1; then
    tail -n 60 "build-fuzz/fuzz-$target.log"
    echo "fuzz $target FAILED; the input is in $artifacts"
    status=1
  else
    grep -E '^stat::number_of_executed_units|^Done' "build-fuzz/fuzz-$target.log" || true
  fi
done
exit $status
