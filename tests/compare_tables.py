#!/usr/bin/python3
"""Checks with fontTools, an independent reader, that fonts hold the same tables.

usage: compare_tables.py LEFT... -- RIGHT...

Each side is a list of font files; a collection (.ttc) stands for all its
members in order. The two lists are compared pairwise: both fonts must list
the same tags, with byte-identical data, but for head's checkSumAdjustment,
which sums the whole file a font is in (a split computes it for the file it
writes, which may lay the tables out otherwise than the font's maker did).
"""
import sys

from fontTools.ttLib import TTCollection, TTFont


def expand(paths):
    fonts = []
    for path in paths:
        with open(path, "rb") as f:
            is_collection = f.read(4) == b"ttcf"
        if is_collection:
            collection = TTCollection(path, lazy=True)
            fonts.extend((f"{path}#{i + 1}", font) for i, font in enumerate(collection.fonts))
        else:
            fonts.append((path, TTFont(path, lazy=True)))
    return fonts


def tables(font):
    reader = font.reader
    # fontTools lists tables in the order of their data, not of the records.
    found = []
    for tag in reader.keys():
        data = reader[tag]
        if tag == "head":
            data = data[:8] + data[12:]
        found.append((tag, data))
    return sorted(found)


def main():
    args = sys.argv[1:]
    if "--" not in args:
        sys.exit(__doc__)
    split = args.index("--")
    left, right = expand(args[:split]), expand(args[split + 1:])
    if len(left) != len(right):
        sys.exit(f"{len(left)} fonts on the left, {len(right)} on the right")
    checked = 0
    for (left_name, left_font), (right_name, right_font) in zip(left, right):
        a, b = tables(left_font), tables(right_font)
        if [tag for tag, _ in a] != [tag for tag, _ in b]:
            sys.exit(f"{left_name} and {right_name} list different tables")
        for (tag, data_a), (_, data_b) in zip(a, b):
            if data_a != data_b:
                sys.exit(f"{left_name} and {right_name} differ in table {tag}")
            checked += 1
    print(f"{len(left)} fonts, {checked} tables identical")


if __name__ == "__main__":
    main()
