"""Draws the editor artwork: faceplate backgrounds, knob bases and dials, the
amplifier switch and the small icon buttons, with their hover variants.

    make_images.py [OUTDIR]      (default: resources/)

Everything is drawn at 4x and filtered down. Positions below are in units of
the 980 x 980 editor grid: the amp knob turns about (490, 504), the gain
knobs about (343.5, 134.5) and (641.5, 134.5); the glow arcs the editor
paints run just outside each knob skirt, so the bases keep a dark track
there. Dials carry only the pointer (at 12 o'clock); the editor rotates them.
Needs python3-pil, numpy and the DejaVu fonts (fonts-dejavu-core).
"""
import os
import sys

import numpy as np
from PIL import Image, ImageDraw, ImageFilter, ImageFont

SS = 4
ORANGE = np.array([0xf7, 0x86, 0x32]) / 255.0
CREAM = np.array([0xfb, 0xf3, 0xe3]) / 255.0
FONT_DIR = "/usr/share/fonts/truetype/dejavu"


def font(size, bold=True, condensed=False):
    name = "DejaVuSans"
    if condensed:
        name += "Condensed"
    name += "-Bold" if bold else ""
    return ImageFont.truetype(os.path.join(FONT_DIR, name + ".ttf"), int(size * SS))


class Layer:
    """Straight-alpha RGBA float image at the supersampled size."""

    def __init__(self, w, h):
        self.w, self.h = w, h
        self.rgb = np.zeros((h * SS, w * SS, 3))
        self.a = np.zeros((h * SS, w * SS))

    def grid(self, cx, cy):
        ys, xs = np.mgrid[0:self.h * SS, 0:self.w * SS]
        x = (xs + 0.5) / SS - cx
        y = (ys + 0.5) / SS - cy
        return np.hypot(x, y), np.arctan2(x, -y), x, y  # angle 0 at 12 o'clock, clockwise

    def paint(self, rgb, alpha):
        rgb = np.broadcast_to(np.asarray(rgb, dtype=float), self.rgb.shape)
        alpha = np.clip(np.broadcast_to(alpha, self.a.shape), 0, 1)
        out_a = alpha + self.a * (1 - alpha)
        safe = np.where(out_a > 1e-9, out_a, 1)
        self.rgb = (rgb * alpha[..., None] + self.rgb * (self.a * (1 - alpha))[..., None]) / safe[..., None]
        self.a = out_a

    def image(self):
        arr = np.dstack([np.clip(self.rgb, 0, 1) * 255, np.clip(self.a, 0, 1) * 255])
        big = Image.fromarray(arr.round().astype(np.uint8), "RGBA").convert("RGBa")
        return big.resize((self.w, self.h), Image.LANCZOS).convert("RGBA")


def disc(r, radius, soft=0.6):
    return np.clip((radius - r) / soft + 0.5, 0, 1)


def ring(r, r0, r1, soft=0.6):
    return disc(r, r1, soft) * (1 - disc(r, r0, soft))


def blur(alpha, px):
    img = Image.fromarray((np.clip(alpha, 0, 1) * 255).astype(np.uint8), "L")
    return np.asarray(img.filter(ImageFilter.GaussianBlur(px * SS)), dtype=float) / 255.0


def text_mask(layer, text, x, y, size, bold=True, condensed=False, spacing=0.0, anchor="mm"):
    """Alpha mask of a line of text centred at (x, y), letter-spaced."""
    img = Image.new("L", (layer.w * SS, layer.h * SS), 0)
    d = ImageDraw.Draw(img)
    f = font(size, bold, condensed)
    widths = [d.textlength(ch, font=f) for ch in text]
    total = sum(widths) + spacing * SS * (len(text) - 1)
    cx = x * SS - total / 2 if anchor == "mm" else x * SS
    for ch, wch in zip(text, widths):
        d.text((cx, y * SS), ch, font=f, fill=255, anchor="lm")
        cx += wch + spacing * SS
    return np.asarray(img, dtype=float) / 255.0


def noise(layer, seed, sigma_px=0.0, streak=0):
    rng = np.random.default_rng(seed)
    n = rng.standard_normal((layer.h * SS, layer.w * SS))
    if streak:
        from scipy.ndimage import uniform_filter1d
        n = uniform_filter1d(n, streak * SS, axis=1, mode="wrap")
    if sigma_px:
        img = Image.fromarray(((np.clip(n, -4, 4) + 4) / 8 * 255).astype(np.uint8), "L")
        n = (np.asarray(img.filter(ImageFilter.GaussianBlur(sigma_px * SS)), dtype=float) / 255 * 8 - 4)
    return n / (n.std() + 1e-9)


def rounded_rect_mask(layer, x0, y0, x1, y1, radius, soft=0.6):
    _, _, x, y = layer.grid(0, 0)
    cx, cy = (x0 + x1) / 2, (y0 + y1) / 2
    hx, hy = (x1 - x0) / 2 - radius, (y1 - y0) / 2 - radius
    qx = np.maximum(np.abs(x - cx) - hx, 0)
    qy = np.maximum(np.abs(y - cy) - hy, 0)
    d = np.hypot(qx, qy) - radius
    return np.clip(-d / soft + 0.5, 0, 1)


# --- knobs ----------------------------------------------------------------------

def knob_base(w, h, cx, cy, skirt, cap, track, seed, ridges):
    """Non-rotating part of a knob: drop shadow, dark glow track, knurled
    skirt, bevel and a spun-metal cap (all rotationally even)."""
    L = Layer(w, h)
    r, th, x, y = L.grid(cx, cy)
    s = skirt / 184.0  # feature sizes follow the knob size
    sr, _, _, _ = L.grid(cx, cy - 8 * s)
    shadow = blur(disc(sr, skirt + 2 * s), 7 * s + 1)
    L.paint([0, 0, 0], 0.75 * shadow)
    # Track for the glow arc, a recessed dark ring.
    L.paint(np.array([0.045, 0.045, 0.05]), disc(r, track))
    inner = np.clip((track - r) / (track - skirt + 1e-9), 0, 1)
    L.paint([0, 0, 0], ring(r, skirt, track) * 0.5 * (1 - inner))
    # Knurled skirt: fine ridges, lit from above.
    light = 0.5 + 0.5 * np.cos(th)  # brighter at the top
    ridge = 0.5 + 0.5 * np.cos(th * ridges)
    base = 0.13 + 0.10 * light
    skirt_rgb = (base * (0.75 + 0.5 * ridge))[..., None] * np.array([1.0, 1.0, 1.03])
    edge = np.clip((skirt - r) / (3 * s), 0, 1)
    L.paint(skirt_rgb * (0.6 + 0.4 * edge[..., None]), disc(r, skirt))
    # Bevel between skirt and cap.
    bevel_r0 = cap + 0.06 * skirt
    t = np.clip((r - cap) / (bevel_r0 - cap), 0, 1)
    bev = 0.16 + 0.22 * light * (1 - t) + 0.05 * t
    L.paint(bev[..., None] * np.array([1.0, 1.0, 1.02]), disc(r, bevel_r0))
    # Spun-metal cap: concentric micro-rings plus an angular sheen.
    rng_n = noise(L, seed)
    rings = np.cos(r * SS * 2.2 + 3 * np.sin(r * 0.37)) * 0.012
    sheen = 0.045 * np.cos(2 * (th - 0.5)) + 0.03 * np.cos(2 * (th + 1.1)) ** 8
    cap_v = 0.165 + sheen + rings + 0.006 * rng_n - 0.05 * (r / cap) ** 2
    L.paint(cap_v[..., None] * np.array([1.0, 0.99, 0.97]), disc(r, cap))
    # Fine lines: dark groove at the cap edge, a thin orange accent ring.
    L.paint([0, 0, 0], ring(r, cap - 0.8 * s, cap + 0.8 * s) * 0.7)
    L.paint(ORANGE, ring(r, cap + 0.018 * skirt, cap + 0.018 * skirt + max(1.0, 1.6 * s)) * 0.55)
    # Specular highlight on the upper rim.
    sheen = np.clip(np.cos(th), 0, 1) ** 6 * ring(r, skirt - 2.5 * s, skirt - 0.5 * s)
    L.paint([1, 1, 1], sheen * 0.35)
    return L


def knob_dial(w, h, r0, r1, width, cx=None, cy=None):
    """Pointer at 12 o'clock on a transparent image."""
    L = Layer(w, h)
    cx = w / 2 if cx is None else cx
    cy = h / 2 if cy is None else cy
    r, th, x, y = L.grid(cx, cy)
    # Capsule from radius r0 to r1 straight up.
    yy = -y
    along = np.clip(yy, r0, r1)
    dist = np.hypot(x, yy - along)
    shape = np.clip((width / 2 - dist) / 0.6 + 0.5, 0, 1)
    shadow = blur(shape, max(0.8, width * 0.35))
    L.paint([0, 0, 0], 0.6 * np.roll(shadow, int(width * 0.3 * SS), axis=0))
    L.paint(CREAM, shape)
    L.paint(ORANGE, shape * np.clip((yy - (r1 - (r1 - r0) * 0.35)) / 2.0, 0, 1))
    return L


# --- background ---------------------------------------------------------------

def background(light=False):
    W = 980
    L = Layer(W, W)
    r, th, x, y = L.grid(490, 504)
    if light:
        plate, tolex, ink, dim = np.array([0.80, 0.77, 0.71]), np.array([0.55, 0.52, 0.47]), \
            np.array([0.16, 0.14, 0.12]), np.array([0.35, 0.32, 0.29])
    else:
        plate, tolex, ink, dim = np.array([0.105, 0.105, 0.112]), np.array([0.05, 0.05, 0.055]), \
            CREAM, CREAM * 0.55
    # Tolex surround with a pebbled grain.
    grain = noise(L, 11, sigma_px=0.9)
    L.paint(tolex * (1 + 0.10 * grain[..., None]), 1.0)
    # Faceplate with a brushed finish and a soft vignette.
    face = rounded_rect_mask(L, 14, 14, W - 14, W - 14, 26)
    brushed = noise(L, 12, streak=60) * 0.012 + noise(L, 13) * 0.008
    vign = 1.0 - 0.22 * ((np.hypot(x, y - 14) / 700.0) ** 2)
    L.paint(plate * (vign + brushed)[..., None], face)
    # Bevel of the faceplate edge: lit top-left, shaded bottom-right.
    edge = face * (1 - rounded_rect_mask(L, 17, 17, W - 17, W - 17, 23))
    L.paint([1, 1, 1], edge * np.clip(0.5 - (x + y) / 1400.0, 0, 1) * (0.35 if not light else 0.5))
    L.paint([0, 0, 0], edge * np.clip((x + y) / 1400.0 - 0.2, 0, 1) * 0.6)
    # Control strip along the top, set off by orange pinstripes.
    strip = rounded_rect_mask(L, 34, 34, W - 34, 218, 14)
    L.paint(plate * 0.78 if not light else plate * 0.92, strip * 0.9)
    L.paint([0, 0, 0], strip * (1 - rounded_rect_mask(L, 36, 36, W - 36, 216, 12)) * 0.5)
    for yline in (226.0,):
        L.paint(ORANGE, rounded_rect_mask(L, 60, yline, W - 60, yline + 1.6, 0.8) * 0.8)
    L.paint(ORANGE, rounded_rect_mask(L, 60, 880, W - 60, 881.6, 0.8) * 0.5)
    # Screws in the top corners of the strip.
    for sx in (58.0, W - 58.0):
        sr, sth, sxx, syy = L.grid(sx, 62)
        L.paint([0, 0, 0], blur(disc(sr, 8.5), 1.2) * 0.7)
        L.paint((0.35 + 0.25 * np.clip(-syy / 8, -1, 1))[..., None] * np.array([1, 1, 1]) *
                (1 if not light else 1.6), disc(sr, 7))
        slot = (np.abs(sxx * 0.7071 + syy * 0.7071) < 0.9) | (np.abs(sxx * 0.7071 - syy * 0.7071) < 0.9)
        L.paint([0.05, 0.05, 0.05], slot * disc(sr, 5.5))
    # Legends over the gain knobs.
    L.paint(ink, text_mask(L, "INPUT", 343.5, 88, 14, spacing=3.0) * 0.92)
    L.paint(ink, text_mask(L, "OUTPUT", 641.5, 88, 14, spacing=3.0) * 0.92)
    # Meter slots: recessed with a light lower lip.
    for mx in (300.5, 677.5):
        slot = rounded_rect_mask(L, mx - 3.5, 109.5, mx + 7.5, 162.5, 2.5)
        L.paint([0.0, 0.0, 0.0], slot)
        L.paint([1, 1, 1], (rounded_rect_mask(L, mx - 3.5, 109.5, mx + 7.5, 163.5, 2.5) - slot).clip(0, 1) * 0.18)
    # Tick marks beside the meters (0 dB at the top of each bar).
    for mx, side in ((300.5, -1), (677.5, 1)):
        for k in range(6):
            ty = 124.0 + k * 34.5 / 5
            x0 = mx - 9.0 if side < 0 else mx + 9.0
            L.paint(dim, rounded_rect_mask(L, min(x0, x0 + 4 * side), ty - 0.5, max(x0, x0 + 4 * side), ty + 0.5, 0.3))
    # Name plate between the gain knobs.
    plate_m = rounded_rect_mask(L, 390, 104, 590, 164, 8)
    L.paint([0, 0, 0], blur(rounded_rect_mask(L, 390, 107, 590, 168, 8), 3) * 0.7)
    pl = (0.20 if not light else 0.30) + 0.06 * np.clip(1 - (y - 104) / 60, 0, 1) + noise(L, 14, streak=40) * 0.01
    L.paint(pl[..., None] * np.array([1.0, 0.98, 0.95]), plate_m)
    L.paint(ORANGE, (plate_m - rounded_rect_mask(L, 392, 106, 588, 162, 6.5)).clip(0, 1) * 0.9)
    title = text_mask(L, "TORVEL QUILLET", 490, 127, 18, condensed=True, spacing=2.0)
    L.paint([0, 0, 0], np.roll(title, 2 * SS, axis=0) * 0.6)
    L.paint(CREAM, title)
    L.paint(ORANGE, text_mask(L, "BRASKLIN DSP", 490, 150, 9.5, spacing=3.2) * 0.95)
    # Well around the amp knob and its scale.
    well = disc(r, 236, soft=10)
    L.paint([0, 0, 0], well * 0.28)
    L.paint([1, 1, 1], ring(r, 236, 238.5) * np.clip(np.cos(th + np.pi), 0, 1) * 0.10)
    for i in range(37):
        a = -0.75 * np.pi + 1.5 * np.pi * i / 36
        major = i % 4 == 0
        r0, r1 = (240, 252) if major else (241, 246)
        tx, ty = np.sin(a), -np.cos(a)
        along = x * tx + y * ty
        perp = np.abs(x * ty - y * tx)
        m = np.clip(((1.3 if major else 0.7) - perp) / 0.6 + 0.5, 0, 1) * (along > r0) * (along < r1)
        L.paint(ink if major else dim, m * 0.95)
    for s in range(1, 11):
        a = -0.75 * np.pi + 1.5 * np.pi * (s - 1) / 9
        tx, ty = 490 + 270 * np.sin(a), 504 - 270 * np.cos(a)
        L.paint(ink, text_mask(L, str(s), tx, ty, 17, condensed=True) * 0.9)
    # Plate for the amplifier switch and its legend.
    sw = rounded_rect_mask(L, 430, 738, 551, 818, 12)
    L.paint([0, 0, 0], sw * 0.45)
    L.paint(dim, (sw - rounded_rect_mask(L, 431, 739, 550, 817, 11)).clip(0, 1) * 0.6)
    L.paint(ink, text_mask(L, "AMP 1  \u2022  AMP 2", 490.5, 836, 11, spacing=2.0) * 0.85)
    L.paint(dim, text_mask(L, "NEURAL AMPLIFIER", 490, 948, 10, spacing=4.0) * 0.8)
    return L.image()


# --- switch and icons ----------------------------------------------------------

def amp_switch(on):
    L = Layer(105, 66)
    outer = rounded_rect_mask(L, 2, 3, 103, 64, 12)
    L.paint([0, 0, 0], blur(rounded_rect_mask(L, 3, 5, 102, 65, 12), 1.5) * 0.8)
    _, _, x, y = L.grid(0, 0)
    chrome = 0.30 + 0.35 * np.clip(1 - y / 40, 0, 1) ** 1.5
    L.paint(chrome[..., None] * np.array([1, 1, 1.02]), outer)
    face = rounded_rect_mask(L, 6, 7, 99, 59, 9)
    fv = 0.10 + 0.07 * np.clip(1 - (y - 7) / 52, 0, 1)
    L.paint(fv[..., None] * np.array([1, 1, 1.03]), face)
    L.paint([1, 1, 1], (rounded_rect_mask(L, 6, 7, 99, 60, 9) - face).clip(0, 1) * 0.15)
    r, _, _, _ = L.grid(25, 33)
    if on:
        L.paint(ORANGE, blur(disc(r, 9), 2.5) * 0.9)
        L.paint(ORANGE * 1.05, disc(r, 6.5))
        L.paint([1, 0.93, 0.8], disc(r, 2.8) * 0.8)
    else:
        L.paint([0.22, 0.13, 0.07], disc(r, 6.5))
        L.paint([0, 0, 0], ring(r, 5.5, 6.5) * 0.5)
    col = CREAM if on else CREAM * 0.6
    L.paint(col, text_mask(L, "AMP", 64, 26, 13, spacing=1.5))
    L.paint(col, text_mask(L, "1 \u21c4 2", 64, 42, 12, condensed=True, spacing=0.5))
    return L.image()


def _glow(L, mask, hover):
    if hover:
        L.paint(ORANGE, blur(mask, 2.2) * 0.65)
    col = np.array([1.0, 0.985, 0.95]) if hover else CREAM * 0.72
    L.paint(col, mask)


def tuner_icon(hover):
    L = Layer(49, 42)
    _, _, x, y = L.grid(24.5, 21)
    # Tuning fork: two tines joined by a U, and a stem.
    r, th, _, _ = L.grid(24.5, 19)
    u = ring(r, 5.0, 7.6) * (y > -2)
    tines = ((np.abs(np.abs(x) - 6.3) < 1.3) & (y > -14) & (y < -2)).astype(float)
    stem = ((np.abs(x) < 1.4) & (y > 4) & (y < 17)).astype(float)
    tips = (np.hypot(np.abs(x) - 6.3, y + 14) < 1.3).astype(float)
    mask = np.clip(u + tines + stem + tips, 0, 1)
    # Sound waves beside the fork.
    for side in (-1, 1):
        rr, tt, _, _ = L.grid(24.5 + side * 2, 12)
        for rad in (13.0, 17.5):
            arc = ring(rr, rad - 0.9, rad + 0.9) * (np.abs(np.abs(tt) - np.pi / 2) < 0.45) * (side * np.sin(tt) > 0)
            mask = np.maximum(mask, arc * 0.9)
    _glow(L, blur(mask, 0.15), hover)
    return L.image()


def resize_icon(hover):
    L = Layer(56, 55)
    _, _, x, y = L.grid(28, 27.5)
    frame = rounded_rect_mask(L, 11, 11, 45, 44, 4) - rounded_rect_mask(L, 13.6, 13.6, 42.4, 41.4, 2.4)
    mask = frame.clip(0, 1) * 0.55
    # Diagonal double arrow.
    d = (x - y) / np.sqrt(2)
    along = (x + y) / np.sqrt(2)
    shaft = (np.abs(d) < 1.3) & (np.abs(along) < 11)
    head = np.zeros_like(x, dtype=bool)
    for s in (1, -1):
        t = s * along
        head |= (t > 6) & (t < 13.5) & (np.abs(d) < (13.5 - t) * 0.9)
    mask = np.maximum(mask, (shaft | head).astype(float))
    _glow(L, blur(mask, 0.15), hover)
    return L.image()


def gear_icon(hover):
    L = Layer(53, 52)
    r, th, _, _ = L.grid(26.5, 26)
    teeth = 8
    tooth = 0.5 + 0.5 * np.tanh(4.0 * np.cos(teeth * th))
    outer = 13.5 + 4.0 * tooth
    mask = np.clip((outer - r) / 0.5 + 0.5, 0, 1) * (1 - disc(r, 6.0))
    _glow(L, mask, hover)
    return L.image()


def main():
    out = sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(__file__), "..", "..", "resources")
    images = {
        "background.png": lambda: background(False),
        "bg-light.png": lambda: background(True),
        # Big knob: base 406 x 409 drawn at (287, 309.5); turns about (490, 504).
        "button-big.png": lambda: knob_base(406, 409, 203, 194.5, 178, 150, 194.5, 21, 120).image(),
        "button-big-dial.png": lambda: knob_dial(499, 500, 152, 176, 9).image(),
        # Gain knobs: base 57 x 58 at (315, 106); turns about (343.5, 134.5).
        "rotary.png": lambda: knob_base(57, 58, 28.5, 28.5, 19.2, 14.6, 23.4, 22, 36).image(),
        "rotary-dial.png": lambda: knob_dial(55, 55, 5.5, 17.0, 3.0).image(),
        "button_amp_on.png": lambda: amp_switch(True),
        "button_amp_off.png": lambda: amp_switch(False),
        "tuner.png": lambda: tuner_icon(False),
        "tuner-hover.png": lambda: tuner_icon(True),
        "resize.png": lambda: resize_icon(False),
        "resize-hover.png": lambda: resize_icon(True),
        "settings-gear.png": lambda: gear_icon(False),
        "settings-gear-hover.png": lambda: gear_icon(True),
    }
    only = set(sys.argv[2:])
    for name, make in images.items():
        if only and name not in only:
            continue
        img = make()
        if name.startswith("bg") or name == "background.png":
            img = img.convert("RGB")
        img.save(os.path.join(out, name), optimize=True)
        print(name, img.size)


if __name__ == "__main__":
    main()
