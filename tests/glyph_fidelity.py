#!/usr/bin/python3
"""Checks that every member of a collection made with --share-glyphs is its
input font with its glyphs renumbered, and nothing else changed.

usage: glyph_fidelity.py QUORVANE GLYPH_MAP WORK_FOLDER FONT...

Joins the fonts with `QUORVANE --share-glyphs`, and has GLYPH_MAP (a test
program that plans the collection with the same code and prints each
member's glyph mapping) write the same collection, which must be byte for
byte the tool's. Then, for each member against its font:
  - the same tables; every table without glyph numbers byte-equal (head but
    for indexToLocFormat);
  - every glyph record byte-equal, a composite's components mapped; glyph 0
    equal in outline, when the tool said it shares another font's;
  - hmtx, vmtx, hdmx, LTSH, cmap (every subtable, format 14 included), post
    names, kern pairs (sorted by the new numbers), maxp, hhea, vhea: equal
    once mapped back;
  - GDEF, GSUB, GPOS, BASE, MATH, JSTF: decoded by fontTools, every glyph
    taken back to the font's number, equal in what they mean, every lookup
    type and format, extensions resolved (layout_canon.py): lists ordered
    by glyph number only compared as mappings, and held in the member's own
    glyph order; lookups, subtables, rules, ligatures in their set, feature
    and script lists, feature variations, flags, mark filtering sets,
    anchors and device tables in order; a member's glyph that is none of
    the font's named anywhere is a difference;
  - FreeType: every code point and variation sequence reaches the mapped
    glyph, whose outline and advance are the font's; hinted bitmaps at two
    sizes are the font's;
  - HarfBuzz: a corpus of lines from the font's cmap and layout tables
    (shaping_corpus.py: sample text, each language system and feature,
    every pair adjustment's pairs and class pairs, ligatures, contextual
    rules, mark and cursive attachments, the kern table's pairs) shapes to
    the mapped glyphs at the same positions;
  - ots-sanitize (on the member alone) and fontTools warn of nothing the
    font does not warn of.
check_member() checks one member (of a collection, or a font file) against
its font with a mapping; glyph_fidelity_selftest.py shows with it that
faithful fonts pass and that changed ones are caught.
Prints one line per member and the sizes; exits 1 on the first difference.
With QUORVANE_CHECKED naming a folder, a check that passed leaves a key
there (a hash of this script and its helpers, the fonts, both collections
and the mapping), and a later build whose tool wrote the same bytes does
not repeat it, as tests/checked.sh does for the other real-font checks.
"""
import hashlib
import io
import json
import logging
import os
import struct
import subprocess
import sys

import freetype
from fontTools.ttLib import TTFont

import layout_canon
import shaping_corpus

HELPERS = [layout_canon.__file__, shaping_corpus.__file__]

FREE_OF_GLYPH_NUMBERS = {"name", "OS/2", "fpgm", "prep", "cvt ", "gasp", "DSIG", "FFTM",
                         "TTFA", "PCLT", "VDMX", "meta", "PfEd"}
BITMAP_SIZES = (13, 32)


class Different(Exception):
    pass


def expect(condition, what):
    if not condition:
        raise Different(what)


def u16(data, at):
    return struct.unpack_from(">H", data, at)[0]


def glyph_records(font):
    """The glyf records of a font, as loca gives them."""
    data = font.reader["glyf"]
    loca = font.reader["loca"]
    count = font["maxp"].numGlyphs
    if font["head"].indexToLocFormat == 0:
        offsets = [2 * u16(loca, 2 * i) for i in range(count + 1)]
    else:
        offsets = list(struct.unpack_from(">%dI" % (count + 1), loca))
    return [data[offsets[i]:offsets[i + 1]] for i in range(count)]


def record_length(record):
    """The bytes a record uses, and the offsets of its component numbers."""
    if not record:
        return 0, []
    contours = struct.unpack_from(">h", record)[0]
    at = 10
    if contours >= 0:
        ends = struct.unpack_from(">%dH" % contours, record, at)
        at += 2 * contours
        points = ends[-1] + 1 if contours else 0
        at += 2 + u16(record, at)
        flags = []
        while len(flags) < points:
            flag = record[at]
            at += 1
            repeat = 1
            if flag & 8:
                repeat += record[at]
                at += 1
            flags += [flag] * repeat
        flags = flags[:points]
        for short, same in ((2, 0x10), (4, 0x20)):
            for flag in flags:
                at += 1 if flag & short else (0 if flag & same else 2)
        return at, []
    components = []
    instructions = False
    while True:
        flags = u16(record, at)
        components.append(at + 2)
        at += 4 + (4 if flags & 1 else 2)
        at += 2 if flags & 8 else 4 if flags & 0x40 else 8 if flags & 0x80 else 0
        instructions = instructions or flags & 0x100
        if not flags & 0x20:
            break
    if instructions:
        at += 2 + u16(record, at)
    return at, components


def outline(face, glyph):
    face.load_glyph(glyph, freetype.FT_LOAD_NO_SCALE)
    shape = face.glyph.outline
    return (list(shape.points), list(shape.tags), list(shape.contours),
            face.glyph.advance.x, face.glyph.advance.y)


def bitmap(face, glyph):
    face.load_glyph(glyph, freetype.FT_LOAD_RENDER)
    slot = face.glyph
    b = slot.bitmap
    return (bytes(b.buffer), b.rows, b.width, b.pitch, slot.bitmap_left, slot.bitmap_top,
            slot.advance.x)


def warnings_of(path, index):
    """What ots-sanitize and fontTools say of a font, line by line."""
    # Its second argument is where to write the sanitized font, the third
    # the member: given only an index, it would write the whole collection
    # to a file named by it, and sanitize every member.
    ots = subprocess.run(["ots-sanitize", path] + (
        [os.devnull, str(index)] if index is not None else []), capture_output=True, text=True)
    said = set(line for line in (ots.stdout + ots.stderr).splitlines()
               if line and "sanitized successfully" not in line)
    if ots.returncode != 0:
        said.add("ots-sanitize failed")
    stream = io.StringIO()
    handler = logging.StreamHandler(stream)
    logging.getLogger("fontTools").addHandler(handler)
    try:
        font = TTFont(path, fontNumber=index if index is not None else -1, lazy=False)
        for tag in font.keys():
            if tag != "GlyphOrder":
                font[tag]
                if tag == "glyf":
                    for name in font.getGlyphOrder():
                        font["glyf"][name].expand(font["glyf"])
    finally:
        logging.getLogger("fontTools").removeHandler(handler)
    for line in stream.getvalue().splitlines():
        # Glyph names and numbers differ between a font and its member.
        said.add("fontTools: " + "".join(c for c in line if not c.isdigit()).split("'")[0])
    return said


def check_cmap(source, member, to_set):
    def key(table):
        return (table.platformID, table.platEncID, table.format)

    out_tables = {key(t): t for t in member["cmap"].tables}
    expect(len(out_tables) == len(member["cmap"].tables), "cmap: subtables not told apart")
    expect(sorted(out_tables) == sorted(key(t) for t in source["cmap"].tables),
           "cmap: other subtables")
    in_order = {name: i for i, name in enumerate(source.getGlyphOrder())}
    out_order = {name: i for i, name in enumerate(member.getGlyphOrder())}
    for table in source["cmap"].tables:
        out = out_tables[key(table)]
        expect(getattr(table, "language", 0) == getattr(out, "language", 0), "cmap: language")
        if table.format == 14:
            expect(sorted(table.uvsDict) == sorted(out.uvsDict), "cmap 14: selectors")
            for selector, mappings in table.uvsDict.items():
                mapped = sorted((uv, None if name is None else to_set[in_order[name]])
                                for uv, name in mappings)
                got = sorted((uv, None if name is None else out_order[name])
                             for uv, name in out.uvsDict[selector])
                expect(mapped == got, "cmap 14: selector %04X maps otherwise" % selector)
            continue
        mapped = {code: to_set[in_order[name]] for code, name in table.cmap.items()}
        got = {code: out_order[name] for code, name in out.cmap.items()}
        if table.format == 4:
            # A code mapped to glyph 0 is the same as an absent one here.
            mapped = {c: g for c, g in mapped.items() if g}
            got = {c: g for c, g in got.items() if g}
        expect(mapped == got, "cmap format %d (%d, %d): maps otherwise" % (
            table.format, table.platformID, table.platEncID))


def post_names(font):
    data = font.reader["post"]
    version = struct.unpack_from(">I", data)[0]
    if version != 0x00020000:
        return version, None, None
    count = u16(data, 32)
    return version, list(struct.unpack_from(">%dH" % count, data, 34)), data[34 + 2 * count:]


def check_post(source, member, to_set):
    if "post" not in source:
        return
    version, names, strings = post_names(source)
    if version == 0x00030000:
        expect(source.reader["post"] == member.reader["post"], "post: format 3 changed")
        return
    expect(source.reader["post"][4:32] == member.reader["post"][4:32], "post: header changed")
    out_version, out_names, out_strings = post_names(member)
    if version == 0x00010000 and out_version == 0x00010000:
        expect(to_set == list(range(len(to_set))), "post: format 1 with other numbers")
        return
    expect(out_version == 0x00020000, "post: not format 2")
    if version == 0x00010000:
        names, strings = list(range(len(to_set))), b""
    expect(out_strings == strings, "post: name strings changed")
    for g, n in enumerate(to_set):
        expect(out_names[n] == (names[g] if g < len(names) else 0),
               "post: glyph %d named otherwise" % g)


def kern_pairs(font):
    data = font.reader["kern"]
    at, tables = 4, []
    for _ in range(u16(data, 2)):
        count = u16(data, at + 6)
        pairs = [struct.unpack_from(">HHh", data, at + 14 + 6 * i) for i in range(count)]
        tables.append((data[at:at + 6], data[at + 6:at + 14], pairs))
        length = u16(data, at + 2)
        at = at + 14 + 6 * count if length == (14 + 6 * count) & 0xFFFF else at + length
    return tables


def check_kern(source, member, to_set):
    if "kern" not in source:
        return
    out_tables = kern_pairs(member)
    for (head, search, pairs), (out_head, out_search, out_pairs) in zip(kern_pairs(source),
                                                                         out_tables):
        expect(head == out_head and search == out_search, "kern: subtable header changed")
        keys = [(l, r) for l, r, _ in out_pairs]
        expect(keys == sorted(keys), "kern: pairs not sorted")
        expect(sorted((to_set[l], to_set[r], v) for l, r, v in pairs) == out_pairs,
               "kern: pairs differ once mapped")
    return [(l, r) for _, _, pairs in kern_pairs(source) for l, r, _ in pairs]


def check_metrics(source, member, to_set, tag):
    if tag not in source:
        return
    expect(tag in member, tag + ": missing")
    in_order = source.getGlyphOrder()
    out_order = member.getGlyphOrder()
    for g, n in enumerate(to_set):
        expect(source[tag][in_order[g]] == member[tag][out_order[n]],
               "%s: glyph %d has other metrics" % (tag, g))


def check_tables(source, member, to_set, notdef_by_outline):
    expect(sorted(source.reader.keys()) == sorted(member.reader.keys()), "other tables")
    for tag in source.reader.keys():
        if tag in FREE_OF_GLYPH_NUMBERS:
            expect(source.reader[tag] == member.reader[tag], "table '%s' changed" % tag)
    head_in, head_out = source.reader["head"], member.reader["head"]
    expect(head_in[:50] == head_out[:50] and head_in[52:] == head_out[52:], "head changed")
    for tag in ("hhea", "vhea"):
        if tag in source.reader:
            expect(source.reader[tag][:34] == member.reader[tag][:34], tag + " changed")
    maxp_in, maxp_out = source.reader["maxp"], member.reader["maxp"]
    expect(u16(maxp_out, 4) == member["maxp"].numGlyphs, "maxp: numGlyphs")
    for at in range(6, len(maxp_in), 2):
        if at in (6, 8, 10, 12, 26, 28, 30):
            expect(u16(maxp_out, at) >= u16(maxp_in, at), "maxp: field at %d too small" % at)
        else:
            expect(u16(maxp_out, at) == u16(maxp_in, at), "maxp: field at %d changed" % at)
    records_in, records_out = glyph_records(source), glyph_records(member)
    for g, n in enumerate(to_set):
        record, out = records_in[g], records_out[n]
        length, components = record_length(record)
        out_length, out_components = record_length(out)
        expect(len(out) - out_length < 4 or len(out) - out_length <= len(record) - length,
               "glyph %d: padded more than needed" % g)
        if g == 0 and notdef_by_outline and record[:length] != out[:out_length]:
            continue  # compared as drawn below
        expect(length == out_length, "glyph %d: record of another length" % g)
        expected = bytearray(record[:length])
        for at in components:
            struct.pack_into(">H", expected, at, to_set[u16(record, at)])
        expect(bytes(expected) == out[:out_length], "glyph %d: record differs" % g)
    for tag in ("hmtx", "vmtx"):
        check_metrics(source, member, to_set, tag)
    if "hdmx" in source:
        in_order, out_order = source.getGlyphOrder(), member.getGlyphOrder()
        expect(sorted(source["hdmx"].hdmx) == sorted(member["hdmx"].hdmx), "hdmx: sizes")
        for ppem, widths in source["hdmx"].hdmx.items():
            for g, n in enumerate(to_set):
                expect(widths[in_order[g]] == member["hdmx"].hdmx[ppem][out_order[n]],
                       "hdmx: glyph %d at %d ppem" % (g, ppem))
    if "LTSH" in source:
        in_order, out_order = source.getGlyphOrder(), member.getGlyphOrder()
        for g, n in enumerate(to_set):
            expect(source["LTSH"].yPels[in_order[g]] == member["LTSH"].yPels[out_order[n]],
                   "LTSH: glyph %d" % g)
    if "cmap" in source:
        check_cmap(source, member, to_set)
    check_post(source, member, to_set)
    kerning = check_kern(source, member, to_set) or []
    difference = layout_canon.layout_difference(source, member, to_set)
    expect(difference is None, difference)
    return kerning


def check_drawing(font_path, collection, index, source, to_set):
    face_in = freetype.Face(font_path)
    face_out = freetype.Face(collection, index)
    expect(outline(face_in, 0)[:3] == outline(face_out, 0)[:3] and
           outline(face_in, 0)[3:] == outline(face_out, 0)[3:], "glyph 0 drawn otherwise")
    reached = set()
    for charmap in range(face_in.num_charmaps):
        face_in.set_charmap(face_in.charmaps[charmap])
        face_out.set_charmap(face_out.charmaps[charmap])
        code, g = face_in.get_first_char()
        while g:
            expect(face_out.get_char_index(code) == to_set[g],
                   "code %04X reaches another glyph" % code)
            reached.add(g)
            code, g = face_in.get_next_char(code, g)
    lib = freetype.raw._lib
    if "cmap" in source:
        for table in source["cmap"].tables:
            if table.format != 14:
                continue
            for selector, mappings in table.uvsDict.items():
                for uv, _ in mappings:
                    g = lib.FT_Face_GetCharVariantIndex(face_in._FT_Face, uv, selector)
                    n = lib.FT_Face_GetCharVariantIndex(face_out._FT_Face, uv, selector)
                    expect(n == (to_set[g] if g else 0),
                           "sequence %04X %04X reaches another glyph" % (uv, selector))
                    reached.add(g)
    for g in sorted(reached):
        expect(outline(face_in, g) == outline(face_out, to_set[g]), "glyph %d drawn otherwise" % g)
    for size in BITMAP_SIZES:
        face_in.set_pixel_sizes(0, size)
        face_out.set_pixel_sizes(0, size)
        for g in sorted(reached):
            if g == 0:
                continue  # a shared .notdef may hint otherwise
            expect(bitmap(face_in, g) == bitmap(face_out, to_set[g]),
                   "glyph %d: bitmap at %d px differs" % (g, size))
    return reached


def shape(font_path, index, runs, work):
    """Every run (hb-shape options, lines) shaped by one hb-shape, in its
    batch mode (a line of arguments a run): glyph numbers, and the rest of
    each glyph's text (cluster and positions), line by line."""
    commands = []
    for i, (options, lines) in enumerate(runs):
        text = os.path.join(work, "shape%d.txt" % i)
        with open(text, "w", encoding="utf-8") as f:
            f.write("\n".join(lines) + "\n")
        arguments = ["--no-glyph-names", "--font-file=" + font_path, "--text-file=" + text]
        if index is not None:
            arguments.append("--face-index=%d" % index)
        arguments += options
        expect(not any(";" in a or "\n" in a for a in arguments),
               "hb-shape cannot take %r in its batch mode" % arguments)
        commands.append(";".join(arguments))
    result = subprocess.run(["hb-shape", "--batch"], input="\n".join(commands) + "\n",
                            capture_output=True, text=True, check=True)
    shaped = []
    for line in result.stdout.splitlines():
        glyphs = []
        for item in line.strip("[]").split("|") if line.strip("[]") else []:
            number, _, rest = item.partition("=")
            glyphs.append((int(number), rest))
        shaped.append(glyphs)
    expect(len(shaped) == sum(len(lines) for _, lines in runs),
           "hb-shape gave %d lines for %d" % (len(shaped), sum(len(l) for _, l in runs)))
    return shaped


def check_shaping(font_path, member_path, index, source, to_set, kerning, work):
    """The font and its member shape the corpus (shaping_corpus.py) to the
    same glyphs, once mapped, at the same positions."""
    runs = sorted(shaping_corpus.build(source, kerning).runs.items())
    if not runs:
        return 0
    before = shape(font_path, None, runs, work)
    after = shape(member_path, index, runs, work)
    at = 0
    for options, lines in runs:
        for line in lines:
            mapped = [(to_set[g], rest) for g, rest in before[at]]
            expect(mapped == after[at], "shaping %r%s differs" % (
                line[:24], " (%s)" % " ".join(options) if options else ""))
            at += 1
    return at


def check_member(font_path, member_path, index, to_set, work, notdef_by_outline=True):
    """Checks that the font at member_path (member `index` of a collection,
    None: a font file) is the font at font_path with each glyph g numbered
    to_set[g], and nothing else changed; raises Different. Returns the
    glyphs drawn and the lines shaped."""
    source = TTFont(font_path)  # tables read whole: the corpus walks them
    member = TTFont(member_path, fontNumber=-1 if index is None else index, lazy=True)
    expect(len(to_set) == source["maxp"].numGlyphs, "mapping of another glyph count")
    expect(len(set(to_set)) == len(to_set), "mapping gives two glyphs one number")
    kerning = check_tables(source, member, to_set, notdef_by_outline)
    reached = check_drawing(font_path, member_path, index or 0, source, to_set)
    shaped = check_shaping(font_path, member_path, index, source, to_set, kerning, work)
    extra = warnings_of(member_path, index) - warnings_of(font_path, None)
    expect(not extra, "new warnings: %s" % sorted(extra))
    return len(reached), shaped


def checked_key(paths, mapping):
    """The key of this check on these bytes, or None where none is kept."""
    if not os.environ.get("QUORVANE_CHECKED"):
        return None
    digest = hashlib.sha256()
    for path in [__file__] + HELPERS + paths:
        with open(path, "rb") as f:
            digest.update(hashlib.sha256(f.read()).digest())
    digest.update(mapping.encode())
    return os.path.join(os.environ["QUORVANE_CHECKED"], digest.hexdigest())


def main():
    tool, glyph_map, work, fonts = sys.argv[1], sys.argv[2], sys.argv[3], sys.argv[4:]
    collection = os.path.join(work, "shared.ttc")
    again = os.path.join(work, "mapped.ttc")
    plain = os.path.join(work, "plain.ttc")
    subprocess.run([tool, "--share-glyphs", collection] + fonts, check=True,
                   stdout=subprocess.DEVNULL)
    subprocess.run([tool, plain] + fonts, check=True, stdout=subprocess.DEVNULL)
    mapping = subprocess.run([glyph_map, again] + fonts, check=True, capture_output=True,
                             text=True).stdout
    found = json.loads(mapping)
    with open(collection, "rb") as a, open(again, "rb") as b:
        expect(a.read() == b.read(), "the tool and the mapping program wrote other bytes")
    key = checked_key(fonts + [collection, plain], mapping)
    if key and os.path.exists(key):
        print("the same bytes as a collection found faithful earlier in this run: not checked again")
        return
    check(collection, plain, fonts, found, work)
    if key:
        open(key, "w").close()


def check(collection, plain, fonts, found, work):
    size, plain_size = os.path.getsize(collection), os.path.getsize(plain)
    expect(size <= plain_size, "larger than plain make")
    if not found["used"]:
        expect(size == plain_size, "not sharing, yet not plain make's size")
        print("no glyph shared: plain make's collection (%d bytes)" % size)
        return
    expect(size == found["shared_size"], "planned size")
    for index, path in enumerate(fonts):
        to_set = found["members"][index]["to_set"]
        try:
            reached, shaped = check_member(path, collection, index, to_set, work)
        except Different as difference:
            print("%s (member %d): %s" % (path, index + 1, difference))
            sys.exit(1)
        print("%s: faithful (%d glyphs in set %d of %d; %d drawn, %d lines shaped)" % (
            os.path.basename(path), len(to_set), found["members"][index]["set"] + 1,
            len(found["sets"]), reached, shaped))
    print("sizes: --share-glyphs %d bytes, plain make %d bytes (%.1f%%)" % (
        size, plain_size, 100.0 * size / plain_size))


if __name__ == "__main__":
    main()
