#!/usr/bin/env bash
# The sanitizer run (the CTest test `sanitize`): configures and builds the
# library and the programs with AddressSanitizer and UBSan into <work folder>,
# then runs the given test programs of the normal build against them
# (TAV_TEST_PROGRAMS names the sanitized bin/ folder). Every report of any
# process, also of a program a test started and did not wait for, fails the
# run and is printed. Exit 77 (skipped) when the compiler cannot build and run
# a sanitized program.
# Usage: scripts/sanitize.sh <work folder> <C++ compiler> <C compiler> <test program>...
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
work=$1
cxx=$2
cc=$3
shift 3
jobs=${SANITIZE_JOBS:-$(nproc)}
mkdir -p "$work"

probe="$work/probe"
if ! echo 'int main() { return 0; }' | "$cxx" -x c++ -fsanitize=address,undefined -o "$probe" - 2>/dev/null ||
   ! "$probe" >/dev/null 2>&1; then
  echo "$cxx cannot build and run a program with -fsanitize=address,undefined: sanitizer run skipped"
  exit 77
fi

start=$(date +%s)
if [ ! -f "$work/build.ninja" ]; then
  cmake -S "$top" -B "$work" -G Ninja -DCMAKE_BUILD_TYPE=Release -DTAV_SANITIZE=ON \
        -DCMAKE_CXX_COMPILER="$cxx" -DCMAKE_C_COMPILER="$cc" >/dev/null
fi
if ! cmake --build "$work" -j "$jobs" >"$work/build.log" 2>&1; then
  grep -E -A 30 "^FAILED" "$work/build.log" | head -200
  echo "the sanitizer build failed; its log is $work/build.log"
  exit 1
fi
echo "sanitizer build took $(( $(date +%s) - start )) s"

reports="$work/reports"
logs="$work/logs"
rm -rf "$reports" "$logs" && mkdir -p "$reports" "$logs"
export TAV_TEST_PROGRAMS="$work/bin" TAV_TEST_SLOWDOWN=4
# One test program per job; a failing one prints its output.
printf '%s\n' "$@" | xargs -P "$jobs" -I{} sh -c '
  log="$1/$(basename "$2").log"
  if timeout 900 "$2" >"$log" 2>&1; then echo "passed: $(basename "$2")"
  else echo "FAILED: $(basename "$2")"; tail -c 20000 "$log"; exit 1; fi' sh "$logs" {} &&
  status=0 || status=1
shopt -s nullglob
found=($(grep -l -E "ERROR: |runtime error" "$reports"/* 2>/dev/null || true))
if [ ${#found[@]} -gt 0 ]; then
  for f in "${found[@]}"; do
    echo "== $f"
    head -c 20000 "$f"
  done
  echo "${#found[@]} sanitizer report(s) under $reports"
  status=1
fi
echo "sanitizer run took $(( $(date +%s) - start )) s"
exit $status
