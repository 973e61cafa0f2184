#!/usr/bin/env bash
# The main job: program an example image into a PIC16F877A through the serial library, verify it,
# read it back and compare. With no unit attached (the default) it runs against the simulated unit
# (tyxsim) on a pseudo-terminal; with --port COMn it uses a real unit on that port.
#   scripts/demo.sh                 simulated unit
#   scripts/demo.sh --port COM3     a real unit on COM3 (see README: ports directory)
#   scripts/demo.sh --gui           the control program tyx against a simulated unit
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup-deps.sh
if [ "${1:-}" = "--gui" ]; then
  cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
  cmake --build build -j"$(nproc)" --target tyx tyxsim qeltyx qeltyxu qel_devicedb
  exec build/root/tyx --sim PIC16F877A
fi
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build -j"$(nproc)" --target tyxcli tyxsim qeltyx qeltyxu qel_devicedb

root=build/root
image=examples/blink877a.hex
work=$(mktemp -d)
trap 'kill "${sim_pid:-}" 2>/dev/null || true; wait 2>/dev/null || true; rm -rf "$work"' EXIT

if [ "${1:-}" = "--port" ] && [ -n "${2:-}" ]; then
  port=$2
else
  port=COM9
  export TYX_PORTS_DIR=$work/ports
  mkdir -p "$TYX_PORTS_DIR"
  "$root/tyxsim" --port COM9 --chip PIC16F877A --ready-file "$work/ready" >"$work/tyxsim.log" 2>&1 &
  sim_pid=$!
  for _ in $(seq 100); do [ -f "$work/ready" ] && break; sleep 0.05; done
  [ -f "$work/ready" ] || { echo "the simulated unit did not start"; cat "$work/tyxsim.log"; exit 1; }
  echo "Simulated unit with a PIC16F877A on $(readlink "$TYX_PORTS_DIR/COM9") as COM9"
fi

cli=("$root/tyxcli" --port "$port" --baud 250000 --settings "$work/mav.ini")
echo; echo "== unit and target"; "${cli[@]}" info
echo; echo "== program $image"; "${cli[@]}" program "$image"
echo; echo "== verify"; "${cli[@]}" verify "$image"
echo; echo "== configuration"; "${cli[@]}" config
echo; echo "== read back"; "${cli[@]}" read "$work/readback.hex"
echo "First records read back:"; head -4 "$work/readback.hex"
echo; echo "== result"
if "${cli[@]}" -q verify "$image"; then
  echo "The chip holds $image: programmed, verified and read back ($(grep -c '^:' "$work/readback.hex") HEX records)."
else
  echo "The chip does not match $image"; exit 1
fi
