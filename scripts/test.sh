#!/bin/sh
# Builds and runs every test: native, native with AddressSanitizer and
# UndefinedBehaviorSanitizer, and the 32-bit Windows build under Wine; then
# a short run of each fuzz harness. Usage: scripts/test.sh [--no-fuzz]
set -eu
cd "$(dirname "$0")/.."
ROOT=$PWD

"$ROOT/scripts/install-deps.sh"

# Test values of the secret build settings (never the deployed ones).
. "$ROOT/scripts/test-settings.sh"

JOBS=${JOBS:-$(nproc)}
[ "$JOBS" -gt 4 ] && JOBS=4

configure_and_test() {
  dir=$1
  shift
  cmake -S "$ROOT" -B "$ROOT/build/$dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DZUL_PACK_KEY="$ZUL_TEST_PACK_KEY" -DZUL_EQUIPID_ROUND_KEYS="$ZUL_TEST_EQUIPID_ROUND_KEYS" \
    "$@"
  ninja -C "$ROOT/build/$dir" -j "$JOBS"
  ctest --test-dir "$ROOT/build/$dir" --output-on-failure -j "$JOBS"
}

echo "== native"
configure_and_test native -DZUL_BUILD_BENCH=ON
echo "== native, sanitizers"
ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
  configure_and_test asan -DZUL_SANITIZE=ON
echo "== 32-bit Windows under Wine"
# One prefix and one server for the whole run: test programs started in
# parallel must not race to create them.
export WINEPREFIX="$ROOT/build/win32/wineprefix"
mkdir -p "$ROOT/build/win32"
trap 'WINEPREFIX="$WINEPREFIX" wineserver -k 2>/dev/null || true' EXIT
"$ROOT/scripts/wine-run.sh" wineboot --init >/dev/null 2>&1 || true
# wineboot leaves its server running for a while: wait for it, then keep one.
WINEPREFIX="$WINEPREFIX" wineserver -w 2>/dev/null || true
WINEPREFIX="$WINEPREFIX" wineserver -p 2>/dev/null || true
# Start Wine's services now, away from ctest's pipes: a service started by a
# test program inherits its output pipe and keeps it open.
"$ROOT/scripts/wine-run.sh" wineboot >/dev/null 2>&1 </dev/null || true
configure_and_test win32 -DCMAKE_TOOLCHAIN_FILE="$ROOT/cmake/mingw-i686.cmake"
WINEPREFIX="$WINEPREFIX" wineserver -k 2>/dev/null || true

if [ "${1:-}" != "--no-fuzz" ] && [ -x "$ROOT/scripts/fuzz.sh" ]; then
  echo "== fuzzing"
  "$ROOT/scripts/fuzz.sh" "${FUZZ_SECONDS:-30}"
fi
echo "== all tests passed"
