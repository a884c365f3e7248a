#!/usr/bin/env bash
# Builds and starts the desktop program on the in-process sample market (no network needed).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
bash "$root/scripts/build.sh" "$root/build"
exec "$root/build/bin/raon-stock" --demo "$@"
