"""Synthesises the two cabinet impulse responses and a plot of their
magnitude responses.

    make_cabinets.py [OUTDIR]      (default: resources/)

Each response is an impulse through a speaker model (low resonance as a
resonant high-pass, cone colouration as peaking filters, a steep low-pass
with break-up notches above it), plus a few filtered early reflections and a
short decaying diffuse tail, faded out well before the 0.5 s length.

Mossan 1: open-back 1x12. Resonance 105 Hz, little low end, an inverted rear
    wave at 2.6 ms that thins the lows, airy presence near 3 kHz, roll-off
    from 6 kHz.
Mossan 2: closed-back 4x12. Resonance 85 Hz with a stronger bump, a low-mid
    scoop, tight internal reflections under 1 ms, presence near 2.3 kHz,
    steeper roll-off from 5 kHz. Its file also carries a LIST/INFO chunk.
"""
import os
import struct
import sys

import numpy as np
from scipy import signal

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from amps import _biquad  # noqa: E402

FS = 48000
FRAMES = 24000
# Peak at -12 dBFS: with the energy of these responses this keeps a cabinet
# close to unity loudness on an amplifier output.
PEAK = 10.0 ** (-12.0 / 20.0)


def _speaker(res_hz, res_q, peaks, lp_hz, lp_order, notches):
    secs = [_biquad("hp", res_hz, FS, q=res_q)]
    secs += [_biquad("peak", f, FS, q=q, gain_db=g) for f, q, g in peaks]
    secs.append(signal.butter(lp_order, lp_hz, btype="low", fs=FS, output="sos"))
    secs += [_biquad("peak", f, FS, q=q, gain_db=g) for f, q, g in notches]
    return np.concatenate(secs, axis=0)


def _reflect(ir, delay_ms, gain, lp_hz):
    d = int(round(delay_ms * FS / 1000.0))
    lp = signal.butter(2, lp_hz, btype="low", fs=FS, output="sos")
    r = np.zeros_like(ir)
    r[d:] = signal.sosfilt(lp, ir)[:len(ir) - d]
    return gain * r


def _tail(rng, n, start_ms, decay_ms, level, lp_hz):
    t = np.arange(n) / FS
    env = np.where(t * 1000 >= start_ms, np.exp(-(t * 1000 - start_ms) / decay_ms), 0.0)
    noise = signal.sosfilt(signal.butter(2, [200.0, lp_hz], btype="band", fs=FS, output="sos"),
                           rng.standard_normal(n))
    return level * env * noise


def _finish(ir, fade_start_ms, fade_ms):
    n = len(ir)
    t = np.arange(n) / FS * 1000
    w = np.clip((t - fade_start_ms) / fade_ms, 0, 1)
    ir = ir * (0.5 + 0.5 * np.cos(np.pi * w))
    return ir * (PEAK / np.max(np.abs(ir)))


def mossan1():
    rng = np.random.default_rng(1201)
    imp = np.zeros(FRAMES)
    imp[0] = 1.0
    spk = _speaker(105.0, 1.3,
                   [(220.0, 1.0, -2.0), (700.0, 1.4, 1.5), (1500.0, 2.0, -2.5),
                    (2900.0, 1.3, 5.0), (4300.0, 3.0, 2.5)],
                   6000.0, 6, [(7800.0, 4.0, -10.0), (10500.0, 3.0, -8.0)])
    ir = signal.sosfilt(spk, imp)
    ir = ir + _reflect(ir, 1.3, 0.28, 3500.0) - _reflect(ir, 2.6, 0.35, 900.0) \
        + _reflect(ir, 5.1, 0.12, 2500.0)
    ir = ir + _tail(rng, FRAMES, 3.0, 18.0, 0.012, 5000.0)
    return _finish(ir, 60.0, 60.0)


def mossan2():
    rng = np.random.default_rng(412)
    imp = np.zeros(FRAMES)
    imp[0] = 1.0
    spk = _speaker(85.0, 1.9,
                   [(160.0, 1.2, 2.5), (420.0, 1.1, -4.0), (1100.0, 1.6, 1.0),
                    (2300.0, 1.5, 4.5), (3400.0, 2.5, 3.0)],
                   5000.0, 8, [(6200.0, 4.0, -12.0), (8500.0, 3.0, -10.0)])
    ir = signal.sosfilt(spk, imp)
    ir = ir + _reflect(ir, 0.45, 0.30, 2200.0) + _reflect(ir, 0.95, 0.18, 1500.0) \
        + _reflect(ir, 3.4, 0.10, 2000.0)
    ir = ir + _tail(rng, FRAMES, 2.0, 12.0, 0.008, 4000.0)
    return _finish(ir, 45.0, 45.0)


def _chunk(tag, payload):
    pad = b"\0" if len(payload) % 2 else b""
    return tag + struct.pack("<I", len(payload)) + payload + pad


def _info_chunk(fields):
    body = b"INFO"
    for tag, text in fields:
        body += _chunk(tag, text.encode("ascii") + b"\0")
    return _chunk(b"LIST", body)


def write_wav24(path, x, extra=b""):
    q = np.clip(np.round(x * 8388607.0), -8388608, 8388607).astype(np.int32)
    data = np.empty(len(q) * 3, dtype=np.uint8)
    u = q.astype(np.uint32)
    data[0::3] = u & 0xFF
    data[1::3] = (u >> 8) & 0xFF
    data[2::3] = (u >> 16) & 0xFF
    fmt = struct.pack("<HHIIHH", 1, 1, FS, FS * 3, 3, 24)
    body = b"WAVE" + _chunk(b"fmt ", fmt) + extra + _chunk(b"data", data.tobytes())
    with open(path, "wb") as f:
        f.write(b"RIFF" + struct.pack("<I", len(body)) + body)


def plot(path, curves):
    from PIL import Image, ImageDraw, ImageFont
    w, h = 900, 480
    left, right, top, bottom = 70, 20, 40, 50
    img = Image.new("RGB", (w, h), (24, 24, 26))
    d = ImageDraw.Draw(img)
    try:
        font = ImageFont.truetype("DejaVuSans.ttf", 13)
    except OSError:
        font = ImageFont.load_default()
    f_lo, f_hi, db_lo, db_hi = 20.0, 20000.0, -50.0, 10.0

    def px(f, db):
        x = left + (np.log10(f) - np.log10(f_lo)) / (np.log10(f_hi) - np.log10(f_lo)) * (w - left - right)
        y = top + (db_hi - np.clip(db, db_lo, db_hi)) / (db_hi - db_lo) * (h - top - bottom)
        return x, y

    for f in [20, 50, 100, 200, 500, 1000, 2000, 5000, 10000, 20000]:
        x, _ = px(f, 0)
        d.line([(x, top), (x, h - bottom)], fill=(55, 55, 60))
        d.text((x - 12, h - bottom + 6), ("%dk" % (f // 1000)) if f >= 1000 else str(f), font=font,
               fill=(170, 170, 170))
    for db in range(-50, 11, 10):
        _, y = px(100, db)
        d.line([(left, y), (w - right, y)], fill=(55, 55, 60))
        d.text((18, y - 7), "%d dB" % db, font=font, fill=(170, 170, 170))
    for i, (name, ir, colour) in enumerate(curves):
        freqs = np.geomspace(f_lo, f_hi, 800)
        _, hresp = signal.freqz(ir, worN=freqs, fs=FS)
        mag = 20 * np.log10(np.abs(hresp) + 1e-12)
        mag -= np.max(mag)
        d.line([px(f, m) for f, m in zip(freqs, mag)], fill=colour, width=2)
        d.text((left + 10 + 160 * i, 12), name, font=font, fill=colour)
    d.text((w - 260, 12), "magnitude, normalised to 0 dB peak", font=font, fill=(170, 170, 170))
    img.save(path)


def main():
    out = sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(__file__), "..", "..", "resources")
    c1, c2 = mossan1(), mossan2()
    write_wav24(os.path.join(out, "Mossan 1.wav"), c1)
    info = _info_chunk([(b"INAM", "Mossan 2"), (b"IART", "Brasklin DSP"),
                        (b"ICMT", "Synthetic closed-back 4x12 cabinet response"),
                        (b"ISFT", "tools/capture/make_cabinets.py")])
    write_wav24(os.path.join(out, "Mossan 2.wav"), c2, extra=info)
    plot(os.path.join(out, "cabinets-response.png"),
         [("Mossan 1 (open 1x12)", c1, (247, 134, 50)), ("Mossan 2 (closed 4x12)", c2, (251, 243, 227))])


if __name__ == "__main__":
    main()
