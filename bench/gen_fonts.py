#!/usr/bin/python3
"""Generates TrueType-shaped font files for the benchmark.

usage: gen_fonts.py small COUNT DIR    COUNT small fonts of a few kilobytes
       gen_fonts.py family DIR         8 fonts sharing one 10 MB glyf table,
                                       each with small tables of its own
       gen_fonts.py alike N COUNT DIR  COUNT fonts of N records each, every record with
                                       the same tag, length and declared checksum,
                                       the bytes different in every table
       gen_fonts.py many N COUNT DIR   COUNT fonts of N records with tags of their own
"""
import os
import random
import struct
import sys


def checksum(data):
    padded = data + b"\0" * (-len(data) % 4)
    return sum(struct.unpack(f">{len(padded) // 4}I", padded)) & 0xFFFFFFFF


def font(tables, declared=None):
    """tables: list of (tag, bytes) in record order; `declared`: one checksum for all."""
    count = len(tables)
    power = 1
    selector = 0
    while power * 2 <= count:
        power *= 2
        selector += 1
    # searchRange and rangeShift are 16-bit fields: past 4095 tables they wrap.
    head = struct.pack(">IHHHH", 0x00010000, count, (power * 16) & 0xFFFF, selector,
                       (count * 16 - power * 16) & 0xFFFF)
    records = b""
    data = b""
    offset = 12 + 16 * count
    for tag, table in tables:
        records += struct.pack(">4sIII", tag, checksum(table) if declared is None else declared,
                               offset + len(data), len(table))
        data += table + b"\0" * (-len(table) % 4)
    return head + records + data


def small(count, folder):
    rng = random.Random(1)
    common = {tag: rng.randbytes(size) for tag, size in [(b"gasp", 16), (b"prep", 120), (b"fpgm", 300)]}
    os.makedirs(folder, exist_ok=True)
    for i in range(count):
        tables = [(b"OS/2", rng.randbytes(96)), (b"cmap", rng.randbytes(rng.randrange(200, 900))),
                  (b"fpgm", common[b"fpgm"]), (b"gasp", common[b"gasp"]),
                  (b"glyf", rng.randbytes(rng.randrange(1000, 4000))), (b"head", rng.randbytes(54)),
                  (b"hhea", rng.randbytes(36)), (b"hmtx", rng.randbytes(200)), (b"loca", rng.randbytes(102)),
                  (b"maxp", rng.randbytes(32)), (b"name", rng.randbytes(rng.randrange(300, 700))),
                  (b"post", rng.randbytes(32)), (b"prep", common[b"prep"])]
        with open(os.path.join(folder, f"small{i:05d}.ttf"), "wb") as f:
            f.write(font(tables))


def family(folder):
    rng = random.Random(2)
    glyf = rng.randbytes(10 * 1024 * 1024)
    os.makedirs(folder, exist_ok=True)
    for i in range(8):
        tables = [(b"OS/2", rng.randbytes(96)), (b"cmap", rng.randbytes(4000)), (b"glyf", glyf),
                  (b"head", rng.randbytes(54)), (b"hhea", rng.randbytes(36)), (b"name", rng.randbytes(900))]
        with open(os.path.join(folder, f"family{i}.ttf"), "wb") as f:
            f.write(font(tables))


def alike(n, count, folder):
    """The worst case for a search that compares every candidate with the same key."""
    os.makedirs(folder, exist_ok=True)
    for i in range(count):
        tables = [(b"glyf", struct.pack(">IIII", i, r, 0, 0)) for r in range(n)]
        with open(os.path.join(folder, f"alike{i}.ttf"), "wb") as f:
            f.write(font(tables, declared=0x12345678))


def many(n, count, folder):
    """Fonts of many records, for the memory each record costs."""
    os.makedirs(folder, exist_ok=True)
    for i in range(count):
        tables = [(struct.pack(">I", r), struct.pack(">I", i)) for r in range(n)]
        with open(os.path.join(folder, f"many{i:03d}.ttf"), "wb") as f:
            f.write(font(tables))


if __name__ == "__main__":
    if len(sys.argv) == 4 and sys.argv[1] == "small":
        small(int(sys.argv[2]), sys.argv[3])
    elif len(sys.argv) == 3 and sys.argv[1] == "family":
        family(sys.argv[2])
    elif len(sys.argv) == 5 and sys.argv[1] == "alike":
        alike(int(sys.argv[2]), int(sys.argv[3]), sys.argv[4])
    elif len(sys.argv) == 5 and sys.argv[1] == "many":
        many(int(sys.argv[2]), int(sys.argv[3]), sys.argv[4])
    else:
        sys.exit(__doc__)
