#!/usr/bin/env bash
# Builds the libFuzzer targets with clang and runs each for a bounded time on its corpus.
set -euo pipefail
cd "$(dirname "$0")/.."
SECONDS_EACH=${1:-20}
CC=clang-14 CXX=clang++-14 cmake -S . -B build-fuzz -G Ninja -DCMAKE_BUILD_TYPE=Debug \
  -DKAVRIX_FUZZ=ON -DKAVRIX_QT=OFF -DKAVRIX_BENCH=OFF -DKAVRIX_WERROR=ON >/dev/null
cmake --build build-fuzz -j "$(nproc)" --target kavrix_fuzzers
shopt -s nullglob
ran=0
for f in build-fuzz/fuzz/fuzz_*; do
  [ -x "$f" ] || continue
  name=$(basename "$f")
  corpus=fuzz/corpus/${name#fuzz_}
  work=$(mktemp -d)
  [ -d "$corpus" ] && cp -r "$corpus"/. "$work"/ 2>/dev/null || true
  echo "fuzzing $name for ${SECONDS_EACH}s"
  "$f" -max_total_time="$SECONDS_EACH" -rss_limit_mb=2048 -print_final_stats=0 "$work" >"$work.log" 2>&1 \
    || { tail -50 "$work.log"; echo "fuzz target $name failed"; exit 1; }
  ran=$((ran+1))
  rm -rf "$work" "$work.log"
done
echo "fuzz targets run: $ran"
