#!/usr/bin/env bash
# Rebuilds the note detector's weights from nothing: renders the training pieces, trains the
# network and writes analysis/harmonic/detector/detector_weights.cpp and the C++ test's fixture.
# Deterministic: fixed seeds, two threads.
#   training/rebuild.sh [WORK_FOLDER]      (default /tmp/kelvane-training)
# KELVANE_TRAIN_SCALE: how much data (see README.md; the committed weights used the default);
# KELVANE_TRAIN_STEPS: the step to train to (default: the step of detector_checkpoint.pt);
# KELVANE_TRAIN_RESUME=1: go on from the committed checkpoint (training/detector_checkpoint.pt)
# instead of from nothing, and write the new checkpoint back there.
set -euo pipefail
cd "$(dirname "$0")"
work=${1:-/tmp/kelvane-training}
scale=${KELVANE_TRAIN_SCALE:-6}
steps=${KELVANE_TRAIN_STEPS:-5000}
python=/usr/bin/python3
mkdir -p "$work"
nice -n 10 "$python" render.py "$work/data" --scale "$scale" --seed 12 --jobs 2
resume=()
if [ "${KELVANE_TRAIN_RESUME:-0}" = 1 ]; then
  cp detector_checkpoint.pt "$work/detector.pt"
  resume=(--resume "$work/detector.pt")
else
  rm -f "$work/detector.pt"
fi
nice -n 10 "$python" train.py "$work/data" "$work/detector.pt" --steps "$steps" --seed 12 "${resume[@]}"
if [ "${KELVANE_TRAIN_RESUME:-0}" = 1 ]; then cp "$work/detector.pt" detector_checkpoint.pt; fi
"$python" export.py "$work/detector.pt" ..
