#!/usr/bin/python3
"""The maker's logo: webui/assets/vantor-logo.svg (white, 320 x 60 viewBox).

"Vantor" set in Inter SemiBold (an instance at wght 600 of Debian's fonts-inter-variable,
SIL Open Font License 1.1), converted to outline paths with the font's own kerning, beside
a small geometric mark (a ring with a knob-pointer line). Only paths, fill #FFFFFF: no text
elements and no external references, so it renders without any font.

Needs Debian's python3-fonttools and fonts-inter-variable. Run with /usr/bin/python3.
"""
import math
import os

from fontTools.pens.boundsPen import BoundsPen
from fontTools.pens.svgPathPen import SVGPathPen
from fontTools.pens.transformPen import TransformPen
from fontTools.ttLib import TTFont
from fontTools.varLib import instancer

FONT = '/usr/share/fonts/truetype/inter-vf/Inter-roman.var.ttf'
WEIGHT = 600
TEXT = 'Vantor'
VIEW_W, VIEW_H = 320, 60
CAP = 32.0            # cap height of the word, viewBox units
BASELINE = 46.0       # so the caps run y = 14 .. 46
TRACK_EM = 0.01       # extra letter spacing, in em
MARK_R = 19.0         # ring outer radius
RING = 5.0            # ring thickness
GAP = 13.0            # mark to word


def fmt(v):
    s = ('%.2f' % v).rstrip('0').rstrip('.')
    return '0' if s in ('-0', '') else s


def pair_kerning(font):
    """{(left, right): xAdvance} from the GPOS 'kern' feature (pair adjustment lookups)."""
    gpos = font['GPOS'].table
    lookups = set()
    for fr in gpos.FeatureList.FeatureRecord:
        if fr.FeatureTag == 'kern':
            lookups.update(fr.Feature.LookupListIndex)

    def value(v):
        return getattr(v, 'XAdvance', 0) or 0 if v is not None else 0

    def subtables(lk):
        for st in lk.SubTable:
            if lk.LookupType == 9:
                if st.ExtensionLookupType == 2:
                    yield st.ExtSubTable
            elif lk.LookupType == 2:
                yield st

    def lookup(left, right):
        for li in sorted(lookups):
            for st in subtables(gpos.LookupList.Lookup[li]):
                if left not in st.Coverage.glyphs:
                    continue
                if st.Format == 1:
                    ps = st.PairSet[st.Coverage.glyphs.index(left)]
                    for pvr in ps.PairValueRecord:
                        if pvr.SecondGlyph == right:
                            return value(pvr.Value1)
                elif st.Format == 2:
                    c1 = st.ClassDef1.classDefs.get(left, 0)
                    c2 = st.ClassDef2.classDefs.get(right, 0)
                    v = value(st.Class1Record[c1].Class2Record[c2].Value1)
                    if v:
                        return v
        return 0
    return lookup


def word_path(x0):
    vf = TTFont(FONT)
    font = instancer.instantiateVariableFont(vf, {'wght': WEIGHT}, inplace=False)
    gs = font.getGlyphSet()
    cmap = font.getBestCmap()
    names = [cmap[ord(c)] for c in TEXT]
    bp = BoundsPen(gs)
    gs[cmap[ord('H')]].draw(bp)
    scale = CAP / bp.bounds[3]
    kern = pair_kerning(font)
    upm = font['head'].unitsPerEm
    # ink of the first glyph starts at x0
    bp = BoundsPen(gs)
    gs[names[0]].draw(bp)
    x = -bp.bounds[0]
    d = []
    for i, n in enumerate(names):
        pen = SVGPathPen(gs, ntos=fmt)
        gs[n].draw(TransformPen(pen, (scale, 0, 0, -scale, x0 + x * scale, BASELINE)))
        d.append(pen.getCommands())
        if i + 1 < len(names):
            x += font['hmtx'][n][0] + kern(n, names[i + 1]) + TRACK_EM * upm
    bp = BoundsPen(gs)
    gs[names[-1]].draw(bp)
    right = x0 + (x + bp.bounds[2]) * scale
    return ''.join(d), right


def circle(cx, cy, r, clockwise):
    sweep = 1 if clockwise else 0
    return 'M%s %sA%s %s 0 1 %d %s %sA%s %s 0 1 %d %s %sZ' % (
        fmt(cx - r), fmt(cy), fmt(r), fmt(r), sweep, fmt(cx + r), fmt(cy),
        fmt(r), fmt(r), sweep, fmt(cx - r), fmt(cy))


def mark_path(cx, cy):
    ring = circle(cx, cy, MARK_R, True) + circle(cx, cy, MARK_R - RING, False)
    # Pointer: a stadium (bar with round ends) from near the centre towards 1 o'clock,
    # the same rising diagonal as the page background's streaks.
    ang = math.radians(-56)                   # SVG y is down: negative = up-right
    ux, uy = math.cos(ang), math.sin(ang)
    px, py = -uy, ux
    w = 2.5                                   # half width
    r0, r1 = 1.5, MARK_R - RING - 4.0         # centres of the round ends
    a = (cx + ux * r0 + px * w, cy + uy * r0 + py * w)
    b = (cx + ux * r1 + px * w, cy + uy * r1 + py * w)
    c = (cx + ux * r1 - px * w, cy + uy * r1 - py * w)
    e = (cx + ux * r0 - px * w, cy + uy * r0 - py * w)
    bar = 'M%s %sL%s %sA%s %s 0 0 0 %s %sL%s %sA%s %s 0 0 0 %s %sZ' % (
        fmt(a[0]), fmt(a[1]), fmt(b[0]), fmt(b[1]), fmt(w), fmt(w), fmt(c[0]), fmt(c[1]),
        fmt(e[0]), fmt(e[1]), fmt(w), fmt(w), fmt(a[0]), fmt(a[1]))
    return ring, bar


def build():
    # Lay out at x = 0, then centre the lockup in the viewBox.
    word_d, word_right = word_path(0.0)
    total = 2 * MARK_R + GAP + word_right
    left = (VIEW_W - total) / 2
    cy = BASELINE - CAP / 2
    ring, bar = mark_path(left + MARK_R, cy)
    word_d, _ = word_path(left + 2 * MARK_R + GAP)
    return (
        '<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 %d %d" width="%d" height="%d">\n'
        '  <title>Vantor</title>\n'
        '  <g fill="#FFFFFF">\n'
        '    <path fill-rule="evenodd" d="%s"/>\n'
        '    <path d="%s"/>\n'
        '    <path d="%s"/>\n'
        '  </g>\n'
        '</svg>\n' % (VIEW_W, VIEW_H, VIEW_W, VIEW_H, ring, bar, word_d))


def main():
    root = os.path.abspath(os.path.join(os.path.dirname(__file__), '..', '..'))
    out = os.path.join(root, 'webui', 'assets', 'vantor-logo.svg')
    os.makedirs(os.path.dirname(out), exist_ok=True)
    with open(out, 'w', encoding='utf-8') as f:
        f.write(build())
    print('wrote', out, os.path.getsize(out), 'bytes')


if __name__ == '__main__':
    main()
