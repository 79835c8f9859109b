#!/usr/bin/env bash
# Installs a Kelvane package with apt and runs the three programs from where it put them:
# the help, the converter on the demo recording, and the live program without windows playing
# the demo. Each must succeed and the two runs must write MIDI files with notes.
#   scripts/check-package.sh kelvane_<version>_<arch>.deb
set -euo pipefail
deb=$(realpath "$1")
sudo_cmd=()
if [ "$(id -u)" -ne 0 ]; then sudo_cmd=(sudo); fi
export DEBIAN_FRONTEND=noninteractive
"${sudo_cmd[@]}" apt-get install -y --no-install-recommends "$deb"

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() {
  echo "check-package: $*" >&2
  exit 1
}
# A MIDI file with at least one Note On (python3-mido comes with the install script).
has_notes() {
  /usr/bin/python3 -c '
import sys, mido
notes = sum(1 for m in mido.MidiFile(sys.argv[1]) if m.type == "note_on" and m.velocity > 0)
sys.exit(0 if notes > 0 else 1)' "$1"
}

for program in kelvane kelvane-convert kelvane-make-demo; do
  [ "$(command -v "$program")" = "/usr/bin/$program" ] || fail "$program is not in /usr/bin"
  [ -f "/usr/share/man/man1/$program.1.gz" ] || fail "$program has no man page"
done
[ -f /usr/share/applications/kelvane.desktop ] || fail "no desktop file"
[ -f /usr/share/icons/hicolor/48x48/apps/kelvane.png ] || fail "no 48x48 icon"

/usr/bin/kelvane --help | grep -q -- --headless || fail "kelvane --help does not list --headless"
/usr/bin/kelvane-make-demo "$work/demo.wav"
/usr/bin/kelvane-convert --no-config --analysis harmonic "$work/demo.wav" "$work/convert.mid" 2>"$work/convert.err" ||
  fail "kelvane-convert failed: $(cat "$work/convert.err")"
has_notes "$work/convert.mid" || fail "kelvane-convert wrote no notes"
/usr/bin/kelvane --headless --no-config --analysis harmonic --input-file "$work/demo.wav" \
  --midi-out "$work/live.mid" 2>"$work/live.err" ||
  fail "kelvane --headless failed: $(cat "$work/live.err")"
has_notes "$work/live.mid" || fail "kelvane --headless wrote no notes"
echo "check-package: $(basename "$deb") installs and its programs run"
