#!/usr/bin/env bash
# Pluck to Note On, measured live: a JACK server of its own on the dummy back-end (48 kHz,
# 256-frame periods, real-time scheduling where the system grants it, as jackd has it by
# default), a probe client that plays plucked notes into `kelvane --headless` and
# records the MIDI that comes back, and the figures (median, 90th percentile, max) from the
# server's frame clock.
#
#   scripts/latency_jack.sh [--load] [--rtprio N] [--plucks N] [build-folder] [kelvane options...]
#
# --rtprio runs the live program with an RLIMIT_RTPRIO of N, as a member of the audio group has
# it (see the README), so that its threads may ask for real-time priority. --load runs a parallel build of the project (ninja -j2, not niced, compiler cache off) in a
# scratch folder for the whole measurement. The build folder (default: build) must hold
# app/kelvane and bench/kelvane-latency-probe (configure with -DKELVANE_BUILD_BENCH=ON).
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
load=0
plucks=48
rtprio=
while [[ $# -gt 0 ]]; do
  case $1 in
    --load) load=1; shift ;;
    --plucks) plucks=$2; shift 2 ;;
    --rtprio) rtprio=$2; shift 2 ;;
    *) break ;;
  esac
done
build=${1:-$root/build}
[[ $# -gt 0 ]] && shift
kelvane=$build/app/kelvane
probe=$build/bench/kelvane-latency-probe
for program in "$kelvane" "$probe"; do
  if [[ ! -x $program ]]; then
    echo "latency_jack: $program is missing; build with -DKELVANE_BUILD_BENCH=ON" >&2
    exit 2
  fi
done

work=$(mktemp -d)
server=kelvane-latency-$$
pids=()
load_pid=
cleanup() {
  if [[ -n $load_pid ]]; then kill -- "-$load_pid" 2>/dev/null || true; fi
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

jackd -R -n "$server" -d dummy -r 48000 -p 256 -C 1 -P 1 >"$work/jackd.log" 2>&1 &
pids+=($!)
export JACK_DEFAULT_SERVER=$server JACK_NO_START_SERVER=1
for _ in $(seq 100); do
  jack_lsp >/dev/null 2>&1 && break
  sleep 0.1
done
jack_lsp >/dev/null 2>&1 || { echo "latency_jack: jackd did not start" >&2; exit 1; }

if [[ $load == 1 ]]; then
  # Its own process group, so that the whole build stops with the measurement.
  setsid bash -c "CCACHE_DISABLE=1 cmake -S '$root' -B '$work/load' -G Ninja \
    -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKELVANE_BUILD_BENCH=OFF >/dev/null 2>&1 &&
    ninja -C '$work/load' -j2 >/dev/null 2>&1" &
  load_pid=$!
fi

"$probe" "$plucks" >"$work/probe.out" 2>"$work/probe.err" &
probe_pid=$!
pids+=($probe_pid)
for _ in $(seq 100); do
  grep -q ready "$work/probe.err" && break
  sleep 0.1
done
(
  if [[ -n $rtprio ]] && ! ulimit -r "$rtprio"; then
    echo "latency_jack: this system does not allow an RLIMIT_RTPRIO of $rtprio" >&2
    exit 2
  fi
  exec "$kelvane" --headless --no-config --audio-api jack --midi-api jack \
    --midi-out kelvane-latency "$@"
) >"$work/kelvane.log" 2>&1 &
kelvane_pid=$!
pids+=($kelvane_pid)

status=0
wait "$probe_pid" || status=$?
kill -INT "$kelvane_pid" 2>/dev/null || true
wait "$kelvane_pid" 2>/dev/null || true
if [[ $status != 0 ]]; then
  cat "$work/probe.out" "$work/probe.err" "$work/kelvane.log" >&2
  exit "$status"
fi
echo "$(cat "$work/probe.out")$([[ $load == 1 ]] && echo ', under load')$([[ -n $rtprio ]] && echo ", rtprio $rtprio")"
