#!/usr/bin/env bash
# The Windows release: the archive of the automatic update (raon-stock.exe and _internal, signed
# like the Linux one) and the NSIS installer, then a check that the installer installs and
# uninstalls under wine.
#
#   scripts/windows/release.sh [--key KEY.pem] [build-dir] [out-dir]
#
# Default build-dir build-win-release, out-dir dist/windows. With --key the build trusts that
# key's public half unless RAON_UPDATE_PUBKEY is set, and the archive is signed (…zip.sig).
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
key=
if [ "${1:-}" = --key ]; then
  [ $# -ge 2 ] || { echo "사용법: release.sh [--key 개인키.pem] [빌드폴더] [출력폴더]" >&2; exit 2; }
  key=$2
  shift 2
fi
build=${1:-$root/build-win-release}
out=${2:-$root/dist/windows}
pubkey=${RAON_UPDATE_PUBKEY:-}
if [ -n "$key" ] && [ -z "$pubkey" ]; then pubkey=$("$root/scripts/sign-release" --public-key "$key"); fi
if [ -z "$pubkey" ]; then
  echo "release.sh: 경고: 서명 확인용 공개키 없이 빌드합니다. 이 빌드는 자동 업데이트를 설치하지 않습니다." >&2
fi
bash "$root/scripts/windows/build.sh" "$build" all "-DRAON_UPDATE_PUBKEY=$pubkey"

stage=$(mktemp -d)
trap 'rm -rf "$stage"' EXIT
cmake --install "$build" --prefix "$stage/raon" --strip >"$stage/install.log" || { tail -30 "$stage/install.log"; exit 1; }
for marker in Qt6Core.dll raon_data_defaults.zip raon-stock-app.dll plugins/platforms/qwindows.dll; do
  [ -f "$stage/raon/_internal/$marker" ] || { echo "release.sh: _internal/$marker 이(가) 없습니다" >&2; exit 1; }
done

version=$(sed -n 's/^project(raon_stock LANGUAGES CXX VERSION \([0-9.]*\)).*/\1/p' "$root/CMakeLists.txt")
mkdir -p "$out"
out=$(cd "$out" && pwd)
archive="$out/라온주식프로그램.zip"
rm -f "$archive" "$archive.sig"
(cd "$stage/raon" && cmake -E tar cf "$archive.tmp" --format=zip raon-stock.exe _internal)
mv -f "$archive.tmp" "$archive"
echo "$archive"
# The signature binds the version too, so an old archive cannot be offered as a newer one.
if [ -n "$key" ]; then "$root/scripts/sign-release" "$key" "$archive" "$version"; fi

setup="$out/라온주식프로그램_설치_$version.exe"
makensis -V2 -DSTAGE="$stage/raon" -DOUTFILE="$setup.tmp" -DVERSION="$version" "$root/scripts/windows/installer.nsi"
mv -f "$setup.tmp" "$setup"
echo "$setup"

bash "$root/scripts/windows/installer-check.sh" "$setup"
