"""Renders the training pieces, augments them and stores their features and labels.
  render.py OUT_DIR [--scale S] [--seed N]
One .npz per piece: features [hops, 2, GRID_BINS] (float16) and the note list."""
import argparse
import os
import subprocess
import sys
import tempfile
from multiprocessing import Pool

import mido
import numpy as np

import features
import pieces
import string_model

RATE = 44100
SOUNDFONT = "/usr/share/sounds/sf2/FluidR3_GM.sf2"
# A release shorter by this many timecents (a quarter of the sound font's own), through the
# SoundFont NRPN on generator 38 (releaseVolEnv), whose data counts 2 timecents a step.
SHORT_RELEASE_TIMECENTS = -2400


def write_midi(notes, program, short_release, path):
    mid = mido.MidiFile(ticks_per_beat=480)
    track = mido.MidiTrack()
    mid.tracks.append(track)
    track.append(mido.MetaMessage("set_tempo", tempo=500000))  # 960 ticks a second
    events = [(0.0, 0, mido.Message("program_change", program=program))]
    if short_release:
        data = 8192 + SHORT_RELEASE_TIMECENTS // 2
        for cc, value in ((99, 120), (98, 38), (38, data & 127), (6, data >> 7)):
            events.append((0.0, 1, mido.Message("control_change", control=cc, value=value)))
    for on, off, p, v, bend in notes:
        events.append((on, 3, mido.Message("note_on", note=p, velocity=v)))
        events.append((off, 2, mido.Message("note_off", note=p, velocity=0)))
        if bend:
            for bt, bs in bend:
                value = int(np.clip(round(bs / 2 * 8192), -8192, 8191))
                events.append((on + bt, 1, mido.Message("pitchwheel", pitch=value)))
            events.append((off + 0.01, 1, mido.Message("pitchwheel", pitch=0)))
    events.sort(key=lambda e: (e[0], e[1]))
    now = 0
    for t, _, msg in events:
        tick = int(round(t * 960))
        track.append(msg.copy(time=tick - now))
        now = tick
    mid.save(path)


def fluid(notes, program, short_release, seconds):
    with tempfile.TemporaryDirectory() as tmp:
        mid = os.path.join(tmp, "p.mid")
        raw = os.path.join(tmp, "p.raw")
        write_midi(notes, program, short_release, mid)
        subprocess.run(["fluidsynth", "-ni", "-R", "0", "-C", "0", "-g", "0.8", "-r", str(RATE),
                        "-O", "float", "-T", "raw", "-F", raw, SOUNDFONT, mid],
                       check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        audio = np.fromfile(raw, dtype="<f4").reshape(-1, 2).mean(axis=1)
    n = int(seconds * RATE)
    return np.pad(audio, (0, max(0, n - len(audio))))[:n]


def augment(audio, notes, rng):
    """Detune, EQ tilt, room, gain, noise floor and mains hum; the notes' times follow."""
    if rng.random() < 0.25:
        return audio, notes
    n = len(audio)
    if rng.random() < 0.6:
        c = 2 ** (rng.uniform(-20, 20) / 1200)
        audio = np.interp(np.arange(int(n / c)) * c, np.arange(n), audio).astype(np.float32)
        notes = [(on / c, off / c, p, v, b) for on, off, p, v, b in notes]
        n = len(audio)
    spectrum = np.fft.rfft(audio)
    f = np.maximum(np.fft.rfftfreq(n, 1 / RATE), 50)
    spectrum *= (f / 1000) ** rng.uniform(-0.4, 0.4)
    audio = np.fft.irfft(spectrum, n=n)
    if rng.random() < 0.5:
        length = int(0.8 * RATE)
        tau = rng.uniform(0.2, 0.6) / 6.9
        ir = rng.standard_normal(length) * np.exp(-np.arange(length) / RATE / tau)
        ir *= rng.uniform(0.03, 0.25) / np.sqrt(np.sum(ir ** 2))
        ir[0] += 1
        m = n + length
        audio = np.fft.irfft(np.fft.rfft(audio, m) * np.fft.rfft(ir, m), m)[:n]
    audio = audio / max(1e-9, np.abs(audio).max()) * 10 ** (rng.uniform(-40, -1) / 20)
    peak = np.abs(audio).max()
    if rng.random() < 0.8:
        noise = rng.standard_normal(n)
        if rng.random() < 0.5:
            noise = np.cumsum(noise) * 0.05
            noise -= np.convolve(noise, np.ones(256) / 256, mode="same")
        noise *= 10 ** (rng.uniform(-95, -50) / 20) / max(1e-9, np.std(noise))
        audio = audio + noise
    if rng.random() < 0.25:
        mains = rng.choice([50.0, 60.0])
        t = np.arange(n) / RATE
        hum = sum(rng.uniform(0.1, 1) / k * np.sin(2 * np.pi * mains * k * t + rng.uniform(0, 6))
                  for k in range(1, 6))
        audio = audio + hum / np.abs(hum).max() * peak * 10 ** (rng.uniform(-40, -10) / 20)
    return audio.astype(np.float32), notes


def job(task):
    out_dir, index, source, program, short_release, kind, seed, seconds = task
    path = os.path.join(out_dir, "%04d.npz" % index)
    if os.path.exists(path):
        return path
    rng = np.random.default_rng(seed)
    notes = pieces.tidy(pieces.piece(kind, rng, seconds))
    if source == "fluid":
        audio = fluid(notes, program, short_release, seconds + 1)
    else:
        audio = string_model.render(notes, seconds + 1, rng, RATE)
    audio, notes = augment(audio, notes, rng)
    feats = features.features(audio, RATE)
    table = np.array([(on, off, p) for on, off, p, _, _ in notes], dtype=np.float64).reshape(-1, 3)
    np.savez(path, features=feats.astype(np.float16), notes=table)
    return path


def specs(out_dir, scale, seed):
    out = []
    per = max(1, int(round(4 * scale)))
    for kind in pieces.KINDS:
        for program in (24, 25):
            for short in (False, True):
                for k in range(per):
                    out.append(("fluid", program, short, kind))
        for k in range(max(1, int(round(3 * scale)))):
            out.append(("string", 0, False, kind))
    return [(out_dir, i, s, p, r, kind, seed * 100003 + i, 14.0)
            for i, (s, p, r, kind) in enumerate(out)]


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("out_dir")
    ap.add_argument("--scale", type=float, default=1.0)
    ap.add_argument("--seed", type=int, default=12)
    ap.add_argument("--jobs", type=int, default=2)
    a = ap.parse_args()
    os.makedirs(a.out_dir, exist_ok=True)
    todo = specs(a.out_dir, a.scale, a.seed)
    with Pool(a.jobs) as pool:
        for i, _ in enumerate(pool.imap_unordered(job, todo)):
            if i % 10 == 0:
                print("rendered %d/%d" % (i + 1, len(todo)), file=sys.stderr, flush=True)


if __name__ == "__main__":
    main()
