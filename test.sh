#!/usr/bin/env bash
# Sets up a fresh Debian 12 machine, builds kavrix and runs every test:
# the normal build, then the AddressSanitizer + UndefinedBehaviorSanitizer build,
# then the fuzz targets for a bounded time.
set -euo pipefail
cd "$(dirname "$0")"
bash tools/deps.sh
JOBS=$(nproc)
export QT_QPA_PLATFORM=offscreen

cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build -j "$JOBS"
ctest --test-dir build --output-on-failure -j "$JOBS" --timeout 600

if [ "${KAVRIX_SKIP_SANITIZE:-0}" != 1 ]; then
  cmake -S . -B build-asan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DKAVRIX_SANITIZE=ON -DKAVRIX_BENCH=OFF >/dev/null
  cmake --build build-asan -j "$JOBS"
  ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1 \
    ctest --test-dir build-asan --output-on-failure -j "$JOBS" --timeout 900
fi

if [ "${KAVRIX_SKIP_FUZZ:-0}" != 1 ]; then
  bash tools/fuzz.sh "${KAVRIX_FUZZ_SECONDS:-20}"
fi
