#!/usr/bin/env bash
# Starts the workspace with its data in ZELKOR_DATA (default: data/ in the checkout).
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD_DIR=${BUILD_DIR:-build}
export ZELKOR_DATA=${ZELKOR_DATA:-$PWD/data}
exec "$BUILD_DIR/bin/kestrow" "$@"
