#!/usr/bin/env bash
# Sets up a fresh Debian 12 machine, builds kavrix and starts it.
set -euo pipefail
cd "$(dirname "$0")"
bash tools/deps.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build -j "$(nproc)" --target kavrix
if [ ! -x build/ui/kavrix ]; then
  echo "kavrix: the program itself is not built yet in this tree (only its libraries and tests)." >&2
  exit 1
fi
exec build/ui/kavrix "$@"
