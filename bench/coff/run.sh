#!/usr/bin/env bash
# Reading a COFF file with 1 MiB of code (256 sections, a line number per instruction word): our
# reader turning it into a binary image, against srec_cat doing the same job on the HEX file of the
# same bytes, both as whole processes (best of N runs); then the in-process Google Benchmark figures.
#   bench/coff/run.sh [build dir] [runs]      (defaults: build, 20)
set -euo pipefail
cd "$(dirname "$0")/../.."
build=${1:-build}
runs=${2:-20}
exe="$build/bench/coff/bench_coff"
[ -x "$exe" ] || cmake --build "$build" --target bench_coff
command -v srec_cat >/dev/null || { echo "srec_cat not found (package srecord)"; exit 1; }

tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
"$exe" --generate="$tmp/payload"
echo "files: $(stat -c %s "$tmp/payload.cof") bytes COFF, $(stat -c %s "$tmp/payload.hex") bytes HEX, 1048576 bytes of code"

best_ms() {
  local best=""
  for _ in $(seq "$runs"); do
    local t0 t1
    t0=$(date +%s%N)
    "$@" >/dev/null
    t1=$(date +%s%N)
    local us=$(( (t1 - t0) / 1000 ))
    if [ -z "$best" ] || [ "$us" -lt "$best" ]; then best=$us; fi
  done
  awk -v us="$best" 'BEGIN { printf "%.2f", us / 1000 }'
}

ours=$(best_ms "$exe" --to-binary="$tmp/payload.cof")
srec=$(best_ms srec_cat "$tmp/payload.hex" -intel -o /dev/null -binary)
awk -v o="$ours" -v s="$srec" 'BEGIN {
  printf "ours (COFF -> binary):         %8.2f ms\n", o
  printf "srec_cat (same bytes as HEX):  %8.2f ms\n", s
  printf "ratio srec_cat / ours:         %8.2f (above 1: ours is faster)\n", s / o
}'
echo
"$exe" --benchmark_min_time=0.5
