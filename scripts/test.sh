#!/usr/bin/env bash
# Builds Kelvane and runs every test.
#   scripts/test.sh [build-folder]
# KELVANE_SANITIZE=address|thread builds with AddressSanitizer+UBSan or ThreadSanitizer.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
sanitize=${KELVANE_SANITIZE:-}
bench=ON
type=RelWithDebInfo
if [ -n "$sanitize" ]; then
  bench=OFF
  type=Debug
fi
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE="$type" \
  -DKELVANE_SANITIZE="$sanitize" -DKELVANE_BUILD_BENCH="$bench" >/dev/null
cmake --build "$build"
export QT_QPA_PLATFORM=offscreen
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
export TSAN_OPTIONS=${TSAN_OPTIONS:-halt_on_error=1 second_deadlock_stack=1 suppressions=$PWD/tests/tsan.supp}
export LSAN_OPTIONS=${LSAN_OPTIONS:-suppressions=$PWD/tests/lsan.supp}
# Tests on a real sound server (a dummy JACK server, a private PulseAudio) get up to three
# tries: libjack keeps one wake-up table per process, and a test process that holds several
# clients of its own (player, recorder, the program's) is now and then stranded at a client's
# first cycle on a busy machine. The program's own start reopens such a client; the tests'
# helpers do not. Every other test gets one try.
servers='Jack|Pulse'
skip=$servers
# The accuracy tests run one analysis on one thread over minutes of audio: ThreadSanitizer has
# nothing to find there, and they take it a quarter of an hour. AddressSanitizer runs them.
if [ "$sanitize" = thread ]; then skip="$servers|HarmonicEval"; fi
ctest --test-dir "$build" --output-on-failure -j2 --timeout 900 -E "$skip"
if [ "$sanitize" = thread ]; then
  # Neither sound server's test runs under ThreadSanitizer. libjack and RtMidi's JACK path are
  # not built with the sanitizer, and its reports from inside JACK's real-time thread cost
  # enough time to make the server drop cycles. A PulseAudio source does not wait, and the
  # sanitized analysis with its note detector is too slow for it: notes go missing. The same
  # pipeline runs under it with the file and test back-ends; the normal and AddressSanitizer
  # runs play both servers.
  exit 0
fi
ctest --test-dir "$build" --output-on-failure -j2 --timeout 400 -R "$servers" \
  --repeat until-pass:3
