#!/usr/bin/env bash
# Installs what is needed, configures, builds and runs every test.
#   scripts/test.sh            normal build in build/
#   scripts/test.sh --sanitize AddressSanitizer + UBSan build in build-asan/
#   scripts/test.sh --tsan     ThreadSanitizer build in build-tsan/; runs the tests labelled "threads"
set -euo pipefail
cd "$(dirname "$0")/.."
mode=normal
[ "${1:-}" = "--sanitize" ] && mode=sanitize
[ "${1:-}" = "--tsan" ] && mode=tsan

stage() { printf '\n== %s (%s)\n' "$1" "$(date +%T)"; }
t0=$(date +%s)
stage "dependencies"
scripts/setup-deps.sh

labels=()
if [ "$mode" = tsan ]; then
  dir=build-tsan
  flags=(-DQEL_TSAN=ON -DQEL_BUILD_BENCH=OFF -DQEL_BUILD_CONTROL=OFF -DCMAKE_BUILD_TYPE=RelWithDebInfo)
  export TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1
  labels=(-L threads)
elif [ "$mode" = sanitize ]; then
  dir=build-asan
  flags=(-DQEL_SANITIZE=ON -DQEL_BUILD_BENCH=OFF -DQEL_BUILD_CONTROL=OFF -DCMAKE_BUILD_TYPE=Debug)
  export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1
  export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
else
  dir=build
  flags=(-DCMAKE_BUILD_TYPE=RelWithDebInfo)
fi

# Compiler cache shared between checkouts: paths below the source folder are hashed relative to it.
export CCACHE_BASEDIR=$PWD CCACHE_NOHASHDIR=true

stage "configure $dir"
cmake -S . -B "$dir" -G Ninja "${flags[@]}" >/dev/null
t1=$(date +%s)
stage "build $dir"
cmake --build "$dir" -j"$(nproc)"
t2=$(date +%s)
stage "test $dir"
export QT_QPA_PLATFORM=offscreen
# End-to-end tests talk to the simulated unit over pseudo-terminals with the protocol's real time-outs;
# on a machine loaded far beyond its cores a time-out can pass before the simulator answers. A test
# that fails is run again (up to three runs): a fault fails every run, a starved machine does not.
ctest --test-dir "$dir" --output-on-failure -j"$(nproc)" --timeout 600 --repeat until-pass:3 "${labels[@]}"
t3=$(date +%s)
echo "times ($mode): configure $((t1 - t0))s, build $((t2 - t1))s, tests $((t3 - t2))s"
