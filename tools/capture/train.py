"""Trains the 38 captures (3- and 8-channel model each) against the reference
amplifiers. Resumable: every finished model is checkpointed under work/, and
each capture document is written to resources/ as soon as both of its sizes
exist. Re-running skips whatever is done.

    train.py prepare            render corpus and reference outputs into work/
    train.py run [--scale F]    all chains in parallel (prepare first if needed)
    train.py chain AMP C PART   one chain (used by run)
    train.py assemble           (re)write resources/*.json from checkpoints
    train.py polish AMP C STEPS SETTING...   fine-tune finished models further

A chain walks the settings of one amplifier for one size, warm-starting each
setting from its neighbour; it starts cold at a mid setting. The 8-channel
chains are split into a downward and an upward half that run side by side.
"""
import argparse
import json
import os
import subprocess
import sys
import time

import numpy as np

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)

import a2net  # noqa: E402
import amps  # noqa: E402

WORK = os.path.join(HERE, "work")
DATA = os.path.join(WORK, "data")
CKPT = os.path.join(WORK, "ckpt")
LOGS = os.path.join(WORK, "logs")
RESOURCES = os.path.normpath(os.path.join(HERE, "..", "..", "resources"))

SEGMENT = 8192
BATCH = 4
PRE_EMPHASIS = 0.85
MID = 9  # index of setting 5.5

# Steps per model; one 8-channel step is ~0.19 s with 2 threads and one
# 3-channel step ~0.12 s with 1 thread when all chains run together.
STEPS = {
    8: {"cold": 3600, "warm": 1500, "warm_hot": 2000, "extra": 1000},
    3: {"cold": 6000, "warm": 1700, "warm_hot": 2000, "extra": 0},
}
THREADS = {8: 2, 3: 1}
# Validation ESR above which an 8-channel model gets extra rounds.
RETRY_ESR = {1: 0.008, 2: 0.025}


def log(*a):
    print(time.strftime("%H:%M:%S"), *a, flush=True)


def _atomic_save(path, write):
    tmp = path + ".tmp%d" % os.getpid()
    write(tmp)
    os.replace(tmp, path)


# --- data ----------------------------------------------------------------------

def _render(job):
    amp, setting, part = job
    x = np.load(os.path.join(DATA, "%s_x.npy" % part))
    y = amps.process(amp, setting, x.astype(np.float64)).astype(np.float32)
    path = os.path.join(DATA, "%s_%s.npy" % (amps.setting_name(amp, setting), part))
    _atomic_save(path, lambda p: np.save(open(p, "wb"), y))
    return path


def prepare(workers=10):
    import multiprocessing
    import corpus
    os.makedirs(DATA, exist_ok=True)
    for part, fn in (("train", corpus.training), ("val", corpus.validation)):
        path = os.path.join(DATA, "%s_x.npy" % part)
        if not os.path.exists(path):
            _atomic_save(path, lambda p: np.save(open(p, "wb"), fn().astype(np.float32)))
    jobs = [(a, s, part) for a in amps.AMPS for s in amps.SETTINGS for part in ("train", "val")
            if not os.path.exists(os.path.join(DATA, "%s_%s.npy" % (amps.setting_name(a, s), part)))]
    if jobs:
        with multiprocessing.Pool(workers) as pool:
            for p in pool.imap_unordered(_render, jobs):
                log("rendered", os.path.basename(p))


def load_pair(amp, setting, part):
    x = np.load(os.path.join(DATA, "%s_x.npy" % part))
    y = np.load(os.path.join(DATA, "%s_%s.npy" % (amps.setting_name(amp, setting), part)))
    return x, y


# --- training ----------------------------------------------------------------

def ckpt_path(amp, setting, c):
    return os.path.join(CKPT, "%s-c%d" % (amps.setting_name(amp, setting), c))


def load_ckpt(amp, setting, c):
    base = ckpt_path(amp, setting, c)
    if not os.path.exists(base + ".json"):
        return None
    meta = json.load(open(base + ".json"))
    meta["weights"] = np.load(base + ".npy")
    return meta


def save_ckpt(amp, setting, c, weights, meta):
    base = ckpt_path(amp, setting, c)
    _atomic_save(base + ".npy", lambda p: np.save(open(p, "wb"), weights))
    _atomic_save(base + ".json", lambda p: json.dump(meta, open(p, "w"), indent=1))


def predict(model, x):
    """Model output for the whole signal, from silent history."""
    import torch
    with torch.no_grad():
        xp = np.concatenate([np.zeros(a2net.RECEPTIVE, np.float32), x])
        return model(torch.from_numpy(xp)[None])[0].numpy()


def esr(y, ref):
    y = np.asarray(y, np.float64)
    ref = np.asarray(ref, np.float64)
    return float(np.sum((y - ref) ** 2) / np.sum(ref ** 2))


def train_steps(model, x, y, steps, lr0, lr1, warmup, seed):
    import torch
    opt = torch.optim.Adam(model.parameters(), lr=lr0)
    rng = np.random.default_rng(seed)
    xt = torch.from_numpy(x)
    yt = torch.from_numpy(y)
    span = SEGMENT + a2net.RECEPTIVE
    idx = torch.arange(span)
    for step in range(steps):
        lr = lr0 * (lr1 / lr0) ** (step / max(1, steps - 1))
        if step < warmup:
            lr *= (step + 1) / warmup
        for g in opt.param_groups:
            g["lr"] = lr
        starts = torch.from_numpy(rng.integers(0, len(x) - span, BATCH))
        xb = xt[starts[:, None] + idx]
        target = yt[starts[:, None] + idx[a2net.RECEPTIVE:]]
        err = model(xb) - target
        e = err[:, 1:] - PRE_EMPHASIS * err[:, :-1]
        t = target[:, 1:] - PRE_EMPHASIS * target[:, :-1]
        loss = (e * e).sum() / ((t * t).sum() + 1e-9)
        opt.zero_grad()
        loss.backward()
        torch.nn.utils.clip_grad_norm_(model.parameters(), 1.0)
        opt.step()
        if step % 500 == 0:
            log("   step %d lr %.2e loss %.5f" % (step, lr, float(loss)))


def polish(amp, c, settings, steps):
    """Fine-tunes finished models on the current corpus (same schedule as a
    warm step) and rewrites their checkpoints and captures."""
    import torch
    torch.set_num_threads(THREADS[c])
    for setting in settings:
        meta = load_ckpt(amp, setting, c)
        idx = amps.SETTINGS.index(setting)
        x, y = load_pair(amp, setting, "train")
        xv, yv = load_pair(amp, setting, "val")
        model = a2net.make_torch_model(c)
        model.load_weight_stream(meta["weights"])
        t0 = time.time()
        train_steps(model, x, y, steps, 1e-3, 1e-4, 0, seed=200 + idx)
        w = model.weight_stream()
        check = a2net.make_torch_model(c)
        check.load_weight_stream(w)
        out = predict(check, xv)
        meta.pop("weights")
        log("%s c%d polished: ESR %.5f -> %.5f" % (amps.setting_name(amp, setting), c, meta["validation_esr"],
                                                   esr(out, yv)))
        meta.update(validation_esr=esr(out, yv), steps=meta["steps"] + steps,
                    seconds=round(meta["seconds"] + time.time() - t0, 1),
                    loudness=float(20 * np.log10(np.sqrt(np.mean(out.astype(np.float64) ** 2)))))
        save_ckpt(amp, setting, c, w, meta)
        assemble_one(amp, setting)


def train_one(amp, idx, c, parent):
    import torch
    setting = amps.SETTINGS[idx]
    name = amps.setting_name(amp, setting)
    x, y = load_pair(amp, setting, "train")
    xv, yv = load_pair(amp, setting, "val")
    model = a2net.make_torch_model(c, seed=1000 * amp + 10 * idx + c)
    st = STEPS[c]
    hot = amp == 2 and setting >= 8.0
    t0 = time.time()
    if parent is None:
        log("%s c%d cold start" % (name, c))
        steps = st["cold"]
        train_steps(model, x, y, steps, 3e-3, 1e-4, 50, seed=idx)
    else:
        log("%s c%d warm start from %s" % (name, c, amps.setting_name(amp, amps.SETTINGS[parent["index"]])))
        model.load_weight_stream(parent["weights"])
        steps = st["warm_hot"] if hot else st["warm"]
        train_steps(model, x, y, steps, 1e-3, 1e-4, 0, seed=idx)
    val = esr(predict(model, xv), yv)
    log("%s c%d validation ESR %.5f after %d steps" % (name, c, val, steps))
    rounds = 0
    while c == 8 and val > RETRY_ESR[amp] and rounds < 2 and st["extra"]:
        rounds += 1
        keep = model.weight_stream()
        train_steps(model, x, y, st["extra"], 5e-4, 5e-5, 0, seed=100 + idx + rounds)
        steps += st["extra"]
        new = esr(predict(model, xv), yv)
        log("%s c%d extra round %d: validation ESR %.5f" % (name, c, rounds, new))
        if new > val:
            model.load_weight_stream(keep)
        else:
            val = new
    w = model.weight_stream()
    # The exported float32 stream is what gets measured.
    check = a2net.make_torch_model(c)
    check.load_weight_stream(w)
    out = predict(check, xv)
    val = esr(out, yv)
    meta = {"amplifier": amp, "setting": setting, "index": idx, "channels": c,
            "validation_esr": val, "loudness": float(20 * np.log10(np.sqrt(np.mean(out.astype(np.float64) ** 2)))),
            "steps": steps, "seconds": round(time.time() - t0, 1),
            "warm_start": None if parent is None else parent["setting"]}
    save_ckpt(amp, setting, c, w, meta)
    meta["weights"] = w
    log("%s c%d done: ESR %.5f, %.0f s" % (name, c, val, meta["seconds"]))
    return meta


def chain_order(part):
    down = [(i, i + 1 if i < MID else None) for i in range(MID, -1, -1)]
    up_from_mid = [(i, i - 1) for i in range(MID + 1, 19)]
    up = [(MID + 1, None)] + [(i, i - 1) for i in range(MID + 2, 19)]
    return {"down": down, "up": up, "all": down + up_from_mid}[part]


def run_chain(amp, c, part):
    import torch
    torch.set_num_threads(THREADS[c])
    os.makedirs(CKPT, exist_ok=True)
    for idx, parent_idx in chain_order(part):
        setting = amps.SETTINGS[idx]
        if load_ckpt(amp, setting, c) is not None:
            continue
        parent = None
        if parent_idx is not None:
            parent = load_ckpt(amp, amps.SETTINGS[parent_idx], c)
        train_one(amp, idx, c, parent)
        assemble_one(amp, setting)


# --- documents ----------------------------------------------------------------

def capture_metadata(amp, setting, m8, m3):
    return {
        "name": "Torvel Quillet Amp %d, AMP %.1f" % (amp, setting),
        "modeled_by": "Brasklin DSP",
        "amplifier": amp,
        "setting": setting,
        "validation_esr": round(m8["validation_esr"], 6),
        "validation_esr_3ch": round(m3["validation_esr"], 6),
        "loudness": round(m8["loudness"], 3),
    }


def sub_metadata(m):
    return {"name": "Torvel Quillet Amp %d, AMP %.1f, %d channels" % (m["amplifier"], m["setting"], m["channels"]),
            "amplifier": m["amplifier"], "setting": m["setting"], "channels": m["channels"],
            "validation_esr": round(m["validation_esr"], 6), "loudness": round(m["loudness"], 3)}


def assemble_one(amp, setting):
    m8 = load_ckpt(amp, setting, 8)
    m3 = load_ckpt(amp, setting, 3)
    if m8 is None or m3 is None:
        return False
    doc = a2net.container_document(
        a2net.wavenet_document(m3["weights"], 3, sub_metadata(m3)),
        a2net.wavenet_document(m8["weights"], 8, sub_metadata(m8)),
        capture_metadata(amp, setting, m8, m3))
    path = os.path.join(RESOURCES, amps.setting_name(amp, setting) + ".json")
    text = a2net.dumps(doc)
    _atomic_save(path, lambda p: open(p, "w").write(text))
    log("wrote", os.path.relpath(path, RESOURCES))
    return True


def assemble():
    return sum(assemble_one(a, s) for a in amps.AMPS for s in amps.SETTINGS)


# --- driver ------------------------------------------------------------------------

def run(scale):
    prepare()
    os.makedirs(LOGS, exist_ok=True)
    chains = [(a, 8, p) for a in amps.AMPS for p in ("down", "up")] + [(a, 3, "all") for a in amps.AMPS]
    procs = []
    for a, c, p in chains:
        logf = open(os.path.join(LOGS, "amp%d-c%d-%s.log" % (a, c, p)), "a")
        env = dict(os.environ, CAPTURE_STEP_SCALE=str(scale), OMP_NUM_THREADS=str(THREADS[c]))
        procs.append(subprocess.Popen([sys.executable, __file__, "chain", str(a), str(c), p],
                                      stdout=logf, stderr=subprocess.STDOUT, env=env))
        log("started chain amp %d c%d %s pid %d" % (a, c, p, procs[-1].pid))
    codes = [p.wait() for p in procs]
    log("chains finished", codes, "captures written:", assemble())
    return 0 if not any(codes) else 1


def main():
    ap = argparse.ArgumentParser()
    sub = ap.add_subparsers(dest="cmd", required=True)
    sub.add_parser("prepare")
    r = sub.add_parser("run")
    r.add_argument("--scale", type=float, default=1.0, help="multiplies every step count")
    ch = sub.add_parser("chain")
    ch.add_argument("amp", type=int)
    ch.add_argument("channels", type=int)
    ch.add_argument("part", choices=["down", "up", "all"])
    sub.add_parser("assemble")
    po = sub.add_parser("polish")
    po.add_argument("amp", type=int)
    po.add_argument("channels", type=int)
    po.add_argument("steps", type=int)
    po.add_argument("settings", type=float, nargs="+")
    args = ap.parse_args()
    scale = float(os.environ.get("CAPTURE_STEP_SCALE", "1"))
    if scale != 1.0:
        for c in STEPS:
            for k in STEPS[c]:
                STEPS[c][k] = max(1, int(STEPS[c][k] * scale)) if STEPS[c][k] else 0
    if args.cmd == "prepare":
        prepare()
    elif args.cmd == "run":
        sys.exit(run(args.scale))
    elif args.cmd == "chain":
        run_chain(args.amp, args.channels, args.part)
    elif args.cmd == "polish":
        polish(args.amp, args.channels, args.settings, args.steps)
    else:
        log("captures written:", assemble())


if __name__ == "__main__":
    main()
