#!/usr/bin/env bash
# Cross-builds Tessaly.exe into the folder given as $1, checks what the
# executable carries, then smoke-runs it under wine in a fresh prefix on a
# virtual display. Exits 77 (skipped) when a cross or wine tool is missing.
set -euo pipefail
out=$1
src=$(cd "$(dirname "$0")/.." && pwd)
for tool in x86_64-w64-mingw32-g++ x86_64-w64-mingw32-windres x86_64-w64-mingw32-objdump rsvg-convert \
            icotool wrestool wine xvfb-run; do
  command -v "$tool" >/dev/null || { echo "skipped: $tool is not installed"; exit 77; }
done

cmake -S "$src" -B "$out" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$src/mingw-w64.cmake" >/dev/null
cmake --build "$out"
exe=$out/Tessaly.exe

fail() { echo "FAIL: $*"; exit 1; }
headers=$(x86_64-w64-mingw32-objdump -p "$exe")
grep -q 'Magic.*020b.*PE32+' <<<"$headers" || fail "not a PE32+ image"
grep -q 'Subsystem.*00000002.*Windows GUI' <<<"$headers" || fail "not a GUI program"
if grep -Ei 'DLL Name: (libgcc|libstdc|libwinpthread)' <<<"$headers"; then fail "needs compiler DLLs"; fi
resources=$(wrestool -l "$exe")
grep -q -- '--type=14 --name=1 ' <<<"$resources" || fail "no icon group 1"
[ "$(grep -c -- '--type=3 ' <<<"$resources")" -eq 9 ] || fail "the icon does not hold nine images"
grep -q -- '--type=16 ' <<<"$resources" || fail "no version block"
grep -q -- '--type=24 ' <<<"$resources" || fail "no manifest"
wrestool -x --raw --type=24 "$exe" | grep -q 'name="ZELKOR.Tessaly" version="1.0.0.5"' || fail "manifest identity"
echo "executable checks passed"

exec timeout 600 xvfb-run -a "$src/smoke/wine_cases.sh" "$out"
