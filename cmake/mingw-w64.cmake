# Cross-build for 64-bit Windows with Debian's MinGW-w64 (posix threads) and run the programs
# under wine: scripts/windows/build.sh passes this file and RAON_WIN_PREFIX (the dependency cache).
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(RAON_MINGW x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${RAON_MINGW}-gcc-posix)
set(CMAKE_CXX_COMPILER ${RAON_MINGW}-g++-posix)
set(CMAKE_RC_COMPILER ${RAON_MINGW}-windres)
set(CMAKE_AR ${RAON_MINGW}-ar CACHE FILEPATH "")
set(CMAKE_RANLIB ${RAON_MINGW}-ranlib CACHE FILEPATH "")

if(NOT RAON_WIN_PREFIX AND DEFINED ENV{RAON_WIN_PREFIX})
  set(RAON_WIN_PREFIX $ENV{RAON_WIN_PREFIX})
endif()
# try_compile projects see the same settings.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES RAON_WIN_PREFIX RAON_WIN_QT)

set(CMAKE_FIND_ROOT_PATH /usr/${RAON_MINGW} ${RAON_WIN_PREFIX} ${RAON_WIN_QT})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# pkg-config reads only the cache's .pc files, never the build machine's.
if(RAON_WIN_PREFIX)
  set(ENV{PKG_CONFIG_LIBDIR} "${RAON_WIN_PREFIX}/lib/pkgconfig:${RAON_WIN_PREFIX}/share/pkgconfig")
  set(ENV{PKG_CONFIG_PATH} "")
  set(ENV{PKG_CONFIG_SYSROOT_DIR} "")
endif()

# ctest and the build's own steps run every .exe under wine.
set(CMAKE_CROSSCOMPILING_EMULATOR ${CMAKE_CURRENT_LIST_DIR}/../scripts/windows/wine-run)
