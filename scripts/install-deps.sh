#!/usr/bin/env bash
# Installs every Debian package that building, running and testing Kelvane needs.
# Safe to run again; needs root (or sudo).
set -euo pipefail
packages=(
  build-essential cmake ninja-build pkg-config
  qt6-base-dev qt6-base-dev-tools
  librtaudio-dev librtmidi-dev libasound2-dev libsndfile1-dev libsoxr-dev libfftw3-dev
  jackd2 libjack-jackd2-dev
  pulseaudio pulseaudio-utils
  dpkg-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  xvfb xauth
  python3-mir-eval python3-mido python3-numpy
  locales
)
sudo_cmd=()
if [ "$(id -u)" -ne 0 ]; then sudo_cmd=(sudo); fi
export DEBIAN_FRONTEND=noninteractive
# jackd2 asks whether to enable realtime scheduling; answer it once, non-interactively.
echo "jackd2 jackd/tweak_rt_limits boolean false" | "${sudo_cmd[@]}" debconf-set-selections
"${sudo_cmd[@]}" apt-get update
"${sudo_cmd[@]}" apt-get install -y --no-install-recommends "${packages[@]}"
# The tests also run under a German locale, whose decimal comma has broken status texts before.
"${sudo_cmd[@]}" localedef -i de_DE -f UTF-8 de_DE.UTF-8
