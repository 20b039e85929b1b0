#!/usr/bin/python3
"""Compares OpenType layout tables before and after a renumbering, read by
fontTools (a reader independent of the tool's).

usage: layout_canon.py CASES.json

CASES.json lists cases, each {"name", "tags", "input", "output", "to_set"}:
two font files and the new number of each glyph of the input. For every
tag, both tables are decoded into one canonical form in which glyphs are
numbers (the input's mapped through to_set, the output's as they stand),
a Coverage is the set of its glyphs (a glyph listed twice is one), every
array that follows a Coverage
becomes a map from glyph to record, a class definition a map from glyph
to class, a pair set a list sorted by second glyph, extension subtables
are unwrapped, and counts and the formats of Coverage, class definitions
and single substitutions are left out (they may change). The two forms
must be equal; the output's Coverage tables, class ranges and pair sets
must also be sorted, as readers search them. Prints one line a case,
"NAME: ok" or "NAME: differs: WHAT", and exits 1 when any differs.
"""
import json
import sys

from fontTools.ttLib import TTFont
from fontTools.ttLib.tables import otData

# The glyph fields of each table (a field of one name may hold classes in
# another table: ChainSubClassRule's Input).
GLYPH_FIELDS = {name: {field[1] for field in fields if field[0] == "GlyphID"}
                for name, fields in otData.otData}
# Arrays that follow a Coverage: (class, format) -> [(coverage, array path)].
FOLLOWS = {
    ("SinglePos", 2): [("Coverage", "Value")],
    ("PairPos", 1): [("Coverage", "PairSet")],
    ("CursivePos", 1): [("Coverage", "EntryExitRecord")],
    ("MarkBasePos", 1): [("MarkCoverage", "MarkArray.MarkRecord"),
                         ("BaseCoverage", "BaseArray.BaseRecord")],
    ("MarkLigPos", 1): [("MarkCoverage", "MarkArray.MarkRecord"),
                        ("LigatureCoverage", "LigatureArray.LigatureAttach")],
    ("MarkMarkPos", 1): [("Mark1Coverage", "Mark1Array.MarkRecord"),
                         ("Mark2Coverage", "Mark2Array.Mark2Record")],
    ("ContextSubst", 1): [("Coverage", "SubRuleSet")],
    ("ContextPos", 1): [("Coverage", "PosRuleSet")],
    ("ChainContextSubst", 1): [("Coverage", "ChainSubRuleSet")],
    ("ChainContextPos", 1): [("Coverage", "ChainPosRuleSet")],
    ("ReverseChainSingleSubst", 1): [("Coverage", "Substitute")],
    ("AttachList", None): [("Coverage", "AttachPoint")],
    ("LigCaretList", None): [("Coverage", "LigGlyph")],
    ("MathItalicsCorrectionInfo", None): [("Coverage", "ItalicsCorrection")],
    ("MathTopAccentAttachment", None): [("TopAccentCoverage", "TopAccentAttachment")],
    ("MathKernInfo", None): [("MathKernCoverage", "MathKernInfoRecords")],
    ("MathVariants", None): [("VertGlyphCoverage", "VertGlyphConstruction"),
                             ("HorizGlyphCoverage", "HorizGlyphConstruction")],
}
SKIPPED = {"Format", "SubstFormat", "PosFormat", "LookupType", "ExtFormat"}


class Unsorted(Exception):
    pass


class Canon:
    """The canonical form of one font's tables, glyphs numbered by `number`."""

    def __init__(self, font, number, output):
        self.font = font
        self.number = number
        self.output = output  # check the order readers rely on

    def glyph(self, name):
        return self.number(self.font.getGlyphID(name))

    def glyphs_in_order(self, names, what):
        ids = [self.font.getGlyphID(n) for n in names]
        if self.output and ids != sorted(set(ids)):
            raise Unsorted(what + " not sorted")

    def walk(self, value):
        if value is None or isinstance(value, (int, float, bytes)):
            return value
        if isinstance(value, str):
            return value
        if isinstance(value, (list, tuple)):
            return tuple(self.walk(v) for v in value)
        if isinstance(value, dict):
            return tuple(sorted((k, self.walk(v)) for k, v in value.items()))
        return self.table(value)

    def table(self, obj):
        if hasattr(obj, "ensureDecompiled"):
            obj.ensureDecompiled()
        kind = type(obj).__name__
        if kind == "Coverage":
            names = getattr(obj, "glyphs", [])
            self.glyphs_in_order(names, "Coverage")
            # A set: a glyph listed twice matches once.
            return ("Coverage", tuple(sorted(set(self.glyph(n) for n in names))))
        if kind == "ClassDef":
            classes = getattr(obj, "classDefs", {})
            return ("ClassDef", tuple(sorted((self.glyph(n), c) for n, c in classes.items() if c)))
        if kind == "SingleSubst":
            return (kind, tuple(sorted((self.glyph(k), self.glyph(v))
                                       for k, v in obj.mapping.items())))
        if kind in ("MultipleSubst", "AlternateSubst"):
            table = obj.mapping if kind == "MultipleSubst" else obj.alternates
            return (kind, tuple(sorted((self.glyph(k), tuple(self.glyph(g) for g in v))
                                       for k, v in table.items())))
        if kind == "LigatureSubst":
            return (kind, tuple(sorted(
                (self.glyph(first), tuple((self.glyph(lig.LigGlyph),
                                           tuple(self.glyph(c) for c in lig.Component))
                                          for lig in ligatures))
                for first, ligatures in obj.ligatures.items())))
        if kind in ("ExtensionSubst", "ExtensionPos"):
            return self.table(obj.ExtSubTable)
        if kind == "Lookup":
            return self.lookup(obj)
        if kind == "PairSet":
            records = obj.PairValueRecord or []
            seconds = [self.font.getGlyphID(r.SecondGlyph) for r in records]
            if self.output and seconds != sorted(seconds):
                raise Unsorted("pair set not sorted")
            return (kind, tuple(sorted(
                (self.glyph(r.SecondGlyph), self.walk(getattr(r, "Value1", None)),
                 self.walk(getattr(r, "Value2", None))) for r in records)))
        if kind == "ExtenderGlyph":
            return (kind, tuple(sorted(self.glyph(n) for n in obj.ExtenderGlyph)))
        glyph_fields = GLYPH_FIELDS.get(kind) or GLYPH_FIELDS.get(
            "%sFormat%s" % (kind, getattr(obj, "Format", "")), set())
        fields = {}
        follows = FOLLOWS.get((kind, getattr(obj, "Format", None)), FOLLOWS.get((kind, None), []))
        taken = set()
        for coverage, path in follows:
            cover = getattr(obj, coverage, None)
            names = getattr(cover, "glyphs", []) if cover is not None else []
            if cover is not None:
                self.glyphs_in_order(names, coverage)
            holder, attribute = obj, path
            if "." in path:
                first, attribute = path.split(".")
                holder = getattr(obj, first)
                taken.add(first)
            array = getattr(holder, attribute, None) or []
            taken.update((coverage, path))
            fields[coverage + "->" + path] = tuple(sorted(set(
                (self.glyph(n), self.walk(record) if attribute not in glyph_fields
                 else self.glyph(record)) for n, record in zip(names, array))))
        for name, value in sorted(vars(obj).items()):
            if name.startswith("_") or name in taken or name in SKIPPED or name.endswith("Count"):
                continue
            if name in glyph_fields:
                value = (tuple(self.glyph(v) for v in value) if isinstance(value, list)
                         else self.glyph(value))
                fields[name] = value
            else:
                fields[name] = self.walk(value)
        return (kind, tuple(sorted(fields.items())))

    def lookup(self, lookup):
        subtables = lookup.SubTable or []
        kind = lookup.LookupType
        if kind in (7, 9) and subtables and hasattr(subtables[0], "ExtensionLookupType"):
            kind = subtables[0].ExtensionLookupType
        return ("Lookup", kind, lookup.LookupFlag, getattr(lookup, "MarkFilteringSet", None),
                tuple(self.table(s) for s in subtables))


def canonical(font, tag, number, output):
    table = font[tag]
    return Canon(font, number, output).walk(table.table if hasattr(table, "table") else table)


def compare(case):
    source = TTFont(case["input"], lazy=False)
    member = TTFont(case["output"], lazy=False)
    to_set = case["to_set"]
    for tag in case["tags"]:
        if (tag in source) != (tag in member):
            return tag + ": present in one font only"
        if tag not in source:
            continue
        try:
            before = canonical(source, tag, lambda g: to_set[g], False)
            after = canonical(member, tag, lambda g: g, True)
        except Unsorted as what:
            return "%s: %s" % (tag, what)
        if before != after:
            return "%s: %s" % (tag, first_difference(before, after))
    return None


def first_difference(a, b, path=""):
    if isinstance(a, tuple) and isinstance(b, tuple):
        for i, (x, y) in enumerate(zip(a, b)):
            if x != y:
                label = x[0] if isinstance(x, tuple) and x and isinstance(x[0], str) else i
                return first_difference(x, y, "%s/%s" % (path, label))
        return "%s: %d against %d items" % (path, len(a), len(b))
    return "%s: %r against %r" % (path, a, b)


def main():
    with open(sys.argv[1]) as f:
        cases = json.load(f)
    failed = False
    for case in cases:
        difference = compare(case)
        print("%s: %s" % (case["name"], "ok" if difference is None else "differs: " + difference))
        failed = failed or difference is not None
    sys.exit(1 if failed else 0)


if __name__ == "__main__":
    main()
