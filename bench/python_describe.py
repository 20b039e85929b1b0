"""A scan of many small collections from Python: quorvane.describe given
the whole list (one run of the program) against fontTools' lazy reader
opening each collection and reading every member's table records, and
against one describe call per collection (on a tenth of them). Prints the
median time per collection of each and its ratio to fontTools'.

usage: python3 bench/python_describe.py [ROUNDS] [COUNT]
       (quorvane installed or on PYTHONPATH, fontTools importable;
        ROUNDS default 15, COUNT collections default 1000)
"""

import os
import statistics
import struct
import sys
import tempfile
import time

import quorvane
from fontTools.ttLib import TTCollection


def font(tables):
    count = len(tables)
    out = bytearray(struct.pack(">IHHHH", 0x00010000, count, 16, 0, 0))
    data = bytearray()
    for tag, body in tables:
        out += tag + struct.pack(">III", 0, 12 + 16 * count + len(data), len(body))
        data += body + b"\0" * (-len(body) % 4)
    return bytes(out + data)


def collections(folder, count):
    """COUNT collections of two small fonts each (three tables, one shared)."""
    paths = []
    fonts = []
    for i in range(2):
        path = os.path.join(folder, f"f{i}.ttf")
        with open(path, "wb") as file:
            file.write(font([(b"head", b"\0" * 54), (b"glyf", struct.pack(">I", i) * 20),
                             (b"name", b"n" * (40 + i))]))
        fonts.append(path)
    for i in range(count):
        path = os.path.join(folder, f"c{i:04d}.ttc")
        quorvane.join(path, fonts, sync=False)
        paths.append(path)
    return paths


def with_quorvane(paths):
    return sum(d.records for d in quorvane.describe(paths))


def one_call_each(paths):
    return sum(quorvane.describe(path).records for path in paths)


def with_fonttools(paths):
    records = 0
    for path in paths:
        collection = TTCollection(path, lazy=True)
        for member in collection.fonts:
            records += len([(tag, e.offset, e.length, e.checkSum)
                            for tag, e in member.reader.tables.items()])
        collection.close()
    return records


def main():
    rounds = int(sys.argv[1]) if len(sys.argv) > 1 else 15
    count = int(sys.argv[2]) if len(sys.argv) > 2 else 1000
    with tempfile.TemporaryDirectory() as folder:
        paths = collections(folder, count)
        # (name, function, collections): a process a call is slow, so that
        # case is run on a tenth of them.
        cases = [("describe(list), one run", with_quorvane, paths),
                 ("fontTools TTCollection(lazy=True)", with_fonttools, paths),
                 ("describe(path) for each", one_call_each, paths[:max(1, count // 10)])]
        times = {name: [] for name, _, _ in cases}
        for round_number in range(rounds + 1):  # the first round warms up
            for name, case, chosen in cases:
                start = time.perf_counter()
                records = case(chosen)
                elapsed = time.perf_counter() - start
                assert records == 6 * len(chosen), (name, records)
                if round_number:
                    times[name].append(elapsed / len(chosen) * 1e6)
    floor = statistics.median(times[cases[1][0]])
    print(f"{count} collections of 2 members, {rounds} rounds; median per collection:")
    for name, _, chosen in cases:
        median = statistics.median(times[name])
        print(f"  {name:36} {len(chosen):5} collections {median:9.1f} us  "
              f"{median / floor:6.2f} x fontTools")


if __name__ == "__main__":
    main()
