"""The OpenType layout tables of a font (GDEF, GSUB, GPOS, BASE, MATH, JSTF)
decoded by fontTools into plain data whose glyphs are numbers of one font,
so that a member of a collection, its glyphs renumbered, can be compared
with the font it was made from.

What a table means is kept; how it is laid out is not:
  - every glyph becomes a Glyph: its number in the source font (for the
    member, through the inverse of its mapping); a member's glyph that is
    none of the font's stays told apart;
  - lists that the format orders by glyph number only (coverage tables and
    the records that run parallel to them, class definitions, a pair set's
    second glyphs, JSTF's extender glyphs) become mappings keyed by glyph
    (a coverage's glyph listed twice, once), each with whether the member
    held them in its own glyph order, as binary searches need (required of
    the member whatever the font's order was: a renumbering sorts them);
  - class 0 is implicit: glyphs in it are left out of class definitions;
  - extension subtables are resolved, a lookup taking the type of the
    subtables it wraps; the formats of coverage tables, class definitions
    and single substitutions (whose format 1 holds a difference of glyph
    numbers) are left out;
  - everything else stays in order: lookups, subtables, rules, ligatures
    within their set, alternates, feature and script lists, feature
    variations, lookup flags, mark filtering sets, anchors, device tables.

As a program (for the C++ tests of the renumbering):

usage: layout_canon.py CASES.json

CASES.json lists cases, each {"name", "tags", "input", "output", "to_set"}:
a font, the same font with its glyphs renumbered (glyph g of the input is
to_set[g] of the output), and the tables to compare. Prints one line a
case, "NAME: ok" or "NAME: differs: WHAT", and exits 1 when any differs.
"""
import json
import sys
from collections import UserList

from fontTools.ttLib.tables import otTables  # first: it builds the converters
from fontTools.ttLib.tables import otBase, otConverters

LAYOUT_TABLES = ("GDEF", "GSUB", "GPOS", "BASE", "MATH", "JSTF")

# Records that run parallel to a coverage table: the coverage attribute and
# the path to the records, by class and format (None: the class has one).
PARALLEL = {
    ("SinglePos", 2): (("Coverage", "Value"),),
    ("PairPos", 1): (("Coverage", "PairSet"),),
    ("CursivePos", 1): (("Coverage", "EntryExitRecord"),),
    ("MarkBasePos", 1): (("MarkCoverage", "MarkArray.MarkRecord"),
                         ("BaseCoverage", "BaseArray.BaseRecord")),
    ("MarkLigPos", 1): (("MarkCoverage", "MarkArray.MarkRecord"),
                        ("LigatureCoverage", "LigatureArray.LigatureAttach")),
    ("MarkMarkPos", 1): (("Mark1Coverage", "Mark1Array.MarkRecord"),
                         ("Mark2Coverage", "Mark2Array.Mark2Record")),
    ("ContextSubst", 1): (("Coverage", "SubRuleSet"),),
    ("ContextPos", 1): (("Coverage", "PosRuleSet"),),
    ("ChainContextSubst", 1): (("Coverage", "ChainSubRuleSet"),),
    ("ChainContextPos", 1): (("Coverage", "ChainPosRuleSet"),),
    ("ReverseChainSingleSubst", 1): (("Coverage", "Substitute"),),
    ("AttachList", None): (("Coverage", "AttachPoint"),),
    ("LigCaretList", None): (("Coverage", "LigGlyph"),),
    ("MathItalicsCorrectionInfo", None): (("Coverage", "ItalicsCorrection"),),
    ("MathTopAccentAttachment", None): (("TopAccentCoverage", "TopAccentAttachment"),),
    ("MathKernInfo", None): (("MathKernCoverage", "MathKernInfoRecords"),),
    ("MathVariants", None): (("VertGlyphCoverage", "VertGlyphConstruction"),
                             ("HorizGlyphCoverage", "HorizGlyphConstruction")),
}


class Glyph(int):
    """A glyph by the source font's number; a negative one, -1 - n, is the
    member's glyph n, which is none of the font's."""

    def __repr__(self):
        if self < 0:
            return "glyph %d of the member (none of the font's)" % (-1 - self)
        return "glyph %d" % self


class ByGlyph(dict):
    """Records keyed by glyph, where the table orders them by glyph number."""


class Numbering:
    """A font's glyph names, as fontTools gives them, to numbers: its own,
    and those of the source font (to_source[own] or None)."""

    def __init__(self, font, to_source=None):
        self.own_numbers = {name: i for i, name in enumerate(font.getGlyphOrder())}
        self.to_source = to_source
        self.font = font

    def own(self, name):
        number = self.own_numbers.get(name)
        return number if number is not None else self.font.getGlyphID(name)

    def in_order(self, in_order):
        """Whether a list was in its table's glyph order, for the member;
        for the font, that it must be: a renumbering sorts every list the
        format orders by glyph number (as readers' binary searches need),
        whatever order the font's had, so the font's is not compared."""
        return in_order if self.to_source is not None else True

    def glyph(self, name):
        number = self.own(name)
        if self.to_source is None:
            return Glyph(number)
        source = self.to_source.get(number)
        return Glyph(-1 - number if source is None else source)


def ascending(numbers):
    return all(a < b for a, b in zip(numbers, numbers[1:]))


# fontTools turns coverage tables and class definitions into lists and
# dictionaries of glyph names as it reads them; whether the table held them
# in its own glyph order (a format 2 coverage's ranges also numbered from 0
# in turn) is kept beside them before that is lost.
def coverage_in_order(table, raw, font):
    if table.Format == 1:
        return ascending(font.getGlyphIDMany(raw["GlyphArray"]))
    index, last = 0, -1
    for record in raw.get("RangeRecord", []):
        start, end = font.getGlyphID(record.Start), font.getGlyphID(record.End)
        if not last < start <= end or record.StartCoverageIndex != index:
            return False
        index += end - start + 1
        last = end
    return table.Format == 2


def class_ranges_in_order(table, raw, font):
    if table.Format == 1:
        return True
    last = -1
    for record in raw.get("ClassRangeRecord", []):
        start, end = font.getGlyphID(record.Start), font.getGlyphID(record.End)
        if not last < start <= end:
            return False
        last = end
    return table.Format == 2


def keep_order(cls, in_order):
    read = cls.postRead

    def post_read(self, raw, font):
        order = in_order(self, raw, font)
        read(self, raw, font)
        self.in_glyph_order = order

    cls.postRead = post_read


def keep_coverage_order(cls, records=None):
    """For the subtables fontTools turns into dictionaries of glyphs: their
    coverage's order, and whether it had as many glyphs as records."""
    read = cls.postRead

    def post_read(self, raw, font):
        read(self, raw, font)
        coverage = raw.get("Coverage")
        glyphs = coverage.glyphs if coverage is not None else []
        self.in_glyph_order = getattr(coverage, "in_glyph_order", True)
        self.counts_match = records is None or len(glyphs) == len(raw.get(records) or [])

    cls.postRead = post_read


if not getattr(otTables.Coverage, "order_kept", False):
    keep_order(otTables.Coverage, coverage_in_order)
    keep_order(otTables.ClassDef, class_ranges_in_order)
    keep_coverage_order(otTables.SingleSubst)
    keep_coverage_order(otTables.MultipleSubst, "Sequence")
    keep_coverage_order(otTables.AlternateSubst, "AlternateSet")
    keep_coverage_order(otTables.LigatureSubst, "LigatureSet")
    otTables.Coverage.order_kept = True


def glyph_key(glyph):
    return int(glyph)


def items(values):
    """A list as fontTools read it: a lazy one (fontTools' _LazyList, read
    with lazy=True) reads its records when indexed, not when iterated."""
    if values is None:
        return []
    return [values[i] for i in range(len(values))]


def decompiled(table):
    table.ensureDecompiled()
    return table.__dict__


def canonical(value, numbering):
    if isinstance(value, otBase.BaseTable):
        return canonical_table(value, numbering)
    if isinstance(value, otBase.ValueRecord):
        out = {"@": "ValueRecord"}
        for name, field in sorted(vars(value).items()):
            out[name] = canonical(field, numbering)
        return out
    if isinstance(value, (list, tuple, UserList)):
        return [canonical(item, numbering) for item in items(value)]
    return value


def field(converter, value, numbering):
    if isinstance(converter, otConverters.GlyphID) and value is not None:
        if converter.repeat:
            return [numbering.glyph(name) for name in items(value)]
        return numbering.glyph(value)
    return canonical(value, numbering)


def coverage_glyphs(coverage):
    if coverage is None:
        return [], True
    decompiled(coverage)
    return items(getattr(coverage, "glyphs", [])), getattr(coverage, "in_glyph_order", True)


def canonical_coverage(coverage, numbering):
    glyphs, in_order = coverage_glyphs(coverage)
    # A glyph listed twice is covered once.
    return {"@": "Coverage", "in glyph order": numbering.in_order(in_order),
            "glyphs": sorted({numbering.glyph(g) for g in glyphs}, key=glyph_key)}


def canonical_class_def(class_def, numbering):
    decompiled(class_def)
    classes = ByGlyph()
    for name, number in getattr(class_def, "classDefs", {}).items():
        if number:
            classes[numbering.glyph(name)] = number
    return {"@": "ClassDef",
            "in glyph order": numbering.in_order(getattr(class_def, "in_glyph_order", True)),
            "classes": classes}


def canonical_single(table, numbering):
    decompiled(table)
    return {"@": "SingleSubst", "in glyph order": numbering.in_order(table.in_glyph_order),
            "mapping": ByGlyph((numbering.glyph(a), numbering.glyph(b))
                               for a, b in table.mapping.items())}


def canonical_multiple(table, numbering):
    decompiled(table)
    return {"@": "MultipleSubst", "in glyph order": numbering.in_order(table.in_glyph_order),
            "as many sequences as glyphs covered": table.counts_match,
            "mapping": ByGlyph((numbering.glyph(a), [numbering.glyph(g) for g in b])
                               for a, b in table.mapping.items())}


def canonical_alternate(table, numbering):
    decompiled(table)
    return {"@": "AlternateSubst", "in glyph order": numbering.in_order(table.in_glyph_order),
            "alternates": ByGlyph((numbering.glyph(a), [numbering.glyph(g) for g in b])
                                  for a, b in table.alternates.items())}


def canonical_ligature(table, numbering):
    decompiled(table)
    ligatures = ByGlyph()
    for first, ligature_set in table.ligatures.items():
        ligatures[numbering.glyph(first)] = [
            {"components": [numbering.glyph(g) for g in items(decompiled(lig)["Component"])],
             "ligature": numbering.glyph(lig.LigGlyph)} for lig in items(ligature_set)]
    return {"@": "LigatureSubst", "in glyph order": numbering.in_order(table.in_glyph_order),
            "ligatures": ligatures}


def canonical_pair_set(table, numbering):
    records = items(decompiled(table).get("PairValueRecord"))
    pairs = ByGlyph()
    for record in records:
        out = canonical_table(record, numbering)
        del out["SecondGlyph"]
        pairs[numbering.glyph(record.SecondGlyph)] = out
    order = [numbering.own(record.SecondGlyph) for record in records]
    return {"@": "PairSet", "in glyph order": numbering.in_order(ascending(order)), "pairs": pairs,
            "count": len(records)}


def canonical_extender(table, numbering):
    glyphs = items(decompiled(table).get("ExtenderGlyph"))
    return {"@": "ExtenderGlyph", "in glyph order": ascending([numbering.own(g) for g in glyphs]),
            "glyphs": sorted((numbering.glyph(g) for g in glyphs), key=glyph_key)}


def canonical_extension(table, numbering):
    return canonical(decompiled(table).get("ExtSubTable"), numbering)


def canonical_lookup(table, numbering):
    out = canonical_fields(table, numbering)
    subtables = items(table.SubTable)
    if subtables and all(type(s).__name__ in ("ExtensionSubst", "ExtensionPos")
                         for s in subtables):
        out["LookupType"] = decompiled(subtables[0])["ExtensionLookupType"]
    return out


SPECIAL = {
    "Coverage": canonical_coverage,
    "ClassDef": canonical_class_def,
    "SingleSubst": canonical_single,
    "MultipleSubst": canonical_multiple,
    "AlternateSubst": canonical_alternate,
    "LigatureSubst": canonical_ligature,
    "PairSet": canonical_pair_set,
    "ExtenderGlyph": canonical_extender,
    "ExtensionSubst": canonical_extension,
    "ExtensionPos": canonical_extension,
    "Lookup": canonical_lookup,
}


def canonical_table(table, numbering):
    special = SPECIAL.get(type(table).__name__)
    return special(table, numbering) if special else canonical_fields(table, numbering)


def parallel_records(table, coverage_name, path, numbering):
    """A coverage table and the records in its order, as a mapping."""
    owner, names = table, path.split(".")
    for name in names[:-1]:
        owner = decompiled(owner).get(name) if owner is not None else None
    records = items(decompiled(owner).get(names[-1]) if owner is not None else None)
    if owner is not None:
        records = field(owner.getConverterByName(names[-1]), records, numbering)
    glyphs, in_order = coverage_glyphs(decompiled(table).get(coverage_name))
    return {"@": "Coverage and records",
            "records": ByGlyph(zip((numbering.glyph(g) for g in glyphs), records)),
            "counts": (len(glyphs), len(records)), "in glyph order": numbering.in_order(in_order)}


def canonical_fields(table, numbering):
    values = decompiled(table)
    name = type(table).__name__
    form = values.get("Format")
    out = {"@": name if form is None else "%s format %d" % (name, form)}
    skip = set()
    for coverage_name, path in PARALLEL.get((name, form), ()):
        skip.update((coverage_name, path.split(".")[0]))
        out[coverage_name + " -> " + path] = parallel_records(table, coverage_name, path,
                                                               numbering)
    converters = table.getConverters()
    # A count that only says how long a list of this table is: the list says it.
    skip.update(c.repeat for c in converters if c.repeat)
    for converter in converters:
        if converter.name not in skip:
            out[converter.name] = field(converter, values.get(converter.name), numbering)
    return out


def canonical_font_table(font, tag, to_source=None):
    """The table `tag` of a font as plain data (see the module's text)."""
    return canonical(font[tag].table, Numbering(font, to_source))


def describe_key(key, names):
    if isinstance(key, Glyph) and 0 <= key < len(names):
        return "[%r %r]" % (key, names[key])
    return "[%r]" % (key,)


def first_difference(a, b, names, path=""):
    """Where two canonical tables first differ, in words; None if equal."""
    if a == b:
        return None
    if isinstance(a, dict) and isinstance(b, dict) and type(a) is type(b):
        if a.get("@") != b.get("@"):
            return "%s: %s in the font, %s in the member" % (path, a.get("@"), b.get("@"))
        last = path.rsplit(".", 1)[-1].split("[")[0]
        if path and "@" in a and a["@"].split(" ")[0] != last:
            path = "%s (%s)" % (path, a["@"])
        if isinstance(a, ByGlyph):
            keys = sorted(set(a) | set(b), key=glyph_key)
        else:
            keys = list(a) + [k for k in b if k not in a]
        for key in keys:
            if isinstance(a, ByGlyph):
                where = path + describe_key(key, names)
            else:
                where = "%s.%s" % (path, key) if path else key
            if key not in b:
                return "%s: in the font, not in the member" % where
            if key not in a:
                return "%s: in the member, not in the font" % where
            found = first_difference(a[key], b[key], names, where)
            if found:
                return found
    if isinstance(a, list) and isinstance(b, list):
        for i, (x, y) in enumerate(zip(a, b)):
            found = first_difference(x, y, names, "%s[%d]" % (path, i))
            if found:
                return found
        return "%s: %d items in the font, %d in the member" % (path, len(a), len(b))
    return "%s: %r in the font, %r in the member" % (path, a, b)


def layout_difference(source, member, to_set, tags=LAYOUT_TABLES):
    """The first difference between the layout tables of a font and of its
    member (whose glyph g is number to_set[g]), or None."""
    to_source = {n: g for g, n in enumerate(to_set)}
    names = source.getGlyphOrder()
    for tag in tags:
        if (tag in source) != (tag in member):
            return "%s: in %s only" % (tag, "the font" if tag in source else "the member")
        if tag not in source:
            continue
        if to_set == list(range(len(to_set))) and source.reader[tag] == member.reader[tag]:
            continue  # the same bytes, and the same numbers
        try:
            expected = canonical_font_table(source, tag)
        except Exception as error:
            return "%s: fontTools cannot read the font's (%s): it cannot be checked" % (
                tag, error)
        try:
            got = canonical_font_table(member, tag, to_source)
        except Exception as error:
            return "%s: fontTools cannot read the member's: %s" % (tag, error)
        found = first_difference(expected, got, names)
        if found:
            return "%s: %s" % (tag, found)
    return None


def main():
    from fontTools.ttLib import TTFont
    with open(sys.argv[1]) as f:
        cases = json.load(f)
    failed = False
    for case in cases:
        source = TTFont(case["input"], lazy=False)
        member = TTFont(case["output"], lazy=False)
        difference = layout_difference(source, member, case["to_set"], case["tags"])
        print("%s: %s" % (case["name"], "ok" if difference is None else "differs: " + difference))
        failed = failed or difference is not None
    sys.exit(1 if failed else 0)


if __name__ == "__main__":
    main()
