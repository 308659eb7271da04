"""The fixed 23-layer WaveNet the engine runs: torch model for training, an
independent numpy forward, and reading/writing of model documents.

Per layer: dilated causal convolution with bias, plus the input sample times
a per-channel mixin, LeakyReLU(0.01); the activation is added to the head sum
and, through layer1x1 with bias, to the layer stream. The head is a 16-tap
convolution with bias over the head sum, times the head scale.
"""
import json

import numpy as np

KERNEL_SIZES = [6] * 14 + [15, 15] + [6] * 7
DILATIONS = [1, 3, 7, 17, 41, 101, 239] * 2 + [1, 13] + [1, 3, 7, 17, 41, 101, 239]
HEAD_TAPS = 16
HISTORY = sum((k - 1) * d for k, d in zip(KERNEL_SIZES, DILATIONS))  # 6331
RECEPTIVE = HISTORY + HEAD_TAPS - 1  # 6346 past samples feed one output
HEAD_SCALE = 0.02
VERSION = "0.7.0"
SAMPLE_RATE = 48000


def weight_count(c):
    return 179 * c * c + 86 * c + 2


# --- torch model -------------------------------------------------------------

def make_torch_model(channels, seed=0):
    import torch
    import torch.nn.functional as F

    class A2Net(torch.nn.Module):
        def __init__(self, c):
            super().__init__()
            self.c = c
            self.rechannel = torch.nn.Parameter(torch.empty(c, 1))
            self.convs = torch.nn.ModuleList(
                torch.nn.Conv1d(c, c, k, dilation=d) for k, d in zip(KERNEL_SIZES, DILATIONS))
            self.mixins = torch.nn.Parameter(torch.empty(len(KERNEL_SIZES), c, 1))
            self.layer1x1 = torch.nn.ModuleList(torch.nn.Conv1d(c, c, 1) for _ in KERNEL_SIZES)
            self.head = torch.nn.Conv1d(c, 1, HEAD_TAPS)
            self.head_scale = HEAD_SCALE
            torch.nn.init.uniform_(self.rechannel, -1.0, 1.0)
            torch.nn.init.uniform_(self.mixins, -1.0, 1.0)

        def forward(self, x, causal_pad=False):
            """x: (batch, samples). Without padding the output is
            RECEPTIVE samples shorter (valid convolution); with causal_pad
            every layer starts from zero history, as a freshly sized engine
            model does."""
            x = x.unsqueeze(1)
            h = self.rechannel * x
            head_sum = None
            for i, conv in enumerate(self.convs):
                k, d = KERNEL_SIZES[i], DILATIONS[i]
                if causal_pad:
                    z = conv(F.pad(h, ((k - 1) * d, 0)))
                    xin = x
                    hr = h
                else:
                    z = conv(h)
                    n = z.shape[-1]
                    xin = x[..., -n:]
                    hr = h[..., -n:]
                z = z + self.mixins[i] * xin
                a = F.leaky_relu(z, 0.01)
                head_sum = a if head_sum is None else head_sum[..., -a.shape[-1]:] + a
                h = hr + self.layer1x1[i](a)
            if causal_pad:
                head_sum = F.pad(head_sum, (HEAD_TAPS - 1, 0))
            return self.head(head_sum).squeeze(1) * self.head_scale

        def weight_stream(self):
            """Flat weights in the order of the model document."""
            parts = [self.rechannel.detach().reshape(-1)]
            for i in range(len(KERNEL_SIZES)):
                parts += [self.convs[i].weight.detach().reshape(-1),  # (out, in, tap)
                          self.convs[i].bias.detach().reshape(-1),
                          self.mixins[i].detach().reshape(-1),
                          self.layer1x1[i].weight.detach().reshape(-1),  # (out, in)
                          self.layer1x1[i].bias.detach().reshape(-1)]
            parts += [self.head.weight.detach().reshape(-1),  # (1, channel, tap)
                      self.head.bias.detach().reshape(-1)]
            w = torch.cat(parts).double().numpy().astype(np.float32)
            return np.concatenate([w, np.array([self.head_scale], dtype=np.float32)])

        def load_weight_stream(self, w):
            w = torch.as_tensor(np.asarray(w, dtype=np.float32))
            pos = 0

            def take(shape):
                nonlocal pos
                n = int(np.prod(shape))
                out = w[pos:pos + n].reshape(shape)
                pos += n
                return out

            c = self.c
            with torch.no_grad():
                self.rechannel.copy_(take((c, 1)))
                for i, k in enumerate(KERNEL_SIZES):
                    self.convs[i].weight.copy_(take((c, c, k)))
                    self.convs[i].bias.copy_(take((c,)))
                    self.mixins[i].copy_(take((c, 1)))
                    self.layer1x1[i].weight.copy_(take((c, c, 1)))
                    self.layer1x1[i].bias.copy_(take((c,)))
                self.head.weight.copy_(take((1, c, HEAD_TAPS)))
                self.head.bias.copy_(take((1,)))
                self.head_scale = float(take((1,))[0])
            assert pos == len(w), (pos, len(w))

    torch.manual_seed(seed)
    return A2Net(channels)


# --- independent numpy forward --------------------------------------------

def numpy_forward(weights, channels, x):
    """Runs a weight stream on x from zero history, in float32, reading the
    stream exactly as the engine does (matrices output channel outer)."""
    c = channels
    w = np.asarray(weights, dtype=np.float32)
    assert len(w) == weight_count(c)
    pos = 0

    def take(n):
        nonlocal pos
        out = w[pos:pos + n]
        pos += n
        return out

    x = np.asarray(x, dtype=np.float32)
    n = len(x)
    rechannel = take(c)
    stream = x[:, None] * rechannel[None, :]  # (frames, channels)
    head_sum = np.zeros((n, c), dtype=np.float32)
    for k, d in zip(KERNEL_SIZES, DILATIONS):
        taps = take(k * c * c).reshape(c, c, k)  # [out][in][tap]
        bias = take(c)
        mixin = take(c)
        w11 = take(c * c).reshape(c, c)  # [out][in]
        b11 = take(c)
        z = np.tile(bias, (n, 1)).astype(np.float32)
        for j in range(k):
            back = (k - 1 - j) * d
            src = np.zeros((n, c), dtype=np.float32)
            if back < n:
                src[back:] = stream[:n - back]
            z += src @ taps[:, :, j].T
        z += x[:, None] * mixin[None, :]
        a = np.where(z >= 0, z, np.float32(0.01) * z).astype(np.float32)
        head_sum += a
        stream = stream + a @ w11.T + b11[None, :]
    head = take(HEAD_TAPS * c).reshape(c, HEAD_TAPS)  # [channel][tap]
    head_bias = take(1)[0]
    head_scale = take(1)[0]
    y = np.full(n, head_bias, dtype=np.float32)
    for j in range(HEAD_TAPS):
        back = HEAD_TAPS - 1 - j
        src = np.zeros((n, c), dtype=np.float32)
        if back < n:
            src[back:] = head_sum[:n - back]
        y += src @ head[:, j]
    assert pos == len(w)
    return y * head_scale


# --- model documents ------------------------------------------------------

_FILM_KEYS = ["conv_pre_film", "conv_post_film", "input_mixin_pre_film", "input_mixin_post_film",
              "activation_pre_film", "activation_post_film", "layer1x1_post_film",
              "head1x1_post_film"]


def wavenet_config(c, head_scale):
    layer = {
        "input_size": 1,
        "condition_size": 1,
        "channels": c,
        "bottleneck": c,
        "kernel_sizes": list(KERNEL_SIZES),
        "dilations": list(DILATIONS),
        "activation": [{"type": "LeakyReLU", "negative_slope": 0.01} for _ in KERNEL_SIZES],
        "gating_mode": ["none"] * len(KERNEL_SIZES),
        "layer1x1": {"active": True, "groups": 1},
        "head1x1": {"active": False, "out_channels": c, "groups": 1},
        "head": {"out_channels": 1, "kernel_size": HEAD_TAPS, "bias": True},
        "groups_input": 1,
        "groups_input_mixin": 1,
    }
    for key in _FILM_KEYS:
        layer[key] = False
    layer["slimmable"] = None
    return {"layers": [layer], "head": None, "head_scale": float(head_scale), "in_channels": 1}


class _F32(float):
    """A float32 value written with the 9 significant digits that round-trip."""

    def __repr__(self):
        return "%.9g" % self


def _encode(obj):
    return json.dumps(obj, separators=(",", ":"))


def wavenet_document(weights, channels, metadata):
    weights = np.asarray(weights, dtype=np.float32)
    assert len(weights) == weight_count(channels)
    return {
        "version": VERSION,
        "architecture": "WaveNet",
        "sample_rate": SAMPLE_RATE,
        "metadata": metadata,
        "config": wavenet_config(channels, float(weights[-1])),
        "weights": weights,
    }


def container_document(small, large, metadata):
    return {
        "version": VERSION,
        "architecture": "SlimmableContainer",
        "sample_rate": SAMPLE_RATE,
        "metadata": metadata,
        "config": {"submodels": [{"max_value": 0.5, "model": small},
                                 {"max_value": 1.0, "model": large}]},
        "weights": [],
    }


def dumps(doc):
    """JSON text; float32 weight arrays are written with 9 significant digits."""

    def fix(o):
        if isinstance(o, np.ndarray):
            return ["__W%d__" % id(o)]
        if isinstance(o, dict):
            return {k: fix(v) for k, v in o.items()}
        if isinstance(o, list):
            return [fix(v) for v in o]
        return o

    arrays = {}

    def collect(o):
        if isinstance(o, np.ndarray):
            arrays["__W%d__" % id(o)] = o
        elif isinstance(o, dict):
            for v in o.values():
                collect(v)
        elif isinstance(o, list):
            for v in o:
                collect(v)

    collect(doc)
    text = _encode(fix(doc))
    for key, arr in arrays.items():
        body = ",".join(_fmt(v) for v in arr.tolist())
        text = text.replace('["%s"]' % key, "[" + body + "]")
    return text


def _fmt(v):
    s = "%.9g" % v
    if s in ("0", "-0"):
        return "0.0"
    return s


def submodel_weights(doc, channels):
    """Weight stream of the container's sub-model with this channel count."""
    for entry in doc["config"]["submodels"]:
        m = entry["model"]
        if m["config"]["layers"][0]["channels"] == channels:
            return np.asarray(m["weights"], dtype=np.float32)
    raise KeyError(channels)
