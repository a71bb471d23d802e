#!/usr/bin/env bash
# Builds the fuzz targets (clang, ASan + UBSan, libFuzzer) and runs each one
# for the given number of seconds, default 10:
#
#   fuzz/run.sh                 # every target, 10 s each
#   fuzz/run.sh 600 json_records command_line
#
# Each target starts from its seed corpus in fuzz/corpus/<target>/ and grows
# a working corpus in fuzz/corpus-<target>/ that later runs reuse. An input
# that crashes a target is saved as fuzz/artifacts/<target>-crash-*; the
# script then ends with status 1. Neither folder is committed.
set -euo pipefail
cd "$(dirname "$0")/.."

seconds=${1:-10}
shift || true
build=${FUZZ_BUILD_DIR:-build-fuzz}
jobs=$(nproc)

CC=${FUZZ_CC:-clang-16} CXX=${FUZZ_CXX:-clang++-16} cmake -S fuzz -B "$build" >/dev/null
cmake --build "$build" -j"$jobs" >/dev/null

targets=("$@")
if ((${#targets[@]} == 0)); then
  for dir in fuzz/corpus/*/; do targets+=("$(basename "$dir")"); done
fi

mkdir -p fuzz/artifacts
failed=()
for target in "${targets[@]}"; do
  work="fuzz/corpus-$target"
  log="$build/$target.log"
  mkdir -p "$work"
  status=0
  ASAN_OPTIONS=detect_leaks=1:abort_on_error=0 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
    "$build/$target" -max_total_time="$seconds" -timeout=20 -rss_limit_mb=2560 -print_final_stats=1 \
    -artifact_prefix="fuzz/artifacts/$target-" "$work" "fuzz/corpus/$target" >"$log" 2>&1 || status=$?
  runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -n1)
  corpus=$(find "$work" -type f | wc -l)
  if ((status != 0)); then
    failed+=("$target")
    echo "fuzz: $target FAILED (status $status) after ${runs:-?} runs; see $log"
    grep -E '^(==[0-9]+==ERROR|SUMMARY|.*check failed)' "$log" | head -n 5 || true
  else
    echo "fuzz: $target ok: ${runs:-?} runs in ${seconds} s, corpus $corpus inputs"
  fi
done

if ((${#failed[@]})); then
  echo "fuzz: findings in ${failed[*]}"
  exit 1
fi
