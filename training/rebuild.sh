#!/usr/bin/env bash
# Rebuilds the note detector's weights from nothing: renders the training pieces, trains the
# network and writes analysis/harmonic/detector/detector_weights.cpp and the C++ test's fixture.
# Deterministic: fixed seeds, two threads.
#   training/rebuild.sh [WORK_FOLDER]      (default /tmp/kelvane-training)
# KELVANE_TRAIN_SCALE: how many pieces (1: 133 pieces, about 33 minutes of audio);
# KELVANE_TRAIN_STEPS: training steps (see README.md for what the committed weights used).
set -euo pipefail
cd "$(dirname "$0")"
work=${1:-/tmp/kelvane-training}
scale=${KELVANE_TRAIN_SCALE:-1}
steps=${KELVANE_TRAIN_STEPS:-900}
python=/usr/bin/python3
mkdir -p "$work"
nice "$python" render.py "$work/data" --scale "$scale" --seed 12 --jobs 2
nice "$python" train.py "$work/data" "$work/detector.pt" --steps "$steps" --seed 12
"$python" export.py "$work/detector.pt" ..
