"""A plucked string of the project's own, for sounds no sound font has: partials of a stiff
string shaped by the pick position, each decaying at its own rate (long natural decays), a burst
of pick noise, bends and slides, palm mutes, hammer-ons without a pick, natural harmonics; heard
through a random instrument: an acoustic body and microphone, or a magnetic pickup.
Also the sounds that must give no note: dead-string scratches and pick clicks."""
import numpy as np
from scipy.fft import next_fast_len


def peak_filter(x, rate, hz, q, gain_db):
    """A peaking EQ band (zero-phase, applied in the frequency domain: fine for training)."""
    return x_filtered(x, rate, lambda f: peak_response(f, hz, q, gain_db))


def peak_response(f, hz, q, gain_db):
    g = 10 ** (gain_db / 20)
    r = (f / hz - hz / np.maximum(f, 1e-3)) * q
    return 1 + (g - 1) / (1 + r * r)


def x_filtered(x, rate, response):
    m = next_fast_len(len(x) + 256)  # a little room for the filter's ring
    spectrum = np.fft.rfft(x, m)
    f = np.fft.rfftfreq(m, 1 / rate)
    return np.fft.irfft(spectrum * response(f), n=m)[:len(x)]


class Instrument:
    """One guitar, pickup or microphone for a whole piece."""

    def __init__(self, rng):
        self.stiffness = rng.uniform(0.3e-4, 5e-4)
        self.brightness = rng.uniform(0.5, 1.5)
        self.base_decay = rng.uniform(1.5, 12.0)
        self.pickup = rng.random() < 0.4
        self.pickup_position = rng.uniform(0.04, 0.25)
        if self.pickup:
            # A magnetic pickup: its resonance with the cable's capacitance, then a fall.
            self.bands = [(rng.uniform(1800, 6000), rng.uniform(0.7, 3), rng.uniform(2, 10))]
            self.cutoff = rng.uniform(3000, 9000)
        else:
            self.bands = [(rng.uniform(85, 125), rng.uniform(2, 8), rng.uniform(3, 12)),
                          (rng.uniform(170, 280), rng.uniform(2, 8), rng.uniform(2, 9))]
            for _ in range(int(rng.integers(1, 5))):
                self.bands.append((np.exp(rng.uniform(np.log(300), np.log(5000))),
                                   rng.uniform(1, 6), rng.uniform(-8, 8)))
            self.cutoff = rng.uniform(6000, 16000)
        self.attack_noise = rng.uniform(0.01, 0.25)

    def colour(self, x, rate):
        for hz, q, gain in self.bands:
            if hz < 0.45 * rate:
                x = peak_filter(x, rate, hz, q, gain)
        return x_filtered(x, rate, lambda f: 1 / np.sqrt(1 + (f / self.cutoff) ** 4))


def note_signal(note, length, rate, rng, ins):
    """One note's samples from its onset, `length` samples."""
    t = np.arange(length) / rate
    semis = np.zeros_like(t)
    if note.bend:
        bt = np.array([b[0] for b in note.bend])
        bs = np.array([b[1] for b in note.bend])
        semis = np.interp(t, bt, bs)
    sounding = 440 * 2 ** ((note.pitch - 69) / 12)
    # A natural harmonic sounds partials n, 2n, ... of a string n times lower.
    n = {12: 2, 19: 3, 24: 4, 28: 5}.get(int(rng.choice([12, 19, 24]))) if note.technique == "harmonic" else 1
    string_f = sounding / n
    phase = 2 * np.pi * np.cumsum(string_f * 2 ** (semis / 12)) / rate
    pick = rng.uniform(0.06, 0.35)
    amp = (note.velocity / 127) ** 1.5
    mute = note.technique == "mute"
    sig = np.zeros(length)
    for h in range(n, 60 * n, n):
        stretch = h * np.sqrt(1 + ins.stiffness * h * h)
        f = string_f * stretch
        if f > min(12000, 0.45 * rate):
            break
        a = abs(np.sin(np.pi * h * pick)) / (h / n) ** (1.5 / ins.brightness) * rng.uniform(0.5, 1.0)
        if ins.pickup:
            a *= abs(np.sin(np.pi * h * ins.pickup_position)) * 3 + 0.05
        if note.technique == "harmonic":
            a /= (h / n) ** 0.7
        t60 = ins.base_decay / (1 + 3 * (f / 1000) ** 1.3) * (110 / string_f) ** 0.3
        if mute:
            t60 = min(t60, rng.uniform(0.08, 0.3)) / (1 + f / 800)
        sig += a * np.exp(-6.9 * t / t60) * np.sin(phase * stretch + rng.uniform(0, 6.3))
    attack = {"legato": (0.004, 0.015), "slide": (0.004, 0.015)}.get(note.technique, (0.0005, 0.004))
    att = min(length, max(1, int(rng.uniform(*attack) * rate)))
    sig[:att] *= np.linspace(0, 1, att)
    if note.technique in ("pick", "mute"):
        burst = min(length, int(rng.uniform(0.002, 0.02) * rate))
        noise = rng.standard_normal(burst) * np.exp(-np.arange(burst) / (burst / 3))
        sig[:burst] += np.diff(noise, prepend=0) * ins.attack_noise * rng.uniform(0.3, 1.5)
    else:
        amp *= rng.uniform(0.3, 0.7)  # a hammer-on sets the string going more softly
    return amp * sig


def render(notes, seconds, rng, rate=44100, ins=None):
    ins = ins or Instrument(rng)
    n = int(seconds * rate)
    out = np.zeros(n)
    for note in notes:
        if note.technique == "slide":
            continue
        start = int(note.on * rate)
        end = note.off if note.ring is None else note.ring
        stop = min(n, int((end + rng.uniform(0.02, 0.08)) * rate))
        if stop <= start + 16:
            continue
        sig = note_signal(note, stop - start, rate, rng, ins)
        fade = min(len(sig), int(rng.uniform(0.02, 0.06) * rate))
        sig[-fade:] *= np.linspace(1, 0, fade)
        out[start:stop] += sig
    return ins.colour(out, rate).astype(np.float32)


def noise_event(kind, rate, rng):
    """A dead-string scratch (several muted strings hit in a row: noise and a thud) or a pick
    click, normalised to peak 1."""
    if kind == "click":
        length = int(rng.uniform(0.002, 0.008) * rate)
        x = rng.standard_normal(length) * np.exp(-np.arange(length) / (length / 4))
        x = np.diff(x, prepend=0)
    else:
        strings = int(rng.integers(2, 7))
        gap = rng.uniform(0.004, 0.03)
        length = int((strings * gap + 0.08) * rate)
        x = np.zeros(length)
        t = np.arange(length) / rate
        for i in range(strings):
            start = int(i * gap * rate)
            seg = length - start
            decay = rng.uniform(0.005, 0.04)
            burst = rng.standard_normal(seg) * np.exp(-t[:seg] / decay)
            # A damped string still rings for a few milliseconds at a vague pitch.
            f = rng.uniform(80, 600)
            thud = np.sin(2 * np.pi * f * t[:seg]) * np.exp(-t[:seg] / rng.uniform(0.005, 0.02))
            x[start:] += burst * rng.uniform(0.3, 1) + thud * rng.uniform(0, 1.5)
        x = x_filtered(x, rate, lambda f: peak_response(f, rng.uniform(300, 3000), 0.7, 12) /
                       np.sqrt(1 + (f / rng.uniform(3000, 8000)) ** 2))
    return x / max(1e-9, np.abs(x).max())


def add_noises(audio, noises, rate, rng, level):
    """Adds each noise event at `level` (a peak, relative to the audio's) times a random gain."""
    for t, kind in noises:
        x = noise_event(kind, rate, rng) * level * rng.uniform(0.1, 0.8)
        start = int(t * rate)
        end = min(len(audio), start + len(x))
        if start < end:
            audio[start:end] += x[:end - start]
    return audio
