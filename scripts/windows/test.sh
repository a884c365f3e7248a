#!/usr/bin/env bash
# Builds the Windows programs and runs their core tests under wine, twice: with the code page
# of a Western (1252) and of a Korean (949) Windows.
#   scripts/windows/test.sh [build-dir] [core|all]   (default core: no Qt)
# With all, the Qt tests and the smoke test of raon-stock.exe run too (scripts/windows/smoke.sh).
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
build=${1:-$root/build-win}
what=${2:-core}
cache=${RAON_WIN_CACHE:-$HOME/.cache/raon-win}
export RAON_WIN_CACHE=$cache
jobs=${RAON_WIN_TEST_JOBS:-4}
bash "$root/scripts/windows/build.sh" "$build" "$what"

# The tests that mean something on Windows; the kill test and the fault matrix drive POSIX
# processes and signals and stay with the Linux run.
exclude='^(crash_safety|faults)$'
# The day sweeps run the engine's arithmetic on 431 worlds: nothing in them touches the system,
# the Linux run has them, and under wine they alone outlast the test time-out.
export GTEST_FILTER=${GTEST_FILTER:--DaySweep.*}
# The two code pages run side by side: each run waits mostly on its slowest test programs under
# wine, not on the cores. Each has its own wine prefix (wine fixes a prefix's code page when it
# boots it) and its own copy of CTest's logs.
# Each run keeps to its own two cores (one on a two-core machine): wine's heap and its futex
# emulation spin on one lock, and a test program whose threads spread over many cores spends
# its time spinning there (a screening run took 37 s on 15 cores and 3 s on two, and once
# outlasted its time-out).
cores=()
for part in $(sed -n 's/^Cpus_allowed_list:[[:space:]]*//p' /proc/self/status | tr ',' ' '); do
  if [[ $part == *-* ]]; then
    for ((c = ${part%-*}; c <= ${part#*-}; c++)); do cores+=("$c"); done
  else
    cores+=("$part")
  fi
done
per=$((${#cores[@]} >= 4 ? 2 : 1))
cores_of() {  # cores_of K: the K-th run's cores, as taskset takes them
  local k=$1 i list=""
  for ((i = 0; i < per; i++)); do
    list+="${list:+,}${cores[$(((k * per + i) % ${#cores[@]}))]}"
  done
  echo "$list"
}
run_code_page() {
  local cp=$1 loc=$2 t0
  t0=$(date +%s)
  export WINEPREFIX=$cache/wine-cp$cp
  export LC_ALL=$loc LANG=$loc RAON_EXPECT_ACP=$cp
  taskset -c "$3" "$root/scripts/windows/wine-run" cmd /c exit >/dev/null 2>&1 || true
  local status=0
  (cd "$build" && taskset -c "$3" ctest -L core -E "$exclude" -j "$jobs" --output-on-failure --timeout 900 \
    --output-log "$build/ctest-cp$cp.log") || status=$?
  echo "코드 페이지 $cp: $(($(date +%s) - t0)) 초"
  wineserver -k >/dev/null 2>&1 || true
  return $status
}
echo "== Windows 핵심 테스트 (wine, 코드 페이지 1252와 949)"
run_code_page 1252 en_US.UTF-8 "$(cores_of 0)" 2>&1 | sed -u 's/^/[1252] /' &
p1252=$!
run_code_page 949 ko_KR.UTF-8 "$(cores_of 1)" 2>&1 | sed -u 's/^/[949] /' &
p949=$!
status=0
wait $p1252 || status=1
wait $p949 || status=1
if [ $status -ne 0 ]; then
  echo "Windows 핵심 테스트가 실패했습니다 (위의 [코드 페이지] 줄을 보세요)." >&2
  exit 1
fi
if [ "$what" = all ]; then
  bash "$root/scripts/windows/smoke.sh" "$build"
fi
