#!/usr/bin/python3
"""Checks that font files carry the checksums of the files they are.

usage: font_checksums.py FONT...

Each table record's checksum must be the sum of its table's big-endian
32-bit words (zero padded; head's with checkSumAdjustment taken as 0), and
the whole file, so summed, must come to 0xB1B0AFBA: the values a split
computes for each font it writes.
"""
import struct
import sys

MASK = 0xFFFFFFFF


def word_sum(data):
    data = data + b"\0" * (-len(data) % 4)
    return sum(struct.unpack(">%dI" % (len(data) // 4), data)) & MASK


def check(path):
    with open(path, "rb") as f:
        data = f.read()
    count = struct.unpack(">H", data[4:6])[0]
    adjustment = None
    for i in range(count):
        tag, checksum, offset, length = struct.unpack(">4sIII", data[12 + 16 * i:28 + 16 * i])
        table = data[offset:offset + length]
        if tag == b"head":
            adjustment = struct.unpack(">I", table[8:12])[0]
            table = table[:8] + b"\0\0\0\0" + table[12:]
        if word_sum(table) != checksum:
            return f"{path}: the record of {tag.decode('latin-1')!r} holds {checksum:08X}, " \
                   f"its table sums to {word_sum(table):08X}"
    if adjustment is None:
        return None
    total = (word_sum(data) - adjustment) & MASK
    if (0xB1B0AFBA - total) & MASK != adjustment:
        return f"{path}: checkSumAdjustment {adjustment:08X}, the file needs " \
               f"{(0xB1B0AFBA - total) & MASK:08X}"
    return None


def main():
    if len(sys.argv) < 2:
        sys.exit(__doc__)
    for path in sys.argv[1:]:
        problem = check(path)
        if problem:
            sys.exit(problem)
    print(f"{len(sys.argv) - 1} fonts carry their own checksums")


if __name__ == "__main__":
    main()
