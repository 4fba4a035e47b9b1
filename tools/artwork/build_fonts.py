#!/usr/bin/python3
"""Static Inter fonts for the page: webui/fonts/Inter-{Regular,Light,Italic,LightItalic}.ttf.

Instanced from Debian's fonts-inter-variable variable TrueType fonts (roman and italic)
with fontTools.varLib.instancer at wght 400 and 300 (these files have only a wght axis; an
opsz axis, if a later package has one, is pinned to its default). The name table is
rewritten so the family is "Inter" and the subfamily is the style. The OFL 1.1 licence text
is copied from the package's copyright file into webui/fonts/LICENSE-Inter.txt.

Needs Debian's python3-fonttools and fonts-inter-variable. Run with /usr/bin/python3.
"""
import os
import sys

from fontTools.ttLib import TTFont
from fontTools.varLib import instancer

SRC_DIR = '/usr/share/fonts/truetype/inter-vf'
COPYRIGHT = '/usr/share/doc/fonts-inter-variable/copyright'

STYLES = [
    # file name, source, weight, subfamily, italic
    ('Inter-Regular.ttf', 'Inter-roman.var.ttf', 400, 'Regular', False),
    ('Inter-Light.ttf', 'Inter-roman.var.ttf', 300, 'Light', False),
    ('Inter-Italic.ttf', 'Inter-italic.var.ttf', 400, 'Italic', True),
    ('Inter-LightItalic.ttf', 'Inter-italic.var.ttf', 300, 'Light Italic', True),
]


def set_names(font, subfamily):
    name = font['name']
    version = name.getDebugName(5) or 'Version 1.0'
    ps = 'Inter-' + subfamily.replace(' ', '')
    # Drop every record we are about to rewrite, and the variation-only ones.
    drop = {1, 2, 3, 4, 6, 16, 17, 18, 21, 22, 25}
    name.names = [r for r in name.names if r.nameID not in drop and r.nameID < 256]
    values = {
        1: 'Inter',
        2: subfamily,
        3: '%s;%s' % (version.replace('Version ', ''), ps),
        4: 'Inter ' + subfamily,
        6: ps,
        16: 'Inter',
        17: subfamily,
    }
    for nid, text in values.items():
        name.setName(text, nid, 3, 1, 0x409)   # Windows, Unicode BMP, en-US
        name.setName(text, nid, 1, 0, 0)       # Macintosh, Roman, English


def build_one(src, dst, weight, subfamily, italic):
    font = TTFont(src, recalcTimestamp=False)
    axes = {a.axisTag: a for a in font['fvar'].axes}
    loc = {'wght': weight}
    if 'opsz' in axes:
        loc['opsz'] = axes['opsz'].defaultValue
    for tag, a in axes.items():
        loc.setdefault(tag, a.defaultValue)
    font = instancer.instantiateVariableFont(font, loc, inplace=False)
    for tag in ('DSIG', 'STAT'):
        if tag in font:
            del font[tag]
    set_names(font, subfamily)
    os2 = font['OS/2']
    os2.usWeightClass = weight
    sel = os2.fsSelection & ~((1 << 0) | (1 << 5) | (1 << 6))
    sel |= (1 << 0) if italic else (1 << 6)
    os2.fsSelection = sel
    font['head'].macStyle = (1 << 1) if italic else 0
    font['head'].modified = font['head'].created      # reproducible bytes
    font['post'].italicAngle = font['post'].italicAngle if italic else 0
    font.recalcTimestamp = False
    font.save(dst)
    return os.path.getsize(dst)


def write_licence(dst):
    """The OFL-1.1 stanza of the Debian copyright file, as plain text."""
    lines = open(COPYRIGHT, encoding='utf-8').read().split('\n')
    copyright_line = None
    body, inside = [], False
    for line in lines:
        if line.startswith('Copyright:') and copyright_line is None:
            copyright_line = line.split(':', 1)[1].strip()
        if line.startswith('License: OFL-1.1') and not line.strip().endswith('Apache-2.0'):
            if line.strip() == 'License: OFL-1.1':
                inside = True
                continue
        if inside:
            if line.startswith(' '):
                body.append('' if line.strip() == '.' else line[1:])
            else:
                break
    if not body:
        sys.exit('OFL-1.1 text not found in ' + COPYRIGHT)
    head = [
        'Inter (static instances Inter-Regular, Inter-Light, Inter-Italic and',
        'Inter-LightItalic, made from the Inter variable fonts of Debian\'s',
        'fonts-inter-variable package by tools/artwork/build_fonts.py)',
        '',
        'Copyright ' + (copyright_line or 'The Inter Project Authors'),
        '(https://github.com/rsms/inter)',
        '',
        'This Font Software is licensed under the SIL Open Font License, Version 1.1.',
        'This license is copied below, and is also available with a FAQ at:',
        'https://openfontlicense.org',
        '',
        '-----------------------------------------------------------',
        'SIL OPEN FONT LICENSE Version 1.1 - 26 February 2007',
        '-----------------------------------------------------------',
        '',
    ]
    with open(dst, 'w', encoding='utf-8') as f:
        f.write('\n'.join(head + body).rstrip() + '\n')


def main():
    root = os.path.abspath(os.path.join(os.path.dirname(__file__), '..', '..'))
    out_dir = os.path.join(root, 'webui', 'fonts')
    os.makedirs(out_dir, exist_ok=True)
    for fname, src, weight, sub, italic in STYLES:
        size = build_one(os.path.join(SRC_DIR, src), os.path.join(out_dir, fname),
                         weight, sub, italic)
        print('wrote', os.path.join(out_dir, fname), size, 'bytes')
    write_licence(os.path.join(out_dir, 'LICENSE-Inter.txt'))
    print('wrote', os.path.join(out_dir, 'LICENSE-Inter.txt'))


if __name__ == '__main__':
    main()
