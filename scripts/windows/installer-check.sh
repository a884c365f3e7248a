#!/usr/bin/env bash
# Installs and uninstalls the Windows installer silently in a fresh wine prefix and checks the
# result: program, internal folder, shortcuts and uninstall entry there after the install; after
# the uninstall the program gone and the user's lists, settings and hand-edited data kept.
#   scripts/windows/installer-check.sh SETUP.exe
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
setup=$1
export WINEPREFIX=$(mktemp -d)
trap 'wineserver -k >/dev/null 2>&1 || true; rm -rf "$WINEPREFIX"' EXIT
run() { "$root/scripts/windows/wine-run" "$@"; }
fail() { echo "설치 점검 실패: $*" >&2; exit 1; }

export LC_ALL=ko_KR.UTF-8 LANG=ko_KR.UTF-8
run cmd /c exit >/dev/null 2>&1 || true
user=$(find "$WINEPREFIX/drive_c/users" -mindepth 1 -maxdepth 1 -type d ! -name Public | head -1)
[ -n "$user" ] || fail "wine 사용자 폴더가 없습니다"
program="$user/AppData/Local/Programs/라온주식프로그램"
desktop="$user/Desktop"
data="$user/AppData/Local/라온마루"

run "$setup" /S || fail "설치 프로그램이 실패했습니다"
wineserver -w
for f in raon-stock.exe uninstall.exe qt.conf _internal/Qt6Core.dll _internal/raon-stock-app.dll \
         _internal/raon_data_defaults.zip _internal/plugins/platforms/qwindows.dll _internal/fonts/NanumGothic.ttf; do
  [ -f "$program/$f" ] || fail "설치 후 $f 이(가) 없습니다"
done
[ -f "$desktop/라온 주식프로그램.lnk" ] || fail "바탕화면 바로 가기가 없습니다"
start_menu=$(find "$WINEPREFIX/drive_c" -path '*Start Menu/Programs/라온 주식프로그램/라온 주식프로그램.lnk' | head -1)
[ -n "$start_menu" ] || fail "시작 메뉴 바로 가기가 없습니다"
run reg query 'HKCU\Software\Microsoft\Windows\CurrentVersion\Uninstall\RaonStock' >/dev/null 2>&1 ||
  fail "프로그램 제거 항목이 없습니다"
echo "설치 확인: $program"

# The installed program starts from its own folder (the launcher loads it from _internal, with
# no build folder on the DLL path) and shows its login window.
display=
for n in $(seq 141 190); do
  if [ ! -e "/tmp/.X11-unix/X$n" ] && [ ! -e "/tmp/.X$n-lock" ]; then display=:$n; break; fi
done
[ -n "$display" ] || fail "빈 X 화면 번호가 없습니다"
Xvfb "$display" -screen 0 1280x800x24 -nolisten tcp >/dev/null 2>&1 &
xvfb=$!
trap 'kill "$xvfb" 2>/dev/null || true; wineserver -k >/dev/null 2>&1 || true; rm -rf "$WINEPREFIX"' EXIT
for _ in $(seq 50); do [ -e "/tmp/.X11-unix/X${display#:}" ] && break; sleep 0.1; done
wineserver -k >/dev/null 2>&1 || true  # wine's desktop, started by the install, has no display
DISPLAY=$display WINEDEBUG=-all wine "$program/raon-stock.exe" --demo >/dev/null 2>&1 &
shown=
for _ in $(seq 60); do
  if DISPLAY=$display xwininfo -root -tree 2>/dev/null | grep -q '"라온 주식프로그램"'; then shown=1; break; fi
  sleep 1
done
wineserver -k >/dev/null 2>&1 || true
kill "$xvfb" 2>/dev/null || true
[ -n "$shown" ] || fail "설치된 프로그램의 로그인 창이 나타나지 않았습니다"
echo "설치된 프로그램 실행 확인: 로그인 창"

# What the user made meanwhile: lists and settings in the per-user folder, an edited data file.
mkdir -p "$data/주식프로그램"
echo "종목코드,종목명" >"$data/주식프로그램/보유종목.csv"
echo '{"client_id":"x"}' >"$data/토스api_설정.json"
echo "사용자 편집" >"$program/관심업종.csv"

# _?= runs the uninstaller in place and waits for it (it cannot delete itself then).
run "$program/uninstall.exe" /S "_?=C:\\users\\$(basename "$user")\\AppData\\Local\\Programs\\라온주식프로그램" ||
  fail "제거 프로그램이 실패했습니다"
wineserver -w
[ ! -e "$program/raon-stock.exe" ] || fail "제거 후에도 raon-stock.exe 가 남았습니다"
[ ! -e "$program/_internal" ] || fail "제거 후에도 _internal 이 남았습니다"
[ ! -e "$desktop/라온 주식프로그램.lnk" ] || fail "제거 후에도 바탕화면 바로 가기가 남았습니다"
[ -f "$data/주식프로그램/보유종목.csv" ] || fail "제거가 보유종목 목록을 지웠습니다"
[ -f "$data/토스api_설정.json" ] || fail "제거가 설정을 지웠습니다"
[ "$(cat "$program/관심업종.csv")" = "사용자 편집" ] || fail "제거가 사용자가 고친 데이터 파일을 지웠습니다"
echo "제거 확인: 프로그램은 지워지고 사용자의 목록, 설정, 데이터 파일은 남았습니다"
