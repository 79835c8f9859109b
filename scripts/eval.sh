#!/usr/bin/env bash
# Converts every piece of the guitar evaluation sets and scores the result: the full table of
# each set at full level, then the level sweep (the same pieces quieter) in one line per level.
#   scripts/eval.sh [build-folder] [kelvane-convert options...]
# KELVANE_EVAL_SET: the folder of the sets (default ../shared/eval); KELVANE_EVAL_SETS: which
# sets (default "dev tune"); KELVANE_EVAL_LEVELS: the sweep in dB (default "0 -12 -24 -40").
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
shift || true
eval_dir=${KELVANE_EVAL_SET:-../shared/eval}
sets=${KELVANE_EVAL_SETS:-dev tune}
levels=${KELVANE_EVAL_LEVELS:-0 -12 -24 -40}
convert=$build/app/kelvane-convert
[ -x "$convert" ] || { echo "eval.sh: no $convert; build first" >&2; exit 2; }
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT

# Converts the recordings in $1 into $2 with the options that follow, two at a time.
convert_all() {
  local src=$1 dst=$2
  shift 2
  mkdir -p "$dst"
  export KELVANE_CONVERT=$convert KELVANE_DST=$dst
  find "$src" -maxdepth 1 -name '*.wav' -print0 |
    xargs -0 -P 2 -I{} bash -c \
      '"$KELVANE_CONVERT" "$@" "$0" "$KELVANE_DST/$(basename "$0" .wav).mid"' {} "$@"
}

for set in $sets; do
  for db in $levels; do
    src=$eval_dir/$set
    if [ "$db" != 0 ]; then
      src=$out/wav/$set$db
      /usr/bin/python3 scripts/eval_levels.py "$eval_dir/$set" "$src" "$db"
    fi
    est=$out/est/$set$db
    convert_all "$src" "$est" "$@"
    json=$out/$set$db.json
    if [ "$db" = 0 ]; then
      /usr/bin/python3 "$eval_dir/score.py" "$eval_dir/$set" "$est" --json "$json"
    else
      /usr/bin/python3 "$eval_dir/score.py" "$eval_dir/$set" "$est" --json "$json" >/dev/null
    fi
  done
  echo "level sweep, $set: F1 at 150 ms / false notes per second / median delay / F1 with offsets"
  for db in $levels; do
    /usr/bin/python3 - "$out/$set$db.json" "$db" <<'PY'
import json, sys
o = json.load(open(sys.argv[1]))["overall"]
d = o["delay_median_ms"]
print("  %4s dB  %.3f  %5.2f  %4s ms  %.3f" % (sys.argv[2], o["f150"], o["false_per_s"],
      "-" if d is None else "%.0f" % d, o["f_off"]))
PY
  done
  echo
done
