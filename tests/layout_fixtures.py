"""The fixtures of the fidelity check's self-test (glyph_fidelity_selftest.py):
small real fonts with GSUB, GPOS and GDEF, cut by fontTools' subsetter,
and in the DejaVu one the layout structures it lacks, added with fontTools:
GDEF attachment points, ligature carets in every format and mark filtering
sets (one used by a lookup), a base anchor's device table, a single
adjustment with a device table reached from context format 3 and chained
context formats 1 and 3 (GPOS), context formats 1 and 3 and chained
context formats 1 and 3 (GSUB) under a feature of their own, feature
variations, glyphs with several alternates, MATH italic corrections, top
accent attachments, extended shapes and math kerning, and BASE and JSTF
tables. Every coverage table is then in glyph order, as a font's must be.
"""
import os

from fontTools import subset
from fontTools.ttLib import TTFont
from fontTools.ttLib.tables import otBase, otTables

import renumber_font

TRUETYPE = "/usr/share/fonts/truetype"
DEJAVU = TRUETYPE + "/dejavu/DejaVuSans.ttf"
LIBERATION = TRUETYPE + "/liberation2/LiberationSans-Regular.ttf"
DEJAVU_TEXT = ("AVTWYLPafilo office ffl fj \u0301\u0300\u0308\u0323 \u00e9\u00e0 "
               "\u0628\u062a\u0646\u0647\u064a\u0644\u0627\u0644\u0623 \u064e\u064f\u0650 "
               "\u222b\u2211\u221a\u220f ()[] \u0431\u0433\u0434\u043f\u0442 0123456789.,-=+ "
               "\u0394\u03b1")
LIBERATION_TEXT = "AVTWYLPavwyoe.,-' \u00c5\u00e5\u0301\u0308 ffi fl \u2074\u2082 0123456789"


def subset_of(path, text, out):
    options = subset.Options()
    options.layout_features = ["*"]
    options.layout_scripts = ["*"]
    options.name_IDs = ["*"]
    options.name_languages = ["*"]
    options.glyph_names = True
    options.notdef_outline = True
    options.hinting = True
    options.drop_tables = ["FFTM"]
    font = TTFont(path)
    subsetter = subset.Subsetter(options)
    subsetter.populate(text=text)
    subsetter.subset(font)
    font.save(out)


# Building blocks for the structures added to the DejaVu subset.

def coverage(glyphs):
    table = otTables.Coverage()
    table.glyphs = list(glyphs)
    return table


def new_lookup(kind, subtables, flag=0):
    lookup = otTables.Lookup()
    lookup.LookupType = kind
    lookup.LookupFlag = flag
    lookup.SubTable = subtables
    lookup.SubTableCount = len(subtables)
    return lookup


def lookup_record(kind, sequence_index, lookup_index):
    record = getattr(otTables, kind)()
    record.SequenceIndex = sequence_index
    record.LookupListIndex = lookup_index
    return record


def value(**fields):
    record = otBase.ValueRecord()
    for name, number in fields.items():
        setattr(record, name, number)
    return record


def device(start, deltas):
    table = otTables.Device()
    table.StartSize = start
    table.EndSize = start + len(deltas) - 1
    table.DeltaFormat = 1
    table.DeltaValue = list(deltas)
    return table


def add_feature(table, tag, lookups):
    """A feature of the lookups, in every language system of the table."""
    record = otTables.FeatureRecord()
    record.FeatureTag = tag
    record.Feature = otTables.Feature()
    record.Feature.FeatureParams = None
    record.Feature.LookupListIndex = list(lookups)
    record.Feature.LookupCount = len(lookups)
    table.FeatureList.FeatureRecord.append(record)
    index = len(table.FeatureList.FeatureRecord) - 1
    for script in table.ScriptList.ScriptRecord:
        systems = [script.Script.DefaultLangSys] + [r.LangSys for r in
                                                    script.Script.LangSysRecord]
        for system in systems:
            if system is not None:
                system.FeatureIndex.append(index)
    return index


def single_subst(mapping):
    table = otTables.SingleSubst()
    table.mapping = dict(mapping)
    return table


def single_pos(glyphs, **fields):
    table = otTables.SinglePos()
    table.Format = 1
    table.Coverage = coverage(glyphs)
    table.ValueFormat = 0
    for name in fields:
        table.ValueFormat |= otBase.valueRecordFormatDict[name][0]
    table.Value = value(**fields)
    return table


def context_subst_formats(gsub):
    """ss01: context formats 1 and 3 and chained context formats 1 and 3,
    each substituting through a new single substitution."""
    lookups = gsub.LookupList.Lookup
    nested = len(lookups)
    lookups.append(new_lookup(1, [single_subst({"i": "dotlessi", "l": "l.alt", "o": "alpha"})]))

    format1 = otTables.ContextSubst()
    format1.Format = 1
    format1.Coverage = coverage(["o"])
    rule_set = otTables.SubRuleSet()
    rules = []
    for second in (["o"], ["l", "o"]):
        rule = otTables.SubRule()
        rule.Input = second
        rule.GlyphCount = len(second) + 1
        rule.SubstLookupRecord = [lookup_record("SubstLookupRecord", 0, nested)]
        rule.SubstCount = 1
        rules.append(rule)
    rule_set.SubRule = rules
    rule_set.SubRuleCount = len(rules)
    format1.SubRuleSet = [rule_set]
    format1.SubRuleSetCount = 1

    format3 = otTables.ContextSubst()
    format3.Format = 3
    format3.Coverage = [coverage(["f"]), coverage(["i", "l", "o"])]
    format3.GlyphCount = 2
    format3.SubstLookupRecord = [lookup_record("SubstLookupRecord", 1, nested)]
    format3.SubstCount = 1

    chain1 = otTables.ChainContextSubst()
    chain1.Format = 1
    chain1.Coverage = coverage(["i"])
    chain_set = otTables.ChainSubRuleSet()
    chain_rule = otTables.ChainSubRule()
    chain_rule.Backtrack = ["a"]
    chain_rule.Input = []
    chain_rule.LookAhead = ["c"]
    chain_rule.SubstLookupRecord = [lookup_record("SubstLookupRecord", 0, nested)]
    chain_set.ChainSubRule = [chain_rule]
    chain1.ChainSubRuleSet = [chain_set]

    chain3 = otTables.ChainContextSubst()
    chain3.Format = 3
    chain3.BacktrackCoverage = [coverage(["e", "c"])]
    chain3.InputCoverage = [coverage(["l"])]
    chain3.LookAheadCoverage = [coverage(["a", "e"])]
    chain3.SubstLookupRecord = [lookup_record("SubstLookupRecord", 0, nested)]

    lookups.append(new_lookup(5, [format1, format3]))
    lookups.append(new_lookup(6, [chain1, chain3]))
    return add_feature(gsub, "ss01", [nested + 1, nested + 2])


def context_pos_formats(gpos):
    """ss01: context format 3 and chained context formats 1 and 3, each
    moving glyphs through a new single adjustment with a device table."""
    lookups = gpos.LookupList.Lookup
    nested = len(lookups)
    adjust = single_pos(["A", "V", "o", "a"], XAdvance=-60, XAdvDevice=device(12, [1, -1, 2]))
    lookups.append(new_lookup(1, [adjust]))
    format3 = otTables.ContextPos()
    format3.Format = 3
    format3.Coverage = [coverage(["A"]), coverage(["V", "W"])]
    format3.PosLookupRecord = [lookup_record("PosLookupRecord", 0, nested)]
    chain1 = otTables.ChainContextPos()
    chain1.Format = 1
    chain1.Coverage = coverage(["o"])
    chain_set = otTables.ChainPosRuleSet()
    chain_rule = otTables.ChainPosRule()
    chain_rule.Backtrack = ["T"]
    chain_rule.Input = ["a"]
    chain_rule.LookAhead = []
    chain_rule.PosLookupRecord = [lookup_record("PosLookupRecord", 1, nested)]
    chain_set.ChainPosRule = [chain_rule]
    chain1.ChainPosRuleSet = [chain_set]
    chain3 = otTables.ChainContextPos()
    chain3.Format = 3
    chain3.BacktrackCoverage = []
    chain3.InputCoverage = [coverage(["Y"]), coverage(["a", "o", "e"])]
    chain3.LookAheadCoverage = [coverage(["period", "comma"])]
    chain3.PosLookupRecord = [lookup_record("PosLookupRecord", 1, nested)]
    lookups.append(new_lookup(7, [format3]))
    lookups.append(new_lookup(8, [chain1, chain3]))
    add_feature(gpos, "ss01", [nested + 1, nested + 2])


def feature_variations(gsub, feature_index):
    """Where an axis is past its middle, ss01 takes the plain single
    substitution instead of its contexts."""
    condition = otTables.ConditionTable()
    condition.Format = 1
    condition.AxisIndex = 0
    condition.FilterRangeMinValue = 0.5
    condition.FilterRangeMaxValue = 1.0
    conditions = otTables.ConditionSet()
    conditions.ConditionTable = [condition]
    substitution = otTables.FeatureTableSubstitutionRecord()
    substitution.FeatureIndex = feature_index
    substitution.Feature = otTables.Feature()
    substitution.Feature.FeatureParams = None
    substitution.Feature.LookupListIndex = [len(gsub.LookupList.Lookup) - 3]
    substitutions = otTables.FeatureTableSubstitution()
    substitutions.Version = 0x00010000
    substitutions.SubstitutionRecord = [substitution]
    record = otTables.FeatureVariationRecord()
    record.ConditionSet = conditions
    record.FeatureTableSubstitution = substitutions
    gsub.FeatureVariations = otTables.FeatureVariations()
    gsub.FeatureVariations.Version = 0x00010000
    gsub.FeatureVariations.FeatureVariationRecord = [record]
    gsub.Version = 0x00010001


def more_alternates(gsub):
    """Glyphs with several alternates, which the DejaVu subset lacks."""
    for lookup in gsub.LookupList.Lookup:
        for subtable in lookup.SubTable:
            if type(subtable).__name__ == "AlternateSubst":
                subtable.alternates["e"] = ["eacute", "c", "alpha"]
                subtable.alternates["o"] = ["alpha", "uni0251"]
                return


def gdef_parts(font):
    """Attachment points, ligature carets (all three formats), two mark
    filtering sets, one of them used by the first mkmk lookup."""
    gdef = font["GDEF"].table
    gdef.Version = 0x00010002
    attach = otTables.AttachList()
    attach.Coverage = coverage(["A", "o", "V"])
    points = []
    for numbers in ([0, 3], [1], [2, 5, 7]):
        point = otTables.AttachPoint()
        point.PointIndex = numbers
        points.append(point)
    attach.AttachPoint = points
    gdef.AttachList = attach
    carets = otTables.LigCaretList()
    carets.Coverage = coverage(["fi", "uniFB03"])
    ligatures = []
    for formats in ((1,), (1, 3)):
        ligature = otTables.LigGlyph()
        ligature.CaretValue = []
        for n, form in enumerate(formats):
            caret = otTables.CaretValue()
            caret.Format = form
            caret.Coordinate = 600 * (n + 1)
            if form == 3:
                caret.DeviceTable = device(9, [1, 0, -1])
            ligature.CaretValue.append(caret)
        ligatures.append(ligature)
    carets.LigGlyph = ligatures
    gdef.LigCaretList = carets
    sets = otTables.MarkGlyphSetsDef()
    sets.MarkSetTableFormat = 1
    sets.Coverage = [coverage(["acutecomb", "gravecomb", "uni0308"]),
                     coverage(["dotbelowcomb", "uni064E", "uni0650"])]
    gdef.MarkGlyphSetsDef = sets
    gpos = font["GPOS"].table
    mkmk = next(r for r in gpos.FeatureList.FeatureRecord if r.FeatureTag == "mkmk")
    lookup = gpos.LookupList.Lookup[mkmk.Feature.LookupListIndex[0]]
    lookup.LookupFlag |= 0x10
    lookup.MarkFilteringSet = 0


def math_value(number, deltas=None):
    record = otTables.MathValueRecord()
    record.Value = number
    record.DeviceTable = device(10, deltas) if deltas else None
    return record


def math_parts(font):
    """Italic corrections, top accent attachments, extended shapes and
    math kerning, which DejaVu's MATH table does without."""
    info = font["MATH"].table.MathGlyphInfo
    italics = otTables.MathItalicsCorrectionInfo()
    italics.Coverage = coverage(["f", "V", "integral"])
    italics.ItalicsCorrection = [math_value(120), math_value(40, [1, 1]), math_value(260)]
    info.MathItalicsCorrectionInfo = italics
    accents = otTables.MathTopAccentAttachment()
    accents.TopAccentCoverage = coverage(["A", "a", "o", "alpha"])
    accents.TopAccentAttachment = [math_value(684), math_value(540), math_value(602),
                                   math_value(650, [0, -1, 1])]
    info.MathTopAccentAttachment = accents
    info.ExtendedShapeCoverage = coverage(["integral.display", "summation.display"])
    kerning = otTables.MathKernInfo()
    kerning.MathKernCoverage = coverage(["f", "V"])
    records = []
    for heights in ([400], [300, 900]):
        record = otTables.MathKernInfoRecord()
        kern = otTables.MathKern()
        kern.HeightCount = len(heights)
        kern.CorrectionHeight = [math_value(h) for h in heights]
        kern.KernValue = [math_value(-20 * (n + 1)) for n in range(len(heights) + 1)]
        record.TopRightMathKern = kern
        record.TopLeftMathKern = record.BottomRightMathKern = record.BottomLeftMathKern = None
        records.append(record)
    kerning.MathKernInfoRecords = records
    info.MathKernInfo = kerning


def anchor_device(gpos):
    """The first base anchor of the first mark-to-base attachment gets a
    device table."""
    for lookup in gpos.LookupList.Lookup:
        for subtable in lookup.SubTable:
            if type(subtable).__name__ == "MarkBasePos":
                anchor = subtable.BaseArray.BaseRecord[0].BaseAnchor[0]
                anchor.Format = 3
                anchor.XDeviceTable = device(11, [2, -1, 1])
                anchor.YDeviceTable = None
                return


BASE_AND_JSTF = """<?xml version="1.0" encoding="UTF-8"?>
<ttFont>
  <BASE>
    <Version value="0x00010000"/>
    <HorizAxis>
      <BaseTagList>
        <BaselineTag index="0" value="ideo"/>
        <BaselineTag index="1" value="romn"/>
      </BaseTagList>
      <BaseScriptList>
        <BaseScriptRecord index="0">
          <BaseScriptTag value="latn"/>
          <BaseScript>
            <BaseValues>
              <DefaultIndex value="1"/>
              <BaseCoord index="0" Format="2">
                <Coordinate value="-240"/>
                <ReferenceGlyph value="o"/>
                <BaseCoordPoint value="3"/>
              </BaseCoord>
              <BaseCoord index="1" Format="3">
                <Coordinate value="0"/>
                <DeviceTable>
                  <StartSize value="10"/>
                  <EndSize value="12"/>
                  <DeltaFormat value="1"/>
                  <DeltaValue value="[1, 0, -1]"/>
                </DeviceTable>
              </BaseCoord>
            </BaseValues>
            <DefaultMinMax>
              <MinCoord Format="2">
                <Coordinate value="-480"/>
                <ReferenceGlyph value="j"/>
                <BaseCoordPoint value="1"/>
              </MinCoord>
              <MaxCoord Format="1">
                <Coordinate value="1600"/>
              </MaxCoord>
            </DefaultMinMax>
          </BaseScript>
        </BaseScriptRecord>
      </BaseScriptList>
    </HorizAxis>
  </BASE>
  <JSTF>
    <Version value="0x00010000"/>
    <JstfScriptRecord index="0">
      <JstfScriptTag value="arab"/>
      <JstfScript>
        <ExtenderGlyph>
          <ExtenderGlyph index="0" value="uni0640"/>
          <ExtenderGlyph index="1" value="uniFEE0"/>
          <ExtenderGlyph index="2" value="uni066E.medi"/>
        </ExtenderGlyph>
        <DefJstfLangSys>
          <JstfPriority index="0">
            <ShrinkageEnableGSUB>
              <GSUBLookupIndex index="0" value="1"/>
            </ShrinkageEnableGSUB>
            <ExtensionJstfMax>
              <Lookup index="0">
                <LookupType value="1"/>
                <LookupFlag value="0"/>
                <SinglePos index="0" Format="1">
                  <Coverage>
                    <Glyph value="uniFEE0"/>
                    <Glyph value="uni0628"/>
                  </Coverage>
                  <ValueFormat value="4"/>
                  <Value XAdvance="120"/>
                </SinglePos>
              </Lookup>
            </ExtensionJstfMax>
          </JstfPriority>
        </DefJstfLangSys>
      </JstfScript>
    </JstfScriptRecord>
  </JSTF>
</ttFont>
"""


def make_dejavu(out, work):
    """The DejaVu subset, with what this script adds (see the module's text)."""
    plain = os.path.join(work, "dejavu-subset.ttf")
    subset_of(DEJAVU, DEJAVU_TEXT + "\u0640", plain)
    font = TTFont(plain)
    gsub, gpos = font["GSUB"].table, font["GPOS"].table
    more_alternates(gsub)
    index = context_subst_formats(gsub)
    feature_variations(gsub, index)
    context_pos_formats(gpos)
    gdef_parts(font)
    anchor_device(gpos)
    math_parts(font)
    xml = os.path.join(work, "base-jstf.ttx")
    with open(xml, "w", encoding="utf-8") as f:
        f.write(BASE_AND_JSTF)
    font.importXML(xml)
    numbers = {name: i for i, name in enumerate(font.getGlyphOrder())}
    for tag in ("GDEF", "GSUB", "GPOS", "MATH", "JSTF"):
        renumber_font.sort_by_new_numbers(font[tag].table, numbers)
    font.save(out)


def make_liberation(out, work):
    subset_of(LIBERATION, LIBERATION_TEXT, out)
