#!/usr/bin/env bash
# Sets up a fresh Debian 12 machine, builds kavrix and starts it.
set -euo pipefail
cd "$(dirname "$0")"
bash tools/deps.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
# The program, and what it loads at run time: the REXX function libraries and the FTP backend.
cmake --build build -j "$(nproc)" --target kavrix kavrix-render rxkvx32 rxkavrix ftpapi
exec build/ui/kavrix "$@"
