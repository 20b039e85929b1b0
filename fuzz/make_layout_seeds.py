#!/usr/bin/python3
"""Seeds for the layout fuzz target: the layout tables of fonts, each
before the target's header (a byte choosing the table, the font's glyph
count, 16 bits big-endian, and a byte choosing the renumbering), once for
each of three renumberings.

usage: make_layout_seeds.py OUT_DIR FOLDER...   (prints the seeds written)

Every file of the folders that starts like a TrueType font gives its GSUB,
GPOS, GDEF, BASE, MATH and JSTF tables of up to 32 KB.
"""
import os
import struct
import sys

TAGS = (b"GSUB", b"GPOS", b"GDEF", b"BASE", b"MATH", b"JSTF")
LIMIT = 32768


def tables(data):
    if data[:4] not in (b"\x00\x01\x00\x00", b"true") or len(data) < 12:
        return {}
    found = {}
    for r in range(struct.unpack_from(">H", data, 4)[0]):
        at = 12 + 16 * r
        if at + 16 > len(data):
            break
        tag, _, offset, length = struct.unpack_from(">4sIII", data, at)
        if offset + length <= len(data):
            found[tag] = data[offset:offset + length]
    return found


def main():
    out, folders = sys.argv[1], sys.argv[2:]
    os.makedirs(out, exist_ok=True)
    count = 0
    for folder in folders:
        for name in sorted(os.listdir(folder)):
            path = os.path.join(folder, name)
            if not os.path.isfile(path):
                continue
            with open(path, "rb") as f:
                found = tables(f.read())
            if b"maxp" not in found or len(found[b"maxp"]) < 6:
                continue
            glyphs = found[b"maxp"][4:6]
            for index, tag in enumerate(TAGS):
                table = found.get(tag)
                if not table or len(table) > LIMIT:
                    continue
                for how in (0, 1 + 4 * 7, 2):
                    with open(os.path.join(out, "layout%05d" % count), "wb") as f:
                        f.write(bytes([index]) + glyphs + bytes([how]) + table)
                    count += 1
    print(count)


main()
