#!/usr/bin/env bash
# Download throughput of an 8K-word PIC16F877A image through the serial library against the simulated
# unit over a pseudo-terminal, at 250000, 115200 and 19200 bit/s with the wire time of each byte, and
# once without it; through the USB library at 250000 bit/s with the modelled 16 ms latency timer of the
# converter, once set to its lowest value by the library and once left as it is; then the host's instruction count of one download (wire time off) under callgrind.
#   bench/download/run.sh [build dir]      (default: build)
# Figures only: nothing here passes or fails on a time.
set -euo pipefail
cd "$(dirname "$0")/../.."
build=${1:-build}
exe="$build/bench/download/bench_download"
cmake --build "$build" --target bench_download tyxsim qeltyx qeltyxu d2xx_sim qel_devicedb >/dev/null

echo "== download through the serial library at three line speeds, and through the USB library at 250000"
echo "   bit/s with the converter's latency timer set low (2 ms) and left at its 16 ms (the simulated"
echo "   unit with wire time on a pseudo-terminal; for USB behind the simulated units' D2XX library)"
"$exe"

echo
echo "== host instructions of one download (DBG_DOWNLOAD_TO_TARGET1, wire time off)"
if ! command -v valgrind >/dev/null; then
  echo "valgrind not found (package valgrind): skipped"
  exit 0
fi
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
valgrind --tool=callgrind --callgrind-out-file="$tmp/callgrind.out" --toggle-collect='DBG_DOWNLOAD_TO_TARGET1' \
  "$exe" --benchmark_filter=nowire >"$tmp/run.log" 2>&1 || { cat "$tmp/run.log"; exit 1; }
grep -o 'Collected : [0-9]*' "$tmp/run.log" | awk '{ printf "instructions: %d (%.1f million)\n", $3, $3 / 1e6 }'
echo "most instructions by function (self):"
callgrind_annotate "$tmp/callgrind.out" 2>/dev/null | grep -E '^ *[0-9,]+ \([ 0-9.]+%\) ' | grep -v 'PROGRAM TOTALS' |
  awk 'NR <= 8' | cut -c1-160
echo "most instructions by library function (inclusive):"
callgrind_annotate --inclusive=yes "$tmp/callgrind.out" 2>/dev/null | grep -E '^ *[0-9,]+ \([ 0-9.]+%\) ' |
  grep -E 'qel::|DBG_' | grep -v '???:' | awk 'NR <= 12' | cut -c1-160
