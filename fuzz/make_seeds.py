#!/usr/bin/python3
"""Seeds for the make-mode fuzz target: pairs of small fonts or collections,
each followed by the target's trailer (the first file's length, 16 bits
big-endian, and a flag byte: 1 names the collection .otc, 2 forces the first
font's first table on every font with its tag).

usage: make_seeds.py OUT_DIR FONT_DIR...

Every file of the folders that starts like a font or a collection and is
small enough is paired with the next one and with itself (a font twice
shares every table), as TrueType collection and as OpenType collection, with
and without a forced table.
"""
import os
import struct
import sys

VERSIONS = (b"\x00\x01\x00\x00", b"OTTO", b"true", b"ttcf")
LIMIT = 60000


def fonts_in(folders):
    found = []
    for folder in folders:
        for name in sorted(os.listdir(folder)):
            path = os.path.join(folder, name)
            if not os.path.isfile(path) or os.path.getsize(path) > LIMIT:
                continue
            with open(path, "rb") as f:
                data = f.read()
            if data[:4] in VERSIONS:
                found.append(data)
    return found


def main():
    out, folders = sys.argv[1], sys.argv[2:]
    os.makedirs(out, exist_ok=True)
    fonts = fonts_in(folders)
    count = 0
    for i, a in enumerate(fonts):
        for b in (fonts[(i + 1) % len(fonts)], a):
            if len(a) + len(b) > 65533:
                continue
            for flags in (0, 1, 2, 3):
                with open(os.path.join(out, f"pair{count:05d}"), "wb") as f:
                    f.write(a + b + struct.pack(">HB", len(a), flags))
                count += 1
    print(count)


main()
