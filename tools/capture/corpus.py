"""Synthetic DI guitar corpus, 48 kHz, from fixed seeds.

Plucked strings (Karplus-Strong with pick- and pickup-position combs and a
resonant pickup low-pass) over 82 Hz .. 1.2 kHz: single-note lines, strummed
chords, palm-muted chugs, slides (additive, gliding pitch), sine sweeps and
sustained tones (sines, sines with a few harmonics, dyads) with slow level
moves, silence gaps, each phrase at its own peak level between -30 and -3 dBFS.

The training part ends with 33 s of held steady tones. The training part, the held-out validation part and the calibration phrase
that sets the reference amplifiers' output level come from different seeds,
so validation audio is never trained on.
"""
import functools

import numpy as np
from scipy import signal

FS = 48000
TRAIN_SECONDS = 100.0
VALIDATION_SECONDS = 20.0
SEED_TRAIN = 20240611
SEED_VALIDATION = 777001
SEED_CALIBRATION = 4242
STEADY_SECONDS = 33.0
SEED_STEADY = 99

E2 = 82.4069


def _note(semitones):
    return E2 * 2.0 ** (semitones / 12.0)


# Open-string offsets (semitones above E2) of a standard-tuned guitar.
_STRINGS = [0, 5, 10, 15, 19, 24]
_MAX_SEMI = 12.0 * np.log2(1200.0 / E2)


def _pluck(rng, f0, dur, t60, brightness, pick_pos):
    n = int(dur * FS)
    period = FS / f0
    lag = int(np.floor(period))
    frac = period - lag
    a = 1.0 - frac  # y[n-lag] vs y[n-lag-1] split: fractional loop delay
    rho = 10.0 ** (-3.0 * period / (FS * t60))
    exc = rng.standard_normal(lag)
    # Softer picking is darker: one-pole low-pass on the excitation.
    exc = signal.lfilter([1.0 - brightness], [1.0, -brightness], exc)
    p = max(1, int(pick_pos * lag))
    exc = exc - np.concatenate([np.zeros(p), exc[:-p]])
    exc -= exc.mean()
    y = np.zeros(n + lag + 1)
    y[1:lag + 1] = exc
    start = lag + 1
    while start < len(y):
        stop = min(start + lag, len(y))
        m = stop - start
        y[start:stop] = rho * (a * y[start - lag:start - lag + m] +
                               (1.0 - a) * y[start - lag - 1:start - lag - 1 + m])
        start = stop
    y = y[1:n + 1]
    # Pickup position comb along the string.
    q = max(1, int(rng.uniform(0.08, 0.25) * lag))
    y = y - np.concatenate([np.zeros(q), y[:-q]])
    # Small release fade so notes end without clicks.
    fade = min(n, int(0.01 * FS))
    y[n - fade:] *= np.linspace(1.0, 0.0, fade)
    return y


def _pickup_filter(rng, x):
    f = rng.uniform(2500.0, 5500.0)
    q = rng.uniform(1.2, 3.5)
    w = 2 * np.pi * f / FS
    alpha = np.sin(w) / (2 * q)
    b = [(1 - np.cos(w)) / 2, 1 - np.cos(w), (1 - np.cos(w)) / 2]
    a = [1 + alpha, -2 * np.cos(w), 1 - alpha]
    sos = np.array([np.concatenate([np.array(b) / a[0], np.array(a) / a[0]])])
    return signal.sosfilt(sos, x)


def _place(buf, pos, x):
    end = min(len(buf), pos + len(x))
    if end > pos:
        buf[pos:end] += x[:end - pos]


def _phrase_lines(rng, seconds):
    n = int(seconds * FS)
    out = np.zeros(n)
    t = 0
    while t < n - FS // 4:
        semi = rng.uniform(0, _MAX_SEMI)
        dur = rng.uniform(0.3, 2.5)
        y = _pluck(rng, _note(round(semi)), dur, rng.uniform(0.6, 3.0),
                   rng.uniform(0.05, 0.7), rng.uniform(0.06, 0.3))
        y *= rng.uniform(0.4, 1.0)
        _place(out, t, y)
        t += int(rng.uniform(0.12, 0.7) * FS)
    return out


def _phrase_chords(rng, seconds):
    n = int(seconds * FS)
    out = np.zeros(n)
    t = 0
    while t < n - FS // 4:
        fret = int(rng.integers(0, 8))
        shape = rng.integers(0, 3)
        if shape == 0:  # power chord
            offs = [0, 7, 12]
            strings = [int(rng.integers(0, 2))] * 3
        else:  # open-ish chord voicings over several strings
            offs = [0, 0, 0, 0, 0, 0]
            strings = list(range(6))
            chord = [0, 2, 2, 1, 0, 0] if shape == 1 else [0, 2, 2, 0, 0, 0]
        dur = rng.uniform(0.6, 2.5)
        strum = rng.uniform(0.004, 0.03) * (1 if rng.random() < 0.6 else -1)
        for i in range(len(offs)):
            if shape == 0:
                semi = _STRINGS[strings[i]] + fret + offs[i]
            else:
                semi = _STRINGS[i] + fret + chord[i]
            semi = min(semi, _MAX_SEMI)
            delay = int(abs(strum) * FS * (i if strum > 0 else len(offs) - 1 - i))
            y = _pluck(rng, _note(semi), dur, rng.uniform(0.8, 3.0),
                       rng.uniform(0.1, 0.6), rng.uniform(0.08, 0.25))
            _place(out, t + delay, y * rng.uniform(0.5, 1.0))
        t += int(dur * rng.uniform(0.5, 1.0) * FS)
    return out


def _phrase_chugs(rng, seconds):
    n = int(seconds * FS)
    out = np.zeros(n)
    step = 60.0 / rng.uniform(100, 180) / rng.choice([2, 4])
    t = 0.0
    root = int(rng.integers(0, 5))
    while t * FS < n - FS // 8:
        if rng.random() < 0.15:
            root = int(rng.integers(0, 5))
        accent = rng.uniform(0.5, 1.0)
        for off in ([0, 7] if rng.random() < 0.6 else [0]):
            y = _pluck(rng, _note(root + off), rng.uniform(0.08, 0.25),
                       rng.uniform(0.05, 0.18), rng.uniform(0.3, 0.8), rng.uniform(0.08, 0.2))
            _place(out, int(t * FS), y * accent)
        t += step
    return out


def _phrase_slides(rng, seconds):
    n = int(seconds * FS)
    out = np.zeros(n)
    t = 0
    while t < n - FS // 4:
        dur = rng.uniform(0.6, 2.0)
        m = int(dur * FS)
        s0 = rng.uniform(0, _MAX_SEMI - 5)
        s1 = np.clip(s0 + rng.uniform(-7, 7), 0, _MAX_SEMI)
        glide = rng.uniform(0.1, 0.6)
        tt = np.arange(m) / FS
        w = np.clip((tt - rng.uniform(0.05, 0.3)) / glide, 0, 1)
        semi = s0 + (s1 - s0) * (3 * w * w - 2 * w ** 3)
        f = _note(semi)
        phase = 2 * np.pi * np.cumsum(f) / FS
        beta = rng.uniform(0.08, 0.25)
        y = np.zeros(m)
        decay = rng.uniform(0.8, 3.0)
        for k in range(1, 40):
            if k * f.max() > 14000:
                break
            amp = abs(np.sin(np.pi * k * beta)) / k ** 1.1
            y += amp * np.exp(-tt * k ** 0.7 / decay) * np.sin(k * phase)
        y *= np.minimum(1.0, tt / 0.003)
        fade = int(0.01 * FS)
        y[-fade:] *= np.linspace(1, 0, fade)
        _place(out, t, y)
        t += int(dur * rng.uniform(0.7, 1.1) * FS)
    return out


def _phrase_tones(rng, seconds):
    """Sustained tones: a sine, or a sine with a few harmonics, or a dyad,
    with slow level moves in dB and optional vibrato."""
    n = int(seconds * FS)
    tt = np.arange(n) / FS
    knots = np.linspace(0, tt[-1], int(rng.integers(2, 5)))
    env_db = np.interp(tt, knots, rng.uniform(-24.0, 0.0, len(knots)))
    env = 10.0 ** (env_db / 20.0)
    attack, release = int(rng.uniform(0.005, 0.03) * FS), int(0.02 * FS)
    env[:attack] *= np.linspace(0, 1, attack)
    env[-release:] *= np.linspace(1, 0, release)
    y = np.zeros(n)
    kind = rng.random()
    roots = [rng.uniform(0, _MAX_SEMI)]
    if kind > 0.8:
        roots.append(min(roots[0] + rng.choice([7.0, 12.0, 4.0]), _MAX_SEMI))
    for semi in roots:
        depth = rng.uniform(0, 0.2) if rng.random() < 0.5 else 0.0
        f = _note(semi + depth * np.sin(2 * np.pi * rng.uniform(4, 6) * tt))
        phase = 2 * np.pi * np.cumsum(f) / FS + rng.uniform(0, 2 * np.pi)
        y += np.sin(phase)
        if 0.5 < kind <= 0.8:
            for k in range(2, int(rng.integers(3, 7))):
                y += rng.uniform(0.05, 0.5) / k * np.sin(k * phase + rng.uniform(0, 2 * np.pi))
    return y * env


def steady_tones(seconds, seed):
    """Held sines (a quarter of them with a second tone) at fixed levels
    between -36 and -3 dBFS: loud sustained notes drive the amplifiers in a
    way the decaying plucks alone teach poorly."""
    rng = np.random.default_rng(seed)
    n = int(seconds * FS)
    out = np.zeros(n)
    pos = 0
    while pos < n:
        m = min(int(rng.uniform(0.6, 1.6) * FS), n - pos)
        tt = np.arange(m) / FS
        f = np.exp(rng.uniform(np.log(70.0), np.log(1300.0)))
        y = np.sin(2 * np.pi * f * tt + rng.uniform(0, 2 * np.pi))
        if rng.random() < 0.25:
            y += rng.uniform(0.3, 1.0) * np.sin(2 * np.pi * f * rng.choice([1.5, 2.0, 1.26]) * tt)
        y /= np.max(np.abs(y))
        ramp = min(m // 2, int(0.01 * FS))
        y[:ramp] *= np.linspace(0, 1, ramp)
        y[m - ramp:] *= np.linspace(1, 0, ramp)
        out[pos:pos + m] = y * 10.0 ** (rng.uniform(-36.0, -3.0) / 20.0)
        pos += m + int(rng.uniform(0, 0.2) * FS)
    return out


def _phrase_sweep(rng, seconds):
    n = int(seconds * FS)
    tt = np.arange(n) / FS
    f0, f1 = rng.uniform(40, 90), rng.choice([1500.0, 6000.0, 12000.0])
    y = signal.chirp(tt, f0, tt[-1], f1, method="logarithmic")
    ramp = min(n // 4, int(0.05 * FS))
    env = np.ones(n)
    env[:ramp] = np.linspace(0, 1, ramp)
    env[-ramp:] = np.linspace(1, 0, ramp)
    return y * env


_KINDS = [(_phrase_lines, 0.27), (_phrase_chords, 0.22), (_phrase_chugs, 0.17),
          (_phrase_slides, 0.11), (_phrase_tones, 0.15), (_phrase_sweep, 0.05), (None, 0.04)]


def generate(seconds, seed):
    rng = np.random.default_rng(seed)
    n = int(seconds * FS)
    out = np.zeros(n)
    pos = 0
    probs = np.array([p for _, p in _KINDS])
    probs /= probs.sum()
    while pos < n:
        kind = _KINDS[rng.choice(len(_KINDS), p=probs)][0]
        if kind is None:
            pos += int(rng.uniform(0.2, 1.2) * FS)
            continue
        length = rng.uniform(2.0, 6.0) if kind is not _phrase_sweep else rng.uniform(1.5, 4.0)
        y = kind(rng, length)
        if kind not in (_phrase_sweep, _phrase_tones):
            y = _pickup_filter(rng, y)
        peak = np.max(np.abs(y))
        if peak > 0:
            y *= 10.0 ** (rng.uniform(-30.0, -3.0) / 20.0) / peak
        _place(out, pos, y)
        pos += len(y) + int(rng.uniform(0.0, 0.4) * FS)
    # A faint noise floor, like a real DI.
    out += 10.0 ** (-85.0 / 20.0) * rng.standard_normal(n)
    return out


@functools.lru_cache(maxsize=None)
def training():
    return np.concatenate([generate(TRAIN_SECONDS, SEED_TRAIN), steady_tones(STEADY_SECONDS, SEED_STEADY)])


@functools.lru_cache(maxsize=None)
def validation():
    return generate(VALIDATION_SECONDS, SEED_VALIDATION)


@functools.lru_cache(maxsize=None)
def calibration_phrase():
    return generate(30.0, SEED_CALIBRATION)
