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
exclude=()
if [ "$sanitize" = thread ]; then
  # libjack and RtMidi's JACK path are not built with the sanitizer, and its reports from
  # inside JACK's real-time thread cost enough time to make the server drop cycles. The same
  # pipeline runs under it with the file and test back-ends.
  exclude=(-E Jack)
fi
ctest --test-dir "$build" --output-on-failure -j2 --timeout 900 "${exclude[@]}"
