#!/usr/bin/env bash
# Installs the Debian 12 packages that the build and the tests need, when any
# is missing: as root through apt-get, otherwise through sudo.
set -euo pipefail
PACKAGES=(
  build-essential cmake ninja-build pkg-config ccache
  libsqlite3-dev libssl-dev zlib1g-dev libexpat1-dev libpcre2-dev libicu-dev
  libidn11-dev libcurl4-openssl-dev nlohmann-json3-dev libminizip-dev libuchardet-dev publicsuffix
  libgtest-dev libgmock-dev libbenchmark-dev openssl sqlite3 tzdata wamerican
  g++-mingw-w64-x86-64 binutils-mingw-w64-x86-64 librsvg2-bin icoutils wine wine64 xvfb xauth
  clang-14 libclang-rt-14-dev
  chromium fonts-wqy-microhei
)
# Node.js and npm build the browser workspace; a newer Node.js already on the
# machine is kept.
command -v node > /dev/null 2>&1 || PACKAGES+=(nodejs)
command -v npm > /dev/null 2>&1 || PACKAGES+=(npm)
missing=()
for p in "${PACKAGES[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0
echo "installing: ${missing[*]}"
if [ "$(id -u)" -eq 0 ]; then SUDO=(); else SUDO=(sudo); fi
export DEBIAN_FRONTEND=noninteractive
"${SUDO[@]}" apt-get update -qq
"${SUDO[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
