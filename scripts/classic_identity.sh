#!/usr/bin/env bash
# Keeps the classic converter's output byte for byte across a change of the code around it:
# records the MIDI files and the --events text of every recording in a folder under five sets
# of options, or checks a build against such a record.
#   scripts/classic_identity.sh record|check RECORD-FOLDER RECORDINGS-FOLDER [build-folder]
# Record with the build before the change, check with the build after it.
set -euo pipefail
cd "$(dirname "$0")/.."
mode=${1:?record or check}
record=${2:?the folder of the record}
pieces=${3:?the folder of the recordings}
build=${4:-build}
convert=$build/app/kelvane-convert
[ -x "$convert" ] || { echo "classic_identity.sh: no $convert; build first" >&2; exit 2; }

# Each set moves the rate, the block size, the sample width, the semitone steps, the octave
# and the polyphony away from the defaults at least once.
option_sets=(
  ""
  "--rate 22050 --bits 16"
  "--buffer 1024 --semitones 2 --polyphony 4"
  "--octave -1 --buffer 4096 --bits 16 --semitones 1"
  "--rate 44100 --buffer 3000 --polyphony 1 --octave 1 --semitones 3"
)

out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT
failed=0
compared=0
for i in "${!option_sets[@]}"; do
  mkdir -p "$out/$i"
  for wav in "$pieces"/*.wav; do
    name=$(basename "$wav" .wav)
    # shellcheck disable=SC2086
    "$convert" --no-config --analysis classic ${option_sets[$i]} --events "$out/$i/$name.events" \
      "$wav" "$out/$i/$name.mid" 2>/dev/null
  done
  if [ "$mode" = record ]; then
    mkdir -p "$record/$i"
    cp "$out/$i"/* "$record/$i/"
    continue
  fi
  for file in "$record/$i"/*; do
    compared=$((compared + 1))
    if ! cmp -s "$file" "$out/$i/$(basename "$file")"; then
      echo "differs: set $i (${option_sets[$i]:-defaults}): $(basename "$file")"
      failed=1
    fi
  done
done
if [ "$mode" = record ]; then
  echo "recorded $(find "$record" -type f | wc -l) files"
  exit 0
fi
[ "$compared" -gt 0 ] || { echo "classic_identity.sh: nothing recorded in $record" >&2; exit 2; }
[ "$failed" = 0 ] && echo "identical: $compared files"
exit "$failed"
