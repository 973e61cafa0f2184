#!/usr/bin/env bash
# Renders pictures of the control program under a virtual X server (Debian xvfb): tyx started against
# a simulated PIC16F877A unit, its main window and its connection dialog, saved in docs/.
#   scripts/screenshots.sh [OUTDIR]     (default docs)
set -euo pipefail
cd "$(dirname "$0")/.."
out=${1:-docs}
mkdir -p "$out"
if [ ! -x build/root/tyx ]; then
  scripts/setup-deps.sh
  cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
  cmake --build build -j"$(nproc)" --target tyx tyxsim qeltyx qeltyxu qel_devicedb
fi
home=$(mktemp -d)
trap 'rm -rf "$home"' EXIT
# A fresh HOME: no user settings file, nothing of the caller's desktop in the pictures.
HOME=$home xvfb-run -a -s "-screen 0 1024x768x24" \
  build/root/tyx --sim PIC16F877A --no-dialogs --screenshot "$(cd "$out" && pwd)"
ls -l "$out"/main-window.png "$out"/connection-dialog.png
