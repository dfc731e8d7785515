#!/usr/bin/env bash
# Builds the libFuzzer targets with clang and runs each for a bounded time on its
# corpus, as many at once as there are processors (each fuzzer is one process).
set -euo pipefail
cd "$(dirname "$0")/.."
SECONDS_EACH=${1:-20}
CC=clang-14 CXX=clang++-14 cmake -S . -B build-fuzz -G Ninja -DCMAKE_BUILD_TYPE=Debug \
  -DKAVRIX_FUZZ=ON -DKAVRIX_QT=OFF -DKAVRIX_BENCH=OFF -DKAVRIX_WERROR=ON >/dev/null
cmake --build build-fuzz -j "$(nproc)" --target kavrix_fuzzers
shopt -s nullglob
PARALLEL=$(nproc)
results=$(mktemp -d)
trap 'rm -rf "$results"' EXIT

fuzz_one() {  # binary
  local f=$1 name corpus work
  name=$(basename "$f")
  corpus=fuzz/corpus/${name#fuzz_}
  work=$(mktemp -d)
  [ -d "$corpus" ] && cp -r "$corpus"/. "$work"/ 2>/dev/null || true
  if "$f" -max_total_time="$SECONDS_EACH" -rss_limit_mb=2048 -print_final_stats=0 "$work" >"$results/$name.log" 2>&1; then
    touch "$results/$name.ok"
  fi
  rm -rf "$work"
}

ran=0
for f in build-fuzz/fuzz/fuzz_*; do
  [ -x "$f" ] || continue
  while [ "$(jobs -rp | wc -l)" -ge "$PARALLEL" ]; do wait -n || true; done
  echo "fuzzing $(basename "$f") for ${SECONDS_EACH}s"
  fuzz_one "$f" &
  ran=$((ran+1))
done
wait
failed=0
for log in "$results"/*.log; do
  name=$(basename "$log" .log)
  if [ ! -e "$results/$name.ok" ]; then
    tail -50 "$log"
    echo "fuzz target $name failed"
    failed=1
  fi
done
[ "$failed" -eq 0 ] || exit 1
echo "fuzz targets run: $ran"
