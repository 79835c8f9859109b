#!/usr/bin/env bash
# Builds Kelvane and starts it. Without a sound card's input it plays a demo recording that
# the project makes itself in the harmonic mode, and the MIDI goes to out/demo.mid; without a
# display it runs without windows.
set -euo pipefail
cd "$(dirname "$0")/.."
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build --target kelvane kelvane-convert kelvane-make-demo
mkdir -p out
[ -f out/demo.wav ] || build/app/kelvane-make-demo out/demo.wav

args=()
if ! build/app/kelvane --list-inputs >/dev/null 2>&1; then
  echo "No audio input found: playing the demo recording out/demo.wav; MIDI goes to out/demo.mid." >&2
  args=(--analysis harmonic --input-file out/demo.wav --midi-out out/demo.mid)
fi
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
  echo "No display: running without windows (Ctrl+C stops)." >&2
  args+=(--headless)
fi
exec build/app/kelvane "${args[@]}" "$@"
