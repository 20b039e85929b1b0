#!/usr/bin/python3
"""Shows that the fidelity check of --share-glyphs (glyph_fidelity.py)
finds a faithful member faithful and catches an unfaithful one, on fonts
renumbered by fontTools (renumber_font.py), without the tool.

Fixtures (layout_fixtures.py): a subset of DejaVu Sans, with the layout
structures it lacks added (GDEF attachment points, ligature carets and
mark filtering sets, device tables, context and chained-context formats 1
and 3, feature variations, MATH glyph information, BASE and JSTF); a
subset of Liberation Sans (pair adjustments by glyph, single adjustments,
a kern table); and small Noto fonts, each for a lookup type or format the
others lack. Together they hold every GSUB and GPOS lookup type in every
format.

  1. Every structure of fontTools' layout tables that pairs a coverage
     table with records is known to the canonical form (layout_canon.py)
     as parallel records or as indexed otherwise.
  2. Each fixture, renumbered (every other lookup wrapped in, or unwrapped
     from, extension subtables), is found faithful by the whole per-member
     check with its mapping; the DejaVu one also with other numbers.
  3. A faithful member checked with a wrong mapping is caught.
  4. Each of a table of small corruptions of a renumbered fixture is
     caught, with a message naming what differs; those that change how
     text shapes are caught by the HarfBuzz comparison alone as well,
     which shows that its corpus reaches them.

It runs no program of the project, only the check: with QUORVANE_CHECKED
naming a folder (tests/run_all.sh gives one to all its builds), a pass
leaves a key there (a hash of the check's scripts and the fonts it reads),
and the later builds of the run do not repeat it.

usage: glyph_fidelity_selftest.py   (exit 77: skipped, outside CI only)
"""
import hashlib
import logging
import os
import shutil
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)


def skip(reason):
    """A test that cannot run as designed fails in CI, and is skipped
    elsewhere (as tests/skip.sh does)."""
    if os.environ.get("CI") == "true":
        print("cannot run: " + reason)
        sys.exit(1)
    print("skipped: " + reason)
    sys.exit(77)


try:
    import freetype  # noqa: F401 (the check draws with it)
    from fontTools.ttLib import TTFont
    from fontTools.ttLib.tables.otData import otData
except ImportError as error:
    skip("python3-fonttools or python3-freetype is not installed (%s)" % error)
for tool in ("hb-shape", "ots-sanitize"):
    if not shutil.which(tool):
        skip("%s is not installed" % tool)

import glyph_fidelity  # noqa: E402
import layout_canon  # noqa: E402
import layout_fixtures  # noqa: E402
import renumber_font  # noqa: E402

TRUETYPE = layout_fixtures.TRUETYPE
NOTO = {  # font: what it holds that the others do not
    "NotoSansInscriptionalPahlavi-Regular.ttf": "GPOS single adjustment format 1",
    "NotoSerifAhom-Regular.ttf": "GPOS context format 2, chained context format 2",
    "NotoSansIndicSiyaqNumbers-Regular.ttf": "GPOS cursive attachment",
    "NotoSansKharoshthi-Regular.ttf": "GPOS context format 1",
    "NotoSansBatak-Regular.ttf": "GSUB multiple substitution",
    "NotoSansElbasan-Regular.ttf": "GSUB context format 2",
    "NotoSansCoptic-Regular.ttf": "GSUB reverse chained single substitution",
    "NotoSansGurmukhi-Bold.ttf": "GSUB context format 1",
    "NotoSerifMalayalam-Bold.ttf": "GSUB chained context format 1",
    "NotoSerifTelugu-Bold.ttf": "GPOS chained context format 1",
}


# What is changed for each case, on the fixture's tables as fontTools
# decoded them, after the renumbering sorted them.


class NotFound(Exception):
    pass


def subtables(font, tag, kind):
    found = []
    for lookup in font[tag].table.LookupList.Lookup:
        for subtable in lookup.SubTable:
            subtable = getattr(subtable, "ExtSubTable", subtable)
            if type(subtable).__name__ == kind:
                found.append(subtable)
    if not found:
        raise NotFound("no %s in %s" % (kind, tag))
    return found


def pair_class_record(font, first, second):
    for subtable in subtables(font, "GPOS", "PairPos"):
        if subtable.Format == 2 and first in subtable.Coverage.glyphs:
            c1 = subtable.ClassDef1.classDefs.get(first, 0)
            c2 = subtable.ClassDef2.classDefs.get(second, 0)
            return subtable, subtable.Class1Record[c1].Class2Record[c2]
    raise NotFound("no class pair %s %s" % (first, second))


def change_class_pair(font):
    _, record = pair_class_record(font, "A", "V")
    record.Value1.XAdvance += 37


def move_class(font):
    subtable, _ = pair_class_record(font, "A", "V")
    classes = subtable.ClassDef2.classDefs
    classes["V"] = next(c for g, c in sorted(classes.items()) if c != classes.get("V", 0))


def change_pair(font):
    for subtable in subtables(font, "GPOS", "PairPos"):
        if subtable.Format == 1 and "A" in subtable.Coverage.glyphs:
            pairs = subtable.PairSet[subtable.Coverage.glyphs.index("A")].PairValueRecord
            record = next(r for r in pairs if r.SecondGlyph == "V")
            record.Value1.XAdvance -= 23
            return
    raise NotFound("no pair A V")


def pairs_out_of_order(font):
    for subtable in subtables(font, "GPOS", "PairPos"):
        if subtable.Format == 1:
            pairs = max((s.PairValueRecord for s in subtable.PairSet), key=len)
            pairs[0], pairs[-1] = pairs[-1], pairs[0]
            return


def swap_base_coverage(font):
    """Two letters' places in a base coverage swapped, so that each takes
    the other's anchors."""
    for subtable in subtables(font, "GPOS", "MarkBasePos"):
        glyphs = subtable.BaseCoverage.glyphs
        letters = [i for i, g in enumerate(glyphs) if g in ("A", "L", "P", "T", "a", "e", "o")]
        if "acutecomb" in subtable.MarkCoverage.glyphs and len(letters) > 1:
            first, other = letters[0], letters[-1]
            glyphs[first], glyphs[other] = glyphs[other], glyphs[first]
            return
    raise NotFound("no base coverage of two letters")


def change_mark_anchor(font):
    for subtable in subtables(font, "GPOS", "MarkBasePos"):
        if "acutecomb" in subtable.MarkCoverage.glyphs:
            at = subtable.MarkCoverage.glyphs.index("acutecomb")
            subtable.MarkArray.MarkRecord[at].MarkAnchor.YCoordinate += 41
            return
    raise NotFound("no mark-to-base attachment of acutecomb")


def change_device(font):
    for subtable in subtables(font, "GPOS", "MarkBasePos"):
        for record in subtable.BaseArray.BaseRecord:
            for anchor in record.BaseAnchor:
                if anchor is not None and getattr(anchor, "XDeviceTable", None):
                    anchor.XDeviceTable.DeltaValue[0] += 3
                    return
    raise NotFound("no anchor with a device table")


def ligature_set(font, first="f"):
    for subtable in subtables(font, "GSUB", "LigatureSubst"):
        if len(subtable.ligatures.get(first, [])) > 1:
            return subtable.ligatures[first]
    raise NotFound("no set of ligatures of %s" % first)


def drop_ligature(font):
    ligatures = ligature_set(font)
    ligatures.remove(next(lig for lig in ligatures if lig.Component == ["i"]))


def reorder_ligatures(font):
    ligature_set(font).reverse()


def change_glyph_class(font):
    classes = font["GDEF"].table.GlyphClassDef.classDefs
    classes["acutecomb"] = 1


def lookup_of(font, tag, feature):
    table = font[tag].table
    record = next(r for r in table.FeatureList.FeatureRecord if r.FeatureTag == feature)
    return table.LookupList.Lookup[record.Feature.LookupListIndex[0]]


def change_lookup_flag(font):
    lookup_of(font, "GPOS", "mark").LookupFlag ^= 0x0008


def change_mark_filtering_set(font):
    lookup = lookup_of(font, "GPOS", "mkmk")
    lookup.MarkFilteringSet = 1


def mark_set_out_of_order(font):
    glyphs = font["GDEF"].table.MarkGlyphSetsDef.Coverage[0].glyphs
    glyphs[0], glyphs[-1] = glyphs[-1], glyphs[0]


def drop_feature(font):
    table = font["GSUB"].table
    tags = [r.FeatureTag for r in table.FeatureList.FeatureRecord]
    latn = next(s for s in table.ScriptList.ScriptRecord if s.ScriptTag == "latn")
    system = latn.Script.DefaultLangSys
    system.FeatureIndex = [i for i in system.FeatureIndex if tags[i] != "liga"]


def drop_language_system(font):
    table = font["GSUB"].table
    cyrl = next(s for s in table.ScriptList.ScriptRecord if s.ScriptTag == "cyrl")
    cyrl.Script.LangSysRecord = [r for r in cyrl.Script.LangSysRecord if r.LangSysTag != "SRB "]


def swap_lookups(font):
    """The kerning lookup and the first one change places in the list, the
    features still naming them by their places."""
    lookups = font["GPOS"].table.LookupList.Lookup
    kern = lookups.index(lookup_of(font, "GPOS", "kern"))
    lookups[0], lookups[kern] = lookups[kern], lookups[0]


def swap_subtables(font):
    for lookup in font["GPOS"].table.LookupList.Lookup:
        if len(lookup.SubTable) > 1:
            lookup.SubTable.reverse()
            return
    raise NotFound("no lookup of two subtables")


def change_single(font):
    for subtable in subtables(font, "GSUB", "SingleSubst"):
        if "uni0431" in subtable.mapping:
            subtable.mapping["uni0431"] = "uni0433"
            return
    raise NotFound("no single substitution of uni0431")


def name_a_set_glyph(font):
    for subtable in subtables(font, "GSUB", "SingleSubst"):
        if "uni0431" in subtable.mapping:
            subtable.mapping["uni0431"] = "set.glyph1"
            return
    raise NotFound("no single substitution of uni0431")


def reorder_alternates(font):
    for subtable in subtables(font, "GSUB", "AlternateSubst"):
        for alternates in subtable.alternates.values():
            if len(alternates) > 1:
                alternates.reverse()
                return
    raise NotFound("no glyph with two alternates")


def change_context_rule(font):
    subtable = next(s for s in subtables(font, "GSUB", "ContextSubst") if s.Format == 1)
    subtable.SubRuleSet[0].SubRule[1].Input[0] = "i"


def change_context_coverage(font):
    subtable = next(s for s in subtables(font, "GSUB", "ContextSubst") if s.Format == 3)
    subtable.Coverage[1].glyphs.remove("o")


def change_chain_rule(font):
    subtable = next(s for s in subtables(font, "GPOS", "ChainContextPos") if s.Format == 1)
    subtable.ChainPosRuleSet[0].ChainPosRule[0].Backtrack = ["V"]


def change_feature_variation(font):
    record = font["GSUB"].table.FeatureVariations.FeatureVariationRecord[0]
    record.FeatureTableSubstitution.SubstitutionRecord[0].Feature.LookupListIndex = [1]


def change_italic_correction(font):
    info = font["MATH"].table.MathGlyphInfo.MathItalicsCorrectionInfo
    info.ItalicsCorrection[0].Value += 9


def change_math_variant(font):
    variants = font["MATH"].table.MathVariants
    construction = next(c for c in variants.VertGlyphConstruction if c.MathGlyphVariantRecord)
    construction.MathGlyphVariantRecord[-1].VariantGlyph = "parenleft"


def change_base_glyph(font):
    script = font["BASE"].table.HorizAxis.BaseScriptList.BaseScriptRecord[0].BaseScript
    script.BaseValues.BaseCoord[0].ReferenceGlyph = "e"


def change_extender(font):
    font["JSTF"].table.JstfScriptRecord[0].JstfScript.ExtenderGlyph.ExtenderGlyph[1] = "uniFEDF"


def change_caret(font):
    font["GDEF"].table.LigCaretList.LigGlyph[1].CaretValue[0].Coordinate += 10


def change_attach_point(font):
    font["GDEF"].table.AttachList.AttachPoint[0].PointIndex[1] = 4


def change_multiple(font):
    subtable = subtables(font, "GSUB", "MultipleSubst")[0]
    glyph, sequence = sorted(subtable.mapping.items())[0]
    subtable.mapping[glyph] = list(reversed(sequence)) if len(set(sequence)) > 1 else (
        sequence + sequence)


def change_reverse_chain(font):
    subtable = subtables(font, "GSUB", "ReverseChainSingleSubst")[0]
    subtable.Substitute[0] = subtable.Substitute[-1] if len(set(subtable.Substitute)) > 1 else (
        subtable.Coverage.glyphs[0])


def change_cursive(font):
    # The last of the font's cursive attachments: the one that holds where
    # several attach the same glyphs.
    subtable = subtables(font, "GPOS", "CursivePos")[-1]
    record = next(r for r in subtable.EntryExitRecord if r.ExitAnchor is not None)
    record.ExitAnchor.XCoordinate += 50


def change_class_rule(font):
    subtable = next(s for s in subtables(font, "GSUB", "ContextSubst") if s.Format == 2)
    for class_set in subtable.SubClassSet:
        for rule in class_set.SubClassRule if class_set else []:
            rule.SubstLookupRecord[0].SequenceIndex = (rule.SubstLookupRecord[0].SequenceIndex +
                                                      1) % rule.GlyphCount
            return
    raise NotFound("no class rule")


def change_single_pos(font):
    subtable = subtables(font, "GPOS", "SinglePos")[0]
    record = subtable.Value if subtable.Format == 1 else subtable.Value[0]
    for name in ("XPlacement", "YPlacement", "XAdvance", "YAdvance"):
        if hasattr(record, name):
            setattr(record, name, getattr(record, name) + 15)
            return
    raise NotFound("no single adjustment with a value")


PAHLAVI, COPTIC, SIYAQ, BATAK, ELBASAN, GURMUKHI = (
    "NotoSansInscriptionalPahlavi-Regular.ttf", "NotoSansCoptic-Regular.ttf",
    "NotoSansIndicSiyaqNumbers-Regular.ttf", "NotoSansBatak-Regular.ttf",
    "NotoSansElbasan-Regular.ttf", "NotoSansGurmukhi-Bold.ttf")

# (what is done, fixture, change, words the message holds, whether text
# shapes otherwise: the HarfBuzz comparison must catch it too)
CASES = [
    ("a coverage entry swapped with another", "dejavu", swap_base_coverage,
     ["GPOS", "BaseCoverage"], True),
    ("a mark filtering set's coverage out of glyph order", "dejavu", mark_set_out_of_order,
     ["GDEF", "MarkGlyphSetsDef", "in glyph order"], False),
    ("a ligature dropped from its set", "dejavu", drop_ligature,
     ["GSUB", "LigatureSubst", "ligatures"], True),
    ("the ligatures of a set in another order", "dejavu", reorder_ligatures,
     ["GSUB", "LigatureSubst", "ligatures"], True),
    ("a pair value changed (by glyph)", "liberation", change_pair,
     ["GPOS", "PairSet", "XAdvance"], True),
    ("a pair set's second glyphs out of glyph order", "liberation", pairs_out_of_order,
     ["GPOS", "PairSet", "in glyph order"], True),
    ("a pair value changed (by class)", "dejavu", change_class_pair,
     ["GPOS", "Class2Record", "XAdvance"], True),
    ("a glyph moved to another class", "dejavu", move_class,
     ["GPOS", "ClassDef2"], True),
    ("a mark anchor changed", "dejavu", change_mark_anchor,
     ["GPOS", "MarkAnchor", "YCoordinate"], True),
    ("an anchor's device table changed", "dejavu", change_device,
     ["GPOS", "XDeviceTable", "DeltaValue"], True),
    ("a GDEF glyph class changed", "dejavu", change_glyph_class,
     ["GDEF", "GlyphClassDef"], True),
    ("a lookup flag changed", "dejavu", change_lookup_flag,
     ["GPOS", "LookupFlag"], True),
    ("a lookup's mark filtering set changed", "dejavu", change_mark_filtering_set,
     ["GPOS", "MarkFilteringSet"], True),
    ("a feature dropped from a language system", "dejavu", drop_feature,
     ["GSUB", "ScriptList", "FeatureIndex"], True),
    ("a language system dropped", "dejavu", drop_language_system,
     ["GSUB", "LangSysRecord"], True),
    ("two lookups swapped", "dejavu", swap_lookups, ["GPOS", "LookupList"], True),
    ("a lookup's subtables in another order", "dejavu", swap_subtables,
     ["GPOS", "SubTable"], False),
    ("a single substitution's glyph changed", "dejavu", change_single,
     ["GSUB", "SingleSubst", "mapping"], True),
    ("a glyph of the set that is none of the font's named", "dejavu", name_a_set_glyph,
     ["GSUB", "SingleSubst", "none of the font's"], True),
    ("alternates in another order", "dejavu", reorder_alternates,
     ["GSUB", "AlternateSubst", "alternates"], True),
    ("a context rule's glyph changed (format 1)", "dejavu", change_context_rule,
     ["GSUB", "SubRule", "Input"], True),
    ("a glyph dropped from a context coverage (format 3)", "dejavu", change_context_coverage,
     ["GSUB", "ContextSubst format 3", "Coverage"], True),
    ("a chained rule's backtrack changed (format 1)", "dejavu", change_chain_rule,
     ["GPOS", "ChainPosRule", "Backtrack"], True),
    ("a feature variation's lookups changed", "dejavu", change_feature_variation,
     ["GSUB", "FeatureVariations", "LookupListIndex"], False),
    ("a MATH italic correction changed", "dejavu", change_italic_correction,
     ["MATH", "ItalicsCorrection", "Value"], False),
    ("a MATH size variant changed", "dejavu", change_math_variant,
     ["MATH", "VertGlyphConstruction", "VariantGlyph"], False),
    ("a BASE reference glyph changed", "dejavu", change_base_glyph,
     ["BASE", "ReferenceGlyph"], False),
    ("a JSTF extender glyph changed", "dejavu", change_extender,
     ["JSTF", "ExtenderGlyph"], False),
    ("a ligature caret changed", "dejavu", change_caret,
     ["GDEF", "LigCaretList", "Coordinate"], False),
    ("an attachment point changed", "dejavu", change_attach_point,
     ["GDEF", "AttachList", "PointIndex"], False),
    ("a multiple substitution's sequence changed", BATAK, change_multiple,
     ["GSUB", "MultipleSubst", "mapping"], True),
    # Its lookahead holds only glyphs that other contextual lookups make,
    # which no line of the corpus forms.
    ("a reverse chained substitution's glyph changed", COPTIC, change_reverse_chain,
     ["GSUB", "ReverseChainSingleSubst", "Substitute"], False),
    ("a cursive exit anchor changed", SIYAQ, change_cursive,
     ["GPOS", "EntryExitRecord", "ExitAnchor"], True),
    ("a class rule's lookup position changed (format 2)", ELBASAN, change_class_rule,
     ["GSUB", "SubClassRule", "SequenceIndex"], True),
    ("a single adjustment changed", PAHLAVI, change_single_pos,
     ["GPOS", "SinglePos"], True),
]


def unclassified_coverage_records():
    """Structures of fontTools' layout data that pair a coverage table with
    records and that the canonical form does not know how to read."""
    indexed_otherwise = {  # records by class, sequence or position, not by coverage
        "PairPosFormat2": {"Class1Record"},
        "ContextSubstFormat2": {"SubClassSet"}, "ContextPosFormat2": {"PosClassSet"},
        "ChainContextSubstFormat2": {"ChainSubClassSet"},
        "ChainContextPosFormat2": {"ChainPosClassSet"},
        "ContextSubstFormat3": {"Coverage", "SubstLookupRecord"},
        "ContextPosFormat3": {"Coverage", "PosLookupRecord"},
        "ChainContextSubstFormat3": {"BacktrackCoverage", "InputCoverage", "LookAheadCoverage",
                                     "SubstLookupRecord"},
        "ChainContextPosFormat3": {"BacktrackCoverage", "InputCoverage", "LookAheadCoverage",
                                   "PosLookupRecord"},
        "ReverseChainSingleSubstFormat1": {"BacktrackCoverage", "LookAheadCoverage"},
        "MarkGlyphSetsDef": {"Coverage"},
        # decoded by fontTools into dictionaries of glyphs
        "SingleSubstFormat2": {"Substitute"}, "MultipleSubstFormat1": {"Sequence"},
        "AlternateSubstFormat1": {"AlternateSet"}, "LigatureSubstFormat1": {"LigatureSet"},
    }
    known = {}
    for (name, form), pairs in layout_canon.PARALLEL.items():
        key = name + ("Format%d" % form if form else "")
        known[key] = {path.split(".")[0] for _, path in pairs}
    data = dict(otData)
    arrays = {name for name, fields in otData
              if len(fields) == 2 and fields[1][2] == fields[0][1]}  # a count and its list
    missing = []
    for name, fields in otData:
        if not any(f[0] in ("Offset", "LOffset") and f[1].endswith("Coverage") for f in fields):
            continue
        if name.startswith(("Morx", "Mort", "BaseGlyph", "Clip", "Paint")):
            continue
        for kind, field_name, repeat, *_ in fields:
            holds = repeat is not None or (kind in ("Offset", "LOffset") and field_name in arrays
                                           and field_name in data)
            if holds and not field_name.endswith("Count"):
                if field_name not in known.get(name, set()) | indexed_otherwise.get(name, set()):
                    missing.append("%s.%s" % (name, field_name))
    return missing


def member_of(fixture, work, seed, change=None, extensions=True, tag=""):
    out = os.path.join(work, "member-%s%s.ttf" % (os.path.basename(fixture), tag))
    return out, renumber_font.renumber(fixture, out, seed, change, extensions)


def shaping_alone(source_path, member_path, to_set, work):
    source = TTFont(source_path)
    member = TTFont(member_path, lazy=True)
    kerning = glyph_fidelity.check_kern(source, member, to_set) or []
    glyph_fidelity.check_shaping(source_path, member_path, None, source, to_set, kerning, work)


def faithful(fixtures, work, failures):
    """Each fixture renumbered passes the whole check; DejaVu's also with
    other numbers and its lookups as they were."""
    runs = [(name, 1, True) for name in fixtures] + [("dejavu", 2, False)]
    for name, seed, extensions in runs:
        member, to_set = member_of(fixtures[name], work, seed, extensions=extensions)
        try:
            drawn, shaped = glyph_fidelity.check_member(fixtures[name], member, None, to_set,
                                                        work)
            print("faithful: %s, seed %d%s (%d glyphs drawn, %d lines shaped)" % (
                name, seed, ", extensions toggled" if extensions else "", drawn, shaped))
        except glyph_fidelity.Different as difference:
            failures.append("%s (seed %d) found unfaithful: %s" % (name, seed, difference))


def wrong_mapping(fixtures, work, failures):
    """A faithful member, checked with two glyphs' numbers swapped."""
    member, to_set = member_of(fixtures["dejavu"], work, 1)
    wrong = list(to_set)
    a, b = to_set.index(min(n for n in to_set if n)), len(to_set) - 1
    wrong[a], wrong[b] = wrong[b], wrong[a]
    try:
        glyph_fidelity.check_member(fixtures["dejavu"], member, None, wrong, work)
        failures.append("a wrong mapping was not caught")
    except glyph_fidelity.Different as difference:
        print("caught: a wrong mapping: %s" % difference)


def corrupted(case, fixtures, work, failures):
    what, fixture, change, words, shapes = case
    path = fixtures[fixture]
    try:
        member, to_set = member_of(path, work, 3, change, tag="-changed")
    except NotFound as error:
        failures.append("%s: the fixture does not have it: %s" % (what, error))
        return
    try:
        glyph_fidelity.check_member(path, member, None, to_set, work)
        failures.append("%s: not caught" % what)
        return
    except glyph_fidelity.Different as difference:
        message = str(difference)
    absent = [w for w in words if w not in message]
    if absent:
        failures.append("%s: caught, but the message lacks %s: %s" % (what, absent, message))
        return
    also = ""
    if shapes:
        try:
            shaping_alone(path, member, to_set, work)
            failures.append("%s: the shaping corpus does not reach it" % what)
            return
        except glyph_fidelity.Different as difference:
            also = "; shaping: %s" % difference
    print("caught: %s: %s%s" % (what, message, also))


def passed_key(fonts):
    """Where a pass of this self-test on these scripts and fonts is kept,
    or None."""
    if not os.environ.get("QUORVANE_CHECKED"):
        return None
    digest = hashlib.sha256()
    modules = (glyph_fidelity, layout_canon, layout_fixtures, renumber_font, sys.modules[__name__])
    for path in sorted({os.path.abspath(m.__file__) for m in modules} |
                       {os.path.join(HERE, "shaping_corpus.py")}) + fonts:
        with open(path, "rb") as f:
            digest.update(hashlib.sha256(f.read()).digest())
    return os.path.join(os.environ["QUORVANE_CHECKED"], "selftest-" + digest.hexdigest())


def main():
    fonts = [layout_fixtures.DEJAVU, layout_fixtures.LIBERATION] + [
        TRUETYPE + "/noto/" + n for n in NOTO]
    for path in fonts:
        if not os.path.exists(path):
            skip("%s is not installed (fonts-dejavu-core, fonts-liberation2, fonts-noto-core)"
                 % path)
    key = passed_key(fonts)
    if key and os.path.exists(key):
        print("passed earlier in this run on the same scripts and fonts: not repeated")
        return
    # fontTools warns of the coverage tables that changes put out of order,
    # as it writes and reads them: the check collects its warnings itself.
    logging.getLogger("fontTools").addHandler(logging.NullHandler())
    failures = []
    missing = unclassified_coverage_records()
    if missing:
        failures.append("records beside a coverage table that the canonical form does not "
                        "read: %s" % ", ".join(missing))
    work = tempfile.mkdtemp(prefix="fidelity-selftest.")
    try:
        fixtures = {"dejavu": os.path.join(work, "dejavu.ttf"),
                    "liberation": os.path.join(work, "liberation.ttf")}
        layout_fixtures.make_dejavu(fixtures["dejavu"], work)
        layout_fixtures.make_liberation(fixtures["liberation"], work)
        for name in NOTO:
            fixtures[name] = TRUETYPE + "/noto/" + name
        faithful(fixtures, work, failures)
        wrong_mapping(fixtures, work, failures)
        for case in CASES:
            corrupted(case, fixtures, work, failures)
    finally:
        shutil.rmtree(work, ignore_errors=True)
    for failure in failures:
        print("FAILED: " + failure)
    if failures:
        sys.exit(1)
    if key:
        open(key, "w").close()


if __name__ == "__main__":
    main()
