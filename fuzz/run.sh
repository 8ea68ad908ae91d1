#!/usr/bin/env bash
# Builds the libFuzzer targets with clang-14 (AddressSanitizer + UBSan) and
# runs each for a bounded time from its seed corpus. Exit 77 (skipped) when
# clang-14 or its fuzzer runtime is not installed.
# Usage: fuzz/run.sh <work folder> [seconds per target, default 20]
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
work=$1
seconds=${2:-20}
cxx=$(command -v clang++-14 || true)
cc=$(command -v clang-14 || true)
if [ -z "$cxx" ] || [ -z "$cc" ] || ! ls /usr/lib/llvm-14/lib/clang/*/lib/linux/libclang_rt.fuzzer-x86_64.a >/dev/null 2>&1; then
  echo "clang-14 with libclang-rt-14-dev not installed: fuzzing skipped"
  exit 77
fi
mkdir -p "$work"
if [ ! -f "$work/build.ninja" ]; then
  launcher=()
  if command -v ccache >/dev/null; then launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache -DCMAKE_C_COMPILER_LAUNCHER=ccache); fi
  cmake -S "$here" -B "$work" -G Ninja -DCMAKE_CXX_COMPILER="$cxx" -DCMAKE_C_COMPILER="$cc" "${launcher[@]}" >/dev/null
fi
cmake --build "$work" -j "${FUZZ_JOBS:-2}" >/dev/null
status=0
for target in json xml url request; do
  corpus="$work/corpus-$target"
  rm -rf "$corpus" && mkdir -p "$corpus"
  echo "== $target: ${seconds} s"
  if ! (cd "$work" && "./fuzz_$target" -seed=1 -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
        -max_len=65536 -print_final_stats=1 "$corpus" "$here/corpus/$target" 2>"$work/$target.log"); then
    echo "fuzz_$target found a fault; the input is in $work (crash-*), the report in $work/$target.log"
    tail -40 "$work/$target.log"
    status=1
  else
    grep -E "^stat::number_of_executed_units|^Done" "$work/$target.log" || true
  fi
done
exit $status
