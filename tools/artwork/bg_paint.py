#!/usr/bin/python3
"""Painted background: webui/assets/ondeval-bg-paint.jpg (6000 x 4000 JPEG).

Abstract painterly streaks of teal, magenta and yellow on black, all running along one
diagonal. Fully procedural and deterministic (fixed seed): no source artwork is used.

How: soft brush strokes with bristle striations are painted at quarter resolution in a
frame rotated so the strokes run horizontally, motion-blurred along that axis, rotated to
the diagonal, tone-mapped, upscaled to full size, and given a fine directional bristle
texture and film grain at full resolution.

Needs Debian's python3-numpy and python3-pil. Run with /usr/bin/python3.
"""
import math
import os
import sys

import numpy as np
from PIL import Image

SEED = 20240611
OUT_W, OUT_H = 6000, 4000
SCALE = 4                      # painting resolution = output / SCALE
ANGLE = 34.0                   # degrees; strokes rise from lower left to upper right
QUALITY = 88

# Palette (linear-ish light values, added together then tone-mapped).
TEAL = np.array([0.05, 0.85, 0.80], np.float32)
DEEP_TEAL = np.array([0.02, 0.42, 0.48], np.float32)
MAGENTA = np.array([0.95, 0.10, 0.62], np.float32)
VIOLET = np.array([0.45, 0.08, 0.55], np.float32)
YELLOW = np.array([1.00, 0.74, 0.10], np.float32)
WHITE_HOT = np.array([1.00, 0.95, 0.85], np.float32)


def box_blur_x(a, r):
    """Box blur of half-width r along axis 1 (edge-clamped), via cumulative sums."""
    if r < 1:
        return a
    pad = np.pad(a, ((0, 0), (r + 1, r)) + ((0, 0),) * (a.ndim - 2), mode='edge')
    c = np.cumsum(pad, axis=1, dtype=np.float64)
    out = (c[:, 2 * r + 1:] - c[:, :-2 * r - 1]) / (2 * r + 1)
    return out.astype(np.float32)


def box_blur_y(a, r):
    return np.swapaxes(box_blur_x(np.swapaxes(a, 0, 1), r), 0, 1)


def smooth_noise_1d(rng, n, corr):
    """1-D noise in [~-1, 1] with correlation length ~corr samples."""
    k = max(1, int(corr))
    m = n // k + 3
    pts = rng.standard_normal(m).astype(np.float32)
    x = np.arange(n, dtype=np.float32) / k
    i = np.floor(x).astype(int)
    f = x - i
    f = f * f * (3 - 2 * f)
    return pts[i] * (1 - f) + pts[i + 1] * f


def paint_stroke(canvas, rng, cx, cy, length, width, color, strength, dry=0.5):
    """Add one horizontal soft brush stroke centred at (cx, cy) into canvas (H, W, 3)."""
    H, W, _ = canvas.shape
    half_w = width * 1.6 + 2
    x0, x1 = int(max(0, cx - length / 2)), int(min(W, cx + length / 2))
    y0, y1 = int(max(0, cy - half_w)), int(min(H, cy + half_w + 1))
    if x1 - x0 < 4 or y1 - y0 < 2:
        return
    n = x1 - x0
    xs = (np.arange(x0, x1, dtype=np.float32) - (cx - length / 2)) / length  # 0..1
    # Envelope along the stroke: quick attack, long fading tail, with pressure variation.
    attack = np.clip(xs / 0.08, 0, 1)
    tail = np.clip((1 - xs) / (0.35 + 0.4 * rng.random()), 0, 1) ** 1.4
    env = attack * tail * (1 + 0.35 * smooth_noise_1d(rng, n, length / 6))
    # The centre line wanders slightly.
    wander = smooth_noise_1d(rng, n, length / 3) * width * 0.35
    ys = np.arange(y0, y1, dtype=np.float32)[:, None]
    d = (ys - cy - wander[None, :]) / max(width, 0.8)
    prof = np.exp(-0.5 * d * d * 1.6)
    # Bristle striations: per-row gain (fine across the stroke), slowly varying along it.
    rows = y1 - y0
    bristle = rng.random(rows).astype(np.float32)
    bristle = 0.5 * bristle + 0.5 * np.convolve(bristle, np.ones(3) / 3, mode='same')
    gaps = (rng.random(rows) < dry * 0.35).astype(np.float32)
    bristle = bristle * (1 - 0.8 * gaps)
    run = 0.6 + 0.4 * smooth_noise_1d(rng, n, length / 4)
    tex = (0.35 + 0.9 * bristle[:, None]) * np.clip(run[None, :], 0.2, 1.4)
    a = (prof * tex * env[None, :] * strength).astype(np.float32)
    canvas[y0:y1, x0:x1, :] += a[:, :, None] * color[None, None, :]


def build(out_path):
    rng = np.random.default_rng(SEED)
    w, h = OUT_W // SCALE, OUT_H // SCALE
    D = int(math.ceil(math.hypot(w, h))) + 8
    canvas = np.zeros((D, D, 3), np.float32)

    # Sweeps along which the strokes cluster: (position across the strokes 0..1, spread,
    # position along 0..1, reach along, colours, strength). Between them the canvas stays
    # nearly black, so the picture is mostly dark with a few bright sweeps.
    sweeps = [
        (0.30, 0.030, 0.38, 0.30, [TEAL, DEEP_TEAL, TEAL, WHITE_HOT], 1.0),
        (0.41, 0.020, 0.55, 0.28, [DEEP_TEAL, VIOLET], 0.6),
        (0.50, 0.028, 0.52, 0.32, [MAGENTA, VIOLET, MAGENTA, YELLOW], 1.0),
        (0.565, 0.022, 0.60, 0.26, [YELLOW, YELLOW, MAGENTA, WHITE_HOT], 1.05),
        (0.66, 0.030, 0.62, 0.25, [TEAL, DEEP_TEAL, MAGENTA], 0.75),
        (0.77, 0.025, 0.45, 0.22, [DEEP_TEAL, VIOLET, YELLOW], 0.45),
        (0.20, 0.030, 0.50, 0.25, [VIOLET, DEEP_TEAL], 0.35),
    ]
    weights = np.array([sw[5] for sw in sweeps])
    weights = weights / weights.sum()

    def pick(bright_only=False):
        i = rng.choice(len(sweeps), p=weights)
        if bright_only:
            while sweeps[i][5] < 0.7:
                i = rng.choice(len(sweeps), p=weights)
        return sweeps[i]

    def place(sw, spread_k=1.0):
        cy = (sw[0] + rng.normal(0, sw[1] * spread_k)) * D
        cx = (sw[2] + rng.normal(0, sw[3] * 0.5)) * D
        return cx, cy

    # 1. Dim, wide washes: the glow of paint under everything.
    for _ in range(40):
        sw = pick()
        cx, cy = place(sw, 2.0)
        color = sw[4][rng.integers(len(sw[4]))]
        paint_stroke(canvas, rng, cx, cy, rng.uniform(0.3, 0.8) * D, rng.uniform(20, 55),
                     color, rng.uniform(0.03, 0.08) * sw[5], dry=0.15)

    # 2. Broad dry-brush strokes, striated.
    for _ in range(140):
        sw = pick()
        cx, cy = place(sw, 1.2)
        color = sw[4][rng.integers(len(sw[4]))]
        paint_stroke(canvas, rng, cx, cy, rng.uniform(0.15, 0.55) * D, rng.uniform(8, 22),
                     color, rng.uniform(0.10, 0.32) * sw[5], dry=0.9)

    # 3. Medium strokes.
    for _ in range(200):
        sw = pick()
        cx, cy = place(sw)
        color = sw[4][rng.integers(len(sw[4]))]
        paint_stroke(canvas, rng, cx, cy, rng.uniform(0.08, 0.4) * D, rng.uniform(2.5, 8),
                     color, rng.uniform(0.12, 0.5) * sw[5], dry=0.6)

    # 4. Thin bright streaks: light catching the wet paint.
    for _ in range(170):
        sw = pick(bright_only=True)
        cx, cy = place(sw, 0.8)
        color = sw[4][rng.integers(len(sw[4]))]
        if rng.random() < 0.3:
            color = 0.55 * color + 0.45 * WHITE_HOT
        paint_stroke(canvas, rng, cx, cy, rng.uniform(0.04, 0.3) * D, rng.uniform(0.6, 2.0),
                     color, rng.uniform(0.35, 1.4), dry=0.8)

    # 5. A few stray hairlines far from the sweeps, so the dark is not empty.
    for _ in range(40):
        cx, cy = rng.uniform(0.1, 0.9) * D, rng.uniform(0.1, 0.9) * D
        color = [TEAL, MAGENTA, YELLOW, DEEP_TEAL][rng.integers(4)]
        paint_stroke(canvas, rng, cx, cy, rng.uniform(0.05, 0.25) * D, rng.uniform(0.6, 1.5),
                     color, rng.uniform(0.1, 0.35), dry=0.5)

    # Motion blur along the stroke direction, slight softening across.
    canvas = box_blur_x(canvas, 18)
    canvas = box_blur_x(canvas, 10)
    canvas = 0.55 * canvas + 0.45 * box_blur_y(canvas, 1)

    # Rotate to the diagonal and crop to the painting size.
    chans = []
    for c in range(3):
        im = Image.fromarray(canvas[:, :, c], mode='F')
        im = im.rotate(ANGLE, resample=Image.BICUBIC)
        left, top = (D - w) // 2, (D - h) // 2
        chans.append(np.asarray(im.crop((left, top, left + w, top + h)), np.float32))
    small = np.stack(chans, axis=2)

    # Vignette: darker towards the corners, keeping the picture mostly dark.
    yy, xx = np.mgrid[0:h, 0:w].astype(np.float32)
    r = np.hypot((xx - w * 0.52) / (w * 0.62), (yy - h * 0.48) / (h * 0.62))
    small *= np.clip(1.1 - 0.6 * r * r, 0.18, 1.1)[:, :, None]

    # Tone map (soft shoulder) and a touch of gamma for deep blacks.
    small = 1 - np.exp(-1.6 * small)
    small = np.clip(small, 0, 1) ** 1.15
    # A little more saturation, so mixed colours stay vivid rather than muddy.
    lum = small.mean(axis=2, keepdims=True)
    small = np.clip(lum + 1.18 * (small - lum), 0, 1)

    # Upscale to full size, 8-bit per channel.
    small8 = Image.fromarray((small * 255 + 0.5).astype(np.uint8), 'RGB')
    big = np.asarray(small8.resize((OUT_W, OUT_H), Image.BICUBIC), np.float32)

    # Full-resolution bristle texture: noise streaked along the diagonal.
    Dt = int(math.ceil(math.hypot(OUT_W, OUT_H) / 2)) + 4
    tex = rng.standard_normal((Dt, Dt)).astype(np.float32)
    tex = box_blur_x(tex[:, :, None], 40)[:, :, 0] * 6.0
    tim = Image.fromarray(tex, mode='F').rotate(ANGLE, resample=Image.BILINEAR)
    tl = ((Dt - OUT_W // 2) // 2, (Dt - OUT_H // 2) // 2)
    tim = tim.crop((tl[0], tl[1], tl[0] + OUT_W // 2, tl[1] + OUT_H // 2))
    tim = tim.resize((OUT_W, OUT_H), Image.BILINEAR)
    tex = np.asarray(tim, np.float32)
    big *= (1 + 0.22 * tex)[:, :, None]

    # Fine grain, a little stronger in the lit areas.
    lum = big.mean(axis=2, keepdims=True)
    grain = rng.standard_normal((OUT_H, OUT_W, 1)).astype(np.float32)
    big += grain * (1.0 + 0.04 * lum)
    out = Image.fromarray(np.clip(big + 0.5, 0, 255).astype(np.uint8), 'RGB')
    out.save(out_path, 'JPEG', quality=QUALITY, optimize=True, subsampling=0)


def main():
    root = os.path.abspath(os.path.join(os.path.dirname(__file__), '..', '..'))
    out = sys.argv[1] if len(sys.argv) > 1 else os.path.join(
        root, 'webui', 'assets', 'ondeval-bg-paint.jpg')
    os.makedirs(os.path.dirname(out), exist_ok=True)
    build(out)
    print('wrote', out, os.path.getsize(out), 'bytes')


if __name__ == '__main__':
    main()
