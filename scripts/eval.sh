#!/usr/bin/env bash
# Converts every piece of the guitar evaluation sets and scores the result: per set the table by
# kind at full level, the level sweep (the same pieces quieter) in one line per level and the
# same table with the note detector off; then the hop-phase spread (the same pieces shifted by
# 0..224 samples) and a summary of every set with the detector on and off.
#   scripts/eval.sh [build-folder] [kelvane-convert options...]
# KELVANE_EVAL_SET: the folder of the sets (default ../shared/eval); KELVANE_EVAL_SETS: which
# sets (default "dev tune real-tune real-strings"; real-strings are chords, strums, arpeggios
# and lines that scripts/real_pieces.py builds from the set folder's recorded notes into a
# temporary folder first); KELVANE_EVAL_LEVELS: the sweep in dB (default
# "0 -12 -24 -40"); KELVANE_EVAL_SHIFT_SETS: the sets for the hop-phase spread (default "dev";
# empty for none); KELVANE_EVAL_COMPARE=0 leaves out the runs with the detector off.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
shift || true
eval_dir=${KELVANE_EVAL_SET:-../shared/eval}
sets=${KELVANE_EVAL_SETS:-dev tune real-tune real-strings}
levels=${KELVANE_EVAL_LEVELS:-0 -12 -24 -40}
shift_sets=${KELVANE_EVAL_SHIFT_SETS-dev}
compare=${KELVANE_EVAL_COMPARE:-1}
convert=$build/app/kelvane-convert
[ -x "$convert" ] || { echo "eval.sh: no $convert; build first" >&2; exit 2; }
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT

# The folder of set $1: the pieces made from the recorded notes are built on first use.
set_dir() {
  if [ "$1" = real-strings ]; then
    if [ ! -f "$out/real-strings/manifest.json" ]; then
      /usr/bin/python3 scripts/real_pieces.py "$eval_dir/real-notes" "$out/real-strings" >&2
    fi
    echo "$out/real-strings"
  else
    echo "$eval_dir/$1"
  fi
}

# Converts the recordings in $1 into $2 with the options that follow, two at a time.
convert_all() {
  local src=$1 dst=$2
  shift 2
  mkdir -p "$dst"
  export KELVANE_CONVERT=$convert KELVANE_DST=$dst
  find "$src" -maxdepth 1 -name '*.wav' -print0 |
    xargs -0 -P 2 -I{} bash -c \
      '"$KELVANE_CONVERT" --no-config "$@" "$0" "$KELVANE_DST/$(basename "$0" .wav).mid"' {} "$@"
}

# One line of a scored JSON's overall figures: $1 the JSON, $2 the line's label.
overall_line() {
  /usr/bin/python3 - "$1" "$2" <<'PY'
import json, sys
o = json.load(open(sys.argv[1]))["overall"]
d = o["delay_median_ms"]
print("  %-18s %.3f  %5.2f  %4s ms  %.3f" % (sys.argv[2], o["f150"], o["false_per_s"],
      "-" if d is None else "%.0f" % d, o["f_off"]))
PY
}

for set in $sets; do
  dir=$(set_dir "$set")
  for db in $levels; do
    src=$dir
    if [ "$db" != 0 ]; then
      src=$out/wav/$set$db
      /usr/bin/python3 scripts/eval_levels.py "$dir" "$src" "$db"
    fi
    est=$out/est/$set$db
    convert_all "$src" "$est" "$@"
    json=$out/$set$db.json
    if [ "$db" = 0 ]; then
      /usr/bin/python3 "$eval_dir/score.py" "$dir" "$est" --json "$json"
    else
      /usr/bin/python3 "$eval_dir/score.py" "$dir" "$est" --json "$json" >/dev/null
    fi
  done
  echo "level sweep, $set: F1 at 150 ms / false notes per second / median delay / F1 with offsets"
  for db in $levels; do overall_line "$out/$set$db.json" "$db dB"; done
  echo
  if [ "$compare" = 1 ]; then
    convert_all "$dir" "$out/est/$set-off" "$@" --detector off
    /usr/bin/python3 "$eval_dir/score.py" "$dir" "$out/est/$set-off" \
      --label "note detector off" --json "$out/$set-off.json"
    echo
  fi
done

for set in $shift_sets; do
  dir=$(set_dir "$set")
  jsons=()
  for samples in 0 32 64 96 128 160 192 224; do
    src=$out/wav/$set-shift$samples
    /usr/bin/python3 scripts/eval_levels.py "$dir" "$src" 0 "$samples"
    convert_all "$src" "$out/est/$set-shift$samples" "$@"
    /usr/bin/python3 "$eval_dir/score.py" "$dir" "$out/est/$set-shift$samples" \
      --json "$out/$set-shift$samples.json" >/dev/null
    jsons+=("$out/$set-shift$samples.json")
  done
  echo "hop-phase spread, $set: the largest change of a piece's F1 at 150 ms over 8 shifts of 32 samples"
  /usr/bin/python3 scripts/eval_spread.py "${jsons[@]}"
  echo
done

echo "summary: F1 at 150 ms / false notes per second / median delay / F1 with offsets"
for set in $sets; do
  overall_line "$out/${set}0.json" "$set"
  if [ "$compare" = 1 ]; then overall_line "$out/$set-off.json" "$set, detector off"; fi
done
