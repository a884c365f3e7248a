#!/usr/bin/env bash
# Builds everything (a warning stops the build) and runs the whole test suite.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
bash "$root/scripts/build.sh" "$root/build" -DRAON_WERROR=ON
cd "$root/build"
ctest --output-on-failure -j "$(nproc)"
