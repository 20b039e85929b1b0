#!/usr/bin/python3
"""Writes a font with its glyphs renumbered, as a member of a collection
with shared glyphs holds it, for the fidelity check's self-test: fontTools
rewrites every table that holds glyph numbers (and head, hhea, vhea and
maxp, their glyph counts and loca format), every other table is copied
byte for byte.

usage: renumber_font.py FONT OUT SEED   (prints the mapping, to_set, as JSON)

The glyphs but .notdef are shuffled (SEED chooses how), with a few new
empty glyphs among them, as the glyphs of the set that are not the font's.
Then:
  - glyf: each record copied byte for byte, a composite's component
    numbers rewritten; hmtx, vmtx, hdmx, LTSH: a value for every glyph;
  - post format 2: the font's name strings kept, each glyph's index to them
    carried to its new number, .notdef for the new glyphs; cmap: its
    subtables in the font's order;
  - head: checkSumAdjustment left as the font holds it, as a collection's
    members keep it;
  - the layout tables: fontTools writes them from what it read, but it
    keeps the order of coverage tables and of the records that run
    parallel to them as it read it, so each is sorted here by the new
    numbers first, with its records (the pairs of a pair set too); with
    `extensions`, every other lookup is wrapped in extension subtables, or
    unwrapped where the font wraps it, as a writer may do.
"""
import json
import random
import struct
import sys

from fontTools.ttLib import TTFont
from fontTools.ttLib.tables import otBase, otTables
from fontTools.ttLib.tables.DefaultTable import DefaultTable
from fontTools.ttLib.tables._g_l_y_f import Glyph

import layout_canon
from glyph_fidelity import glyph_records, u16

# Tables whose glyph numbers fontTools rewrites from what it read.
DECODED = ("cmap", "hmtx", "vmtx", "kern", "hdmx", "LTSH", "VORG") + layout_canon.LAYOUT_TABLES
KEPT = {"head", "hhea", "vhea", "maxp", "loca", "glyf", "post", "name", "OS/2", "fpgm", "prep",
        "cvt ", "gasp", "DSIG", "FFTM", "TTFA", "PcLT", "PCLT", "VDMX", "meta"}
NEW_GLYPHS = 3


def renumber_record(record, to_set):
    """A glyf record with a composite's component numbers mapped."""
    if len(record) < 10 or struct.unpack_from(">h", record)[0] >= 0:
        return record
    out = bytearray(record)
    at = 10
    while True:
        flags = u16(record, at)
        struct.pack_into(">H", out, at + 2, to_set[u16(record, at + 2)])
        at += 4 + (4 if flags & 1 else 2)
        at += 2 if flags & 8 else 4 if flags & 0x40 else 8 if flags & 0x80 else 0
        if not flags & 0x20:
            return bytes(out)


def renumbered_post(font, to_set, count):
    data = font.reader["post"]
    if struct.unpack_from(">I", data)[0] != 0x00020000:
        return data  # format 3 names no glyph
    glyphs = u16(data, 32)
    names = struct.unpack_from(">%dH" % glyphs, data, 34)
    indices = [0] * count
    for g, n in enumerate(to_set):
        indices[n] = names[g] if g < glyphs else 0
    return (data[:32] + struct.pack(">H%dH" % count, count, *indices) +
            data[34 + 2 * glyphs:])


def cmap_in_its_order(font):
    """The cmap table with its subtables in the font's order (fontTools
    would sort them), those that held the same bytes stored once."""
    tables = font["cmap"].tables
    datas = [t.compile(font) for t in tables]
    records, offsets, body = [], {}, b""
    start = 4 + 8 * len(tables)
    for table, data in zip(tables, datas):
        if data not in offsets:
            offsets[data] = start + len(body)
            body += data + b"\0" * (-len(data) % 4)
        records.append(struct.pack(">HHI", table.platformID, table.platEncID, offsets[data]))
    return struct.pack(">HH", 0, len(tables)) + b"".join(records) + body


def tables_in(value):
    """Every subtable under a layout table, each before those under it."""
    stack = [value]
    while stack:
        value = stack.pop()
        if isinstance(value, otBase.BaseTable):
            yield value
            stack.extend(reversed(list(vars(value).values())))
        elif isinstance(value, (list, tuple)):
            stack.extend(reversed(value))  # the font is read without lazy lists
        elif isinstance(value, otBase.ValueRecord):
            stack.extend(vars(value).values())


def sort_by_new_numbers(table, new_number):
    """Coverage tables, their parallel records and pair sets in the new
    glyph order, which fontTools would otherwise write as it read them."""
    for sub in tables_in(table):
        name = type(sub).__name__
        for coverage_name, path in layout_canon.PARALLEL.get((name, vars(sub).get("Format")), ()):
            coverage = getattr(sub, coverage_name, None)
            owner, names = sub, path.split(".")
            for part in names[:-1]:
                owner = getattr(owner, part, None)
            if coverage is None or owner is None:
                continue
            records = getattr(owner, names[-1])
            glyphs = coverage.glyphs
            order = sorted(range(len(glyphs)), key=lambda i: new_number[glyphs[i]])
            coverage.glyphs = [glyphs[i] for i in order]
            setattr(owner, names[-1], [records[i] for i in order])
        if name == "Coverage":
            sub.glyphs.sort(key=new_number.__getitem__)
        elif name == "PairSet":
            sub.PairValueRecord.sort(key=lambda r: new_number[r.SecondGlyph])
        elif name == "ExtenderGlyph":
            sub.ExtenderGlyph.sort(key=new_number.__getitem__)


def toggle_extensions(table, tag):
    """Every other lookup wrapped in extension subtables, or unwrapped."""
    if tag not in ("GSUB", "GPOS") or not table.LookupList:
        return
    extension = 7 if tag == "GSUB" else 9
    wrapper = otTables.ExtensionSubst if tag == "GSUB" else otTables.ExtensionPos
    for lookup in table.LookupList.Lookup[::2]:
        if lookup.LookupType == extension:
            lookup.LookupType = lookup.SubTable[0].ExtensionLookupType
            lookup.SubTable = [s.ExtSubTable for s in lookup.SubTable]
            continue
        wrapped = []
        for sub in lookup.SubTable:
            ext = wrapper()
            ext.Format = 1
            ext.ExtensionLookupType = lookup.LookupType
            ext.ExtSubTable = sub
            wrapped.append(ext)
        lookup.LookupType = extension
        lookup.SubTable = wrapped


def new_order(font, seed):
    order = font.getGlyphOrder()
    rest = order[1:] + ["set.glyph%d" % i for i in range(NEW_GLYPHS)]
    random.Random(seed).shuffle(rest)
    return [order[0]] + rest


def decode(font, path):
    """Every table that names glyphs read, while the names are the font's."""
    for tag in font.reader.keys():
        if tag not in KEPT and tag not in DECODED:
            raise ValueError("%s: table '%s' is not renumbered here" % (path, tag))
    if "post" in font.reader and font.reader["post"][:4] == b"\0\1\0\0":
        raise ValueError("%s: post format 1 is not renumbered here" % path)
    for tag in DECODED + ("head", "hhea", "vhea", "maxp", "glyf"):
        if tag in font:
            font[tag]
    # cmap subtables are read when first used.
    for subtable in font["cmap"].tables if "cmap" in font else []:
        getattr(subtable, "uvsDict" if subtable.format == 14 else "cmap")


def add_set_glyphs(font, added):
    """Values for the glyphs of the set that are none of the font's."""
    for tag in ("hmtx", "vmtx"):
        if tag in font:
            for name in added:
                font[tag].metrics[name] = (0, 0)
    if "hdmx" in font:
        for widths in font["hdmx"].hdmx.values():
            for name in added:
                widths[name] = 0
    if "LTSH" in font:
        for name in added:
            font["LTSH"].yPels[name] = 1


def set_glyph_records(font, records, to_set, added):
    glyf = font["glyf"]
    glyf.glyphs = {}
    for name, record in zip(font.getGlyphOrder(), records):
        glyf.glyphs[name] = Glyph(renumber_record(record, to_set))
    for name in added:
        glyf.glyphs[name] = Glyph(b"")


def renumber(path, out, seed, change=None, extensions=False):
    """Writes the font at path renumbered to out; returns to_set.
    change(font), if given, alters the decoded tables before they are
    written (the glyphs keep their names)."""
    font = TTFont(path, recalcBBoxes=False, recalcTimestamp=False)
    decode(font, path)
    records = glyph_records(font)
    order = new_order(font, seed)
    new_number = {name: i for i, name in enumerate(order)}
    to_set = [new_number[name] for name in font.getGlyphOrder()]
    added = [name for name in order if name.startswith("set.glyph")]
    for tag in layout_canon.LAYOUT_TABLES:
        if tag in font:
            if extensions:
                toggle_extensions(font[tag].table, tag)
            sort_by_new_numbers(font[tag].table, new_number)
    add_set_glyphs(font, added)
    set_glyph_records(font, records, to_set, added)
    post = DefaultTable("post")
    post.data = renumbered_post(font, to_set, len(order))
    font.setGlyphOrder(order)
    font["glyf"].setGlyphOrder(order)
    if change:
        change(font)
    font.tables["post"] = post
    if "cmap" in font:
        cmap = DefaultTable("cmap")
        cmap.data = cmap_in_its_order(font)
        font.tables["cmap"] = cmap
    adjustment = font["head"].checkSumAdjustment
    font.save(out, reorderTables=False)
    keep_adjustment(out, adjustment)
    return to_set


def keep_adjustment(path, adjustment):
    """head's checkSumAdjustment written back as the font held it."""
    with open(path, "r+b") as f:
        data = f.read()
        tables = u16(data, 4)
        for i in range(tables):
            tag, _, offset, _ = struct.unpack_from(">4sIII", data, 12 + 16 * i)
            if tag == b"head":
                f.seek(offset + 8)
                f.write(struct.pack(">I", adjustment))


def main():
    print(json.dumps(renumber(sys.argv[1], sys.argv[2], int(sys.argv[3]))))


if __name__ == "__main__":
    main()
