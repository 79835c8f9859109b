"""Random guitar pieces, played on six strings as a guitarist would: one note per string at a
time, a new note on a string stops the one before it, a chord change damps the strings.

A piece is (notes, noises). A note is a Note; `bend` is None or a list of (seconds after onset,
semitones) points and sounds through the whole note (a slide is a bend whose arrival is labelled
as a new note without a pick). `technique` says how the string was set going:
  pick      plucked or picked
  legato    hammer-on, pull-off or slide arrival: an onset without a pick
  mute      palm mute: short, dull
  harmonic  natural harmonic: `pitch` is the sounding pitch
  slide     the arrival of a slide: the note before it on the string sounds on (`ring`) and
            glides there, so renderers play nothing for it
Noises are (time, kind) with kind "scratch" (dead strings strummed) or "click" (the pick
touching a string): sounds that must give no note."""
from collections import namedtuple

import numpy as np

Note = namedtuple("Note", "on off pitch velocity bend string technique ring",
                  defaults=(None,))  # ring: when the sound ends, if not at `off` (a slide)

OPEN = [40, 45, 50, 55, 59, 64]
MAX_FRET = 24
LOW_NOTE = 40
HIGH_NOTE = 88
X = None
SHAPES = [
    [0, 2, 2, 1, 0, 0], [0, 2, 2, 0, 0, 0], [X, 0, 2, 2, 2, 0], [X, 0, 2, 2, 1, 0],
    [X, X, 0, 2, 3, 2], [X, 3, 2, 0, 1, 0], [3, 2, 0, 0, 0, 3], [0, 2, 0, 1, 0, 0],
    [0, 2, 2, X, X, X], [X, 0, 2, 0, 2, 0], [X, X, 0, 2, 1, 1], [0, 2, 2, 1, 3, 0],
    [X, 0, 2, 2, X, X], [1, 3, 3, 2, 1, 1], [X, 1, 3, 3, 3, 1], [0, 2, 2, 2, 0, 0],
    [X, 3, 2, 0, 0, 0], [X, X, 0, 2, 3, 1], [0, 0, 2, 2, 1, 0], [X, 0, 2, 1, 2, 0],
]
KINDS = ["single", "legato", "strum", "arpeggio", "line", "bend", "restrike", "harmonic", "muted"]
# Natural harmonics: fret -> semitones above the open string of the sounding pitch.
HARMONIC_FRETS = {12: 12, 7: 19, 5: 24, 4: 28}


def vel(rng, lo=35, hi=124):
    return int(rng.integers(lo, hi))


def chord(rng):
    """[(string, pitch)] of a chord shape moved up the neck."""
    shape = SHAPES[rng.integers(len(SHAPES))]
    base = int(rng.integers(0, 10))
    return [(s, OPEN[s] + base + f) for s, f in enumerate(shape) if f is not None]


def place(pitch, rng, near=None):
    """A string that can play `pitch`, near the hand's position if given."""
    options = [s for s in range(6) if 0 <= pitch - OPEN[s] <= MAX_FRET]
    if not options:
        return None
    if near is not None:
        return min(options, key=lambda s: abs(pitch - OPEN[s] - near) + 0.1 * rng.random())
    return int(rng.choice(options))


class Player:
    """Collects notes and keeps one sounding note per string."""

    def __init__(self):
        self.notes = []
        self.ringing = {}  # string -> index into notes
        self.slides = []  # (index of the sliding note, index of its arrival)

    def stop(self, string, t):
        i = self.ringing.pop(string, None)
        if i is not None and self.notes[i].off > t:
            self.notes[i] = self.notes[i]._replace(off=max(self.notes[i].on + 0.03, t))

    def damp(self, t, keep=()):
        for s in list(self.ringing):
            if s not in keep:
                self.stop(s, t)

    def play(self, t, pitch, string, velocity, off, technique="pick", bend=None):
        if string is None or not LOW_NOTE <= pitch <= HIGH_NOTE:
            return
        self.stop(string, t)
        self.ringing[string] = len(self.notes)
        self.notes.append(Note(t, off, pitch, velocity, bend, string, technique))


def strum(player, rng, t, shape, down, gap, velocity, length, technique="pick"):
    order = shape if down else shape[::-1]
    if not down and rng.random() < 0.6:  # an up strum often catches only the top strings
        order = order[:int(rng.integers(2, len(order) + 1))]
    for i, (s, p) in enumerate(order):
        v = int(np.clip(velocity + rng.integers(-12, 13), 20, 127))
        player.play(t + i * gap, p, s, v, t + length, technique)
    return t + len(order) * gap


def piece(kind, rng, seconds):
    pl = Player()
    noises = []
    t = float(rng.uniform(0.2, 0.5))
    hand = int(rng.integers(0, 12))
    while t < seconds - 0.5:
        if kind == "single":
            d = float(rng.uniform(0.15, 1.8))
            p = int(rng.integers(40, 89))
            pl.damp(t)
            pl.play(t, p, place(p, rng), vel(rng), t + d)
            t += d + float(rng.uniform(0.02, 0.6))
        elif kind == "legato":
            # Hammer-ons, pull-offs and slides: one pick, then onsets without one.
            p = int(rng.integers(40, 84))
            s = place(p, rng, hand)
            step = float(rng.uniform(0.1, 0.4))
            pl.play(t, p, s, vel(rng), t + step)
            for _ in range(int(rng.integers(2, 8))):
                q = int(np.clip(p + rng.choice([-4, -3, -2, -1, 1, 2, 3, 4]), OPEN[s], OPEN[s] + MAX_FRET))
                if q == p:
                    continue
                if rng.random() < 0.3 and abs(q - p) <= 2:
                    # A slide: the note glides and its arrival is a new onset.
                    glide = float(rng.uniform(0.03, 0.08))
                    i = pl.ringing[s]
                    last = pl.notes[i]
                    arrive = t + step
                    bend = (last.bend or [(0.0, 0.0)]) + [(arrive - glide - last.on, 0.0),
                                                          (arrive - last.on, float(q - p))]
                    pl.notes[i] = last._replace(bend=bend)
                    pl.play(arrive, q, s, last.velocity, arrive + step, "slide")
                    pl.slides.append((i, len(pl.notes) - 1))
                else:
                    t2 = t + step
                    pl.play(t2, q, s, max(20, vel(rng) - 25), t2 + step, "legato")
                t += step
                p = q
            t += step + float(rng.uniform(0.05, 0.5))
            pl.damp(t - 0.02)
        elif kind == "strum":
            shape = chord(rng)
            gap = float(rng.uniform(0.005, 0.04))
            beat = float(rng.uniform(0.18, 0.6))
            muted = rng.random() < 0.2
            pattern = rng.choice(["D", "DD", "DU", "DDU", "DUDU", "D.DU", "DUUD"])
            length = beat * len(pattern)
            level = vel(rng, 50, 120)
            for i, c in enumerate(pattern):
                at = t + i * beat + float(rng.normal(0, 0.01))
                if c == ".":
                    continue
                # A re-strum of the ringing chord: every struck string starts a new note.
                strum(pl, rng, at, shape, c == "D", gap * rng.uniform(0.7, 1.3),
                      level - (15 if c == "U" else 0),
                      beat * (0.5 if muted else 1) + length - i * beat if not muted else beat * 0.5,
                      "mute" if muted else "pick")
            t += length
            if rng.random() < 0.5 and not muted:
                pl.damp(t - float(rng.uniform(0.0, 0.05)))  # chord change with damping
            if rng.random() < 0.25:
                noises.append((t + float(rng.uniform(0.0, beat * 0.5)), "scratch"))
                t += beat
        elif kind == "arpeggio":
            shape = chord(rng)
            step = float(rng.uniform(0.08, 0.35))
            order = list(range(len(shape)))
            if rng.random() < 0.5:
                order = [order[i] for i in rng.permutation(len(order))]
            count = int(rng.integers(len(shape), 2 * len(shape) + 1))
            end = t + count * step + float(rng.uniform(0.1, 0.8))
            for i in range(count):
                s, p = shape[order[i % len(order)]]
                pl.play(t + i * step, p, s, vel(rng), end)
            t = end
            pl.damp(t)
            t += float(rng.uniform(0.0, 0.3))
        elif kind == "line":
            p = int(rng.integers(45, 80))
            for _ in range(int(rng.integers(6, 16))):
                d = float(rng.uniform(0.07, 0.2))
                s = place(p, rng, hand)
                pl.play(t, p, s, vel(rng), t + d * rng.uniform(0.6, 1.5),
                        "mute" if rng.random() < 0.1 else "pick")
                t += d
                p = int(np.clip(p + rng.integers(-5, 6), 40, 88))
            t += float(rng.uniform(0.1, 0.5))
            pl.damp(t)
        elif kind == "bend":
            d = float(rng.uniform(0.5, 1.8))
            p = int(rng.integers(45, 86))
            r = rng.random()
            if r < 0.45:
                up = float(rng.choice([0.5, 1.0, 2.0]))
                t0 = float(rng.uniform(0.0, 0.3))
                t1 = t0 + float(rng.uniform(0.08, 0.3))
                bend = [(0.0, 0.0), (t0, 0.0), (t1, up)]
                if rng.random() < 0.5:
                    bend += [(min(d, t1 + 0.3), up), (min(d, t1 + 0.5), 0.0)]
            elif r < 0.9:
                depth = float(rng.uniform(0.1, 0.5))
                rate = float(rng.uniform(4, 7))
                start = float(rng.uniform(0.0, 0.3))
                bend = [(k * 0.01, depth * 0.5 * (1 - np.cos(2 * np.pi * rate * max(0, k * 0.01 - start))))
                        for k in range(int(d * 100))]
            else:
                bend = None
            pl.damp(t)
            pl.play(t, p, place(p, rng), vel(rng), t + d, bend=bend)
            t += d + float(rng.uniform(0.05, 0.5))
        elif kind == "restrike":
            p = int(rng.integers(40, 86))
            s = place(p, rng)
            count = int(rng.integers(2, 7))
            step = float(rng.uniform(0.12, 0.8))
            if rng.random() < 0.6:
                q = p + int(rng.choice([-12, -7, -5, 3, 4, 5, 7, 12]))
                s2 = place(q, rng)
                if s2 is not None and s2 != s:
                    pl.play(t, q, s2, vel(rng), t + count * step)
            for i in range(count):
                pl.play(t + i * step, p, s, vel(rng), t + (i + 1) * step + 0.3)
            t += count * step + float(rng.uniform(0.05, 0.5))
            pl.damp(t)
        elif kind == "harmonic":
            if rng.random() < 0.7:
                s = int(rng.integers(0, 6))
                fret = int(rng.choice(list(HARMONIC_FRETS)))
                d = float(rng.uniform(0.4, 2.0))
                pl.play(t, OPEN[s] + HARMONIC_FRETS[fret], s, vel(rng, 30, 110), t + d, "harmonic")
            else:
                d = float(rng.uniform(0.2, 1.0))
                p = int(rng.integers(40, 89))
                pl.play(t, p, place(p, rng), vel(rng), t + d)
            t += d * rng.uniform(0.3, 1.0) + float(rng.uniform(0.02, 0.4))
        elif kind == "muted":
            # Palm mutes, dead-string scratches and pick clicks between a few notes.
            r = rng.random()
            if r < 0.35:
                noises.append((t, "scratch"))
                t += float(rng.uniform(0.1, 0.4))
            elif r < 0.5:
                noises.append((t, "click"))
                t += float(rng.uniform(0.05, 0.3))
            elif r < 0.8:
                p = int(rng.integers(40, 70))
                d = float(rng.uniform(0.08, 0.25))
                pl.play(t, p, place(p, rng), vel(rng), t + d, "mute")
                t += d + float(rng.uniform(0.0, 0.2))
            else:
                t = strum(pl, rng, t, chord(rng), rng.random() < 0.7, float(rng.uniform(0.005, 0.03)),
                          vel(rng), float(rng.uniform(0.1, 0.3)), "mute") + 0.2
    if kind not in ("muted",) and rng.random() < 0.3:
        for _ in range(int(rng.integers(1, 5))):
            noises.append((float(rng.uniform(0.2, seconds - 0.5)), str(rng.choice(["scratch", "click"]))))
    for i, j in pl.slides:
        pl.notes[i] = pl.notes[i]._replace(ring=pl.notes[j].off)
    notes = [n for n in pl.notes if n.on < seconds - 0.1]
    notes = [n._replace(off=min(n.off, seconds), ring=None if n.ring is None else min(n.ring, seconds))
             for n in notes]
    return tidy(notes), sorted(noises)


def tidy(notes):
    """One pitch sounds once: a pitch struck again (on any string) while it sounds ends at the
    new onset; a second onset within 30 ms of the first is the same note."""
    notes = sorted(notes, key=lambda n: (n.on, n.pitch))
    out = []
    last = {}
    for n in notes:
        if n.pitch in last:
            j = last[n.pitch]
            if out[j].off > n.on:
                if n.on - out[j].on < 0.03:
                    continue
                out[j] = out[j]._replace(off=n.on)
        last[n.pitch] = len(out)
        out.append(n)
    return out
