#!/usr/bin/env bash
# The main job: program an example image into a target through the serial library and check it.
# With no unit attached (the default) it runs against the simulated unit on a pseudo-terminal.
#   scripts/demo.sh                 simulated PIC16F877A
#   scripts/demo.sh --port COM3     a real unit on COM3 (see README: ports directory)
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup-deps.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build -j"$(nproc)" --target tyxcli tyxsim qeltyx qeltyxu qel_devicedb

cli=build/root/tyxcli
if [ "${1:-}" = "--port" ] && [ -n "${2:-}" ]; then
  target=(--port "$2")
else
  target=(--sim PIC16F877A)
fi

echo "== unit and target"
"$cli" "${target[@]}" info
