#!/usr/bin/env bash
# Builds the libraries the Windows programs need from Debian's source packages into a cache
# folder outside the work tree: scripts/windows/deps.sh [core|all]   (default all: also Qt).
# A library is rebuilt only when its Debian version or its recipe below changes.
#   RAON_WIN_CACHE   the cache folder (default ~/.cache/raon-win)
#   RAON_WIN_JOBS    parallel jobs for the builds (default 4)
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
what=${1:-all}
cache=${RAON_WIN_CACHE:-$HOME/.cache/raon-win}
jobs=${RAON_WIN_JOBS:-4}
prefix=$cache/prefix
qt=$cache/qt
toolchain=$root/cmake/mingw-w64.cmake
host=x86_64-w64-mingw32
mkdir -p "$cache/dl" "$cache/src" "$cache/stamps" "$prefix/lib/pkgconfig" "$prefix/include"

# Debian packages: the cross compiler, wine, NSIS, the tools the source builds use.
PACKAGES=(
  cmake ninja-build pkg-config dpkg-dev perl python3 python3-six unicode-data tcl
  g++-mingw-w64-x86-64-posix libz-mingw-w64-dev googletest
  wine wine64 locales xvfb xauth x11-apps x11-utils imagemagick fonts-nanum fonts-noto-color-emoji nsis openssl
  qt6-base-dev qt6-base-dev-tools
)
SUDO=()
if [ "$(id -u)" -ne 0 ]; then SUDO=(sudo); fi
srclist=/etc/apt/sources.list.d/raon-deb-src.sources
if ! grep -rqs '^Types:.*deb-src\|^deb-src' /etc/apt/sources.list /etc/apt/sources.list.d/; then
  echo "Debian 소스 목록(deb-src)을 추가합니다: $srclist"
  printf 'Types: deb-src\nURIs: http://deb.debian.org/debian\nSuites: bookworm bookworm-updates\nComponents: main\nSigned-By: /usr/share/keyrings/debian-archive-keyring.gpg\n' |
    "${SUDO[@]}" tee "$srclist" >/dev/null
  need_update=1
fi
missing=()
for p in "${PACKAGES[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then missing+=("$p"); fi
done
if ((${#missing[@]})) || [ -n "${need_update:-}" ]; then
  "${SUDO[@]}" apt-get update
fi
if ((${#missing[@]})); then
  echo "설치할 패키지: ${missing[*]}"
  DEBIAN_FRONTEND=noninteractive "${SUDO[@]}" apt-get install -y --no-install-recommends "${missing[@]}"
fi
# Both code pages the Windows tests run under come from these locales.
for loc in ko_KR en_US; do
  if ! locale -a 2>/dev/null | grep -qi "^$loc\.utf-\?8$"; then
    "${SUDO[@]}" sed -i "s/^# *\($loc.UTF-8 UTF-8\)/\1/" /etc/locale.gen
    grep -q "^$loc.UTF-8 UTF-8" /etc/locale.gen || echo "$loc.UTF-8 UTF-8" | "${SUDO[@]}" tee -a /etc/locale.gen >/dev/null
    need_locale=1
  fi
done
if [ -n "${need_locale:-}" ]; then "${SUDO[@]}" locale-gen; fi

src_version() {  # the candidate source version of a Debian source package
  apt-cache showsrc "$1" | awk '/^Version:/{print $2}' | sort -V | tail -1
}

# fetch PACKAGE: unpacks the Debian source (patches applied) and prints its folder.
fetch() {
  local pkg=$1 ver dir
  ver=$(src_version "$pkg")
  [ -n "$ver" ] || { echo "Debian 소스 패키지를 찾을 수 없습니다: $pkg" >&2; exit 1; }
  dir=$cache/src/$pkg-$ver
  if [ ! -f "$dir/.unpacked" ]; then
    rm -rf "$dir"
    (cd "$cache/dl" && { ls "${pkg}_${ver#*:}.dsc" >/dev/null 2>&1 || apt-get source --download-only "$pkg=$ver" >&2; } &&
      dpkg-source --no-check -x "${pkg}_${ver#*:}.dsc" "$dir" >&2)
    touch "$dir/.unpacked"
  fi
  echo "$dir"
}

# fetch_orig PACKAGE: only the upstream tarball (for a package whose Debian part is not served).
fetch_orig() {
  local pkg=$1 ver up dir tarball
  ver=$(src_version "$pkg")
  up=${ver#*:}
  up=${up%-*}
  dir=$cache/src/$pkg-$ver
  if [ ! -f "$dir/.unpacked" ]; then
    rm -rf "$dir"
    tarball=$(ls "$cache/dl/${pkg}_${up}.orig.tar."* 2>/dev/null | head -1 || true)
    if [ -z "$tarball" ]; then
      (cd "$cache/dl" && apt-get source --download-only "$pkg=$ver" >&2 || true)
      tarball=$(ls "$cache/dl/${pkg}_${up}.orig.tar."* 2>/dev/null | head -1 || true)
    fi
    [ -n "$tarball" ] || { echo "Debian 소스를 내려받을 수 없습니다: $pkg" >&2; exit 1; }
    mkdir -p "$dir"
    tar xf "$tarball" -C "$dir" --strip-components=1
    touch "$dir/.unpacked"
  fi
  echo "$dir"
}

# built NAME RECIPE: true when NAME was built from the same source version and recipe.
stamp_of() { echo "$(src_version "$1") recipe=$2"; }
built() { [ "$(cat "$cache/stamps/$1" 2>/dev/null)" = "$(stamp_of "$1" "$2")" ]; }
mark() { stamp_of "$1" "$2" >"$cache/stamps/$1"; }

cmake_lib() {  # cmake_lib SRC BUILD [options...]: a static Release build installed into the prefix
  local src=$1 b=$2
  shift 2
  rm -rf "$b"
  cmake -S "$src" -B "$b" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$toolchain" -DRAON_WIN_PREFIX="$prefix" \
    -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX="$prefix" -DBUILD_SHARED_LIBS=OFF \
    -DCMAKE_POSITION_INDEPENDENT_CODE=ON "$@" >"$b.log" 2>&1 || { tail -40 "$b.log"; exit 1; }
  cmake --build "$b" -j "$jobs" >>"$b.log" 2>&1 || { tail -40 "$b.log"; exit 1; }
  cmake --install "$b" >>"$b.log" 2>&1 || { tail -40 "$b.log"; exit 1; }
}

step() { echo "== $1 ($(src_version "$1"))"; }

build_openssl() {
  local r=1 s
  built openssl $r && return
  step openssl
  s=$(fetch openssl)
  (cd "$s" && make distclean >/dev/null 2>&1 || true
   ./Configure mingw64 no-shared no-tests no-module --prefix="$prefix" --libdir=lib \
     CC=$host-gcc-posix CXX=$host-g++-posix AR=$host-ar RANLIB=$host-ranlib RC=$host-windres >"$s.log" 2>&1 &&
   make -j "$jobs" build_libs >>"$s.log" 2>&1 && make install_dev >>"$s.log" 2>&1) || { tail -40 "$s.log"; exit 1; }
  mark openssl $r
}

build_curl() {  # Schannel: Windows' own TLS and certificate store
  local r=1 s
  built curl $r && return
  step curl
  s=$(fetch curl)
  cmake_lib "$s" "$cache/build-curl" -DCURL_USE_SCHANNEL=ON -DCURL_USE_OPENSSL=OFF -DBUILD_CURL_EXE=OFF \
    -DBUILD_TESTING=OFF -DCURL_USE_LIBSSH2=OFF -DUSE_LIBIDN2=OFF -DCURL_USE_LIBPSL=OFF -DCURL_BROTLI=OFF \
    -DCURL_ZSTD=OFF -DUSE_NGHTTP2=OFF -DENABLE_UNICODE=ON -DCURL_ZLIB=ON \
    -DZLIB_LIBRARY=/usr/$host/lib/libz.a -DZLIB_INCLUDE_DIR=/usr/$host/include
  mark curl $r
}

build_libzip() {
  local r=1 s
  built libzip $r && return
  step libzip
  s=$(fetch libzip)
  cmake_lib "$s" "$cache/build-libzip" -DENABLE_BZIP2=OFF -DENABLE_LZMA=OFF -DENABLE_ZSTD=OFF \
    -DENABLE_OPENSSL=OFF -DENABLE_GNUTLS=OFF -DENABLE_MBEDTLS=OFF -DENABLE_COMMONCRYPTO=OFF \
    -DBUILD_TOOLS=OFF -DBUILD_REGRESS=OFF -DBUILD_EXAMPLES=OFF -DBUILD_DOC=OFF \
    -DZLIB_LIBRARY=/usr/$host/lib/libz.a -DZLIB_INCLUDE_DIR=/usr/$host/include
  mark libzip $r
}

build_re2() {  # Debian strips the generated Unicode tables; they are made again from unicode-data
  local r=1 s
  built re2 $r && return
  step re2
  s=$(fetch re2)
  (cd "$s/re2" && perl make_perl_groups.pl >perl_groups.cc && python3 make_unicode_casefold.py >unicode_casefold.cc &&
   python3 make_unicode_groups.py >unicode_groups.cc)
  cmake_lib "$s" "$cache/build-re2" -DRE2_BUILD_TESTING=OFF
  mark re2 $r
}

write_re2_pc() {  # re2's CMake build installs no .pc file
  cat >"$prefix/lib/pkgconfig/re2.pc" <<EOF
prefix=$prefix
Name: re2
Description: RE2 regular expressions
Version: $(src_version re2 | cut -d+ -f1)
Cflags: -I\${prefix}/include
Libs: -L\${prefix}/lib -lre2
EOF
}

build_utf8proc() {
  local r=1 s
  built utf8proc $r && return
  step utf8proc
  s=$(fetch utf8proc)
  cmake_lib "$s" "$cache/build-utf8proc" -DUTF8PROC_ENABLE_TESTING=OFF
  local ver
  ver=$(src_version utf8proc)
  cat >"$prefix/lib/pkgconfig/libutf8proc.pc" <<EOF
prefix=$prefix
Name: libutf8proc
Description: UTF-8 processing
Version: ${ver%-*}
Cflags: -I\${prefix}/include -DUTF8PROC_STATIC
Libs: -L\${prefix}/lib -lutf8proc
EOF
  mark utf8proc $r
}

build_gumbo() {  # gumbo-parser's own source is not served; litehtml's upstream source carries the parser
  local r=1 s
  built litehtml $r && return
  step litehtml
  s=$(fetch_orig litehtml)
  local g=$s/src/gumbo b=$cache/build-gumbo
  rm -rf "$b" && mkdir -p "$b" "$prefix/include"
  (cd "$b" && for c in "$g"/*.c; do
     $host-gcc-posix -O2 -std=c99 -I"$g/include" -I"$g/include/gumbo" -c "$c" -o "$(basename "$c" .c).o" || exit 1
   done && $host-ar rcs "$prefix/lib/libgumbo.a" ./*.o) >"$b.log" 2>&1 || { tail -40 "$b.log"; exit 1; }
  cp "$g/include/gumbo.h" "$prefix/include/"
  rm -rf "$prefix/include/gumbo" && cp -r "$g/include/gumbo" "$prefix/include/gumbo"
  cat >"$prefix/lib/pkgconfig/gumbo.pc" <<EOF
prefix=$prefix
Name: gumbo
Description: HTML5 parser (from litehtml's source)
Version: 0.10.1
Cflags: -I\${prefix}/include
Libs: -L\${prefix}/lib -lgumbo
EOF
  mark litehtml $r
}

build_json() {
  local r=1 s
  built nlohmann-json3 $r && return
  step nlohmann-json3
  s=$(fetch nlohmann-json3)
  cmake_lib "$s" "$cache/build-json" -DJSON_BuildTests=OFF -DJSON_Install=ON
  mark nlohmann-json3 $r
}

build_httplib() {  # the single header; winsock for the loopback test servers, zlib for gzip
  local r=2 s
  built cpp-httplib $r && return
  step cpp-httplib
  s=$(fetch cpp-httplib)
  cp "$s/httplib.h" "$prefix/include/"
  local ver
  ver=$(src_version cpp-httplib)
  cat >"$prefix/lib/pkgconfig/cpp-httplib.pc" <<EOF
prefix=$prefix
Name: cpp-httplib
Description: HTTP server and client (header only)
Version: ${ver%%+*}
Cflags: -I\${prefix}/include -DCPPHTTPLIB_ZLIB_SUPPORT
Libs: -lws2_32 -lcrypt32 -l:libz.a
EOF
  mark cpp-httplib $r
}

build_simdjson() {
  local r=1 s
  built simdjson $r && return
  step simdjson
  s=$(fetch simdjson)
  cmake_lib "$s" "$cache/build-simdjson" -DSIMDJSON_DEVELOPER_MODE=OFF -DSIMDJSON_ENABLE_THREADS=ON
  mark simdjson $r
}

# Debian's source holds SQLite's tree, not its one-file amalgamation: the tree's own Makefile makes
# sqlite3.c with tclsh on the build machine, and only that file is cross-compiled, with Debian's
# options.
build_sqlite() {
  local r=1 s b=$cache/build-sqlite3
  built sqlite3 $r && return
  step sqlite3
  s=$(fetch sqlite3)
  rm -rf "$b" && mkdir -p "$b"
  (cd "$b" && "$s/configure" --disable-tcl --disable-shared &&
   make sqlite3.c sqlite3.h &&
   $host-gcc-posix -O2 -fno-strict-aliasing -DSQLITE_SECURE_DELETE -DSQLITE_ENABLE_COLUMN_METADATA \
     -DSQLITE_ENABLE_FTS3 -DSQLITE_ENABLE_FTS3_PARENTHESIS -DSQLITE_ENABLE_FTS4 -DSQLITE_ENABLE_FTS5 \
     -DSQLITE_ENABLE_RTREE=1 -DSQLITE_SOUNDEX=1 -DSQLITE_ENABLE_UNLOCK_NOTIFY -DSQLITE_OMIT_LOOKASIDE=1 \
     -DSQLITE_ENABLE_DBSTAT_VTAB -DSQLITE_ALLOW_ROWID_IN_VIEW -DSQLITE_ENABLE_UPDATE_DELETE_LIMIT=1 \
     -DSQLITE_ENABLE_LOAD_EXTENSION -DSQLITE_ENABLE_JSON1 -DSQLITE_LIKE_DOESNT_MATCH_BLOBS \
     -DSQLITE_THREADSAFE=1 -DSQLITE_ENABLE_FTS3_TOKENIZER=1 -DSQLITE_USE_URI=1 -DSQLITE_MAX_SCHEMA_RETRY=25 \
     -DSQLITE_ENABLE_PREUPDATE_HOOK -DSQLITE_ENABLE_SESSION -DSQLITE_ENABLE_STMTVTAB \
     -DSQLITE_MAX_VARIABLE_NUMBER=250000 -c sqlite3.c -o sqlite3.o &&
   rm -f "$prefix/lib/libsqlite3.a" && $host-ar rcs "$prefix/lib/libsqlite3.a" sqlite3.o) >"$b.log" 2>&1 ||
    { tail -40 "$b.log"; exit 1; }
  cp "$b/sqlite3.h" "$s/src/sqlite3ext.h" "$prefix/include/"
  cat >"$prefix/lib/pkgconfig/sqlite3.pc" <<EOF
prefix=$prefix
Name: SQLite
Description: SQL database engine
Version: $(cat "$s/VERSION")
Cflags: -I\${prefix}/include
Libs: -L\${prefix}/lib -lsqlite3
EOF
  mark sqlite3 $r
}

build_gtest() {
  local r=1
  built googletest $r && return
  step googletest
  cmake_lib /usr/src/googletest "$cache/build-gtest" -DINSTALL_GTEST=ON -DBUILD_GMOCK=ON
  mark googletest $r
}

build_benchmark() {
  local r=1 s
  built benchmark $r && return
  step benchmark
  s=$(fetch benchmark)
  cmake_lib "$s" "$cache/build-benchmark" -DBENCHMARK_ENABLE_TESTING=OFF -DBENCHMARK_ENABLE_GTEST_TESTS=OFF \
    -DBENCHMARK_ENABLE_WERROR=OFF -DBENCHMARK_ENABLE_INSTALL=ON -DGIT_VERSION="$(src_version benchmark | cut -d- -f1)"
  mark benchmark $r
}

build_qt() {  # shared, as the release ships it; the build machine's Qt 6 supplies moc, rcc, uic
  local r=1 s b=$cache/build-qt
  built qt6-base $r && return
  step qt6-base
  s=$(fetch qt6-base)
  rm -rf "$b" "$qt"
  cmake -S "$s" -B "$b" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$toolchain" -DRAON_WIN_PREFIX="$prefix" \
    -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX="$qt" -DQT_HOST_PATH=/usr -DQT_HOST_PATH_CMAKE_DIR=/usr/lib/x86_64-linux-gnu/cmake \
    -DQT_BUILD_EXAMPLES=OFF -DQT_BUILD_TESTS=OFF -DFEATURE_opengl=OFF -DFEATURE_dynamicgl=OFF \
    -DFEATURE_tabletevent=OFF -DFEATURE_sql=OFF -DFEATURE_dbus=OFF -DFEATURE_openssl=OFF \
    -DFEATURE_system_zlib=OFF -DFEATURE_system_pcre2=OFF -DFEATURE_system_freetype=OFF \
    -DFEATURE_system_harfbuzz=OFF -DFEATURE_system_png=OFF -DFEATURE_system_jpeg=OFF \
    -DFEATURE_system_doubleconversion=OFF -DFEATURE_icu=OFF >"$b.log" 2>&1 || { tail -60 "$b.log"; exit 1; }
  cmake --build "$b" -j "$jobs" >>"$b.log" 2>&1 || { tail -60 "$b.log"; exit 1; }
  cmake --install "$b" >>"$b.log" 2>&1 || { tail -40 "$b.log"; exit 1; }
  rm -f "$cache/stamps/qcustomplot"
  mark qt6-base $r
}

build_qcustomplot() {  # one DLL against the cross-built Qt, found as QCustomPlotQt6::QCustomPlotQt6
  local r=1 s b=$cache/build-qcustomplot
  built qcustomplot $r && return
  step qcustomplot
  s=$(fetch qcustomplot)
  rm -rf "$b" && mkdir -p "$b/src"
  cp "$s/qcustomplot.cpp" "$s/qcustomplot.h" "$b/src/"
  cat >"$b/src/CMakeLists.txt" <<'EOF'
cmake_minimum_required(VERSION 3.25)
project(qcustomplot LANGUAGES CXX)
set(CMAKE_CXX_STANDARD 17)
find_package(Qt6 REQUIRED COMPONENTS Widgets PrintSupport)
set(CMAKE_AUTOMOC ON)
add_library(QCustomPlotQt6 SHARED qcustomplot.cpp qcustomplot.h)
target_compile_definitions(QCustomPlotQt6 PRIVATE QCUSTOMPLOT_COMPILE_LIBRARY INTERFACE QCUSTOMPLOT_USE_LIBRARY)
target_link_libraries(QCustomPlotQt6 PUBLIC Qt6::Widgets Qt6::PrintSupport)
target_include_directories(QCustomPlotQt6 INTERFACE $<INSTALL_INTERFACE:include>)
install(TARGETS QCustomPlotQt6 EXPORT QCustomPlotQt6Targets RUNTIME DESTINATION bin ARCHIVE DESTINATION lib)
install(FILES qcustomplot.h DESTINATION include)
install(EXPORT QCustomPlotQt6Targets NAMESPACE QCustomPlotQt6:: DESTINATION lib/cmake/QCustomPlotQt6)
file(WRITE ${CMAKE_BINARY_DIR}/QCustomPlotQt6Config.cmake
  "include(CMakeFindDependencyMacro)\nfind_dependency(Qt6 COMPONENTS Widgets PrintSupport)\ninclude(\${CMAKE_CURRENT_LIST_DIR}/QCustomPlotQt6Targets.cmake)\n")
install(FILES ${CMAKE_BINARY_DIR}/QCustomPlotQt6Config.cmake DESTINATION lib/cmake/QCustomPlotQt6)
EOF
  (cmake -S "$b/src" -B "$b/out" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$toolchain" -DRAON_WIN_QT="$qt" \
     -DQT_HOST_PATH=/usr -DQT_HOST_PATH_CMAKE_DIR=/usr/lib/x86_64-linux-gnu/cmake -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX="$qt" &&
   cmake --build "$b/out" -j "$jobs" && cmake --install "$b/out") >"$b.log" 2>&1 || { tail -40 "$b.log"; exit 1; }
  mark qcustomplot $r
}

t0=$(date +%s)
build_openssl
build_curl
build_libzip
build_re2
write_re2_pc
build_utf8proc
build_gumbo
build_json
build_simdjson
build_sqlite
build_httplib
build_gtest
build_benchmark
if [ "$what" = all ]; then
  build_qt
  build_qcustomplot
fi
echo "의존 라이브러리 준비 완료: $cache ($(($(date +%s) - t0)) 초)"
