#!/usr/bin/env bash
# Reading a HEX file with 1 MiB of payload: our reader against srec_cat on the same file in the same
# run. Both are timed the same way, as whole processes converting the file to a binary image
# (process start included), then the in-process figures of Google Benchmark follow.
#   bench/hex/run.sh [build dir] [runs]      (defaults: build, 20)
set -euo pipefail
cd "$(dirname "$0")/../.."
build=${1:-build}
runs=${2:-20}
exe="$build/bench/hex/bench_hex"
[ -x "$exe" ] || cmake --build "$build" --target bench_hex
command -v srec_cat >/dev/null || { echo "srec_cat not found (package srecord)"; exit 1; }

tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
file="$tmp/payload_1mib.hex"
"$exe" --generate="$file"
echo "file: $(stat -c %s "$file") bytes, 1048576 bytes of payload"

# Best of $runs wall times in milliseconds.
best_ms() {
  local best=""
  for _ in $(seq "$runs"); do
    local t0 t1
    t0=$(date +%s%N)
    "$@" >/dev/null
    t1=$(date +%s%N)
    local ms=$(( (t1 - t0) / 1000 ))
    if [ -z "$best" ] || [ "$ms" -lt "$best" ]; then best=$ms; fi
  done
  awk -v us="$best" 'BEGIN { printf "%.2f", us / 1000 }'
}

ours=$(best_ms "$exe" --to-binary="$file")
srec=$(best_ms srec_cat "$file" -intel -o /dev/null -binary)
awk -v o="$ours" -v s="$srec" 'BEGIN {
  printf "ours (bench_hex --to-binary): %8.2f ms\n", o
  printf "srec_cat -intel -> -binary:   %8.2f ms\n", s
  printf "ratio srec_cat / ours:        %8.2f (above 1: ours is faster)\n", s / o
}'
echo
"$exe" --benchmark_min_time=0.5
