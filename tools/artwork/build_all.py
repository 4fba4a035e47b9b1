#!/usr/bin/python3
"""Rebuild every generated artwork and font file of the editor page.

    /usr/bin/python3 tools/artwork/build_all.py

Needs (Debian packages, only for rebuilding artwork): python3-numpy python3-pil
python3-fonttools fonts-inter-variable fonts-bebas-neue. Every script is deterministic:
a rerun with the same package versions writes the same bytes.
"""
import os
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
SCRIPTS = [
    'build_fonts.py',    # webui/fonts/Inter-*.ttf, LICENSE-Inter.txt
    'wordmark.py',       # webui/src/controls/wordmarkOutline.ts, webui/assets/wordmark-glow.png
    'vantor_logo.py',    # webui/assets/vantor-logo.svg
    'sandpaper.py',      # webui/assets/sandpaper.jpg
    'bg_paint.py',       # webui/assets/ondeval-bg-paint.jpg
    'bg_paint_sizes.py', # webui/assets/ondeval-bg-paint-1000.jpg, -2000.jpg
]
NEEDED_FILES = [
    '/usr/share/fonts/truetype/inter-vf/Inter-roman.var.ttf',
    '/usr/share/fonts/truetype/inter-vf/Inter-italic.var.ttf',
    '/usr/share/doc/fonts-inter-variable/copyright',
    '/usr/share/fonts/opentype/bebas-neue/BebasNeue-Bold.otf',
]
APT = 'apt-get install python3-numpy python3-pil python3-fonttools fonts-inter-variable fonts-bebas-neue'


def python():
    # Debian's interpreter, where the Debian python3-* modules are.
    return '/usr/bin/python3' if os.path.exists('/usr/bin/python3') else sys.executable


def main():
    missing = [p for p in NEEDED_FILES if not os.path.exists(p)]
    check = subprocess.run([python(), '-c', 'import numpy, PIL, fontTools'],
                           capture_output=True)
    if missing or check.returncode != 0:
        sys.exit('missing packages (%s); install with:\n  %s'
                 % (', '.join(missing) or 'python modules', APT))
    for s in SCRIPTS:
        t = time.time()
        subprocess.run([python(), os.path.join(HERE, s)], check=True)
        print('  %s: %.1f s' % (s, time.time() - t))


if __name__ == '__main__':
    main()
