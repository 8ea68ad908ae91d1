#!/usr/bin/env bash
# The launcher's smoke cases under wine (run by run.sh on a virtual display).
# A fake runtime stands in for the installed one; the "default browser" is a
# recording xdg-open placed first on PATH, which wine's browser bridge calls.
set -euo pipefail
out=$1
work=$(mktemp -d)
trap 'wineserver -k >/dev/null 2>&1 || true; rm -rf "$work"' EXIT
export WINEPREFIX=$work/prefix WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
export WINEARCH=win64

app=$work/app
mkdir -p "$app/runtime" "$work/bin"
cp "$out/Tessaly.exe" "$app/"
cp "$out/fake_runtime.exe" "$app/runtime/tavw.exe"
: >"$app/desktop.tav"
cat >"$work/bin/xdg-open" <<SCRIPT
#!/bin/sh
printf '%s\n' "\$*" >>"$work/browser.log"
SCRIPT
chmod +x "$work/bin/xdg-open"
export PATH=$work/bin:$PATH
: >"$work/browser.log"

fail() { echo "FAIL: $*"; exit 1; }
winpath() { printf 'Z:%s' "${1//\//\\}"; }
ready_files() { find "$WINEPREFIX/drive_c/users" -iname 'tav*.tmp' 2>/dev/null | wc -l; }
wait_for_lines() {  # file, count, seconds
  for _ in $(seq $(($3 * 10))); do
    [ "$(wc -l <"$1")" -ge "$2" ] && return 0
    sleep 0.1
  done
  return 1
}

timeout 240 wineboot -i >/dev/null 2>&1 || fail "wine prefix could not be made"
echo "wine prefix ready"

# 1. A valid ready file: the address is accepted, no WebView2 loader is found,
#    the browser gets exactly the address, the window closes, the file goes.
FAKE_ARGS_LOG=$(winpath "$work/args1.log") timeout 60 wine "$app/Tessaly.exe" || fail "launcher exit code $?"
wait_for_lines "$work/browser.log" 1 20 || fail "the browser was not opened"
[ "$(cat "$work/browser.log")" = "http://127.0.0.1:8765/" ] || fail "browser got: $(cat "$work/browser.log")"
expected="\"$(winpath "$app")\\runtime\\tavw.exe\" --background \"$(winpath "$app")\\desktop.tav\" --ready-file \""
args=$(cat "$work/args1.log")
[ "${args#"$expected"}" != "$args" ] || fail "child command line: $args"
[ "$(ready_files)" -eq 0 ] || fail "the ready file was left behind"
echo "case 1 passed: accepted address opened in the browser"

# 2. A runtime that fails: the window closes without opening anything.
FAKE_EXIT=1 timeout 60 wine "$app/Tessaly.exe" || fail "launcher exit code $?"
[ "$(wc -l <"$work/browser.log")" -eq 1 ] || fail "a failed start opened the browser"
[ "$(ready_files)" -eq 0 ] || fail "the ready file was left behind after a failed start"
echo "case 2 passed: failed runtime closes the window"

# 3. A second start while the first still waits shows nothing and exits 0.
FAKE_DELAY_MS=8000 FAKE_ARGS_LOG=$(winpath "$work/args3.log") timeout 90 wine "$app/Tessaly.exe" &
first=$!
for _ in $(seq 300); do [ -s "$work/args3.log" ] && break; sleep 0.1; done
[ -s "$work/args3.log" ] || fail "the first launcher did not start its runtime"
start=$(date +%s)
FAKE_ARGS_LOG=$(winpath "$work/args3b.log") timeout 30 wine "$app/Tessaly.exe" || fail "second launcher exit code $?"
[ $(( $(date +%s) - start )) -lt 8 ] || fail "the second launcher did not return at once"
[ ! -e "$work/args3b.log" ] || fail "the second launcher started a runtime"
wait "$first" || fail "first launcher exit code $?"
wait_for_lines "$work/browser.log" 2 20 || fail "the first launcher did not open the browser"
[ "$(ready_files)" -eq 0 ] || fail "the ready file was left behind"
echo "case 3 passed: a second start defers to the first window"
