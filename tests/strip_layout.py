#!/usr/bin/python3
"""Copies fonts without the tables whose glyph numbers --share-glyphs does
not rewrite yet, so that real families can be joined with it.

usage: strip_layout.py OUT_FOLDER FONT...   (prints the paths written)

Dropped: the OpenType layout tables (GSUB, GPOS, GDEF, BASE, MATH, JSTF),
DSIG (a signature over the bytes the stripping changes) and FontForge's
private PfEd table (which may name glyphs by number). Every other table is
written as the font holds it.
"""
import os
import sys

from fontTools.ttLib import TTFont

DROPPED = ("GSUB", "GPOS", "GDEF", "BASE", "MATH", "JSTF", "DSIG", "PfEd")


def main():
    out = sys.argv[1]
    os.makedirs(out, exist_ok=True)
    for path in sys.argv[2:]:
        font = TTFont(path, lazy=True, recalcBBoxes=False, recalcTimestamp=False)
        for tag in DROPPED:
            if tag in font:
                del font[tag]
        target = os.path.join(out, os.path.basename(path))
        font.save(target, reorderTables=False)
        print(target)


if __name__ == "__main__":
    main()
