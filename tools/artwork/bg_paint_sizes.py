#!/usr/bin/python3
"""Smaller copies of the painted background, for the window sizes that need no more:
webui/assets/ondeval-bg-paint-1000.jpg (1500 x 1000) and ondeval-bg-paint-2000.jpg (3000 x 2000).

The page picks the smallest copy that covers its window at the screen's pixel ratio. A web
view holds a picture decoded at full size for as long as it shows it (96 MB for the
6000 x 4000 original), and scales it down again on every repaint under the animation.

Made from webui/assets/ondeval-bg-paint.jpg with a Lanczos filter, so run bg_paint.py first
when the painting changes. Needs Debian's python3-pil. Run with /usr/bin/python3.
"""
import os
import sys

from PIL import Image

HEIGHTS = (1000, 2000)
QUALITY = 95


def main():
    assets = sys.argv[1] if len(sys.argv) > 1 else os.path.join(
        os.path.dirname(os.path.abspath(__file__)), '..', '..', 'webui', 'assets')
    with Image.open(os.path.join(assets, 'ondeval-bg-paint.jpg')) as original:
        original = original.convert('RGB')
        for height in HEIGHTS:
            width = round(original.width * height / original.height)
            copy = original.resize((width, height), Image.LANCZOS)
            path = os.path.join(assets, 'ondeval-bg-paint-%d.jpg' % height)
            copy.save(path, 'JPEG', quality=QUALITY, optimize=True, subsampling=0)
            print('wrote %s (%d x %d)' % (os.path.normpath(path), width, height))


if __name__ == '__main__':
    main()
