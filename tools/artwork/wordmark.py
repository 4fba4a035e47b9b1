#!/usr/bin/python3
"""The "THE LUMOR" wordmark as one SVG outline path, and its soft glow.

Writes:
  webui/src/controls/wordmarkOutline.ts   THE_LUMOR path string and its geometry
  webui/assets/wordmark-glow.png          white glow (blurred alpha) of the same shape

Source font: Bebas Neue Bold by Ryoichi Tsunekawa (Dharma Type), SIL Open Font License 1.1,
from Debian's fonts-bebas-neue (/usr/share/fonts/opentype/bebas-neue/BebasNeue-Bold.otf).

Geometry (SVG units, y down): 1000-unit em box, baseline y = 856.5, cap height 744 (cap tops
at y = 112.5); the flat capitals are scaled to exactly 744 high; the font's own spacing and
kerning are kept and a uniform tracking is added so the ink spans exactly x = 0 .. 3510.

Needs Debian's python3-fonttools, python3-numpy, python3-pil and fonts-bebas-neue.
Run with /usr/bin/python3.
"""
import os
import re

import numpy as np
from fontTools.pens.basePen import BasePen
from fontTools.pens.boundsPen import BoundsPen
from fontTools.pens.svgPathPen import SVGPathPen
from fontTools.pens.transformPen import TransformPen
from fontTools.ttLib import TTFont
from PIL import Image, ImageChops, ImageDraw, ImageFilter

FONT = '/usr/share/fonts/opentype/bebas-neue/BebasNeue-Bold.otf'
TEXT = 'THE LUMOR'
WIDTH = 3510.0
EM = 1000
BASELINE = 856.5
CAP_HEIGHT = 744.0
# Box the page stretches the glow image into (same units as the path).
GLOW_BOX = (-246.03, -253.97, 4174.6, 1460.32)
GLOW_PX = (1044, 365)


def fmt(v):
    """Number to at most 2 decimals, no trailing zeros, no '-0'."""
    s = ('%.2f' % v).rstrip('0').rstrip('.')
    return '0' if s in ('-0', '') else s


def glyph_bounds(gs, name):
    bp = BoundsPen(gs)
    gs[name].draw(bp)
    return bp.bounds


def layout(font):
    """Glyph names and font-unit x offsets (before scaling), tracking solved for WIDTH."""
    gs = font.getGlyphSet()
    cmap = font.getBestCmap()
    names = [cmap[ord(c)] for c in TEXT]
    hmtx = font['hmtx']
    kern = {}
    if 'kern' in font:
        for t in font['kern'].kernTables:
            kern.update(getattr(t, 'kernTable', {}))
    cap = glyph_bounds(gs, cmap[ord('H')])[3]        # flat cap height, font units
    scale = CAP_HEIGHT / cap
    # Natural positions (advance + kerning), tracking t added after each glyph but the last.
    base = [0.0]
    for a, b in zip(names, names[1:]):
        base.append(base[-1] + hmtx[a][0] + kern.get((a, b), 0))
    first = glyph_bounds(gs, names[0])
    last = glyph_bounds(gs, names[-1])
    n_gaps = len(names) - 1
    natural_ink = base[-1] + last[2] - first[0]
    track = (WIDTH / scale - natural_ink) / n_gaps
    xs = [base[i] + i * track - first[0] for i in range(len(names))]
    return gs, names, xs, scale, track


def build_path(gs, names, xs, scale):
    parts = []
    for name, x in zip(names, xs):
        pen = SVGPathPen(gs, ntos=fmt)
        # font units -> SVG: x' = (x + dx) * s, y' = BASELINE - y * s
        tp = TransformPen(pen, (scale, 0, 0, -scale, x * scale, BASELINE))
        gs[name].draw(tp)
        d = pen.getCommands()
        if d:
            parts.append(d)
    return ''.join(parts)


class PolyPen(BasePen):
    """Flattens outlines into polygons (lists of points)."""

    def __init__(self, steps=16):
        super().__init__(None)
        self.polys, self.cur, self.steps = [], [], steps

    def _moveTo(self, p):
        self.cur = [p]

    def _lineTo(self, p):
        self.cur.append(p)

    def _curveToOne(self, p1, p2, p3):
        p0 = self.cur[-1]
        for i in range(1, self.steps + 1):
            t = i / self.steps
            u = 1 - t
            self.cur.append((u * u * u * p0[0] + 3 * u * u * t * p1[0] + 3 * u * t * t * p2[0] + t * t * t * p3[0],
                             u * u * u * p0[1] + 3 * u * u * t * p1[1] + 3 * u * t * t * p2[1] + t * t * t * p3[1]))

    def _closePath(self):
        if len(self.cur) > 2:
            self.polys.append(self.cur)
        self.cur = []

    _endPath = _closePath


def path_polys(d):
    from fontTools.svgLib.path import parse_path
    pen = PolyPen()
    parse_path(d, pen)
    return pen.polys


def path_bounds(d):
    from fontTools.svgLib.path import parse_path
    bp = BoundsPen(None)
    parse_path(d, bp)
    return bp.bounds


def render_glow(d, out_path):
    bx, by, bw, bh = GLOW_BOX
    W, H = GLOW_PX
    ss = 4                                   # supersampling for the mask
    sx, sy = W * ss / bw, H * ss / bh
    mask = Image.new('1', (W * ss, H * ss), 0)
    for poly in path_polys(d):              # even-odd fill: XOR each contour in
        layer = Image.new('1', mask.size, 0)
        ImageDraw.Draw(layer).polygon([((x - bx) * sx, (y - by) * sy) for x, y in poly], fill=1)
        mask = ImageChops.logical_xor(mask, layer)
    m = mask.convert('L').resize((W, H), Image.BOX)
    # Two blurs: a tighter core and a wide halo (radii in output pixels).
    core = np.asarray(m.filter(ImageFilter.GaussianBlur(7)), np.float32)
    halo = np.asarray(m.filter(ImageFilter.GaussianBlur(20)), np.float32)
    a = 0.55 * core / core.max() + 0.45 * halo / halo.max()
    a = np.clip(a / a.max(), 0, 1)
    alpha = Image.fromarray((a * 255 + 0.5).astype(np.uint8), 'L')
    white = Image.new('L', (W, H), 255)
    img = Image.merge('RGBA', (white, white, white, alpha))
    img.save(out_path, 'PNG', optimize=True)


TS_TEMPLATE = """\
// THE LUMOR wordmark as one SVG outline path. Generated by tools/artwork/wordmark.py; do not edit.
//
// Source font: Bebas Neue Bold by Ryoichi Tsunekawa (Dharma Type), from Debian's
// fonts-bebas-neue package. Licence: SIL Open Font License 1.1 (the outlines here are
// derived from the font; the OFL places no restriction on artwork made with it).
//
// Geometry, in SVG units (y grows downward): a {em}-unit em box, baseline at y = {baseline},
// cap height {cap} (cap tops at y = {cap_top}); the ink runs from x = 0 to x = {width}.
// Letters keep the font's spacing, plus a tracking of {track} units.
// The glow image webui/assets/wordmark-glow.png covers the box THE_LUMOR_GLOW_BOX.

export const THE_LUMOR_EM = {em};
export const THE_LUMOR_WIDTH = {width};
export const THE_LUMOR_BASELINE = {baseline};
export const THE_LUMOR_CAP_HEIGHT = {cap};
export const THE_LUMOR_GLOW_BOX = {{ x: {gx}, y: {gy}, width: {gw}, height: {gh} }} as const;

export const THE_LUMOR =
  '{d}';
"""


def main():
    root = os.path.abspath(os.path.join(os.path.dirname(__file__), '..', '..'))
    font = TTFont(FONT)
    gs, names, xs, scale, track = layout(font)
    d = build_path(gs, names, xs, scale)
    x0, y0, x1, y1 = path_bounds(d)
    assert abs(x0) < 0.006 and abs(x1 - WIDTH) < 0.006, (x0, x1)
    # flat letters' tops: the y of the H's top edge
    assert re.search(r'(^|[^\d.])112\.5([^\d]|$)', d), 'cap top not at 112.5'
    ts = TS_TEMPLATE.format(
        em=EM, width=fmt(WIDTH), baseline=fmt(BASELINE), cap=fmt(CAP_HEIGHT),
        cap_top=fmt(BASELINE - CAP_HEIGHT), track=fmt(track * scale), d=d,
        gx=fmt(GLOW_BOX[0]), gy=fmt(GLOW_BOX[1]), gw=fmt(GLOW_BOX[2]), gh=fmt(GLOW_BOX[3]))
    ts_path = os.path.join(root, 'webui', 'src', 'controls', 'wordmarkOutline.ts')
    os.makedirs(os.path.dirname(ts_path), exist_ok=True)
    with open(ts_path, 'w', encoding='utf-8') as f:
        f.write(ts)
    print('wrote', ts_path, len(d), 'chars of path; bounds', (x0, y0, x1, y1),
          'scale %.6f tracking %.2f units' % (scale, track * scale))
    png = os.path.join(root, 'webui', 'assets', 'wordmark-glow.png')
    os.makedirs(os.path.dirname(png), exist_ok=True)
    render_glow(d, png)
    print('wrote', png, os.path.getsize(png), 'bytes')


if __name__ == '__main__':
    main()
