#!/usr/bin/env bash
# The sanitizer run (the CTest test `sanitize`): configures and builds the
# library, the programs and the tests listed in cmake/Sanitize.cmake with
# AddressSanitizer and UBSan into <work folder>, then runs those tests.
# Every report of any process, also of a program a test started and did not
# wait for, fails the run and is printed. Exit 77 (skipped) when the compiler
# cannot build and run a sanitized program.
# Usage: scripts/sanitize.sh <work folder> [C++ compiler] [C compiler]
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
work=$1
cxx=${2:-c++}
cc=${3:-cc}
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
rm -rf "$reports" && mkdir -p "$reports"
status=0
ctest --test-dir "$work" -j "$jobs" --output-on-failure || status=1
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
