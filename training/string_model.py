"""A plucked string of the project's own, for sounds no sound font has: partials of a stiff
string shaped by the pick position, each decaying at its own rate (long natural decays), a burst
of pick noise, body resonances and bends."""
import numpy as np


def _biquad_peak(x, rate, hz, q, gain_db):
    a = 10 ** (gain_db / 40)
    w = 2 * np.pi * hz / rate
    alpha = np.sin(w) / (2 * q)
    b0, b1, b2 = 1 + alpha * a, -2 * np.cos(w), 1 - alpha * a
    a0, a1, a2 = 1 + alpha / a, -2 * np.cos(w), 1 - alpha / a
    b = np.array([b0, b1, b2]) / a0
    aa = np.array([1, a1 / a0, a2 / a0])
    # Frequency-domain application of the filter's response (zero-phase is fine for training).
    spectrum = np.fft.rfft(x)
    z = np.exp(-1j * np.pi * np.fft.rfftfreq(len(x), 1 / rate) * 2 / rate)
    h = (b[0] + b[1] * z + b[2] * z * z) / (aa[0] + aa[1] * z + aa[2] * z * z)
    return np.fft.irfft(spectrum * h, n=len(x))


def render(notes, seconds, rng, rate=44100):
    n = int(seconds * rate)
    out = np.zeros(n)
    stiffness = rng.uniform(0.5e-4, 4e-4)
    brightness = rng.uniform(0.6, 1.4)
    base_decay = rng.uniform(2.0, 8.0)
    for on, off, p, v, bend in notes:
        start = int(on * rate)
        stop = min(n, int((off + rng.uniform(0.02, 0.08)) * rate))
        if stop <= start + 16:
            continue
        t = np.arange(stop - start) / rate
        semis = np.zeros_like(t)
        if bend:
            bt = np.array([b[0] for b in bend])
            bs = np.array([b[1] for b in bend])
            semis = np.interp(t, bt, bs)
        f0 = 440 * 2 ** ((p - 69) / 12) * 2 ** (semis / 12)
        phase0 = 2 * np.pi * np.cumsum(f0) / rate
        pick = rng.uniform(0.08, 0.3)
        amp = (v / 127) ** 1.5
        sig = np.zeros_like(t)
        f_base = 440 * 2 ** ((p - 69) / 12)
        for h in range(1, 40):
            stretch = h * np.sqrt(1 + stiffness * h * h)
            if f_base * stretch > min(10000, 0.45 * rate):
                break
            a = abs(np.sin(np.pi * h * pick)) / h ** (1.5 / brightness) * rng.uniform(0.6, 1.0)
            t60 = base_decay / (1 + 3 * (f_base * h / 1000) ** 1.3) * (110 / f_base) ** 0.3
            sig += a * np.exp(-6.9 * t / t60) * np.sin(phase0 * stretch + rng.uniform(0, 6.3))
        att = min(len(t), int(rng.uniform(0.001, 0.004) * rate))
        sig[:att] *= np.linspace(0, 1, att)
        noise_len = min(len(t), int(rng.uniform(0.003, 0.02) * rate))
        noise = rng.standard_normal(noise_len) * np.exp(-np.arange(noise_len) / (noise_len / 3))
        noise = np.diff(noise, prepend=0)
        sig[:noise_len] += noise * rng.uniform(0.02, 0.2)
        fade = min(len(t), int(rng.uniform(0.02, 0.06) * rate))
        sig[-fade:] *= np.linspace(1, 0, fade)
        out[start:stop] += amp * sig
    for hz, gain in ((rng.uniform(90, 120), rng.uniform(3, 9)), (rng.uniform(180, 260), rng.uniform(2, 8))):
        out = _biquad_peak(out, rate, hz, rng.uniform(2, 6), gain)
    return out.astype(np.float32)
