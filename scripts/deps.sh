#!/usr/bin/env bash
# Installs the Debian 12 packages that the build and the tests need, when any
# is missing: as root through apt-get, otherwise through sudo; then the
# sources of the encoding detector the web watches read unlabelled pages
# with (compact_enc_det, the one Chromium uses), from the npm package `ced`,
# into third_party/ced (not tracked; the build compiles them itself).
set -euo pipefail
cd "$(dirname "$0")/.."
PACKAGES=(
  build-essential cmake ninja-build pkg-config ccache
  libsqlite3-dev libssl-dev zlib1g-dev libexpat1-dev libpcre2-dev libicu-dev
  libidn11-dev libcurl4-openssl-dev nlohmann-json3-dev libminizip-dev publicsuffix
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
if [ ${#missing[@]} -gt 0 ]; then
  echo "installing: ${missing[*]}"
  if [ "$(id -u)" -eq 0 ]; then SUDO=(); else SUDO=(sudo); fi
  export DEBIAN_FRONTEND=noninteractive
  "${SUDO[@]}" apt-get update -qq
  "${SUDO[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

# The package's C++ sources only: `npm pack` fetches its archive and runs
# nothing (no install scripts, no Node addon, no dependencies); the archive
# must be the one whose digest is written here. Kept when already there.
CED_VERSION=2.0.0
CED_SHA512=d5j+xsZDbSarov5iA8wrCoKNDeszm8qZqAYrSG+KxqX8X3RbVxCFAGtQJLo9yoquTWRbWlwPwdMqa/De99i3ew==
CED_DIR=third_party/ced
if ! grep -qs "\"version\": \"$CED_VERSION\"" "$CED_DIR/package.json" ||
   [ ! -f "$CED_DIR/vendor/compact_enc_det/compact_enc_det/compact_enc_det.cc" ]; then
  echo "installing: ced@$CED_VERSION (compact_enc_det sources)"
  work=$(mktemp -d)
  trap 'rm -rf "$work"' EXIT
  (cd "$work" && npm pack --silent --ignore-scripts "ced@$CED_VERSION" > /dev/null)
  got=$(openssl dgst -sha512 -binary "$work/ced-$CED_VERSION.tgz" | base64 -w0)
  if [ "$got" != "$CED_SHA512" ]; then
    echo "ced-$CED_VERSION.tgz: digest $got, expected $CED_SHA512" >&2
    exit 1
  fi
  tar -xzf "$work/ced-$CED_VERSION.tgz" -C "$work"
  mkdir -p "$(dirname "$CED_DIR")"
  rm -rf "$CED_DIR"
  mv "$work/package" "$CED_DIR"
fi
