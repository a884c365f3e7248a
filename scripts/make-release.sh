#!/bin/sh
# Builds the release archive of the automatic update.
#
#   scripts/make-release.sh [--key KEY.pem] [build-dir] [out-dir]
#
# Configures an optimised build (build-dir, default build-release; CMake's Release type, which CI
# also builds with warnings as errors),
# builds raon-stock, installs it stripped into a fresh staging folder and zips the executable and
# its _internal folder as
# out-dir/라온주식프로그램.zip (default out-dir: dist). With --key (an Ed25519 private key, see
# scripts/sign-release) the build trusts that key's public half unless RAON_UPDATE_PUBKEY is set,
# and the archive is signed as the project's version (…zip.sig beside it; versions.json must offer
# that same version). JOBS limits the parallel build (default 3).
set -eu

root=$(cd "$(dirname "$0")/.." && pwd)
key=
if [ "${1:-}" = --key ]; then
  [ $# -ge 2 ] || { echo "사용법: make-release.sh [--key 개인키.pem] [빌드폴더] [출력폴더]" >&2; exit 2; }
  key=$2
  shift 2
fi
build=${1:-$root/build-release}
out=${2:-$root/dist}

pubkey=${RAON_UPDATE_PUBKEY:-}
if [ -n "$key" ] && [ -z "$pubkey" ]; then
  pubkey=$("$root/scripts/sign-release" --public-key "$key")
fi
if [ -z "$pubkey" ]; then
  echo "make-release: 경고: 서명 확인용 공개키 없이 빌드합니다. 이 빌드는 자동 업데이트를 설치하지 않습니다." >&2
fi

cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release "-DRAON_UPDATE_PUBKEY=$pubkey"
cmake --build "$build" --target raon_stock -j "${JOBS:-3}"

stage=$(mktemp -d)
trap 'rm -rf "$stage"' EXIT
cmake --install "$build" --prefix "$stage/raon" --strip
for marker in libQt6Core.so.6 raon_data_defaults.zip; do
  [ -f "$stage/raon/_internal/$marker" ] || { echo "make-release: _internal/$marker 이(가) 없습니다" >&2; exit 1; }
done

mkdir -p "$out"
out=$(cd "$out" && pwd)
archive="$out/라온주식프로그램.zip"
rm -f "$archive" "$archive.sig"
(cd "$stage/raon" && cmake -E tar cf "$archive.tmp" --format=zip raon-stock _internal)
mv -f "$archive.tmp" "$archive"
echo "$archive"
if [ -n "$key" ]; then
  version=$(sed -n 's/^project(.* VERSION \([0-9][0-9.]*\).*/\1/p' "$root/CMakeLists.txt" | head -n 1)
  [ -n "$version" ] || { echo "make-release: CMakeLists.txt에서 버전을 찾지 못했습니다" >&2; exit 1; }
  "$root/scripts/sign-release" "$key" "$archive" "$version"
fi
