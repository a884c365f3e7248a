#!/usr/bin/env bash
# Cross-builds the Windows programs on Debian: the libraries first (cached, see deps.sh), then the
# project with its warnings on.
#   scripts/windows/build.sh [build-dir] [core|all] [cmake options...]
#   core: console programs and core tests only (no Qt); all (default): also raon-stock.exe.
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
build=${1:-$root/build-win}
what=${2:-all}
shift 2 || shift $#
cache=${RAON_WIN_CACHE:-$HOME/.cache/raon-win}
bash "$root/scripts/windows/deps.sh" "$what"
ui=ON
[ "$what" = core ] && ui=OFF
t0=$(date +%s)
# Release at -O2 without debug information: MinGW's DWARF is of no use to the Windows error log
# (it names module and offset) and doubles the build time; GCC 12's -O3 gives false -Wrestrict
# warnings on string concatenation.
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-w64.cmake" \
  -DRAON_WIN_PREFIX="$cache/prefix" -DRAON_WIN_QT="$cache/qt" -DQT_HOST_PATH=/usr -DQT_HOST_PATH_CMAKE_DIR=/usr/lib/x86_64-linux-gnu/cmake \
  -DCMAKE_BUILD_TYPE=Release -DCMAKE_CXX_FLAGS_RELEASE="-O2 -DNDEBUG" -DRAON_WERROR=ON -DRAON_WITH_UI=$ui "$@"
cmake --build "$build"
echo "Windows 빌드 완료: $build ($(($(date +%s) - t0)) 초)"
