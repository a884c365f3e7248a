#!/usr/bin/env bash
# The Windows program under wine + Xvfb: `raon-stock.exe --demo` must bring up its login window
# with the Korean title (a screenshot is kept), then the Qt smoke test drives the screens
# through the password set-up and one analysis of a demo stock.
#   scripts/windows/smoke.sh [build-dir]
# Pictures: <build-dir>/windows-smoke.png (the login window), windows-smoke-main.png (the main
# window after the analysis).
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
build=${1:-$root/build-win}
cache=${RAON_WIN_CACHE:-$HOME/.cache/raon-win}
export RAON_WIN_CACHE=$cache
export WINEPREFIX=${WINEPREFIX:-$cache/wine-cp949}
export LC_ALL=ko_KR.UTF-8 LANG=ko_KR.UTF-8
bin=$build/bin
for f in raon-stock.exe test_windows_smoke.exe; do
  [ -f "$bin/$f" ] || { echo "smoke.sh: $bin/$f 이(가) 없습니다 (scripts/windows/build.sh 로 빌드하세요)" >&2; exit 1; }
done
work=$(mktemp -d)
display=
for n in $(seq 90 140); do
  if [ ! -e "/tmp/.X11-unix/X$n" ] && [ ! -e "/tmp/.X$n-lock" ]; then display=:$n; break; fi
done
[ -n "$display" ] || { echo "smoke.sh: 빈 X 화면 번호가 없습니다" >&2; exit 1; }
Xvfb "$display" -screen 0 1280x800x24 -nolisten tcp >"$work/xvfb.log" 2>&1 &
xvfb=$!
app=
cleanup() {
  [ -n "$app" ] && kill "$app" 2>/dev/null || true
  wineserver -k >/dev/null 2>&1 || true
  kill "$xvfb" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
export DISPLAY=$display
for _ in $(seq 50); do [ -e "/tmp/.X11-unix/X${display#:}" ] && break; sleep 0.1; done
# A wine desktop started earlier without this display would take the windows.
wineserver -k >/dev/null 2>&1 || true
wineserver -w >/dev/null 2>&1 || true
"$root/scripts/windows/wine-run" cmd /c exit >/dev/null 2>&1 || true

echo "== raon-stock.exe --demo (wine, $display)"
t0=$(date +%s)
"$root/scripts/windows/wine-run" "$bin/raon-stock.exe" --demo >"$work/program.txt" 2>&1 &
app=$!
shown=
for _ in $(seq 120); do
  if xwininfo -root -tree 2>/dev/null | grep -q '"라온 주식프로그램"'; then shown=1; break; fi
  kill -0 "$app" 2>/dev/null || break
  sleep 1
done
sleep 2  # let it paint
xwd -root -silent | convert xwd:- "png:$build/windows-smoke.png" || true
if [ -z "$shown" ]; then
  echo "smoke.sh: 로그인 창(\"라온 주식프로그램\")이 나타나지 않았습니다" >&2
  cat "$work/program.txt" >&2
  exit 1
fi
echo "로그인 창 확인 ($(($(date +%s) - t0)) 초), 화면: $build/windows-smoke.png"
kill "$app" 2>/dev/null || true
wineserver -k >/dev/null 2>&1 || true
wineserver -w >/dev/null 2>&1 || true  # the next program must not meet the old server leaving
app=

echo "== Qt 화면 점검 (wine)"
# Qt Test writes to the console only through -o under wine.
rc=0
rm -f "$build/windows-smoke-main.png"
(cd "$bin" && RAON_SMOKE_SHOT=../windows-smoke-main.png "$root/scripts/windows/wine-run" "$bin/test_windows_smoke.exe" \
   -o "$work/smoke.txt,txt") || rc=$?
cat "$work/smoke.txt" 2>/dev/null || true
[ -f "$build/windows-smoke-main.png" ] && echo "주 창 화면: $build/windows-smoke-main.png"
exit $rc
