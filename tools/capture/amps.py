"""Reference amplifiers the captures are trained against.

Both run at 48 kHz in float64 and are fully deterministic. Everything from
the first gain stage to the power stage runs at 4x the sample rate (causal
elliptic up/down filters), so the harmonics of the clipping stages do not
alias back into the audio band.

Amplifier 1 ("clean to crunch", bright, headroom at low settings):
    input high-pass 2nd order 50 Hz
    -> AMP pre-gain, 0 .. 30 dB over the 19 settings (linear in dB)
    -> stage A: asymmetric soft clip, bias +0.25, drive 0.6
    -> coupling high-pass 1st order 90 Hz, bright shelf +4 dB above 2.5 kHz,
       low-pass 1st order 12 kHz
    -> stage B: +6 dB, asymmetric soft clip, bias -0.20
    -> tone stack: low shelf +2 dB @ 140 Hz, mid cut -4 dB @ 550 Hz (Q 0.7),
       high shelf +3 dB @ 3.2 kHz
    -> power stage: symmetric soft clip at 0.9, drive 0.9
    -> output gain that puts the RMS of a fixed calibration phrase at -20 dBFS

Amplifier 2 (high gain, tight low end, mid focus):
    input high-pass 2nd order 90 Hz, tightening low shelf -8 dB below 450 Hz
    -> AMP pre-gain, 6 .. 46 dB over the 19 settings (linear in dB)
    -> stage A: asymmetric soft clip, bias +0.35, drive 1.2
    -> high-pass 1st order 180 Hz, low-pass 1st order 9 kHz
    -> stage B: +10 dB, asymmetric soft clip, bias -0.30
    -> high-pass 1st order 120 Hz, mid peak +6 dB @ 800 Hz (Q 0.9)
    -> stage C: +6 dB, asymmetric soft clip, bias +0.15
    -> low-pass 1st order 7 kHz
    -> tone stack: low shelf -2 dB @ 110 Hz, mid peak +3 dB @ 1.3 kHz (Q 0.8),
       high shelf -3 dB @ 4.5 kHz
    -> power stage: symmetric soft clip at 0.9, drive 1.2
    -> output gain that puts the RMS of a fixed calibration phrase at -20 dBFS

The soft clip is tanh(d*u + b) - tanh(b), divided by d*(1 - tanh(b)^2) so its
small-signal gain is 1: the bias makes positive and negative half-waves
clip at different levels (even harmonics), the drive sets how early it bends.
"""
import functools

import numpy as np
from scipy import signal

FS = 48000
OS = 4
FS_OS = FS * OS
SETTINGS = [1.0 + 0.5 * i for i in range(19)]
AMPS = (1, 2)
TARGET_RMS = 0.1


def setting_name(amp, setting):
    return "Amp%d-%.1f" % (amp, setting)


# --- filter design (RBJ biquads and first-order sections) -----------------

def _biquad(kind, f0, fs, q=0.7071, gain_db=0.0):
    a = 10.0 ** (gain_db / 40.0)
    w = 2.0 * np.pi * f0 / fs
    cw, sw = np.cos(w), np.sin(w)
    alpha = sw / (2.0 * q)
    if kind == "peak":
        b = [1 + alpha * a, -2 * cw, 1 - alpha * a]
        den = [1 + alpha / a, -2 * cw, 1 - alpha / a]
    elif kind == "lowshelf":
        sa = 2.0 * np.sqrt(a) * alpha
        b = [a * ((a + 1) - (a - 1) * cw + sa), 2 * a * ((a - 1) - (a + 1) * cw),
             a * ((a + 1) - (a - 1) * cw - sa)]
        den = [(a + 1) + (a - 1) * cw + sa, -2 * ((a - 1) + (a + 1) * cw),
               (a + 1) + (a - 1) * cw - sa]
    elif kind == "highshelf":
        sa = 2.0 * np.sqrt(a) * alpha
        b = [a * ((a + 1) + (a - 1) * cw + sa), -2 * a * ((a - 1) + (a + 1) * cw),
             a * ((a + 1) + (a - 1) * cw - sa)]
        den = [(a + 1) - (a - 1) * cw + sa, 2 * ((a - 1) - (a + 1) * cw),
               (a + 1) - (a - 1) * cw - sa]
    elif kind == "hp":
        b = [(1 + cw) / 2, -(1 + cw), (1 + cw) / 2]
        den = [1 + alpha, -2 * cw, 1 - alpha]
    elif kind == "lp":
        b = [(1 - cw) / 2, 1 - cw, (1 - cw) / 2]
        den = [1 + alpha, -2 * cw, 1 - alpha]
    else:
        raise ValueError(kind)
    b = np.asarray(b) / den[0]
    den = np.asarray(den) / den[0]
    return np.concatenate([b, den])[None, :]


def _first_order(kind, f0, fs):
    k = np.tan(np.pi * f0 / fs)
    if kind == "lp":
        b = [k / (1 + k), k / (1 + k), 0.0]
    else:
        b = [1 / (1 + k), -1 / (1 + k), 0.0]
    den = [1.0, (k - 1) / (1 + k), 0.0]
    return np.array([b + den])


def _chain(*sections):
    return np.concatenate(sections, axis=0)


# Anti-imaging / anti-aliasing filter at the oversampled rate: causal, so the
# reference stays causal like the network that learns it.
_AA = signal.ellip(10, 0.05, 90, 21000.0, btype="low", fs=FS_OS, output="sos")


def _upsample(x):
    up = np.zeros(len(x) * OS)
    up[::OS] = x * OS
    return signal.sosfilt(_AA, up)


def _downsample(x):
    return signal.sosfilt(_AA, x)[::OS]


def _clip(u, drive, bias):
    tb = np.tanh(bias)
    return (np.tanh(drive * u + bias) - tb) / (drive * (1.0 - tb * tb))


def _pregain(amp, setting):
    top = 30.0 if amp == 1 else 40.0
    return 10.0 ** (top * (setting - 1.0) / 9.0 / 20.0)


def _db(v):
    return 10.0 ** (v / 20.0)


_F1_IN = _biquad("hp", 50.0, FS)
_F1_A = _chain(_first_order("hp", 90.0, FS_OS), _biquad("highshelf", 2500.0, FS_OS, gain_db=4.0),
               _first_order("lp", 12000.0, FS_OS))
_F1_TONE = _chain(_biquad("lowshelf", 140.0, FS_OS, gain_db=2.0),
                  _biquad("peak", 550.0, FS_OS, q=0.7, gain_db=-4.0),
                  _biquad("highshelf", 3200.0, FS_OS, gain_db=3.0))

_F2_IN = _chain(_biquad("hp", 90.0, FS), _biquad("lowshelf", 450.0, FS, gain_db=-8.0))
_F2_A = _chain(_first_order("hp", 180.0, FS_OS), _first_order("lp", 9000.0, FS_OS))
_F2_B = _chain(_first_order("hp", 120.0, FS_OS), _biquad("peak", 800.0, FS_OS, q=0.9, gain_db=6.0))
_F2_C = _first_order("lp", 7000.0, FS_OS)
_F2_TONE = _chain(_biquad("lowshelf", 110.0, FS_OS, gain_db=-2.0),
                  _biquad("peak", 1300.0, FS_OS, q=0.8, gain_db=3.0),
                  _biquad("highshelf", 4500.0, FS_OS, gain_db=-3.0))


def _power(u, drive):
    return 0.9 * np.tanh(drive * u / 0.9) / drive


def _amp1(x, setting):
    u = _upsample(signal.sosfilt(_F1_IN, x) * _pregain(1, setting))
    u = _clip(u, 0.6, 0.25)
    u = signal.sosfilt(_F1_A, u)
    u = _clip(u * _db(6.0), 1.0, -0.20)
    u = signal.sosfilt(_F1_TONE, u)
    u = _power(u, 0.9)
    return _downsample(u)


def _amp2(x, setting):
    u = _upsample(signal.sosfilt(_F2_IN, x) * _pregain(2, setting) * _db(6.0))
    u = _clip(u, 1.2, 0.35)
    u = signal.sosfilt(_F2_A, u)
    u = _clip(u * _db(10.0), 1.0, -0.30)
    u = signal.sosfilt(_F2_B, u)
    u = _clip(u * _db(6.0), 1.0, 0.15)
    u = signal.sosfilt(_F2_C, u)
    u = signal.sosfilt(_F2_TONE, u)
    u = _power(u, 1.2)
    return _downsample(u)


def _raw(amp, setting, x):
    x = np.asarray(x, dtype=np.float64)
    return _amp1(x, setting) if amp == 1 else _amp2(x, setting)


@functools.lru_cache(maxsize=None)
def output_gain(amp, setting):
    from corpus import calibration_phrase
    y = _raw(amp, setting, calibration_phrase())
    return TARGET_RMS / np.sqrt(np.mean(y * y))


def process(amp, setting, x):
    """Runs amplifier `amp` (1 or 2) at AMP `setting` on a 48 kHz signal."""
    return _raw(amp, setting, x) * output_gain(amp, setting)
