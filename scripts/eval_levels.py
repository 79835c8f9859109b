#!/usr/bin/env python3
"""Writes quieter copies of a set's recordings for the level sweep of scripts/eval.sh.

    eval_levels.py SETDIR OUTDIR DB [SHIFT]

Every SETDIR/*.wav (16-bit PCM) goes to OUTDIR/<same name> scaled by DB decibels, as 32-bit
float so that the copy loses nothing but level; SHIFT samples of silence before it move the
audio against the analysis' hops (for the hop-phase spread).
"""
import glob
import os
import struct
import sys
import wave

import numpy as np


def write_float_wav(path, samples, rate, channels):
    data = samples.astype("<f4").tobytes()
    with open(path, "wb") as f:
        f.write(b"RIFF" + struct.pack("<I", 4 + 26 + 12 + 8 + len(data)) + b"WAVE")
        f.write(b"fmt " + struct.pack("<IHHIIHHH", 18, 3, channels, rate, rate * 4 * channels,
                                      4 * channels, 32, 0))
        f.write(b"fact" + struct.pack("<II", 4, len(samples) // channels))
        f.write(b"data" + struct.pack("<I", len(data)) + data)


def main():
    set_dir, out_dir, db = sys.argv[1], sys.argv[2], float(sys.argv[3])
    shift = int(sys.argv[4]) if len(sys.argv) > 4 else 0
    gain = 10.0 ** (db / 20.0)
    os.makedirs(out_dir, exist_ok=True)
    for path in sorted(glob.glob(os.path.join(set_dir, "*.wav"))):
        with wave.open(path) as w:
            if w.getsampwidth() != 2:
                sys.exit(f"{path}: only 16-bit recordings are supported")
            pcm = np.frombuffer(w.readframes(w.getnframes()), dtype="<i2")
            rate, channels = w.getframerate(), w.getnchannels()
        samples = np.concatenate([np.zeros(shift * channels, dtype=np.float32),
                                  pcm.astype(np.float32) * (gain / 32768.0)])
        write_float_wav(os.path.join(out_dir, os.path.basename(path)), samples, rate, channels)


if __name__ == "__main__":
    main()
