#!/usr/bin/python3
"""Sandpaper grain: webui/assets/sandpaper.jpg (512 x 512 greyscale JPEG, tiles seamlessly).

Mid-grey (128, neutral under soft-light blending) with fine grain and sparse light and dark
grit speckles. All noise is filtered in the Fourier domain or placed with wrap-around, so
the texture repeats without seams. Procedural and deterministic (fixed seed).

Needs Debian's python3-numpy and python3-pil. Run with /usr/bin/python3.
"""
import os
import sys

import numpy as np
from PIL import Image

SEED = 7031
N = 512
QUALITY = 62


def periodic_filtered_noise(rng, n, sigma_px):
    """White noise low-passed by a Gaussian of sigma_px (periodic), unit std."""
    w = rng.standard_normal((n, n))
    f = np.fft.fftfreq(n)
    fx, fy = np.meshgrid(f, f)
    g = np.exp(-2 * (np.pi * sigma_px) ** 2 * (fx * fx + fy * fy))
    out = np.real(np.fft.ifft2(np.fft.fft2(w) * g))
    return out / out.std()


def grit(rng, n, count, radius):
    """Sparse soft round grains, wrapped at the edges."""
    img = np.zeros((n, n))
    r = int(np.ceil(radius * 2.5))
    yy, xx = np.mgrid[-r:r + 1, -r:r + 1]
    for _ in range(count):
        cx, cy = rng.random(2) * n
        fx, fy = cx - np.floor(cx), cy - np.floor(cy)
        rad = radius * (0.5 + rng.random())
        blob = np.exp(-((xx - fx) ** 2 + (yy - fy) ** 2) / (2 * rad * rad)) * (0.5 + rng.random())
        ys = (np.arange(-r, r + 1) + int(cy)) % n
        xs = (np.arange(-r, r + 1) + int(cx)) % n
        img[np.ix_(ys, xs)] += blob
    return img


def build(out_path):
    rng = np.random.default_rng(SEED)
    fine = periodic_filtered_noise(rng, N, 0.6)       # pixel-scale grain
    mid = periodic_filtered_noise(rng, N, 1.6)        # clumping of the grain
    broad = periodic_filtered_noise(rng, N, 24)       # faint unevenness
    light = grit(rng, N, 2600, 0.9)
    dark = grit(rng, N, 2600, 0.9)
    v = 128 + 18 * fine + 12 * mid + 4 * broad + 55 * light - 55 * dark
    v = v - v.mean() + 128
    img = Image.fromarray(np.clip(v + 0.5, 0, 255).astype(np.uint8), 'L')
    img.save(out_path, 'JPEG', quality=QUALITY, optimize=True)


def main():
    root = os.path.abspath(os.path.join(os.path.dirname(__file__), '..', '..'))
    out = sys.argv[1] if len(sys.argv) > 1 else os.path.join(root, 'webui', 'assets', 'sandpaper.jpg')
    os.makedirs(os.path.dirname(out), exist_ok=True)
    build(out)
    print('wrote', out, os.path.getsize(out), 'bytes')


if __name__ == '__main__':
    main()
