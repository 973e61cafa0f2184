#!/usr/bin/env bash
# Responsiveness of the control program's window during a download: the real tyx ("-T", no dialogs)
# downloads the 8K-word PIC16F877A image (bench_download --generate) at 19200 bit/s through the serial
# library to the simulated unit on a pseudo-terminal, every byte taking its wire time. A 1 ms timer
# inside tyx ($TYX_EVENT_LOOP_PROBE) records the gaps between event-loop passes while the program is
# busy; this prints their count, median, 99th percentile and largest value.
#   bench/responsiveness/run.sh [build dir] [bit/s]      (defaults: build, 19200)
# On a loaded machine the scheduler alone can hold a process back for tens of milliseconds; with
# PRIORITY=-10 (a nice value; raising priority needs the right to) tyx and the simulated unit run
# ahead of the other work, which separates the program's own gaps from the machine's.
# Figures only: nothing here passes or fails on a time.
set -euo pipefail
cd "$(dirname "$0")/../.."
build=$(cd "${1:-build}" && pwd)
baud=${2:-19200}
cmake --build "$build" --target tyx tyxsim qeltyx bench_download qel_devicedb >/dev/null

root="$build/root"
tmp=$(mktemp -d)
sim=
cleanup() {
  [ -n "$sim" ] && kill "$sim" 2>/dev/null && wait "$sim" 2>/dev/null
  rm -rf "$tmp"
}
trap cleanup EXIT
mkdir -p "$tmp/ports" "$tmp/home"
"$build/bench/download/bench_download" --generate="$tmp/image877a.hex"
prio=(nice -n "${PRIORITY:-0}")
"${prio[@]}" "$root/tyxsim" --port COM7 --ports-dir "$tmp/ports" --chip PIC16F877A --wire-time \
  --ready-file "$tmp/ready" >/dev/null 2>&1 &
sim=$!
for _ in $(seq 500); do [ -s "$tmp/ready" ] && break; sleep 0.01; done
[ -s "$tmp/ready" ] || { echo "the simulated unit did not start"; exit 1; }
printf '[TYX-R-DEBUGGER]\r\nTYX-KIND=0\r\n[TYX-SERIAL]\r\nPORT=COM7\r\nBAUD_RATE=%s\r\n' "$baud" >"$tmp/home/mav.ini"

# The machine's own share: a bare 1 ms sleep loop beside tyx, for the same time.
baseline=
if command -v python3 >/dev/null; then
  python3 -c '
import sys, time
out = open(sys.argv[1], "w"); last = time.monotonic()
while True:
    time.sleep(0.001); now = time.monotonic()
    out.write("%d\n" % ((now - last) * 1e6)); out.flush(); last = now
' "$tmp/baseline" &
  baseline=$!
fi
load=$(cut -d' ' -f1-3 /proc/loadavg)
start=$(date +%s.%N)
HOME="$tmp/home" TYX_PORTS_DIR="$tmp/ports" QT_QPA_PLATFORM=offscreen TYX_EVENT_LOOP_PROBE="$tmp/gaps" \
  "${prio[@]}" "$root/tyx" --no-dialogs "-T$tmp/image877a.hex" 2>"$tmp/tyx.err" || { cat "$tmp/tyx.err"; exit 1; }
end=$(date +%s.%N)
[ -n "$baseline" ] && kill "$baseline" && wait "$baseline" 2>/dev/null || true

echo "== event-loop gaps of tyx while it downloads the 8K-word image at $baud bit/s (1 ms probe timer;"
echo "   nice ${PRIORITY:-0}; load average before the run: $load)"
awk -v s="$start" -v e="$end" 'BEGIN { printf "run of tyx: %.1f s\n", e - s }'
sort -n "$tmp/gaps" | awk '
  { g[NR] = $1; sum += $1 }
  END {
    if (NR == 0) { print "no gaps recorded"; exit 1 }
    p99 = int(NR * 0.99 + 0.999999); if (p99 < 1) p99 = 1; if (p99 > NR) p99 = NR
    printf "passes: %d over %.1f s\n", NR, sum / 1e6
    printf "median gap: %.2f ms\n", g[int((NR + 1) / 2)] / 1000
    printf "99th percentile: %.2f ms\n", g[p99] / 1000
    printf "largest gap: %.2f ms (goal: at most 10 ms)\n", g[NR] / 1000
  }'
echo "gaps above 10 ms (ms, and when they ended in ms since the probe began):"
awk '$1 > 10000 { printf "  %.1f at %d\n", $1 / 1000, $2 }' "$tmp/gaps" | head -20
if [ -s "$tmp/baseline" ]; then
  echo "the machine alone, a 1 ms sleep loop in another process over the same time:"
  sort -n "$tmp/baseline" | awk '
    { g[NR] = $1 }
    END {
      p99 = int(NR * 0.99 + 0.999999); if (p99 > NR) p99 = NR
      above = 0; for (i = 1; i <= NR; ++i) if (g[i] > 10000) ++above
      printf "  99th percentile: %.2f ms, largest gap: %.2f ms, gaps above 10 ms: %d\n", g[p99] / 1000, g[NR] / 1000, above
    }'
fi
