#!/bin/sh
# Starts the workspace from an unpacked installation: the server starter
# beside this script, with the data in ZELKOR_DATA (default: data/ here).
here=$(CDPATH= cd -- "$(dirname -- "$0")" && pwd -P) || exit 1
exec "$here/serve" "$@"
