"""Random guitar pieces as note lists: (onset_s, offset_s, midi, velocity, bend) where bend is
None or a list of (seconds after onset, semitones) points."""
import numpy as np

OPEN = [40, 45, 50, 55, 59, 64]
X = None
SHAPES = [
    [0, 2, 2, 1, 0, 0], [0, 2, 2, 0, 0, 0], [X, 0, 2, 2, 2, 0], [X, 0, 2, 2, 1, 0],
    [X, X, 0, 2, 3, 2], [X, 3, 2, 0, 1, 0], [3, 2, 0, 0, 0, 3], [0, 2, 0, 1, 0, 0],
    [0, 2, 2, X, X, X], [X, 0, 2, 0, 2, 0], [X, X, 0, 2, 1, 1], [0, 2, 2, 1, 3, 0],
]
KINDS = ["single", "legato", "strum", "arpeggio", "fast", "bend", "restrike"]


def chord(rng):
    shape = SHAPES[rng.integers(len(SHAPES))]
    base = int(rng.integers(0, 9))
    return [OPEN[s] + base + f for s, f in enumerate(shape) if f is not None]


def vel(rng):
    return int(rng.integers(35, 124))


def piece(kind, rng, seconds):
    notes = []
    t = float(rng.uniform(0.2, 0.5))
    while t < seconds - 0.5:
        if kind == "single":
            d = float(rng.uniform(0.15, 1.5))
            notes.append((t, t + d, int(rng.integers(40, 89)), vel(rng), None))
            t += d + float(rng.uniform(0.02, 0.6))
        elif kind == "legato":
            p = int(rng.integers(40, 80))
            step = float(rng.uniform(0.12, 0.45))
            for _ in range(int(rng.integers(4, 12))):
                notes.append((t, t + step, p, vel(rng), None))
                t += step
                p = int(np.clip(p + rng.choice([-3, -2, -1, 1, 2, 3]), 40, 88))
            t += float(rng.uniform(0.05, 0.5))
        elif kind == "strum":
            c = chord(rng)
            if rng.random() < 0.5:
                c = c[::-1]
            gap = float(rng.uniform(0.005, 0.03))
            d = float(rng.uniform(0.25, 2.0))
            for i, p in enumerate(c):
                notes.append((t + i * gap, t + d, p, vel(rng), None))
            t += d + float(rng.uniform(0.0, 0.3))
        elif kind == "arpeggio":
            c = chord(rng)
            step = float(rng.uniform(0.08, 0.35))
            order = list(range(len(c)))
            pattern = [order[i] for i in rng.permutation(len(c))] if rng.random() < 0.5 else order
            count = int(rng.integers(len(c), 2 * len(c) + 1))
            end = t + count * step + float(rng.uniform(0.1, 0.8))
            starts = {}
            for i in range(count):
                p = c[pattern[i % len(c)]]
                starts.setdefault(p, []).append(t + i * step)
            for p, ons in starts.items():
                for j, on in enumerate(ons):
                    off = ons[j + 1] if j + 1 < len(ons) else end
                    notes.append((on, off, p, vel(rng), None))
            t = end + float(rng.uniform(0.0, 0.3))
        elif kind == "fast":
            p = int(rng.integers(45, 80))
            for _ in range(int(rng.integers(6, 16))):
                d = float(rng.uniform(0.09, 0.15))
                notes.append((t, t + d, p, vel(rng), None))
                t += d
                p = int(np.clip(p + rng.integers(-5, 6), 40, 88))
            t += float(rng.uniform(0.1, 0.5))
        elif kind == "bend":
            d = float(rng.uniform(0.5, 1.8))
            p = int(rng.integers(45, 86))
            if rng.random() < 0.5:
                up = float(rng.choice([0.5, 1.0, 2.0]))
                t0 = float(rng.uniform(0.05, 0.3))
                t1 = t0 + float(rng.uniform(0.08, 0.3))
                bend = [(0.0, 0.0), (t0, 0.0), (t1, up)]
                if rng.random() < 0.5:
                    bend += [(min(d, t1 + 0.3), up), (min(d, t1 + 0.5), 0.0)]
            else:
                depth = float(rng.uniform(0.1, 0.4))
                rate = float(rng.uniform(4, 7))
                bend = [(k * 0.01, depth * 0.5 * (1 - np.cos(2 * np.pi * rate * k * 0.01)))
                        for k in range(int(d * 100))]
            notes.append((t, t + d, p, vel(rng), bend))
            t += d + float(rng.uniform(0.05, 0.5))
        elif kind == "restrike":
            p = int(rng.integers(40, 86))
            other = p + int(rng.choice([-12, -7, -5, 3, 4, 5, 7, 12]))
            count = int(rng.integers(2, 6))
            step = float(rng.uniform(0.15, 0.8))
            if 40 <= other <= 88 and rng.random() < 0.5:
                notes.append((t, t + count * step, other, vel(rng), None))
            for i in range(count):
                notes.append((t + i * step, t + (i + 1) * step, p, vel(rng), None))
            t += count * step + float(rng.uniform(0.05, 0.5))
    return [n for n in notes if n[0] < seconds and n[2] <= 88]


def tidy(notes):
    """A pitch struck again while it sounds ends at the new onset."""
    notes = sorted(notes, key=lambda n: (n[0], n[2]))
    out = []
    last = {}
    for n in notes:
        on, off, p, v, b = n
        if p in last:
            j = last[p]
            if out[j][1] > on:
                if on - out[j][0] < 0.03:
                    continue
                o = out[j]
                out[j] = (o[0], on, o[2], o[3], o[4])
        last[p] = len(out)
        out.append((on, off, p, v, b))
    return out
