#!/usr/bin/env bash
# The Windows step of CI: the libraries from the cache (built when absent or out of date), the
# Windows core build and the core tests under wine in code pages 1252 and 949. With
# RAON_WIN_CI_QT=1 also Qt, raon-stock.exe and the smoke test.
#   RAON_WIN_CI_BUILD   the build folder (default build-win-ci in the work tree)
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
build=${RAON_WIN_CI_BUILD:-$root/build-win-ci}
# As many jobs as the machine has cores; the wine runs keep test.sh's four (they mostly wait).
export RAON_WIN_JOBS=${RAON_WIN_JOBS:-$(nproc)}
export CMAKE_BUILD_PARALLEL_LEVEL=${CMAKE_BUILD_PARALLEL_LEVEL:-$(nproc)}
t0=$(date +%s)
bash "$root/scripts/windows/test.sh" "$build" core
if [ "${RAON_WIN_CI_QT:-}" = 1 ]; then
  bash "$root/scripts/windows/build.sh" "$build" all
  bash "$root/scripts/windows/smoke.sh" "$build"
fi
echo "Windows CI 단계 완료 ($(($(date +%s) - t0)) 초)"
