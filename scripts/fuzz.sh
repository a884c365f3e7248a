#!/usr/bin/env bash
# Builds the libFuzzer targets (clang, ASan + UBSan), writes seed corpora from the sample
# market's answers and runs every target for a while.
#   scripts/fuzz.sh [seconds per target, default 60]
# FUZZ_JOBS: parallel runs per target (default 1). Findings land in <build>/findings/ (FUZZ_BUILD, default build-fuzzing).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
seconds=${1:-60}
jobs=${FUZZ_JOBS:-1}
build=${FUZZ_BUILD:-$root/build-fuzzing}
bash "$root/scripts/deps.sh"
CC=clang CXX=clang++ cmake -S "$root" -B "$build" -G Ninja -DRAON_FUZZ=ON -DRAON_SANITIZE=ON \
  -DRAON_WITH_UI=OFF -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
ninja -C "$build" -j "${FUZZ_BUILD_JOBS:-4}" fuzz_clients fuzz_files fuzz_unpack fuzz_seeds
bin="$build/bin"
corpus="$build/corpus"
findings="$build/findings"
mkdir -p "$findings"
"$bin/fuzz_seeds" "$build/seeds" "$root"
export ASAN_OPTIONS=detect_leaks=0:allocator_may_return_null=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
status=0
pids=()
for target in clients files unpack; do
  mkdir -p "$corpus/$target"
  for ((j = 0; j < jobs; j++)); do
    "$bin/fuzz_$target" -max_total_time="$seconds" -timeout=30 -rss_limit_mb=4096 -max_len=262144 \
      -artifact_prefix="$findings/$target-" -print_final_stats=1 \
      "$corpus/$target" "$build/seeds/$target" >"$build/fuzz_$target.$j.log" 2>&1 &
    pids+=($!)
  done
done
for p in "${pids[@]}"; do wait "$p" || status=1; done
for log in "$build"/fuzz_*.log; do
  echo "$(basename "$log"): $(grep -E '^stat::number_of_executed_units' "$log" | tail -1)"
done
if ((status)); then
  echo "퍼징에서 문제가 발견되었습니다: $findings" >&2
  grep -l -E 'ERROR: |runtime error|deadly signal' "$build"/fuzz_*.log >&2 || true
fi
exit $status
