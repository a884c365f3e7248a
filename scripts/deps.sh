#!/usr/bin/env bash
# Installs the Debian packages the build needs, only those that are missing. (The Windows
# cross-build's packages are installed by scripts/windows/deps.sh.)
set -euo pipefail

PACKAGES=(
  cmake ninja-build g++ pkg-config
  qt6-base-dev libqcustomplot-dev
  libcurl4-openssl-dev nlohmann-json3-dev libsimdjson-dev libzip-dev zlib1g-dev libssl-dev
  libre2-dev libgumbo-dev libutf8proc-dev
  libgtest-dev libgmock-dev libcpp-httplib-dev libbenchmark-dev
  libsqlite3-dev
  fonts-nanum xvfb xauth
  fonts-noto-color-emoji qt6-translations-l10n
  openssl
  clang libclang-rt-14-dev
)

missing=()
for p in "${PACKAGES[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done

if ((${#missing[@]})); then
  echo "설치할 패키지: ${missing[*]}"
  SUDO=()
  if [ "$(id -u)" -ne 0 ]; then SUDO=(sudo); fi
  "${SUDO[@]}" apt-get update
  DEBIAN_FRONTEND=noninteractive "${SUDO[@]}" apt-get install -y --no-install-recommends "${missing[@]}"
fi
