"""Measures every capture in resources/ against its reference amplifier and
writes the quality section of resources/README.md.

    measure.py [--threads N] [--write-readme]

Per capture: validation ESR of the 8- and 3-channel models (read back from
the JSON, so the file itself is what is measured), the output level on the
validation signal, and the THD of a 110 Hz sine at -18 dBFS (capture and
reference). Per amplifier: the level spread across settings and whether the
THD rises with every step. Between the amplifiers: the ESR of one against
the other at each setting, which shows how different they sound.
"""
import argparse
import json
import os
import re
import sys

import numpy as np

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)

import a2net  # noqa: E402
import amps  # noqa: E402
import train  # noqa: E402

FS = 48000
BARS = {1: 0.01, 2: 0.03}
LEVEL_SPREAD_DB = 12.0


def sine_110(seconds=2.0):
    t = np.arange(int(seconds * FS)) / FS
    return (10.0 ** (-18.0 / 20.0) * np.sin(2 * np.pi * 110.0 * t)).astype(np.float32)


def thd_110(y):
    """THD of the second second of y: exactly 110 periods, so every
    harmonic falls on its own FFT bin."""
    seg = np.asarray(y[FS:2 * FS], dtype=np.float64)
    spectrum = np.abs(np.fft.rfft(seg))
    h = spectrum[110::110]
    return float(np.sqrt(np.sum(h[1:] ** 2)) / h[0])


def level_db(y):
    y = np.asarray(y, np.float64)
    return float(20 * np.log10(np.sqrt(np.mean(y * y))))


def load_models(path):
    doc = json.load(open(path))
    out = {}
    for c in (3, 8):
        m = a2net.make_torch_model(c)
        m.load_weight_stream(a2net.submodel_weights(doc, c))
        out[c] = m
    return doc, out


def measure(threads):
    import torch
    torch.set_num_threads(threads)
    train.prepare()
    sine = sine_110()
    rows = []
    for amp in amps.AMPS:
        for setting in amps.SETTINGS:
            name = amps.setting_name(amp, setting)
            path = os.path.join(train.RESOURCES, name + ".json")
            if not os.path.exists(path):
                continue
            xv, yv = train.load_pair(amp, setting, "val")
            doc, models = load_models(path)
            out8 = train.predict(models[8], xv)
            rows.append({
                "amp": amp, "setting": setting, "file": name + ".json",
                "esr8": train.esr(out8, yv),
                "esr3": train.esr(train.predict(models[3], xv), yv),
                "level": level_db(out8), "ref_level": level_db(yv),
                "thd": thd_110(train.predict(models[8], sine)),
                "ref_thd": thd_110(amps.process(amp, setting, sine)),
                "bytes": os.path.getsize(path),
                "steps8": train.load_ckpt(amp, setting, 8)["steps"] if train.load_ckpt(amp, setting, 8) else None,
            })
            print("%s esr8 %.5f esr3 %.5f level %.2f thd %.4f (ref %.4f)" % (
                name, rows[-1]["esr8"], rows[-1]["esr3"], rows[-1]["level"], rows[-1]["thd"], rows[-1]["ref_thd"]),
                flush=True)
    xv = np.load(os.path.join(train.DATA, "val_x.npy"))
    distinct = {}
    for setting in amps.SETTINGS:
        a = np.load(os.path.join(train.DATA, "%s_val.npy" % amps.setting_name(1, setting)))
        b = np.load(os.path.join(train.DATA, "%s_val.npy" % amps.setting_name(2, setting)))
        distinct[setting] = train.esr(a, b)
    return rows, distinct


def summary(rows, distinct):
    s = {}
    for amp in amps.AMPS:
        r = [x for x in rows if x["amp"] == amp]
        if not r:
            continue
        thd = [x["thd"] for x in r]
        s[amp] = {
            "count": len(r),
            "worst_esr8": max(x["esr8"] for x in r),
            "mean_esr8": float(np.mean([x["esr8"] for x in r])),
            "worst_esr3": max(x["esr3"] for x in r),
            "spread": max(x["level"] for x in r) - min(x["level"] for x in r),
            "thd_monotonic": len(r) == 19 and all(b > a for a, b in zip(thd, thd[1:])),
            "esr_ok": all(x["esr8"] <= BARS[amp] for x in r),
        }
    s["distinct_min"] = min(distinct.values())
    return s


def table(rows, distinct):
    out = []
    for amp in amps.AMPS:
        out.append("\n### Amplifier %d (bar: 8-channel validation ESR <= %g)\n" % (amp, BARS[amp]))
        out.append("| capture | ESR 8 ch | ESR 3 ch | level dBFS (reference) | THD 110 Hz (reference) | training steps 8 ch |")
        out.append("|---|---|---|---|---|---|")
        for x in rows:
            if x["amp"] != amp:
                continue
            out.append("| %s | %.4f | %.4f | %.1f (%.1f) | %.2f %% (%.2f %%) | %s |" % (
                x["file"], x["esr8"], x["esr3"], x["level"], x["ref_level"],
                100 * x["thd"], 100 * x["ref_thd"], x["steps8"]))
    s = summary(rows, distinct)
    out.append("\n### Totals\n")
    out.append("| amplifier | captures | worst ESR 8 ch | mean ESR 8 ch | worst ESR 3 ch | level spread | THD rises at every step | ESR bar met |")
    out.append("|---|---|---|---|---|---|---|---|")
    for amp in amps.AMPS:
        if amp in s:
            t = s[amp]
            out.append("| %d | %d | %.4f | %.4f | %.4f | %.1f dB | %s | %s |" % (
                amp, t["count"], t["worst_esr8"], t["mean_esr8"], t["worst_esr3"], t["spread"],
                "yes" if t["thd_monotonic"] else "no", "yes" if t["esr_ok"] else "no"))
    out.append("\nThe two amplifiers differ by a validation ESR of at least %.2f between their "
               "reference outputs at equal settings (%s)." % (
                   s["distinct_min"], ", ".join("%.1f: %.2f" % (k, v) for k, v in distinct.items()
                                                if k in (1.0, 5.5, 10.0))))
    return "\n".join(out) + "\n", s


BEGIN = "<!-- quality table: written by tools/capture/measure.py -->"
END = "<!-- end of quality table -->"


def write_readme(text):
    path = os.path.join(train.RESOURCES, "README.md")
    body = open(path).read()
    new = BEGIN + "\n" + text + END
    if BEGIN in body:
        body = re.sub(re.escape(BEGIN) + ".*?" + re.escape(END), lambda m: new, body, flags=re.S)
    else:
        body += "\n" + new + "\n"
    open(path, "w").write(body)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--threads", type=int, default=4)
    ap.add_argument("--write-readme", action="store_true")
    args = ap.parse_args()
    rows, distinct = measure(args.threads)
    text, s = table(rows, distinct)
    print(text)
    json.dump({"rows": rows, "distinct": {str(k): v for k, v in distinct.items()}, "summary": {str(k): v for k, v in s.items()}},
              open(os.path.join(train.WORK, "quality.json"), "w"), indent=1)
    if args.write_readme:
        write_readme(text)


if __name__ == "__main__":
    main()
