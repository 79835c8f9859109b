"""Renders the training pieces, records them through a random chain and stores their features.
  render.py OUT_DIR [--scale S] [--seed N] [--jobs J] [--eval-dir DIR]
Per piece: NNNN.npy, the features [hops, 2, GRID_BINS] (float16), computed once here so that
training only reads them, and NNNN.json (rate, timbre, kind and the notes), written last.
OUT_DIR/recipe.json records what made the pieces (this file's RECIPE, seed, scale); pieces made
by anything else are removed first, so a folder never mixes two data sets."""
import argparse
import json
import os
import shutil
import subprocess
import sys
import tempfile
import time
import wave
from multiprocessing import Pool

import mido
import numpy as np

import features
import pieces
import recording
import samples
import string_model

# Raise whenever what a seed renders changes.
RECIPE = 2
SECONDS = 12.0
RATES = (44100, 48000, 96000)
RATE_ODDS = (0.45, 0.4, 0.15)
FLUID_FONT = "/usr/share/sounds/sf2/FluidR3_GM.sf2"
FREEPATS_CONFIG = "/etc/timidity/freepats.cfg"
FLUID_PROGRAMS = (24, 25)  # nylon, steel
FREEPATS_PROGRAMS = (24, 25, 26, 27, 28)  # nylon, steel, jazz, clean and muted electric
# A release shorter by this many timecents (a quarter of the sound font's own), through the
# SoundFont NRPN on generator 38 (releaseVolEnv), whose data counts 2 timecents a step.
SHORT_RELEASE_TIMECENTS = -2400

_sampler = None  # the sample player of this worker process


def midi_notes(notes, rng):
    """What a synthesiser can play of each note: mutes short and soft, hammer-ons soft,
    harmonics as their sounding pitch, a slide's arrival left to its sliding note."""
    out = []
    for n in notes:
        if n.technique == "slide":
            continue
        end = n.off if n.ring is None else n.ring
        v = n.velocity
        if n.technique == "mute":
            end = min(end, n.on + rng.uniform(0.06, 0.2))
            v = int(v * 0.7)
        elif n.technique == "legato":
            v = int(v * rng.uniform(0.4, 0.7))
        elif n.technique == "harmonic":
            v = int(v * 0.6)
        out.append((n.on, end, n.pitch, max(1, v), n.bend, n.string))
    return out


def write_midi(notes, program, short_release, path):
    mid = mido.MidiFile(ticks_per_beat=480)
    track = mido.MidiTrack()
    mid.tracks.append(track)
    track.append(mido.MetaMessage("set_tempo", tempo=500000))  # 960 ticks a second
    events = []
    for ch in range(6):  # a channel per string: each bends on its own
        events.append((0.0, 0, mido.Message("program_change", channel=ch, program=program)))
        if short_release:
            data = 8192 + SHORT_RELEASE_TIMECENTS // 2
            for cc, value in ((99, 120), (98, 38), (38, data & 127), (6, data >> 7)):
                events.append((0.0, 1, mido.Message("control_change", channel=ch, control=cc, value=value)))
    for on, off, p, v, bend, ch in notes:
        events.append((on, 3, mido.Message("note_on", channel=ch, note=p, velocity=v)))
        events.append((off, 2, mido.Message("note_off", channel=ch, note=p, velocity=0)))
        if bend:
            for bt, bs in bend:
                value = int(np.clip(round(bs / 2 * 8192), -8192, 8191))
                events.append((on + bt, 1, mido.Message("pitchwheel", channel=ch, pitch=value)))
            events.append((off, 1, mido.Message("pitchwheel", channel=ch, pitch=0)))
    events.sort(key=lambda e: (e[0], e[1]))
    now = 0
    for t, _, msg in events:
        tick = max(now, int(round(t * 960)))
        track.append(msg.copy(time=tick - now))
        now = tick
    mid.save(path)


def synthesise(notes, program, short_release, seconds, rate, engine):
    with tempfile.TemporaryDirectory() as tmp:
        mid = os.path.join(tmp, "p.mid")
        write_midi(notes, program, short_release, mid)
        if engine == "fluid":
            raw = os.path.join(tmp, "p.raw")
            subprocess.run(["fluidsynth", "-ni", "-R", "0", "-C", "0", "-g", "0.8", "-r", str(rate),
                            "-O", "float", "-T", "raw", "-F", raw, FLUID_FONT, mid],
                           check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            audio = np.fromfile(raw, dtype="<f4").reshape(-1, 2).mean(axis=1)
        else:
            out = os.path.join(tmp, "p.wav")
            subprocess.run(["timidity", "-c", FREEPATS_CONFIG, "-Ow", "--output-mono", "-s", str(rate),
                            "-o", out, mid], check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            with wave.open(out) as w:
                audio = np.frombuffer(w.readframes(w.getnframes()), dtype="<i2") / 32768.0
    n = int(seconds * rate)
    return np.pad(audio, (0, max(0, n - len(audio))))[:n]


def init_worker(entries):
    global _sampler
    _sampler = samples.Sampler(entries)


def job(task):
    out_dir, index, source, program, short_release, kind, seed = task
    stem = os.path.join(out_dir, "%04d" % index)
    if os.path.exists(stem + ".json"):
        return stem
    rng = np.random.default_rng(seed)
    rate = int(rng.choice(RATES, p=RATE_ODDS))
    notes, noises = pieces.piece(kind, rng, SECONDS)
    if source == "samples":
        notes = pieces.tidy(_sampler.fit(notes))
    if source == "freepats" and program == 28:  # the muted electric guitar stops by itself
        notes = [n._replace(off=min(n.off, n.on + 0.4)) for n in notes]
    length = SECONDS + 1
    if source in ("fluid", "freepats"):
        audio = synthesise(midi_notes(notes, rng), program, short_release, length, rate, source)
    elif source == "string":
        audio = string_model.render(notes, length, rng, rate)
    else:
        audio = _sampler.render(notes, length, rng, rate)
    audio = np.asarray(audio, dtype=np.float64)
    peak = max(1e-9, np.abs(audio).max())
    audio = string_model.add_noises(audio, noises, rate, rng, peak * 10 ** (rng.uniform(-20, 0) / 20))
    # The audio starts at a random point of a hop, so that onsets fall at every hop phase.
    hop = features.samples(features.HOP_SECONDS, rate)
    shift = int(rng.integers(0, hop))
    audio = np.concatenate([np.zeros(shift), audio])
    notes = [n._replace(on=n.on + shift / rate, off=n.off + shift / rate) for n in notes]
    audio, notes = recording.chain(audio, notes, rate, rng)
    feats = features.features(audio, rate)
    np.save(stem + ".tmp.npy", feats.astype(np.float16))
    os.replace(stem + ".tmp.npy", stem + ".npy")
    meta = {"rate": rate, "source": source, "program": program, "kind": kind,
            "seconds": len(audio) / rate,
            "notes": [[n.on, n.off, n.pitch, n.technique] for n in notes]}
    with open(stem + ".tmp", "w") as f:
        json.dump(meta, f)
    os.replace(stem + ".tmp", stem + ".json")
    return stem


def specs(out_dir, scale, seed):
    """Per kind of playing and per scale unit: FluidR3 (2), freepats (3), the string model (3)
    and the sample player (3); timbres and releases taken in turn."""
    out = []
    per = max(1, int(round(scale)))
    for kind in pieces.KINDS:
        for k in range(per):
            for j in range(2):
                out.append(("fluid", FLUID_PROGRAMS[(k + j) % 2], (k // 2 + j) % 2 == 1, kind))
            for j in range(3):
                out.append(("freepats", FREEPATS_PROGRAMS[(3 * k + j) % 5], False, kind))
            for j in range(3):
                out.append(("string", 0, False, kind))
            for j in range(3):
                out.append(("samples", 0, False, kind))
    return [(out_dir, i, s, p, r, kind, seed * 100003 + i) for i, (s, p, r, kind) in enumerate(out)]


def prepare(out_dir, stamp):
    """Empties out_dir unless its pieces were made by the same recipe, seed and scale."""
    path = os.path.join(out_dir, "recipe.json")
    if os.path.isdir(out_dir):
        old = None
        if os.path.exists(path):
            with open(path) as f:
                old = json.load(f)
        if old != stamp:
            shutil.rmtree(out_dir)
    os.makedirs(out_dir, exist_ok=True)
    with open(path, "w") as f:
        json.dump(stamp, f)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("out_dir")
    ap.add_argument("--scale", type=float, default=1.0)
    ap.add_argument("--seed", type=int, default=12)
    ap.add_argument("--jobs", type=int, default=2)
    ap.add_argument("--eval-dir", default=os.path.join(os.path.dirname(os.path.abspath(__file__)),
                                                       "..", "..", "shared", "eval"))
    a = ap.parse_args()
    prepare(a.out_dir, {"recipe": RECIPE, "seed": a.seed, "scale": a.scale})
    entries = samples.decode(a.eval_dir, os.path.join(a.out_dir, "..", "real-notes-decoded"))
    todo = specs(a.out_dir, a.scale, a.seed)
    start = time.time()
    with Pool(a.jobs, initializer=init_worker, initargs=(entries,)) as pool:
        for i, _ in enumerate(pool.imap_unordered(job, todo)):
            if i % 10 == 0 or i + 1 == len(todo):
                print("rendered %d/%d (%.0f s)" % (i + 1, len(todo), time.time() - start),
                      file=sys.stderr, flush=True)


if __name__ == "__main__":
    main()
