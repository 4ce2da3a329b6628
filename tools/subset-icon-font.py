#!/usr/bin/python3
# Writes the interface's icon font: the Material Symbols Outlined glyphs that the pages name (listed
# in web/shell/icons/icon-font/glyphs.txt), at the one style they are drawn in (weight 400, outline,
# grade 0, optical size 24). The whole variable font is 4 MB, and the web view keeps it, decoded,
# in memory once a single icon shows. Run it by hand after changing the list (Debian packages
# python3-fonttools and python3-brotli):  ./tools/subset-icon-font.py
import pathlib

from fontTools import subset
from fontTools.ttLib import TTFont
from fontTools.varLib import instancer

ROOT = pathlib.Path(__file__).resolve().parent.parent
SOURCE = ROOT / 'node_modules/material-symbols/material-symbols-outlined.woff2'
FOLDER = ROOT / 'web/shell/icons/icon-font'

names = [line.strip() for line in (FOLDER / 'glyphs.txt').read_text().splitlines() if line.strip() and not line.startswith('#')]
font = instancer.instantiateVariableFont(TTFont(SOURCE, recalcTimestamp=False), {'wght': 400, 'FILL': 0, 'GRAD': 0, 'opsz': 24})
options = subset.Options()
# The icons are ligatures of their names, under the font's required-ligature feature.
options.layout_features = ['rlig', 'liga']
options.notdef_outline = True
options.flavor = 'woff2'
subsetter = subset.Subsetter(options)
subsetter.populate(text=''.join(names))
subsetter.subset(font)


def ligatures(font):
    # Letter sequences the font turns into one glyph.
    found = set()
    for lookup in font['GSUB'].table.LookupList.Lookup:
        for table in lookup.SubTable:
            table = getattr(table, 'ExtSubTable', table)
            for first, entries in getattr(table, 'ligatures', {}).items():
                found.update(tuple([first, *entry.Component]) for entry in entries)
    return found


cmap = font.getBestCmap()
known = ligatures(font)
missing = [n for n in names if tuple(cmap.get(ord(c)) for c in n) not in known]
if missing:
    raise SystemExit(f'not in the font: {missing}')
font.flavor = 'woff2'
font.save(FOLDER / 'material-symbols-outlined.woff2')
print(f'{len(names)} icons, {len(font.getGlyphOrder())} glyphs, {(FOLDER / "material-symbols-outlined.woff2").stat().st_size} bytes')
