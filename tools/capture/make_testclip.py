"""Writes the held-out clip the C++ tests check the captures against.

    make_testclip.py [OUTDIR]      (default: tests/data/)

A 2.5 s excerpt of the validation signal (never trained on), faded in and
out over 5 ms, is run through the reference amplifiers at a few settings,
each from silent state. The input and the references are stored as 16-bit
planar rows (their quantisation noise is ~80 dB below the signals, far below
the ESR bars); for two captures the torch output of the 8-channel model, from
silent history, is stored in float32 so the engine can be compared with the
trainer's own arithmetic. capture_clip.json describes the layout and holds the
ESR each capture reaches on the clip.
"""
import json
import os
import sys

import numpy as np

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)

import amps  # noqa: E402
import corpus  # noqa: E402
import measure  # noqa: E402
import train  # noqa: E402

FS = 48000
SECONDS = 2.5
FADE = int(0.005 * FS)
SETTINGS = [(1, 1.0), (1, 5.5), (1, 10.0), (2, 1.0), (2, 5.5), (2, 10.0)]
TORCH = [(1, 5.5), (2, 10.0)]
TORCH_FRAMES = FS


def excerpt():
    v = corpus.validation()
    n = int(SECONDS * FS)
    # The busiest window on a 0.25 s grid: dense playing, no long gaps.
    hop = FS // 4
    best = max(range(0, len(v) - n, hop), key=lambda s: np.sum(np.abs(v[s:s + n]) > 1e-3))
    x = v[best:best + n].copy()
    ramp = np.linspace(0.0, 1.0, FADE)
    x[:FADE] *= ramp
    x[-FADE:] *= ramp[::-1]
    return best, x


def to_pcm16(x):
    q = np.round(np.asarray(x) * 32768.0)
    assert np.max(np.abs(q)) < 32767, "clip would saturate 16 bits"
    return q.astype("<i2")


def main():
    import torch
    torch.set_num_threads(4)
    out = sys.argv[1] if len(sys.argv) > 1 else os.path.join(HERE, "..", "..", "tests", "data")
    os.makedirs(out, exist_ok=True)
    start, x = excerpt()
    xi = to_pcm16(x)
    xq = (xi.astype(np.float64) / 32768.0)
    rows, names = [xi], ["input"]
    refs = {}
    for amp, setting in SETTINGS:
        y = amps.process(amp, setting, xq)
        yi = to_pcm16(y)
        refs[(amp, setting)] = yi.astype(np.float64) / 32768.0
        rows.append(yi)
        names.append(amps.setting_name(amp, setting))
    np.concatenate(rows).tofile(os.path.join(out, "capture_clip.pcm16"))

    measured = {}
    torch_rows = []
    x32 = xq.astype(np.float32)
    for amp, setting in SETTINGS:
        name = amps.setting_name(amp, setting)
        _, models = measure.load_models(os.path.join(train.RESOURCES, name + ".json"))
        y8 = train.predict(models[8], x32)
        measured[name] = {"esr_8ch": round(train.esr(y8, refs[(amp, setting)]), 6),
                          "esr_3ch": round(train.esr(train.predict(models[3], x32), refs[(amp, setting)]), 6)}
        if (amp, setting) in TORCH:
            torch_rows.append(y8[:TORCH_FRAMES].astype("<f4"))
    np.concatenate(torch_rows).tofile(os.path.join(out, "capture_torch.f32"))

    desc = {
        "sample_rate": FS,
        "source": "validation signal from sample %d, %.1f s, 5 ms fades" % (start, SECONDS),
        "frames": len(x),
        "pcm16": {
            "file": "capture_clip.pcm16",
            "layout": "little-endian int16, planar: one row of 'frames' samples per entry of 'rows', in order; "
                      "value = sample / 32768",
            "rows": names,
        },
        "torch": {
            "file": "capture_torch.f32",
            "layout": "little-endian float32, planar: one row of 'frames' samples per entry of 'rows'; the "
                      "8-channel model's output for the first 'frames' input samples, from silent (prewarmed) history",
            "frames": TORCH_FRAMES,
            "rows": [amps.setting_name(a, s) for a, s in TORCH],
        },
        "esr_bar": {"Amp1": measure.BARS[1], "Amp2": measure.BARS[2]},
        "measured": measured,
    }
    with open(os.path.join(out, "capture_clip.json"), "w") as f:
        json.dump(desc, f, indent=1)
        f.write("\n")
    print(json.dumps(measured, indent=1))


if __name__ == "__main__":
    main()
