#!/usr/bin/env bash
# Sets up a fresh Debian 12 machine, builds kavrix and runs every test:
# the normal build, then the AddressSanitizer + UndefinedBehaviorSanitizer build,
# then the fuzz targets for a bounded time, and last a Release build (built
# only, no tests), which catches warnings that only full optimisation raises.
# Warnings are errors here (KAVRIX_WERROR); a plain build leaves them warnings.
set -euo pipefail
cd "$(dirname "$0")"
bash tools/deps.sh
JOBS=$(nproc)
export QT_QPA_PLATFORM=offscreen
# Tests that talk to real peers (lrzsz, C-Kermit, Regina, servers on 127.0.0.1)
# over pseudo-terminals, and the runs of the real program, are timing-sensitive:
# they run in a second, narrower pass.
PEERS='Interop|Lrzsz|OnPty|Regina|Peer|Ftp|EndToEnd|Headless|ZmodemOpenLine|ZmodemGoodbye|Bridge|RexxPort|RexxLibrary|RexxDial|StartupScript|ScriptOpened|ZmodemSendOfTheHost|FirstRun|FirstStart|DemoHost|GeneratorDemo|DeviceOpenProgram|NamedEntryIsDialed'
# Most of their time is spent waiting on lines and time-outs: two at once even
# on a two-processor machine.
PEER_JOBS=$(( JOBS > 8 ? 4 : 2 ))
LOG=$(mktemp)
RERUN=$(mktemp)
trap 'rm -f "$LOG" "$RERUN"' EXIT
run_tests() {  # build dir, extra ctest arguments...
  local dir=$1; shift
  ctest --test-dir "$dir" --output-on-failure -j "$JOBS" -E "$PEERS" "$@" | tee -a "$LOG"
  # A peer test that fails under a loaded machine's timing is run once more,
  # alone; it counts as passed only if that run passes, and is named in the
  # closing line so it is looked at.
  if ! ctest --test-dir "$dir" --output-on-failure -j "$PEER_JOBS" -R "$PEERS" "$@" | tee -a "$LOG"; then
    local failed
    failed=$(sed "s|^[0-9]*:|$dir: |" "$dir/Testing/Temporary/LastTestsFailed.log")
    printf 'Peer tests failed; running them once more, one at a time:\n%s\n' "$failed"
    ctest --test-dir "$dir" --output-on-failure -j 1 --rerun-failed "$@"
    printf '%s\n' "$failed" >> "$RERUN"
  fi
}
set -o pipefail

cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKAVRIX_WERROR=ON >/dev/null
cmake --build build -j "$JOBS"
run_tests build --timeout 600

if [ "${KAVRIX_SKIP_SANITIZE:-0}" != 1 ]; then
  cmake -S . -B build-asan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DKAVRIX_SANITIZE=ON -DKAVRIX_BENCH=OFF \
    -DKAVRIX_WERROR=ON >/dev/null
  cmake --build build-asan -j "$JOBS"
  ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1 \
    run_tests build-asan --timeout 900
fi

if [ "${KAVRIX_SKIP_FUZZ:-0}" != 1 ]; then
  # 20 s a target; 12 s on a machine of two processors or fewer, which runs only
  # two targets at once, to keep the whole run within its time there.
  bash tools/fuzz.sh "${KAVRIX_FUZZ_SECONDS:-$(( JOBS > 2 ? 20 : 12 ))}"
fi

if [ "${KAVRIX_SKIP_RELEASE:-0}" != 1 ]; then
  cmake -S . -B build-release -G Ninja -DCMAKE_BUILD_TYPE=Release -DKAVRIX_WERROR=ON >/dev/null
  cmake --build build-release -j "$JOBS"
fi

# One closing line over every pass: "N passed, N failed" (a peer test that
# passed on its second run counts as passed and is named).
awk -v again="$(wc -l < "$RERUN")" '/tests passed, [0-9]+ tests failed out of/ { total += $NF; failed += $4 }
     END { printf "%d passed, %d failed", total - failed + again, failed - again; if (again > 0) printf " (passed on a second run: see below)"; printf "\n" }' "$LOG"
sed 's/^/passed on a second run in /' "$RERUN"
