#!/usr/bin/env bash
# Converts every piece of the guitar evaluation set and scores the result.
#   scripts/eval.sh [build-folder] [kelvane-convert options...]
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
shift || true
set_dir=${KELVANE_EVAL_SET:-../shared/eval}
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT
for wav in "$set_dir"/dev/*.wav; do
  id=$(basename "$wav" .wav)
  "$build/app/kelvane-convert" "$@" "$wav" "$out/$id.mid"
done
/usr/bin/python3 "$set_dir/score.py" "$set_dir/dev" "$out"
