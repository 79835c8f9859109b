"""The note detector's input features, computed exactly as analysis/harmonic/detector does.

Every hop (256 samples at 44.1 kHz, the harmonic analysis' own hop) two Hann windows end at the
newest sample: a long one (4096 samples at 44.1 kHz) that parts low partials and a short one
(1024) that answers fast. Each magnitude spectrum is read on a log-frequency grid of 3 bins per
semitone, then divided by a running maximum over both windows that falls 4 dB a second and put
on a log scale from -80 dB (0) to 0 dB (1), so that the features do not depend on the level.
"""
import math

import numpy as np

REFERENCE_RATE = 44100.0
HOP_SECONDS = 256.0 / REFERENCE_RATE
LONG_SECONDS = 4096.0 / REFERENCE_RATE
SHORT_SECONDS = 1024.0 / REFERENCE_RATE
BINS_PER_SEMITONE = 3
LOW_NOTE = 40
HIGH_NOTE = 88
NOTES = HIGH_NOTE - LOW_NOTE + 1
HARMONICS = 8
# Grid bin k sits at MIDI LOW_NOTE + (k - 1) / 3: one bin below the lowest note, and up to one
# bin above the eighth harmonic of the highest.
GRID_BINS = 3 * (HIGH_NOTE - LOW_NOTE) + 3 * 36 + 3
LEVEL_FALL_DB_PER_SECOND = 4.0
FLOOR_RATIO = 1e-4  # -80 dB: the bottom of the feature scale
SILENCE = 1e-5  # the running maximum is never taken below this (-100 dBFS)


def samples(seconds, rate):
    return max(16, int(math.floor(seconds * rate + 0.5)))


def smooth_fft_size(n):
    """The smallest length >= n whose only prime factors are 2, 3 and 5."""
    m = n
    while True:
        r = m
        for p in (2, 3, 5):
            while r % p == 0:
                r //= p
        if r == 1:
            return m
        m += 1


def harmonic_offsets():
    return [int(math.floor(3 * 12 * math.log2(h) + 0.5)) for h in range(1, HARMONICS + 1)]


class Window:
    """One window's Hann weights, FFT size and log-grid reading."""

    def __init__(self, seconds, rate):
        self.length = samples(seconds, rate)
        self.fft_size = smooth_fft_size(self.length)
        n = np.arange(self.length, dtype=np.float64)
        w = 0.5 - 0.5 * np.cos(2 * np.pi * (n + 0.5) / self.length)
        self.window = (w * (2.0 / w.sum())).astype(np.float32)
        half = self.fft_size // 2
        self.interp_bin = np.zeros(GRID_BINS, dtype=np.int32)
        self.interp_frac = np.zeros(GRID_BINS, dtype=np.float32)
        self.first = np.zeros(GRID_BINS, dtype=np.int32)  # FFT bins first..last (inclusive)
        self.last = np.zeros(GRID_BINS, dtype=np.int32)
        for k in range(GRID_BINS):
            midi = LOW_NOTE + (k - 1) / 3.0
            x = self.bin_of(midi, rate)
            i = min(int(math.floor(x)), half - 1)
            self.interp_bin[k] = i
            self.interp_frac[k] = min(1.0, x - i)
            lo = self.bin_of(midi - 1 / 6.0, rate)
            hi = self.bin_of(midi + 1 / 6.0, rate)
            self.first[k] = min(int(math.floor(lo)) + 1, half)
            self.last[k] = min(int(math.floor(hi)), half)

    def bin_of(self, midi, rate):
        return 440.0 * 2.0 ** ((midi - 69) / 12.0) * self.fft_size / rate

    def grid(self, magnitudes):
        """magnitudes: [..., fft_size // 2 + 1] -> [..., GRID_BINS]"""
        a = magnitudes[..., self.interp_bin]
        b = magnitudes[..., self.interp_bin + 1]
        out = a + self.interp_frac * (b - a)
        for k in range(GRID_BINS):
            if self.last[k] >= self.first[k]:
                span = magnitudes[..., self.first[k]:self.last[k] + 1].max(axis=-1)
                out[..., k] = np.maximum(out[..., k], span)
        return out


def grids(audio, rate, chunk=2048):
    """Both windows' grid magnitudes for every hop: [hops, 2, GRID_BINS] float32."""
    hop = samples(HOP_SECONDS, rate)
    hops = len(audio) // hop
    out = np.zeros((hops, 2, GRID_BINS), dtype=np.float32)
    audio = np.asarray(audio, dtype=np.float32)
    for w, seconds in enumerate((LONG_SECONDS, SHORT_SECONDS)):
        win = Window(seconds, rate)
        padded = np.concatenate([np.zeros(win.length, dtype=np.float32), audio])
        for start in range(0, hops, chunk):
            t = np.arange(start, min(hops, start + chunk))
            newest = (t + 1) * hop - 1 + win.length  # index in `padded`
            idx = newest[:, None] - win.length + 1 + np.arange(win.length)[None, :]
            frames = padded[idx] * win.window[None, :]
            mags = np.abs(np.fft.rfft(frames, n=win.fft_size, axis=-1)).astype(np.float32)
            out[t, w] = win.grid(mags)
    return out


def normalise(grid, rate):
    """Running-maximum level normalisation and log scale: [hops, 2, GRID_BINS] in 0..1."""
    hop = samples(HOP_SECONDS, rate)
    decay = np.float32(10.0 ** (-LEVEL_FALL_DB_PER_SECOND * (hop / rate) / 20.0))
    peaks = grid.reshape(len(grid), -1).max(axis=1)
    ref = np.zeros(len(grid), dtype=np.float32)
    r = np.float32(0)
    for t in range(len(grid)):
        r = max(np.float32(r * decay), peaks[t])
        ref[t] = max(r, np.float32(SILENCE))
    ratio = np.maximum(grid / ref[:, None, None], np.float32(FLOOR_RATIO))
    return (np.log(ratio) / np.float32(-math.log(FLOOR_RATIO)) + 1).astype(np.float32)


def features(audio, rate):
    return normalise(grids(audio, rate), rate)
