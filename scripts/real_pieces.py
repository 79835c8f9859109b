#!/usr/bin/env python3
"""Builds guitar test pieces from single recorded notes of a real guitar: block chords, strums,
arpeggios and lines, placed on six strings as a guitarist plays them, in the layout of the
evaluation sets (<id>.wav mono 16-bit 44.1 kHz, <id>.csv onset_s,offset_s,midi_pitch,velocity,
manifest.json with each piece's kind).

    real_pieces.py NOTES_DIR OUT_DIR [--seed N]

NOTES_DIR holds the recorded notes and their manifest.json (pitch, dynamic, technique, measured
onset and offset per file). Only the loud notes played normally are used: the soft ones and the
harmonics are left to training, so these pieces stay strings the detector never learned from.
The pieces are written outside the project and never belong in it: the notes' licence forbids
passing them on as samples, and audio made from them is that.

Placement: one note per string at a time; a new note on a string stops the one before it (a
short fade, as the pick or finger meets the string), and a chord change damps the strings the
new chord does not use. A note's reference offset is where it was stopped, or its own measured
end if that came first.
"""
import argparse
import json
import os
import shutil
import subprocess
import sys
import tempfile
import wave

import numpy as np

RATE = 44100
OPEN_STRINGS = [40, 45, 50, 55, 59, 64]  # E2 A2 D3 G3 B3 E4
PEAK_DBFS = -1.0
LEAD = 0.015      # seconds of each note kept before its measured onset (the pick's noise)
STOP_FADE = 0.012  # a string stopped by a new note or a damping hand
FADE_IN = 0.003

# Open and barre shapes, frets from the low E string up (None: not played).
CHORDS = {
    "E": [0, 2, 2, 1, 0, 0], "Em": [0, 2, 2, 0, 0, 0], "A": [None, 0, 2, 2, 2, 0],
    "Am": [None, 0, 2, 2, 1, 0], "C": [None, 3, 2, 0, 1, 0], "G": [3, 2, 0, 0, 0, 3],
    "D": [None, None, 0, 2, 3, 2], "Dm": [None, None, 0, 2, 3, 1], "F": [1, 3, 3, 2, 1, 1],
    "B7": [None, 2, 1, 2, 0, 2], "E7": [0, 2, 0, 1, 0, 0], "A7": [None, 0, 2, 0, 2, 0],
    "G7": [3, 2, 0, 0, 0, 1], "Bm": [None, 2, 4, 4, 3, 2], "F#m": [2, 4, 4, 2, 2, 2],
    "Cadd9": [None, 3, 2, 0, 3, 0],
}
PROGRESSIONS = [["C", "Am", "F", "G"], ["G", "Em", "C", "D"], ["Am", "Dm", "E", "Am"],
                ["E", "A", "B7", "E"], ["D", "Bm", "G", "A"], ["Em", "Cadd9", "G", "D"],
                ["A7", "D", "E7", "A"], ["F#m", "D", "A", "E"]]


def decode(notes_dir, entry, cache):
    out = os.path.join(cache, entry["file"] + ".wav")
    if not os.path.exists(out):
        subprocess.run(["sox", os.path.join(notes_dir, entry["file"]), "-r", str(RATE), "-c", "1",
                        "-b", "16", out], check=True, stderr=subprocess.DEVNULL)
    with wave.open(out) as w:
        audio = np.frombuffer(w.readframes(w.getnframes()), dtype="<i2").astype(np.float64)
    return audio / 32768.0


class Note:
    """One recorded note, cut from just before its onset; `length` its measured ring."""

    def __init__(self, audio, onset, offset):
        first = max(0, int(round((onset - LEAD) * RATE)))
        self.lead = onset - first / RATE
        self.audio = audio[first:].copy()
        fade = int(FADE_IN * RATE)
        self.audio[:fade] *= np.linspace(0, 1, fade)
        self.length = offset - onset
        self.audio /= np.max(np.abs(self.audio))


def shifted(note, semitones):
    """The note played `semitones` higher by resampling (only where the fret has no recording)."""
    ratio = 2.0 ** (semitones / 12.0)
    n = int(len(note.audio) / ratio)
    out = Note.__new__(Note)
    out.audio = np.interp(np.arange(n) * ratio, np.arange(len(note.audio)), note.audio)
    out.lead = note.lead / ratio
    out.length = note.length / ratio
    return out


class Guitar:
    """Six strings writing into one buffer and a list of reference notes."""

    def __init__(self, notes, seconds):
        self.notes = notes
        self.mix = np.zeros(int(seconds * RATE) + RATE)
        self.playing = [None] * 6  # per string: (start sample, pitch, gain, reference row)
        self.rows = []

    def sound(self, pitch):
        if pitch in self.notes:
            return self.notes[pitch]
        for d in (1, -1, 2, -2):
            if pitch - d in self.notes:
                return shifted(self.notes[pitch - d], d)
        raise KeyError(pitch)

    def stop(self, string, t):
        """Stops what the string sounds at time t (seconds)."""
        now = self.playing[string]
        if now is None:
            return
        self.playing[string] = None
        start, pitch, gain, row = now
        note = self.sound(pitch)
        at = int(t * RATE)
        end = min(len(self.mix), start + len(note.audio))
        if at >= end:
            return
        fade = int(STOP_FADE * RATE)
        tail = note.audio[at - start:end - start] * gain
        ramp = np.zeros(len(tail))
        ramp[:min(fade, len(tail))] = np.linspace(1, 0, fade)[:len(tail)]
        # Take out what the string would have gone on to sound after t, all but the fade.
        self.mix[at:end] -= tail * (1 - ramp)
        onset = row[0]
        row[1] = min(row[1], max(t, onset + 0.02))

    def pluck(self, string, fret, t, gain):
        pitch = OPEN_STRINGS[string] + fret
        self.stop(string, t)
        note = self.sound(pitch)
        start = int((t - note.lead) * RATE)
        end = min(len(self.mix), start + len(note.audio))
        self.mix[start:end] += note.audio[:end - start] * gain
        row = [t, t + note.length, pitch, int(np.clip(round(100 + 40 * np.log10(gain)), 30, 127))]
        self.rows.append(row)
        self.playing[string] = (start, pitch, gain, row)

    def damp_all_but(self, strings, t):
        for s in range(6):
            if s not in strings:
                self.stop(s, t)

    def finish(self, t):
        for s in range(6):
            self.stop(s, t)
        self.mix = self.mix[:int(t * RATE)]


def strum(g, rng, shape, t, down, spread, level, strings=None):
    played = [s for s in range(6) if shape[s] is not None and (strings is None or s in strings)]
    order = played if down else played[::-1]
    g.damp_all_but(played, t)
    for i, s in enumerate(order):
        g.pluck(s, shape[s], t + i * spread, level * 10 ** (rng.uniform(-3, 3) / 20))


def piece_chords(g, rng, seconds):
    """Block chords: the fingers pluck every string of the shape together."""
    t = 0.4
    prog = PROGRESSIONS[rng.integers(len(PROGRESSIONS))]
    while t < seconds - 2:
        for name in prog:
            if t >= seconds - 2:
                break
            strum(g, rng, CHORDS[name], t, True, rng.uniform(0, 0.004), rng.uniform(0.4, 0.9))
            t += rng.uniform(1.0, 2.0)
    g.finish(t + 0.5)
    return t + 0.5


def piece_strums(g, rng, seconds):
    """Strums down and up, 5-40 ms between strings, each chord struck again while it rings."""
    t = 0.4
    prog = PROGRESSIONS[rng.integers(len(PROGRESSIONS))]
    while t < seconds - 2:
        for name in prog:
            shape = CHORDS[name]
            beat = rng.uniform(0.3, 0.55)
            for k in range(int(rng.integers(2, 5))):
                if t >= seconds - 2:
                    break
                down = k % 2 == 0
                played = [s for s in range(6) if shape[s] is not None]
                # An up strum catches the higher strings first and often misses the lowest.
                strings = played if down else played[-int(rng.integers(3, len(played) + 1)):]
                strum(g, rng, shape, t, down, rng.uniform(0.005, 0.040),
                      rng.uniform(0.5, 1.0) * (1 if down else 0.8), set(strings))
                t += beat
            t += rng.uniform(0, 0.2)
    g.finish(t + 0.5)
    return t + 0.5


def piece_arpeggios(g, rng, seconds):
    """Picked chords: one string at a time, the strings ringing on until the chord changes."""
    t = 0.4
    prog = PROGRESSIONS[rng.integers(len(PROGRESSIONS))]
    patterns = [[0, 1, 2, 3, 4, 5, 4, 3], [0, 2, 1, 3, 2, 4, 3, 5], [0, 3, 4, 5, 4, 3],
                [0, 1, 2, 3, 2, 1]]
    while t < seconds - 2:
        for name in prog:
            shape = CHORDS[name]
            played = [s for s in range(6) if shape[s] is not None]
            pattern = patterns[rng.integers(len(patterns))]
            step = rng.uniform(0.15, 0.3)
            g.damp_all_but(played, t)
            for i in pattern:
                s = played[min(i, len(played) - 1)]
                if t >= seconds - 1:
                    break
                g.pluck(s, shape[s], t, rng.uniform(0.4, 0.9))
                t += step
    g.finish(t + 0.5)
    return t + 0.5


def piece_line(g, rng, seconds):
    """A melody in one position: each note stops the one before it, on its string or another."""
    t = 0.4
    position = int(rng.integers(0, 8))
    frets = [(s, f) for s in range(6) for f in range(position, position + 5)]
    frets.sort(key=lambda sf: OPEN_STRINGS[sf[0]] + sf[1])
    i = int(rng.integers(len(frets)))
    last = None
    while t < seconds - 1:
        i = int(np.clip(i + rng.choice([-3, -2, -1, 1, 2, 3]), 0, len(frets) - 1))
        s, f = frets[i]
        if last is not None and last != s:
            g.stop(last, t)
        g.pluck(s, f, t, rng.uniform(0.4, 0.9))
        last = s
        t += rng.choice([0.15, 0.2, 0.3, 0.4, 0.6])
    g.finish(t + 0.5)
    return t + 0.5


KINDS = [("chord", piece_chords), ("strum", piece_strums), ("arpeggio", piece_arpeggios),
         ("line", piece_line)]
PIECES_PER_KIND = 3
SECONDS = 16


def write_wav(path, audio):
    pcm = np.clip(np.round(audio * 32767), -32768, 32767).astype("<i2")
    with wave.open(path, "wb") as w:
        w.setnchannels(1)
        w.setsampwidth(2)
        w.setframerate(RATE)
        w.writeframes(pcm.tobytes())


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    ap.add_argument("notes_dir")
    ap.add_argument("out_dir")
    ap.add_argument("--seed", type=int, default=2201)
    args = ap.parse_args()
    try:
        with open(os.path.join(args.notes_dir, "manifest.json")) as f:
            manifest = json.load(f)
    except OSError as e:
        sys.exit(f"real_pieces.py: {e}")
    if shutil.which("sox") is None:
        sys.exit("real_pieces.py: needs sox with mp3 support (libsox-fmt-mp3)")
    os.makedirs(args.out_dir, exist_ok=True)
    notes = {}
    with tempfile.TemporaryDirectory() as cache:
        for entry in manifest["notes"]:
            if entry["dynamic"] != "forte" or entry["technique"] != "normal":
                continue
            audio = decode(args.notes_dir, entry, cache)
            notes[entry["midi_pitch"]] = Note(audio, entry["onset_s"], entry["offset_s"])
    rng = np.random.default_rng(args.seed)
    pieces = []
    for kind, make in KINDS:
        for k in range(PIECES_PER_KIND):
            pid = f"{kind}_{k + 1:02d}_real"
            g = Guitar(notes, SECONDS + 4)
            duration = make(g, rng, SECONDS)
            audio = g.mix * 10 ** (PEAK_DBFS / 20) / np.max(np.abs(g.mix))
            write_wav(os.path.join(args.out_dir, pid + ".wav"), audio)
            rows = sorted(g.rows, key=lambda r: (r[0], r[2]))
            with open(os.path.join(args.out_dir, pid + ".csv"), "w") as f:
                f.write("onset_s,offset_s,midi_pitch,velocity\n")
                for on, off, pitch, vel in rows:
                    f.write(f"{on:.6f},{off:.6f},{pitch},{vel}\n")
            pieces.append({"id": pid, "kind": kind, "soundfont": "none (recorded notes)",
                           "duration_s": round(len(audio) / RATE, 3), "n_notes": len(rows),
                           "wav": pid + ".wav", "ref": pid + ".csv"})
    with open(os.path.join(args.out_dir, "manifest.json"), "w") as f:
        json.dump({"set": "real-strings", "sample_rate": RATE, "seed": args.seed,
                   "notes": "loud normal notes of one nylon-string guitar, placed on six strings",
                   "pieces": pieces}, f, indent=1)


if __name__ == "__main__":
    main()
