#!/usr/bin/env bash
# Builds the browser workspace (frontend/) into the web root (web/) when its
# sources changed since the last build: `npm ci` from the lock file when the
# installed packages are older than it, then the Vite build. The icons and
# the manifest in web/ are sources and stay; index.html and assets/ are made.
set -euo pipefail
cd "$(dirname "$0")/.."
if ! command -v npm > /dev/null 2>&1; then
  echo "web.sh: npm not found (scripts/deps.sh installs Node.js)" >&2
  exit 1
fi
if [ ! -f frontend/node_modules/.package-lock.json ] ||
   [ frontend/package-lock.json -nt frontend/node_modules/.package-lock.json ]; then
  (cd frontend && npm ci --no-audit --no-fund --loglevel=error)
fi
stale=1
if [ -f web/index.html ] && [ -z "$(find frontend/src frontend/index.html frontend/vite.config.ts \
     frontend/package-lock.json -newer web/index.html -print -quit)" ]; then
  stale=0
fi
[ "$stale" = 0 ] && exit 0
rm -rf web/assets web/index.html
(cd frontend && npx --no-install vite build --logLevel warn)
