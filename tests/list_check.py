#!/usr/bin/python3
"""Checks quorvane's --list of a collection against fontTools' reading of it.

usage: list_check.py COLLECTION LISTING

LISTING is what `quorvane --list COLLECTION` printed. For every member the
sfnt version and every table record (tag, offset, length, checksum) must be
those fontTools reads; "shared with font #K" must name
the first member whose record points at the same bytes; the summary's counts
must agree with the records.
"""
import re
import sys

from fontTools.ttLib import TTCollection

VERSIONS = {b"\x00\x01\x00\x00": "TrueType (00010000)", b"true": "TrueType ('true')",
            b"OTTO": "CFF ('OTTO')"}


def main():
    path, listing = sys.argv[1], open(sys.argv[2], encoding="utf-8").read().splitlines()
    collection = TTCollection(path, lazy=True)
    lines = iter(listing)
    first = {}
    records = distinct = all_bytes = 0
    for number, font in enumerate(collection.fonts, 1):
        reader = font.reader
        # fontTools keeps the records in the order of their data, the listing
        # in directory order: each member's lines are compared as a set.
        entries = list(reader.tables.items())
        version = VERSIONS[reader.sfntVersion if isinstance(reader.sfntVersion, bytes)
                           else reader.sfntVersion.encode("latin-1")]
        want = f"Font #{number}: {version}, {len(entries)} table" + ("" if len(entries) == 1 else "s")
        got = next(lines)
        if got != want:
            sys.exit(f"member {number}: {got!r}, fontTools: {want!r}")
        wanted = []
        for tag, entry in entries:
            key = (entry.offset, entry.length)
            line = (f"\t{tag}\toffset {entry.offset}\tlength {entry.length}"
                    f"\tchecksum {entry.checkSum:08X}")
            if key not in first:
                first[key] = number
                distinct += entry.length
            elif first[key] != number:
                line += f"\tshared with font #{first[key]}"
            records += 1
            all_bytes += entry.length
            wanted.append(line)
        got = [next(lines) for _ in entries]
        if sorted(got) != sorted(wanted):
            sys.exit(f"member {number}: {sorted(got)!r}, fontTools: {sorted(wanted)!r}")
    want = (f"{path}: {len(collection.fonts)} members, {records} table records, {len(first)} tables "
            f"stored, {distinct} bytes of table data, {all_bytes - distinct} bytes saved by sharing")
    got = next(lines)
    if got != want:
        sys.exit(f"summary: {got!r}, expected {want!r}")
    print(f"{path}: {len(collection.fonts)} members, {records} records as fontTools reads them")


if __name__ == "__main__":
    main()
