"""The text a font is shaped with by the fidelity check, gathered from its
cmap and its layout tables, in runs of lines that share hb-shape options.

As text is shaped:
  - sample text: the font's code points, up to 4,000, 40 to a line (and
    1,000 of them set vertically, where the font has vertical metrics or
    features);
  - each script and language system of GSUB and GPOS: the code points of
    the glyphs its features' lookups name (up to 120), shaped with the
    script's shaper and the system's own OpenType tags forced
    (--script, --language=x-hbsc...-hbot...);
  - each feature the font lists, turned on (an alternate feature also at
    its second to fourth alternates), on the glyphs its lookups name;
  - the kern table's pairs (up to 3,000).
As the lookups read glyphs, in glyph order (HarfBuzz's default shaper,
which reorders nothing, with the OpenType tags of a language system that
applies the lookup forced and a feature of it that lists the lookup, or
the contextual lookup that calls it, turned on):
  - every pair of glyphs a GPOS pair adjustment lists (up to 4,000 a font,
    chosen evenly), and every pair of classes of a class-based one, through
    glyphs of the classes chosen in turn (up to 20,000, far more than real
    fonts hold: a class pair can take no bytes at all);
  - every ligature's components, every contextual rule's sequence
    (backtrack, input and lookahead; classes and coverage tables through
    glyphs of theirs chosen in turn), mark attachments (each base and
    ligature with a mark of each class, each mark with a mark of each
    class), cursive neighbours (each exit with an entry, each entry with an
    exit): each kind up to 3,000 a font, chosen evenly;
  - where GPOS holds device tables, its lines again at up to 3 of the
    sizes they adjust (--font-ppem), up to 1,000 lines at each.
A glyph is reached through a code point that the cmap maps to it or,
where none does, through a single substitution, an alternate or a ligature
that a feature lists, which is then turned on for the line too.
"""

SAMPLE_CODES = 4000
VERTICAL_CODES = 1000
SYSTEM_CODES = 120
FEATURE_CODES = 120
MAX_ALTERNATE = 4
PAIRS = 4000
CLASS_PAIRS = 20000
SEQUENCES = 3000
DEVICE_SIZES = 3
DEVICE_LINES = 1000
KERN_PAIRS = 3000
VERTICAL_FEATURES = ("vert", "vrt2", "vkna", "vrtr")

# OpenType script tags whose ISO 15924 code is not the tag itself.
ISO_SCRIPTS = {"DFLT": "Zyyy", "lao ": "Laoo", "nko ": "Nkoo", "yi  ": "Yiii", "vai ": "Vaii",
               "math": "Zmth", "bng2": "Beng", "dev2": "Deva", "gjr2": "Gujr", "gur2": "Guru",
               "knd2": "Knda", "mlm2": "Mlym", "ory2": "Orya", "tml2": "Taml", "tel2": "Telu",
               "mym2": "Mymr"}


def ignorable(code):
    """Code points HarfBuzz hides, breaks lines at, or finds no glyph for."""
    return (code < 0x20 or 0x7F <= code <= 0x9F or 0xD800 <= code < 0xE000 or
            code in (0xAD, 0x34F, 0x61C, 0x3164, 0xFEFF, 0xFFA0, 0x2028, 0x2029) or
            0x115F <= code <= 0x1160 or 0x17B4 <= code <= 0x17B5 or 0x180B <= code <= 0x180F or
            0x200B <= code <= 0x200F or 0x202A <= code <= 0x202E or 0x2060 <= code <= 0x206F or
            0xFE00 <= code <= 0xFE0F or 0xFFF0 <= code <= 0xFFFF or
            0x1BCA0 <= code <= 0x1BCA3 or 0x1D173 <= code <= 0x1D17A or
            0xE0000 <= code <= 0xE0FFF or (code & 0xFFFE) == 0xFFFE)


def evenly(items, bound):
    """Up to bound of the items, spread evenly over them, in their order."""
    if len(items) <= bound:
        return list(items)
    return [items[i * len(items) // bound] for i in range(bound)]


def in_lines(text, width):
    return [text[i:i + width] for i in range(0, len(text), width)]


def resolved(lookup):
    """A lookup's subtables, extensions unwrapped."""
    return [getattr(s, "ExtSubTable", s) for s in lookup.SubTable]


def tables_under(value):
    """Every table under a value (of a font read without lazy lists)."""
    stack = [value]
    while stack:
        value = stack.pop()
        if hasattr(value, "ensureDecompiled"):
            yield value
            stack.extend(vars(value).values())
        elif isinstance(value, (list, tuple)):
            stack.extend(value)


def glyphs_named(subtable):
    """Every glyph a subtable names, as input or output."""
    names = set()
    for table in tables_under(subtable):
        kind = type(table).__name__
        if kind == "Coverage":
            names.update(table.glyphs)
        elif kind == "ClassDef":
            names.update(table.classDefs)
        elif kind in ("SingleSubst", "MultipleSubst", "AlternateSubst"):
            mapping = table.alternates if kind == "AlternateSubst" else table.mapping
            names.update(mapping)
            for out in mapping.values():
                names.update([out] if isinstance(out, str) else out)
        elif kind == "LigatureSubst":
            for first, ligatures in table.ligatures.items():
                names.add(first)
                for ligature in ligatures:
                    names.update(ligature.Component)
                    names.add(ligature.LigGlyph)
        else:
            for converter in table.getConverters():
                value = vars(table).get(converter.name)
                if type(converter).__name__.startswith("GlyphID") and value is not None:
                    names.update([value] if isinstance(value, str) else value)
    return names


def nested_lookups(subtable):
    for table in tables_under(subtable):
        if type(table).__name__ in ("SubstLookupRecord", "PosLookupRecord"):
            yield table.LookupListIndex


def system_order(system):
    """Scripts by tag, DFLT last (its tag cannot be forced), each script's
    default language system first."""
    script, language = system
    return (script == "DFLT", script, language is not None, language or "")


class Layout:
    """GSUB or GPOS: its lookups, the lookups each feature reaches (those
    it lists and those they call), its language systems."""

    def __init__(self, font, tag):
        table = font[tag].table
        self.tag = tag
        self.lookups = table.LookupList.Lookup if table.LookupList else []
        count = len(self.lookups)
        records = table.FeatureList.FeatureRecord if table.FeatureList else []
        self.features = [(r.FeatureTag, [i for i in r.Feature.LookupListIndex if i < count])
                         for r in records]
        calls = [set() for _ in self.lookups]
        for i, lookup in enumerate(self.lookups):
            for subtable in resolved(lookup):
                calls[i].update(j for j in nested_lookups(subtable) if j < count)
        self.reached = []
        for _, listed in self.features:
            reached, todo = set(), list(listed)
            while todo:
                i = todo.pop()
                if i not in reached:
                    reached.add(i)
                    todo.extend(calls[i])
            self.reached.append(reached)
        self.listed_by = [set() for _ in self.lookups]
        self.features_of = [set() for _ in self.lookups]
        for (feature, listed), reached in zip(self.features, self.reached):
            for i in listed:
                self.listed_by[i].add(feature)
            for i in reached:
                self.features_of[i].add(feature)
        self.systems = {}
        for script in table.ScriptList.ScriptRecord if table.ScriptList else []:
            systems = [(None, script.Script.DefaultLangSys)] + [
                (r.LangSysTag, r.LangSys) for r in script.Script.LangSysRecord]
            for language, system in systems:
                if system is None:
                    continue
                indices = list(system.FeatureIndex)
                if system.ReqFeatureIndex != 0xFFFF:
                    indices.append(system.ReqFeatureIndex)
                self.systems[(script.ScriptTag, language)] = [
                    i for i in indices if i < len(self.features)]
        self.homes = {}
        for system in sorted(self.systems, key=system_order):
            for f in self.systems[system]:
                for i in self.reached[f]:
                    self.homes.setdefault(i, (system, self.features[f][0]))

    def lookups_of(self, feature):
        found = set()
        for (tag, _), reached in zip(self.features, self.reached):
            if tag == feature:
                found |= reached
        return sorted(found)

    def glyphs_of_lookups(self, indices):
        names = set()
        for i in indices:
            for subtable in resolved(self.lookups[i]):
                names |= glyphs_named(subtable)
        return names


def forced_tags(script, language):
    """--language that makes HarfBuzz use these OpenType tags, or None."""
    forced = []
    if script != "DFLT" and script.strip().isalnum() and script == script.lower():
        forced.append("hbsc" + script.strip())
    if language and language.strip().isalnum():
        forced.append("hbot" + language.strip())
    return "--language=x-" + "-".join(forced) if forced else None


def system_options(script, language):
    """Shaping as text of the script, in this language system."""
    options = ["--script=" + ISO_SCRIPTS.get(script, script.strip().capitalize())]
    forced = forced_tags(script, language)
    return options + ([forced] if forced else [])


def glyph_order_options(script, language):
    """Shaping with the default shaper, which keeps glyphs in their order,
    in this language system."""
    options = ["--script=" + ("Zyyy" if script == "DFLT" else "Latn")]
    forced = forced_tags(script, language)
    return options + ([forced] if forced else [])


class Reach:
    """How a line reaches each glyph: its text, and the features (with the
    range of that text each applies to) that turn its code points into it."""

    ROUNDS = 3

    def __init__(self, font, layouts):
        cmap = font.getBestCmap() or {}
        self.codes = sorted(c for c in cmap if not ignorable(c))
        self.ways = {}
        for code in self.codes:
            self.ways.setdefault(cmap[code], (chr(code), ()))
        self.direct = set(self.ways)
        gsub = layouts.get("GSUB")
        made = []
        for i, lookup in enumerate(gsub.lookups if gsub else []):
            if not gsub.listed_by[i]:
                continue
            feature = sorted(gsub.listed_by[i])[0]
            for subtable in resolved(lookup):
                kind = type(subtable).__name__
                if kind == "SingleSubst":
                    made += [([a], b, feature) for a, b in subtable.mapping.items()]
                elif kind == "AlternateSubst":
                    made += [([a], b[0], feature) for a, b in subtable.alternates.items() if b]
                elif kind == "LigatureSubst":
                    made += [([first] + list(lig.Component), lig.LigGlyph, feature)
                             for first, ligs in subtable.ligatures.items() for lig in ligs]
        for _ in range(self.ROUNDS):
            found = {}
            for inputs, out, feature in made:
                if out not in self.ways and out not in found:
                    way = self.joined(inputs)
                    if way:
                        text, ranges = way
                        found[out] = (text, ranges + ((feature, 0, len(text)),))
            if not found:
                break
            self.ways.update(found)
        self.ordered = sorted(self.ways, key=lambda g: self.ways[g][0])

    def joined(self, glyphs):
        """The text of glyphs in turn and the ranges of its features."""
        text, ranges = "", ()
        for glyph in glyphs:
            way = self.ways.get(glyph)
            if way is None:
                return None
            ranges += tuple((f, a + len(text), b + len(text)) for f, a, b in way[1])
            text += way[0]
        return text, ranges

    def line(self, glyphs, feature):
        """Text reaching every glyph in turn, and --features turning on
        `feature` and those that reach the glyphs; or None."""
        way = self.joined(glyphs)
        if way is None:
            return None
        text, ranges = way
        settings = ["+" + feature] + sorted(set("%s[%d:%d]" % r for r in ranges))
        return text, "--features=" + ",".join(settings)

    def reachable(self, glyphs):
        return sorted((g for g in glyphs if g in self.ways), key=lambda g: self.ways[g][0])


class Corpus:
    """Lines by the hb-shape options they are shaped with."""

    def __init__(self):
        self.runs = {}

    def add(self, options, lines):
        if lines:
            self.runs.setdefault(tuple(options), []).extend(lines)

    def size(self):
        return sum(len(lines) for lines in self.runs.values())


def texts_of(reach, names, bound):
    """The code points reaching glyphs directly, up to bound."""
    codes = sorted(ord(reach.ways[g][0]) for g in names if g in reach.direct)
    return "".join(chr(c) for c in evenly(codes, bound))


def members_by_class(class_def, glyphs, reach):
    """Reachable glyphs by class (0: those of `glyphs` the class definition
    leaves out), each list in the order of their text."""
    classes = class_def.classDefs if class_def is not None else {}
    by_class = {}
    for glyph in reach.reachable(glyphs):
        by_class.setdefault(classes.get(glyph, 0), []).append(glyph)
    return by_class


def chosen(groups, turn):
    """A glyph of each group, the turn-th of each in rotation, or None."""
    if not all(groups):
        return None
    return [group[turn % len(group)] for group in groups]


class Sequences:
    """The pairs, ligatures, rules and attachments of a font's lookups as
    lines (text, options), by kind."""

    def __init__(self, reach):
        self.reach = reach
        self.kinds = {"pairs": [], "class pairs": [], "ligatures": [], "rules": [], "marks": []}
        self.turn = 0
        self.options, self.feature, self.tag = [], None, None

    def add(self, kind, glyphs):
        found = self.reach.line(glyphs, self.feature) if glyphs else None
        if found:
            text, features = found
            self.kinds[kind].append((text, tuple(self.options + [features]), self.tag))

    def next_turn(self):
        self.turn += 1
        return self.turn

    def pair_pos(self, subtable):
        if subtable.Format == 1:
            for first, pair_set in zip(subtable.Coverage.glyphs, subtable.PairSet):
                for record in pair_set.PairValueRecord if pair_set else []:
                    self.add("pairs", [first, record.SecondGlyph])
            return
        firsts = members_by_class(subtable.ClassDef1, subtable.Coverage.glyphs, self.reach)
        seconds = members_by_class(subtable.ClassDef2, self.reach.ordered, self.reach)
        for c1 in sorted(firsts):
            for c2 in range(subtable.Class2Count):
                self.add("class pairs", chosen([firsts[c1], seconds.get(c2)], self.next_turn()))

    def ligatures(self, subtable):
        for first, ligatures in subtable.ligatures.items():
            for ligature in ligatures:
                self.add("ligatures", [first] + list(ligature.Component))

    def class_rules(self, subtable, sets, rule_name):
        """Format 2 contextual rules: a glyph of each class in turn."""
        chain = hasattr(subtable, "InputClassDef")
        input_def = subtable.InputClassDef if chain else subtable.ClassDef
        covered = members_by_class(input_def, subtable.Coverage.glyphs, self.reach)
        inputs = members_by_class(input_def, self.reach.ordered, self.reach)
        back = members_by_class(getattr(subtable, "BacktrackClassDef", None),
                                self.reach.ordered, self.reach)
        ahead = members_by_class(getattr(subtable, "LookAheadClassDef", None),
                                 self.reach.ordered, self.reach)
        for first_class, rule_set in enumerate(sets):
            for rule in (getattr(rule_set, rule_name) if rule_set else None) or []:
                if chain:
                    groups = ([back.get(c) for c in reversed(rule.Backtrack)] +
                              [covered.get(first_class)] + [inputs.get(c) for c in rule.Input] +
                              [ahead.get(c) for c in rule.LookAhead])
                else:
                    groups = [covered.get(first_class)] + [inputs.get(c) for c in rule.Class]
                self.add("rules", chosen(groups, self.next_turn()))

    def coverage_rules(self, coverages):
        """Format 3: a glyph of each coverage table in turn, as many times
        as the largest holds glyphs (up to 8)."""
        groups = [self.reach.reachable(c.glyphs) for c in coverages]
        for _ in range(min(max([len(g) for g in groups] + [1]), 8)):
            self.add("rules", chosen(groups, self.next_turn()))

    def rules(self, subtable):
        kind, form = type(subtable).__name__, getattr(subtable, "Format", None)
        chain = kind.startswith("Chain")
        if kind == "ReverseChainSingleSubst":
            self.coverage_rules(list(reversed(subtable.BacktrackCoverage)) + [subtable.Coverage] +
                                list(subtable.LookAheadCoverage))
        elif form == 3 and chain:
            self.coverage_rules(list(reversed(subtable.BacktrackCoverage)) +
                                list(subtable.InputCoverage) + list(subtable.LookAheadCoverage))
        elif form == 3:
            self.coverage_rules(list(subtable.Coverage))
        else:
            prefix = ("Chain" if chain else "") + ("Pos" if kind.endswith("Pos") else "Sub")
            if form == 2:
                self.class_rules(subtable, getattr(subtable, prefix + "ClassSet"),
                                 prefix + "ClassRule")
                return
            sets = getattr(subtable, prefix + "RuleSet")
            for first, rule_set in zip(subtable.Coverage.glyphs, sets):
                for rule in getattr(rule_set, prefix + "Rule") if rule_set else []:
                    glyphs = [first] + list(rule.Input)
                    if chain:
                        glyphs = list(reversed(rule.Backtrack)) + glyphs + list(rule.LookAhead)
                    self.add("rules", glyphs)

    def cursive(self, subtable):
        records = dict(zip(subtable.Coverage.glyphs, subtable.EntryExitRecord))
        exits = [g for g in self.reach.reachable(records) if records[g].ExitAnchor]
        entries = [g for g in self.reach.reachable(records) if records[g].EntryAnchor]
        for glyph in exits:
            self.add("marks", [glyph] + (chosen([entries], self.next_turn()) or []))
        for glyph in entries:
            self.add("marks", (chosen([exits], self.next_turn()) or []) + [glyph])

    def marks(self, subtable):
        kind = type(subtable).__name__
        if kind == "MarkMarkPos":
            coverage, records, attached = (subtable.Mark1Coverage, subtable.Mark1Array.MarkRecord,
                                           subtable.Mark2Coverage)
        elif kind == "MarkBasePos":
            coverage, records, attached = (subtable.MarkCoverage, subtable.MarkArray.MarkRecord,
                                           subtable.BaseCoverage)
        else:
            coverage, records, attached = (subtable.MarkCoverage, subtable.MarkArray.MarkRecord,
                                           subtable.LigatureCoverage)
        by_class = {}
        for mark, record in zip(coverage.glyphs, records):
            if mark in self.reach.ways:
                by_class.setdefault(record.Class, []).append(mark)
        for glyph in self.reach.reachable(attached.glyphs):
            for marks in by_class.values():
                self.add("marks", [glyph] + chosen([marks], self.next_turn()))

    def from_layout(self, layout):
        for i, lookup in enumerate(layout.lookups):
            home = layout.homes.get(i)
            if home is None:
                continue  # no language system applies it
            (script, language), feature = home
            self.options = glyph_order_options(script, language)
            self.feature, self.tag = feature, layout.tag
            for subtable in resolved(lookup):
                kind = type(subtable).__name__
                if kind == "PairPos":
                    self.pair_pos(subtable)
                elif kind == "LigatureSubst":
                    self.ligatures(subtable)
                elif "Context" in kind or kind == "ReverseChainSingleSubst":
                    self.rules(subtable)
                elif kind == "CursivePos":
                    self.cursive(subtable)
                elif kind in ("MarkBasePos", "MarkLigPos", "MarkMarkPos"):
                    self.marks(subtable)


def device_sizes(font):
    """Sizes in pixels per em that GPOS device tables adjust (up to 3)."""
    if "GPOS" not in font:
        return []
    sizes = set()
    for table in tables_under(font["GPOS"].table):
        if type(table).__name__ == "Device" and getattr(table, "DeltaFormat", 0) in (1, 2, 3):
            sizes.update(range(table.StartSize, table.EndSize + 1))
    return evenly(sorted(sizes), DEVICE_SIZES)


def build(font, kern_pairs=()):
    """The corpus of a font (read without lazy=True): Corpus.runs, lines by
    hb-shape options. kern_pairs: the kern table's pairs, by glyph number."""
    layouts = {tag: Layout(font, tag) for tag in ("GSUB", "GPOS") if tag in font}
    reach = Reach(font, layouts)
    corpus = Corpus()
    sample = "".join(chr(c) for c in reach.codes[:SAMPLE_CODES])
    corpus.add([], in_lines(sample, 40))
    order = font.getGlyphOrder()
    kerned = [(order[l], order[r]) for l, r in kern_pairs[:KERN_PAIRS]
              if l < len(order) and r < len(order)]
    corpus.add([], [reach.ways[l][0] + reach.ways[r][0] for l, r in kerned
                    if l in reach.direct and r in reach.direct])
    for layout in layouts.values():
        for system, indices in sorted(layout.systems.items(), key=lambda s: system_order(s[0])):
            lookups = set().union(*[layout.reached[f] for f in indices])
            names = layout.glyphs_of_lookups(lookups)
            corpus.add(system_options(*system), in_lines(texts_of(reach, names, SYSTEM_CODES), 12))
    features, alternates = {}, {}
    for layout in layouts.values():
        for feature, _ in layout.features:
            lookups = layout.lookups_of(feature)
            features.setdefault(feature, set()).update(layout.glyphs_of_lookups(lookups))
            for i in lookups:
                for subtable in resolved(layout.lookups[i]):
                    if type(subtable).__name__ == "AlternateSubst":
                        most = max([len(a) for a in subtable.alternates.values()] + [0])
                        alternates[feature] = max(alternates.get(feature, 0), most)
    vertical = "vhea" in font or any(f in features for f in VERTICAL_FEATURES)
    if vertical:
        corpus.add(["--direction=ttb"], in_lines(sample[:VERTICAL_CODES], 40))
    for feature in sorted(features):
        text = in_lines(texts_of(reach, features[feature], FEATURE_CODES), 12)
        corpus.add(["--features=+" + feature], text)
        for n in range(2, min(alternates.get(feature, 0), MAX_ALTERNATE) + 1):
            corpus.add(["--features=%s=%d" % (feature, n)], text)
        if feature in VERTICAL_FEATURES:
            corpus.add(["--direction=ttb", "--features=+" + feature], text)
    sequences = Sequences(reach)
    for layout in layouts.values():
        sequences.from_layout(layout)
    positioned = []
    bounds = {"pairs": PAIRS, "class pairs": CLASS_PAIRS}
    for kind, found in sequences.kinds.items():
        found = evenly(found, bounds.get(kind, SEQUENCES))
        for text, options, tag in found:
            corpus.add(options, [text])
            if tag == "GPOS":
                positioned.append((text, options))
    for size in device_sizes(font):
        for text, options in evenly(positioned, DEVICE_LINES):
            corpus.add(options + ("--font-ppem=%d" % size,), [text])
    return corpus
