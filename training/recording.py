"""What happens to a guitar between the string and the converter: detune, EQ, a small room,
compression, the level (-40..0 dB), clipping, a noise floor, mains hum. The notes' times follow
any change of speed."""
import numpy as np
from scipy.fft import next_fast_len
from scipy.signal import lfilter

from string_model import peak_response, x_filtered


def detune(audio, notes, rng):
    c = 2 ** (rng.uniform(-25, 25) / 1200)
    n = len(audio)
    audio = np.interp(np.arange(int(n / c)) * c, np.arange(n), audio)
    notes = [n._replace(on=n.on / c, off=n.off / c) for n in notes]
    return audio, notes


def eq(audio, rate, rng):
    tilt = rng.uniform(-0.5, 0.5)
    bands = [(np.exp(rng.uniform(np.log(60), np.log(8000))), rng.uniform(0.5, 4), rng.uniform(-10, 10))
             for _ in range(int(rng.integers(0, 4)))]
    low_cut = rng.uniform(20, 150) if rng.random() < 0.5 else 1.0

    def response(f):
        r = (np.maximum(f, 30) / 1000) ** tilt
        for hz, q, g in bands:
            r = r * peak_response(f, hz, q, g)
        return r * (f / low_cut) ** 2 / (1 + (f / low_cut) ** 2)

    return x_filtered(audio, rate, response)


def room(audio, rate, rng):
    length = int(rng.uniform(0.2, 0.8) * rate)
    tau = rng.uniform(0.15, 0.7) / 6.9
    t = np.arange(length) / rate
    ir = rng.standard_normal(length) * np.exp(-t / tau)
    # Walls absorb the highs first: a darker tail.
    ir = x_filtered(ir, rate, lambda f: 1 / np.sqrt(1 + (f / rng.uniform(2000, 8000)) ** 2))
    ir *= rng.uniform(0.05, 0.5) / np.sqrt(np.sum(ir ** 2))
    for _ in range(int(rng.integers(0, 4))):  # early reflections
        k = int(rng.uniform(0.002, 0.02) * rate)
        ir[k] += rng.uniform(0.1, 0.5) * rng.choice([-1, 1])
    ir[0] += 1
    m = next_fast_len(len(audio) + length)
    return np.fft.irfft(np.fft.rfft(audio, m) * np.fft.rfft(ir, m), m)[:len(audio)]


def compress(audio, rate, rng):
    """A feed-forward compressor: a peak follower with its own attack and release."""
    attack = np.exp(-1 / (rng.uniform(0.001, 0.02) * rate))
    release = np.exp(-1 / (rng.uniform(0.05, 0.4) * rate))
    level = np.abs(audio)
    # One-pole follower with the release's time (the attack is faster: a max over the two).
    env = np.maximum(lfilter([1 - release], [1, -release], level),
                     lfilter([1 - attack], [1, -attack], level))
    peak = max(1e-9, env.max())
    threshold = peak * 10 ** (rng.uniform(-30, -6) / 20)
    ratio = rng.uniform(2, 10)
    gain = np.where(env > threshold, (np.maximum(env, 1e-12) / threshold) ** (1 / ratio - 1), 1.0)
    return audio * gain


def chain(audio, notes, rate, rng):
    if rng.random() < 0.5:
        audio, notes = detune(audio, notes, rng)
    if rng.random() < 0.8:
        audio = eq(audio, rate, rng)
    if rng.random() < 0.5:
        audio = room(audio, rate, rng)
    if rng.random() < 0.3:
        audio = compress(audio, rate, rng)
    level = 10 ** (rng.uniform(-40, 0) / 20)
    audio = audio / max(1e-9, np.abs(audio).max()) * level
    if rng.random() < 0.12:
        drive = 10 ** (rng.uniform(2, 12) / 20)
        audio = audio * drive
        audio = np.clip(audio, -level, level) if rng.random() < 0.5 else np.tanh(audio / level) * level
    n = len(audio)
    if rng.random() < 0.85:
        noise = rng.standard_normal(n)
        if rng.random() < 0.5:
            noise = lfilter([1], [1, -0.98], noise)  # a darker hiss
        noise *= level * 10 ** (rng.uniform(-75, -35) / 20) / max(1e-9, np.std(noise))
        audio = audio + noise
    if rng.random() < 0.25:
        mains = rng.choice([50.0, 60.0])
        t = np.arange(n) / rate
        hum = sum(rng.uniform(0.1, 1) / k * np.sin(2 * np.pi * mains * k * t + rng.uniform(0, 6))
                  for k in range(1, 8))
        audio = audio + hum / np.abs(hum).max() * level * 10 ** (rng.uniform(-45, -15) / 20)
    return np.clip(audio, -1, 1).astype(np.float32), notes
