"""A sample player on six strings: recorded single notes of a real classical guitar, moved to the
pitch a piece asks for by resampling (up to two semitones), with bends, vibrato and slides by a
time-varying rate, palm mutes by a fast fall, hammer-ons by leaving out the pluck.

The notes are the Philharmonia Orchestra's guitar samples (CC BY-SA 3.0) in the evaluation
folder's real-notes; they are decoded into the work folder and never copied into the project.
Only the soft ("piano") normal notes and the natural harmonics are used, and none of the notes
that the recorded tuning pieces are made of: the loud notes and those are kept for testing."""
import json
import os
import subprocess

import numpy as np

SOURCE_RATE = 44100
MAX_SHIFT = 2


def held_out(eval_dir):
    """The files the recorded nylon tuning pieces are made of."""
    out = set()
    with open(os.path.join(eval_dir, "real-tune", "manifest.json")) as f:
        for p in json.load(f)["pieces"]:
            if p["id"].startswith("phil_"):
                s = p["source_path"]
                out |= set(s[s.index("{") + 1:s.rindex("}")].split(","))
    return out


def training_notes(eval_dir):
    with open(os.path.join(eval_dir, "real-notes", "manifest.json")) as f:
        notes = json.load(f)["notes"]
    skip = held_out(eval_dir)
    return [n for n in notes if n["file"] not in skip and
            (n["technique"] == "harmonics" or (n["technique"] == "normal" and n["dynamic"] == "piano"))]


def decode(eval_dir, cache_dir):
    """Decodes the training notes into cache_dir (float32 .npy at 44.1 kHz); returns the list
    of (manifest entry, path)."""
    os.makedirs(cache_dir, exist_ok=True)
    out = []
    for n in training_notes(eval_dir):
        path = os.path.join(cache_dir, n["file"].rsplit(".", 1)[0] + ".npy")
        if not os.path.exists(path):
            raw = subprocess.run(["sox", os.path.join(eval_dir, "real-notes", n["file"]), "-t", "raw",
                                  "-r", str(SOURCE_RATE), "-c", "1", "-b", "32", "-e", "floating-point", "-"],
                                 check=True, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL).stdout
            np.save(path + ".tmp.npy", np.frombuffer(raw, dtype="<f4"))
            os.replace(path + ".tmp.npy", path)
        out.append((n, path))
    return out


class Sampler:
    def __init__(self, entries):
        self.normal = [(n, p) for n, p in entries if n["technique"] == "normal"]
        self.harmonics = [(n, p) for n, p in entries if n["technique"] == "harmonics"]
        self.audio = {}

    def bank(self, technique):
        return self.harmonics if technique == "harmonic" else self.normal

    def playable(self, pitch, technique):
        return any(abs(n["midi_pitch"] - pitch) <= MAX_SHIFT for n, _ in self.bank(technique))

    def fit(self, notes):
        """Moves each note to the nearest pitch the samples can play; a slide's arrival keeps
        its distance to the note it comes from."""
        out = []
        for note in notes:
            p = note.pitch
            if not self.playable(p, note.technique):
                cands = sorted({n["midi_pitch"] + d for n, _ in self.bank(note.technique)
                                for d in range(-MAX_SHIFT, MAX_SHIFT + 1) if 40 <= n["midi_pitch"] + d <= 88},
                               key=lambda q: abs(q - p))
                p = cands[0]
            out.append(note._replace(pitch=p))
        # A slide's arrival sounds where its source note glides to.
        fixed = []
        for i, note in enumerate(out):
            if note.technique == "slide":
                src = next((m for m in reversed(fixed) if m.string == note.string and m.bend), None)
                if src is not None:
                    note = note._replace(pitch=int(round(src.pitch + src.bend[-1][1])))
            fixed.append(note)
        return fixed

    def load(self, path):
        if path not in self.audio:
            self.audio[path] = np.load(path, mmap_mode="r")
        return self.audio[path]

    def note(self, note, length, rate, rng):
        bank = [(n, p) for n, p in self.bank(note.technique) if abs(n["midi_pitch"] - note.pitch) <= MAX_SHIFT]
        entry, path = bank[rng.integers(len(bank))]
        src = self.load(path)
        t = np.arange(length) / rate
        semis = np.full(length, float(note.pitch - entry["midi_pitch"]))
        if note.bend:
            semis += np.interp(t, [b[0] for b in note.bend], [b[1] for b in note.bend])
        step = 2 ** (semis / 12) * SOURCE_RATE / rate
        start = entry["onset_s"] * SOURCE_RATE
        if note.technique == "legato":
            start += rng.uniform(0.01, 0.03) * SOURCE_RATE  # the pluck left out
        lead = 0.004 * SOURCE_RATE  # a little of the rise before the measured onset
        pos = start - lead + np.concatenate([[0.0], np.cumsum(step[:-1])])
        sig = np.interp(pos, np.arange(len(src)), src, left=0.0, right=0.0)
        rise = min(length, int(0.002 * rate) if note.technique != "legato" else int(0.006 * rate))
        sig[:rise] *= np.linspace(0, 1, rise)
        gain = (note.velocity / 100) * 10 ** (-entry["peak_dbfs"] / 20) * 10 ** (-20 / 20)
        if note.technique == "mute":
            sig *= np.exp(-t / rng.uniform(0.04, 0.15))
        if note.technique == "legato":
            gain *= rng.uniform(0.3, 0.7)
        return sig * gain

    def render(self, notes, seconds, rng, rate):
        """Plays the notes, each starting `lead` before its onset so that the measured onset
        falls on the note's time."""
        n = int(seconds * rate)
        out = np.zeros(n)
        lead = int(0.004 * rate)
        for note in notes:
            if note.technique == "slide":
                continue
            start = max(0, int(note.on * rate) - lead)
            end = note.off if note.ring is None else note.ring
            stop = min(n, int((end + rng.uniform(0.02, 0.08)) * rate))
            if stop <= start + 16:
                continue
            sig = self.note(note, stop - start, rate, rng)
            fade = min(len(sig), int(rng.uniform(0.02, 0.08) * rate))
            sig[-fade:] *= np.linspace(1, 0, fade)
            out[start:stop] += sig
        return out.astype(np.float32)
