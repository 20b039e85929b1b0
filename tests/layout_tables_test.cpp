// The layout tables' renumbering (layout_tables.h) on small crafted
// tables, one case for each subtable format: each renumbered by a map that
// scrambles the glyph order, then read back by fontTools (layout_canon.py),
// which maps the input's reading through the same map and compares; the
// layouts that must change (extension subtables, or no layout at all);
// and tables that must be refused, in bounded time.
#include "layout_tables.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>

#include "fixtures.h"
#include "layout_builder.h"

using namespace layout_builder;
using fixtures::get16;
using fixtures::get32;

namespace {

// The three maps strain a rewrite differently. Even images leave no two glyphs adjacent, so ranges
// fall apart; a reversal keeps runs whole but turns their order round; a shift keeps both runs and
// differences, except where the circle closes.
enum class Renumbering {
  kSpread,   // scrambled, onto even numbers up to twice the font's count
  kReverse,  // glyph g of n becomes n - g
  kShift,    // every glyph five further on, in a circle
};

// Gives each glyph from 1 up a distinct image, so nothing merges under the map. Counts of 0 and 1
// never enter the loop, so the remainders by `rest` are not taken with a zero divisor.
quorvane::GlyphMap renumbering(uint32_t count, Renumbering how) {
  quorvane::GlyphMap map(count, 0);
  const uint32_t rest = count - 1;  // glyph 0 stays 0
  for (uint32_t g = 1; g < count; ++g) {
    switch (how) {
      case Renumbering::kSpread: {
        // A step that shares no factor with `rest` visits each residue once. For 101 glyphs rest
        // is 100 and 37 is kept: glyph 1 becomes 2, glyph 2 becomes 2 * (1 + 37) = 76, glyph 4
        // becomes 2 * (1 + 11) = 24. The highest image is 2 * rest, here 200, and has to fit 16
        // bits.
        uint32_t step = 37;
        while (rest % step == 0 || step % 2 == 0) step += 2;  // coprime to the count
        map[g] = static_cast<uint16_t>(2 * (1 + (uint64_t{g - 1} * step) % rest));
        break;
      }
      case Renumbering::kReverse:
        map[g] = static_cast<uint16_t>(count - g);
        break;
      case Renumbering::kShift:
        // With 101 glyphs, glyph 10 becomes 15 and 95 becomes 100, while 96 wraps round to 1, not
        // to 0.
        map[g] = static_cast<uint16_t>(1 + (g - 1 + 5) % rest);
        break;
    }
  }
  return map;
}

// --- The subtables of the cases.

NodeP single_subst(int format) {
  // Format 1 turns glyphs 10-20 into 40-50 by adding 30; format 2 pairs 3, 5, 9 and 20 with 40 to
  // 43 by position. In both the Coverage offset stands at byte 2, and in format 2 the record count
  // at byte 4, where hostile() patches it.
  NodeP n = node();
  if (format == 1) {
    n->u16(1).off(coverage2({{10, 20}})).u16(30);
  } else {
    n->u16(2).off(coverage1({3, 5, 9, 20})).u16(4).u16s({40, 41, 42, 43});
  }
  return n;
}

// Set i belongs to glyph 30 + i, so three sets cover 30, 31 and 32. An empty set still gets a node
// of its own with a count of zero, not a null offset.
NodeP glyph_sets(const std::vector<std::vector<uint16_t>>& sets) {
  std::vector<uint16_t> covered;
  NodeP n = node();
  for (size_t i = 0; i < sets.size(); ++i) covered.push_back(static_cast<uint16_t>(30 + i));
  n->u16(1).off(coverage1(covered)).u16(static_cast<uint32_t>(sets.size()));
  for (const auto& set : sets) {
    NodeP sequence = node();
    sequence->u16(static_cast<uint32_t>(set.size())).u16s(set);
    n->off(sequence);
  }
  return n;
}

// The count includes the first component, which the Coverage supplies and the list leaves out: for
// {3, 4} the count written is 3.
NodeP ligature(uint16_t glyph, const std::vector<uint16_t>& rest) {
  NodeP n = node();
  n->u16(glyph).u16(static_cast<uint32_t>(rest.size() + 1)).u16s(rest);
  return n;
}

// Glyph 2 starts two ligatures, 2 3 4 giving 50 and 2 3 giving 51; glyph 3 starts one, 3 2 giving
// 52. With the first two swapped, 2 3 would match first and 50 could never be reached.
NodeP ligature_subst() {
  NodeP first = node(), second = node();
  // Ligatures keep their order: the first that matches applies.
  first->u16(2).off(ligature(50, {3, 4})).off(ligature(51, {3}));
  second->u16(1).off(ligature(52, {2}));
  NodeP n = node();
  n->u16(1).off(coverage1({2, 3})).u16(2).off(first).off(second);
  return n;
}

// Appends to the node it was given and hands the same one back, so it has to run after the rule's
// glyphs are written. The rule's own record count must already agree with the number of pairs.
NodeP lookup_records(NodeP rule, const std::vector<std::pair<uint16_t, uint16_t>>& records) {
  for (const auto& [position, index] : records) rule->u16(position).u16(index);
  return rule;
}

// A sequence of glyphs that calls for a lookup, in three ways of matching: by glyph, by class, and
// by one Coverage for each position.
NodeP context(int format) {
  NodeP n = node();
  if (format == 1) {
    NodeP a = node(), b = node();
    // The rules for glyph 10 match 10 12 13 and apply lookup 0 at position 0; those for glyph 11
    // match 11 14 and apply it at position 1. As with ligatures, the glyph counts of 3 and 2
    // include the covered glyph, which is not listed.
    a->u16(1).off(lookup_records(
        [] {
          NodeP rule = node();
          rule->u16(3).u16(1).u16s({12, 13});
          return rule;
        }(),
        {{0, 0}}));
    b->u16(1).off(lookup_records(
        [] {
          NodeP rule = node();
          rule->u16(2).u16(1).u16s({14});
          return rule;
        }(),
        {{1, 0}}));
    n->u16(1).off(coverage1({10, 11})).u16(2).off(a).off(b);
  } else if (format == 2) {
    // Rule sets are indexed by the class of the first glyph, so the two null offsets for classes 0
    // and 1 have to stay in place. The one rule sits under class 2: glyph 12 followed by a glyph
    // of class 3, which is 20 to 25.
    NodeP set = node(), rule = node();
    rule->u16(2).u16(1).u16(3).u16(0).u16(0);
    set->u16(1).off(rule);
    n->u16(2)
        .off(coverage1({10, 11, 12}))
        .off(class_def2({{10, 11, 1}, {12, 12, 2}, {20, 25, 3}}))
        .u16(3)
        .off(nullptr)
        .off(nullptr)
        .off(set);
  } else {
    // Here the Coverages themselves are the sequence: 10 or 11, then 20 to 30, then 40. The record
    // count comes before them, the record after.
    n->u16(3).u16(3).u16(1);
    n->off(coverage1({10, 11})).off(coverage2({{20, 30}})).off(coverage1({40}));
    n->u16(0).u16(0);
  }
  return n;
}

// Adds glyphs before and after the matched sequence. Each of the three parts has its own count,
// but only the count of the middle part includes a first glyph that is not listed.
NodeP chain_context(int format) {
  NodeP n = node();
  if (format == 1) {
    NodeP rule = node(), set = node();
    // Reads as a backtrack of 5 and 6, an input of 10 and 11 (count 2, with 10 from the Coverage),
    // a lookahead of 12, 13 and 14, and one record.
    rule->u16(2).u16s({5, 6}).u16(2).u16s({11}).u16(3).u16s({12, 13, 14}).u16(1).u16(0).u16(0);
    set->u16(1).off(rule);
    n->u16(1).off(coverage1({10})).u16(1).off(set);
  } else if (format == 2) {
    // The numbers in this rule are classes, each looked up in its own definition: backtrack class
    // 1, a second input of class 2, lookahead class 1. One set serves first glyphs of class 1 and
    // class 2, so it is named twice and stored once.
    NodeP rule = node(), set = node();
    rule->u16(1).u16(1).u16(2).u16(2).u16(1).u16(1).u16(1).u16(0).u16(0);
    set->u16(1).off(rule);
    n->u16(2)
        .off(coverage2({{10, 12}}))
        .off(class_def1(4, {1, 1, 0, 1}))
        .off(class_def2({{10, 10, 1}, {11, 12, 2}}))
        .off(class_def2({{60, 70, 1}}))
        .u16(3)
        .off(nullptr)
        .off(set)
        .off(set);
  } else {
    // Each part is a count and that many Coverages: two before, one matched, one after.
    n->u16(3);
    n->u16(2).off(coverage1({5})).off(coverage2({{1, 4}}));
    n->u16(1).off(coverage1({10, 11, 12}));
    n->u16(1).off(coverage1({20, 80}));
    n->u16(1).u16(0).u16(0);
  }
  return n;
}

// The wrapper is eight bytes: format at 0, the wrapped lookup's type at 2 and a 32-bit offset at
// 4, counted from the wrapper itself. The hostile tables patch the last two fields.
NodeP extension(uint16_t type, const NodeP& subtable) {
  NodeP n = node();
  n->u16(1).u16(type).off32(subtable);
  return n;
}

// Replaces 20, 21 and 22 by 60, 61 and 62 where a glyph from 1 to 5 stands before and 30 or 31
// after. The substitutes are in Coverage order, so a map that reorders the covered glyphs has to
// reorder them as well.
NodeP reverse_chain() {
  NodeP n = node();
  n->u16(1).off(coverage1({20, 21, 22}));
  n->u16(1).off(coverage2({{1, 5}}));
  n->u16(1).off(coverage1({30, 31}));
  n->u16(3).u16s({60, 61, 62});
  return n;
}

// Value records of format 0x0055: XPlacement, XAdvance and their Devices.
NodeP& values(NodeP& n, int16_t placement, int16_t advance) {
  // Writes into the caller's node instead of making one, because the Device offsets are counted
  // from the subtable that holds the record. A placement of 0 leaves the second Device offset
  // null, so records with and without it both occur.
  n->u16(static_cast<uint16_t>(placement)).u16(static_cast<uint16_t>(advance));
  n->off(device()).off(placement ? device() : nullptr);
  return n;
}

// Format 1 gives one record to glyphs 5 to 15. Format 2 gives glyphs 2, 3 and 8 a record each, of
// two fields under value format 0x0005: (1, 2), (3, 4) and (-5, 6).
NodeP single_pos(int format) {
  NodeP n = node();
  if (format == 1) {
    n->u16(1).off(coverage2({{5, 15}})).u16(0x0055);
    values(n, -20, 10);
  } else {
    n->u16(2).off(coverage1({2, 3, 8})).u16(0x0005).u16(3);
    n->u16s({1, 2, 3, 4, static_cast<uint16_t>(-5), 6});
  }
  return n;
}

// Both formats give the two glyphs of a pair different value formats, so a reader that took one
// record size for both would lose its place.
NodeP pair_pos(int format) {
  NodeP n = node();
  if (format == 1) {
    n->u16(1).off(coverage1({1, 2, 3})).u16(0x0004).u16(0x0055).u16(3);
    for (int set = 0; set < 3; ++set) {
      NodeP pairs = node();
      pairs->u16(3);
      for (const uint16_t second : {2, 50, 90}) {
        // Set 0 pairs with glyphs 2, 50 and 90, set 1 with 3, 51 and 91, set 2 with 4, 52 and 92.
        // The placement passed below is the set's number, so the records of set 0 have a null
        // second Device.
        pairs->u16(static_cast<uint16_t>(second + set)).u16(static_cast<uint16_t>(-10 * set));
        values(pairs, static_cast<int16_t>(set), 7);
      }
      n->off(pairs);
    }
  } else {
    n->u16(2).off(coverage2({{1, 40}})).u16(0x0004).u16(0x0001);
    n->off(class_def2({{1, 10, 1}, {11, 40, 2}})).off(class_def1(50, {1, 2, 0, 2, 1}));
    // The class counts stand at bytes 12 and 14, and the table has 3 * 3 cells of two fields.
    // Classes 1 and 2 meet in cell 1 * 3 + 2 = 5, which holds 50 and 5.
    n->u16(3).u16(3);
    for (int i = 0; i < 9; ++i) n->u16(static_cast<uint16_t>(i * 10)).u16(static_cast<uint16_t>(i));
  }
  return n;
}

// Each glyph has an entry and an exit anchor. Glyph 7 has both, 8 lacks the entry and 9 the exit,
// so null offsets occur on either side, and all three anchor formats appear.
NodeP cursive() {
  NodeP n = node();
  n->u16(1).off(coverage1({7, 8, 9})).u16(3);
  n->off(anchor(1, 10, 20)).off(anchor(3, 30, 40));
  n->off(nullptr).off(anchor(2, 5, 6));
  n->off(anchor(1, 1, 1)).off(nullptr);
  return n;
}

// One record for each mark, in the order of the mark Coverage: its class and an anchor. The x
// values climb by 10, so anchors that change places under the map can be told apart.
NodeP mark_array(const std::vector<uint16_t>& classes) {
  NodeP n = node();
  n->u16(static_cast<uint32_t>(classes.size()));
  int16_t x = 0;
  for (const uint16_t value : classes) n->u16(value).off(anchor(1, x += 10, 100));
  return n;
}

// Cells run row by row, a row for each glyph or component and a cell for each mark class. Only the
// row count is written; a reader has to take the class count from the subtable above. For 2 by 2
// the cells are format 1, format 3, null, format 3.
NodeP anchor_rows(uint32_t rows, uint32_t classes) {
  NodeP n = node();
  n->u16(rows);
  for (uint32_t i = 0; i < rows * classes; ++i) {
    n->off(i % 3 == 2 ? nullptr : anchor(i % 2 ? 3 : 1, static_cast<int16_t>(i), 200));
  }
  return n;
}

// The three types share one header: the mark Coverage at byte 2, the other Coverage at 4, the
// class count at 6, then the two arrays. That class count sizes the rows of the anchor arrays,
// which is why hostile() patches byte 6.
NodeP mark_attachment(uint16_t type) {
  NodeP n = node();
  n->u16(1).off(coverage1({60, 61, 62}));
  if (type == 4) {
    n->off(coverage1({10, 11})).u16(2).off(mark_array({0, 1, 1})).off(anchor_rows(2, 2));
  } else if (type == 5) {
    // Ligatures have one more level: each covered ligature has its own anchor array with a row for
    // each component, two for glyph 30 and three for 31.
    NodeP ligatures = node();
    ligatures->u16(2).off(anchor_rows(2, 2)).off(anchor_rows(3, 2));
    n->off(coverage2({{30, 31}})).u16(2).off(mark_array({1, 0, 1})).off(ligatures);
  } else {
    // Glyph 62 is in both Coverages, as a mark that attaches and as one attached to, so one glyph
    // has to be renumbered the same in two roles.
    n->off(coverage1({62, 63, 64})).u16(1).off(mark_array({0, 0, 0})).off(anchor_rows(3, 1));
  }
  return n;
}

// The header grows with the minor version: four 16-bit offsets from 1.0, one more for mark sets
// from 1.2, and a 32-bit one for the variation store from 1.3. So gdef(3) holds the mark sets as
// well.
NodeP gdef(uint16_t minor) {
  NodeP attach = node(), points = node(), carets = node(), lig = node(), other = node();
  points->u16(2).u16s({3, 7});
  // Both glyphs name the same list of contour points, which pack() stores once. Point numbers are
  // not glyphs and must come through a renumbering unchanged.
  attach->off(coverage1({10, 12})).u16(2).off(points).off(points);
  NodeP caret3 = node();
  caret3->u16(3).u16(400).off(device());
  // Glyph 30 has three carets, one of each format: a coordinate of 100, contour point 5, and 400
  // with a Device. Glyph 31 shares the last of them.
  lig->u16(3);
  lig->off([] {
    NodeP c = node();
    c->u16(1).u16(100);
    return c;
  }());
  lig->off([] {
    NodeP c = node();
    c->u16(2).u16(5);
    return c;
  }());
  lig->off(caret3);
  other->u16(1).off(caret3);
  carets->off(coverage1({30, 31})).u16(2).off(lig).off(other);
  NodeP n = node();
  n->u16(1).u16(minor);
  n->off(class_def2({{1, 20, 1}, {30, 31, 2}, {60, 64, 3}}));
  n->off(attach).off(carets).off(class_def1(60, {1, 2, 1, 2, 1}));
  if (minor >= 2) {
    NodeP sets = node();
    sets->u16(1).u16(2).off32(coverage1({60, 62})).off32(coverage2({{61, 64}}));
    n->off(sets);
  }
  if (minor >= 3) {
    // The store has one region over one axis and one block of two deltas, 10 and 20. It names no
    // glyph, so a renumbering only has to move it, along with its 32-bit offsets.
    NodeP store = node(), regions = node(), data = node();
    regions->u16(1).u16(1).u16s({0, 0x4000, 0x4000});
    data->u16(2).u16(1).u16(1).u16(0).u16s({10, 20});
    store->u16(1).off32(regions).u16(1).off32(data);
    n->off32(store);
  }
  return n;
}

// Each value is followed by a Device offset, null for even i. The offsets count from the node
// passed in, so the records are appended to it in place.
NodeP math_values(NodeP n, uint32_t count) {
  for (uint32_t i = 0; i < count; ++i) n->u16(10 * i).off(i % 2 ? device() : nullptr);
  return n;
}

NodeP math() {
  NodeP constants = node();
  // The constants are four plain numbers, 51 values with Device offsets and a last plain number,
  // and name no glyph.
  constants->u16s({80, 60, 1000, 1200});
  math_values(constants, 51);
  constants->u16(60);
  NodeP italics = node(), accents = node(), kerns = node(), kern = node();
  italics->off(coverage1({10, 11, 15})).u16(3);
  math_values(italics, 3);
  accents->off(coverage2({{12, 13}})).u16(2);
  math_values(accents, 2);
  // One height splits the kerning into two steps, so three values follow: the height itself, then
  // the two kerns.
  kern->u16(1);
  math_values(kern, 3);
  // Four offsets for each glyph, one for each corner. Glyph 10 lacks the second and glyph 14 has
  // just the second, and the four that are set name one shared node.
  kerns->off(coverage1({10, 14})).u16(2).off(kern).off(nullptr).off(kern).off(kern);
  kerns->off(nullptr).off(kern).off(nullptr).off(nullptr);
  NodeP info = node();
  info->off(italics).off(accents).off(coverage2({{20, 25}})).off(kerns);
  NodeP assembly = node();
  math_values(assembly, 1);
  // Two parts of five numbers, of which only the first, 33 or 34, is a glyph; the rest are lengths
  // and a flag and must not be mapped.
  assembly->u16(2).u16s({33, 0, 100, 500, 0, 34, 100, 0, 500, 1});
  NodeP tall = node(), wide = node();
  tall->off(assembly).u16(2).u16s({31, 1000, 32, 1500});
  wide->off(nullptr).u16(1).u16s({41, 2000});
  NodeP variants = node();
  // The two counts, 2 and 1, match the vertical and horizontal Coverages and say how the three
  // offsets after them are divided.
  variants->u16(50).off(coverage1({30, 31})).off(coverage1({40})).u16(2).u16(1);
  variants->off(tall).off(tall).off(wide);
  NodeP n = node();
  n->u16(1).u16(0).off(constants).off(info).off(variants);
  return n;
}

// Only format 2 names a glyph, followed by one of its contour points; the other formats ignore the
// argument.
NodeP base_coord(int format, uint16_t glyph = 0) {
  NodeP n = node();
  n->u16(format).u16(static_cast<uint16_t>(-120));
  if (format == 2) n->u16(glyph).u16(4);
  if (format == 3) n->off(device());
  return n;
}

NodeP base() {
  NodeP values = node();
  // The three coordinates answer to the three tags of the axis by position, and the leading 1
  // picks the default among them. They use one format each, so just the middle one has a glyph to
  // renumber.
  values->u16(1).u16(3).off(base_coord(1)).off(base_coord(2, 15)).off(base_coord(3));
  NodeP min_max = node();
  min_max->off(base_coord(2, 16)).off(base_coord(1)).u16(1).tag("vert");
  min_max->off(nullptr).off(base_coord(2, 17));
  NodeP script = node();
  // The same extents serve the script's default and its one language, and below both axes of the
  // header name one node, so sharing occurs at two levels.
  script->off(values).off(min_max).u16(1).tag("ENG ").off(min_max);
  NodeP scripts = node();
  scripts->u16(1).tag("latn").off(script);
  NodeP tags = node();
  tags->u16(3).tag("ideo").tag("romn").tag("hang");
  NodeP axis = node();
  axis->off(tags).off(scripts);
  NodeP n = node();
  n->u16(1).u16(0).off(axis).off(axis);
  return n;
}

NodeP jstf() {
  NodeP extenders = node();
  extenders->u16(3).u16s({10, 20, 30});
  NodeP mods = node();
  mods->u16(2).u16s({0, 1});
  NodeP max = node();
  // The lookup hangs directly below this node, outside any lookup list, so a renumbering has to
  // follow it here to reach the glyphs of its Coverage.
  max->u16(1).off(lookup(1, {single_pos(2)}));
  NodeP priority = node();
  // A priority is ten offsets, five for shrinking a line and five for stretching it, with the
  // lookups for the limit last in each five. The others name lists of lookup indexes, which are
  // not glyphs.
  priority->off(mods).off(nullptr).off(mods).off(nullptr).off(max);
  priority->off(nullptr).off(mods).off(nullptr).off(nullptr).off(max);
  NodeP lang_sys = node();
  lang_sys->u16(1).off(priority);
  NodeP script = node();
  script->off(extenders).off(lang_sys).u16(1).tag("DEU ").off(lang_sys);
  NodeP n = node();
  n->u16(1).u16(0).u16(1).tag("latn").off(script);
  return n;
}

// GSUB 1.1: features with parameters, and a feature variation that swaps
// one feature for another under a condition.
NodeP feature_variations_gsub() {
  NodeP condition = node(), conditions = node(), substitution = node(), alternate = node();
  // The condition holds from 0x2000 to 0x4000 on axis 0, which is 0.5 to 1.0 in 2.14 fixed point.
  // Where it holds, feature 0, which lists lookup 0 alone, is replaced by one that lists lookups 1
  // and 0.
  condition->u16(1).u16(0).u16(0x2000).u16(0x4000);
  conditions->u16(1).off32(condition);
  alternate->u16(0).u16(2).u16s({1, 0});
  substitution->u16(1).u16(0).u16(1).u16(0).off32(alternate);
  NodeP variations = node();
  variations->u16(1).u16(0).u32(1).off32(conditions).off32(substitution);
  NodeP header =
      gsub_gpos({lookup(1, {single_subst(1)}), lookup(4, {ligature_subst()})}, 1, variations);
  // Give the features parameters: a stylistic set and a character variant.
  NodeP features = header->refs[1].to;
  NodeP ss01 = node(), cv01 = node();
  ss01->u16(0).u16(256);
  cv01->u16(0).u16(257).u16(258).u16(259).u16(2).u16(260).u16(2);
  // Characters are 24 bits wide, but the node writes 16 at a time, so the two are packed across
  // three fields: bytes 00 00 41, then 01 F6 00.
  cv01->u16(0x0000).u16(0x4101).u16(0xF600);  // U+0041, U+1F600
  for (int i = 0; i < 2; ++i) {
    const NodeP feature = features->refs[i].to;
    // gsub_gpos() wrote a plain zero at byte 0 of each feature for its parameters. A ref at that
    // position makes pack() fill in the offset there without changing the size of the feature.
    feature->refs.push_back({0, 2, i == 0 ? ss01 : cv01});
  }
  // After the two-byte count, a record is a four-byte tag and a two-byte offset, so the tags stand
  // at bytes 2 and 8.
  std::memcpy(features->bytes.data() + 2, "ss01", 4);
  std::memcpy(features->bytes.data() + 8, "cv01", 4);
  return header;
}

// Two lookups whose subtables share a Coverage, and two subtables of one
// lookup that share a ligature set.
NodeP shared_gsub() {
  // The Coverage offset stands at byte 2 of the single substitution and at byte 6 of the chained
  // context, after its format and two counts. SharedSubtablesStayShared reads both places.
  NodeP coverage = coverage1({10, 11, 12, 40});
  NodeP single = node(), chain = node();
  single->u16(2).off(coverage).u16(4).u16s({50, 51, 52, 53});
  chain->u16(3).u16(0).u16(1).off(coverage).u16(0).u16(1).u16(0).u16(0);
  NodeP set = node();
  set->u16(1).off(ligature(70, {3}));
  NodeP a = node(), b = node();
  a->u16(1).off(coverage1({2})).u16(1).off(set);
  b->u16(1).off(coverage1({5})).u16(1).off(set);
  return gsub_gpos({lookup(1, {single}), lookup(6, {chain}), lookup(4, {a, b})});
}

// Twelve lookups of a single substitution over one range of 1,499 glyphs:
// a few bytes each as the font has them, some 6 KB each once the range
// breaks apart, more than 16-bit offsets reach from the lookup list.
constexpr uint32_t kLargeLookups = 12;
NodeP large_gsub() {
  std::vector<NodeP> lookups;
  for (uint32_t i = 0; i < kLargeLookups; ++i) {
    NodeP n = node();
    // Adding 1 turns glyph 1,499 into 1,500, so the case needs a font of 1,501 glyphs to keep its
    // output in range.
    n->u16(1).off(coverage2({{1, 1499}})).u16(1);
    lookups.push_back(lookup(1, {n}));
  }
  return gsub_gpos(lookups);
}

// One table to renumber. The name becomes the test's name, two file names and the key of the
// verdict, so it has to be unique and made of letters and digits. The default of 101 glyphs allows
// numbers 0 to 100.
struct Case {
  std::string name;
  std::string tag;
  NodeP table;
  uint32_t glyphs = 101;
  Renumbering how = Renumbering::kSpread;
};

// A case is named by its name in test listings (not by its bytes).
void PrintTo(const Case& c, std::ostream* os) {
  *os << c.name;
}

std::vector<Case> cases() {
  // The subtable under test is lookup 0; a simple second lookup gives the table another one to
  // carry through. The GPOS helper does the same.
  const auto gsub = [](const std::string& name, uint16_t type, const NodeP& subtable) {
    return Case{name, "GSUB", gsub_gpos({lookup(type, {subtable}), lookup(1, {single_subst(2)})})};
  };
  const auto gpos = [](const std::string& name, uint16_t type, const NodeP& subtable) {
    return Case{name, "GPOS", gsub_gpos({lookup(type, {subtable}), lookup(1, {single_pos(2)})})};
  };
  std::vector<Case> all = {
      gsub("GsubSingleByDelta", 1, single_subst(1)),
      gsub("GsubSingleList", 1, single_subst(2)),
      Case{"GsubSingleDeltaThatHolds", "GSUB", gsub_gpos({lookup(1, {single_subst(1)})}), 101,
           Renumbering::kShift},
      gsub("GsubMultiple", 2, glyph_sets({{1, 2, 3}, {}, {7}})),
      gsub("GsubAlternate", 3, glyph_sets({{5, 6}, {7}, {8, 9, 10}})),
      gsub("GsubLigature", 4, ligature_subst()),
      gsub("GsubContext1", 5, context(1)),
      gsub("GsubContext2", 5, context(2)),
      gsub("GsubContext3", 5, context(3)),
      gsub("GsubChainContext1", 6, chain_context(1)),
      gsub("GsubChainContext2", 6, chain_context(2)),
      gsub("GsubChainContext3", 6, chain_context(3)),
      Case{"GsubExtension", "GSUB",
           gsub_gpos({lookup(7, {extension(4, ligature_subst()), extension(4, ligature_subst())}),
                      lookup(7, {extension(6, chain_context(3))})})},
      gsub("GsubReverseChain", 8, reverse_chain()),
      // Real fonts' chained contexts list some glyphs twice in a Coverage
      // that only says which glyphs match.
      gsub("GsubRepeatedGlyphsToMatch", 6,
           [] {
             // Glyph 11 is listed twice and 25 is in both ranges. That is accepted because these
             // Coverages pick no record by index; GlyphCoveredTwice shows the refusal where they
             // do.
             NodeP n = node();
             n->u16(3).u16(1).off(coverage1({10, 11, 11, 12}));
             n->u16(1).off(coverage2({{20, 25}, {25, 30}})).u16(0).u16(0);
             return n;
           }()),
      gpos("GposSingle1", 1, single_pos(1)),
      gpos("GposSingle2", 1, single_pos(2)),
      gpos("GposPair1", 2, pair_pos(1)),
      gpos("GposPair2", 2, pair_pos(2)),
      gpos("GposCursive", 3, cursive()),
      gpos("GposMarkToBase", 4, mark_attachment(4)),
      gpos("GposMarkToLigature", 5, mark_attachment(5)),
      gpos("GposMarkToMark", 6, mark_attachment(6)),
      gpos("GposContext1", 7, context(1)),
      gpos("GposContext2", 7, context(2)),
      gpos("GposChainContext3", 8, chain_context(3)),
      gpos("GposChainContext1", 8, chain_context(1)),
      Case{"GposExtension", "GPOS",
           gsub_gpos({lookup(9, {extension(2, pair_pos(1)), extension(2, pair_pos(2))})})},
      Case{"Gdef10", "GDEF", gdef(0)},
      Case{"Gdef12MarkSets", "GDEF", gdef(2)},
      Case{"Gdef13VariationStore", "GDEF", gdef(3)},
      Case{"Math", "MATH", math()},
      Case{"Base", "BASE", base()},
      Case{"Jstf", "JSTF", jstf()},
      Case{"SharedSubtables", "GSUB", shared_gsub(), 101, Renumbering::kReverse},
      Case{"FeatureVariationsAndParameters", "GSUB", feature_variations_gsub()},
      Case{"ExtensionsWhereOffsetsCannotReach", "GSUB", large_gsub(), 1501},
  };
  return all;
}

// What fontTools said of each case, read once for all of them.
struct Readings {
  std::string skipped;  // why they could not be read (fontTools missing)
  std::string failed;   // what the reader said when it gave no verdict
  std::map<std::string, std::string> verdicts;
  // Kept so that the test can compare a second rewrite with these very bytes.
  std::map<std::string, quorvane::Bytes> rewritten;
};

const Readings& readings() {
  // Starting Python is needed once for the whole program: the first test to ask builds everything,
  // and later ones get the same object.
  static const Readings read = [] {
    Readings readings;
    if (!fixtures::exists("/usr/bin/python3") ||
        fixtures::run("/usr/bin/python3", {"-c", "import fontTools"}).status != 0) {
      readings.skipped = "python3-fonttools is not installed";
      return readings;
    }
    // Static, so that the directory object outlives this lambda and stays until the program ends.
    static fixtures::TempDir dir;
    std::ostringstream json;
    json << "[";
    for (const Case& c : cases()) {
      const Bytes in = pack(c.table);
      const quorvane::GlyphMap map = renumbering(c.glyphs, c.how);
      Bytes out;
      bool unfit = false;
      if (auto why = quorvane::rewrite_layout(c.tag.c_str(), in, map, out, unfit)) {
        // The refusal is stored as the verdict, so the case fails with its reason when the test
        // expects "ok"; it gets no files and no JSON entry.
        readings.verdicts[c.name] = "not rewritten: " + *why;
        continue;
      }
      readings.rewritten[c.name] = out;
      // The output font needs one glyph more than the highest image, as numbers start at 0: a
      // spread of 101 glyphs ends at 200 and needs 201, while a shift needs 101 as before.
      const uint32_t set_count = *std::max_element(map.begin(), map.end()) + 1u;
      fixtures::write_file(dir / (c.name + ".in"), font_around(c.glyphs, {{c.tag, in}}));
      fixtures::write_file(dir / (c.name + ".out"), font_around(set_count, {{c.tag, out}}));
      // The position is 1 as long as only the bracket is written, so the comma depends on what was
      // written and not on the loop's count. A first case that was not rewritten leaves no stray
      // comma.
      json << (json.tellp() > 1 ? "," : "") << "{\"name\": \"" << c.name << "\", \"tags\": [\""
           << c.tag << "\"], \"input\": \"" << dir / (c.name + ".in") << "\", \"output\": \""
           << dir / (c.name + ".out") << "\", \"to_set\": [";
      for (size_t g = 0; g < map.size(); ++g) json << (g ? "," : "") << map[g];
      json << "]}";
    }
    json << "]";
    // The stream is a temporary, closed at the end of this statement, so the file is complete
    // before Python opens it.
    std::ofstream(dir / "cases.json") << json.str();
    const fixtures::RunResult result =
        fixtures::run("/usr/bin/python3", {LAYOUT_CANON, dir / "cases.json"});
    std::istringstream lines(result.out);
    for (std::string line; std::getline(lines, line);) {
      // Splits at the first ": ", so a verdict may contain colons of its own. Lines without one
      // are passed over.
      const size_t colon = line.find(": ");
      if (colon != std::string::npos) {
        readings.verdicts[line.substr(0, colon)] = line.substr(colon + 2);
      }
    }
    if (readings.verdicts.empty()) readings.failed = "layout_canon.py failed: " + result.err;
    return readings;
  }();
  return read;
}

// The offset of lookup `index`'s first subtable in a GSUB or GPOS, and the
// lookup's type.
std::pair<uint32_t, uint16_t> first_subtable(const Bytes& table, uint32_t index) {
  // Offsets are relative to the structure that holds them, so each step adds its base: the
  // header's byte 8 leads to the list, the list's entries follow its count, and a lookup's first
  // subtable offset follows its type, flag and count at byte 6. The position returned counts from
  // the start of the table.
  const uint32_t list = get16(table, 8);
  const uint32_t lookup = list + get16(table, list + 2 + 2 * index);
  return {lookup + get16(table, lookup + 6), get16(table, lookup)};
}

}  // namespace

// The parameterised test below uses this fixture; the plain TEST cases that share its name do not.
class LayoutRewrite : public testing::TestWithParam<Case> {};

// Two independent checks of one rewrite: the verdict of fontTools on what the table means, then a
// fingerprint of what was written against one of what is read back. The first three assertions
// tell a missing tool, a failed reader and a missing verdict apart.
TEST_P(LayoutRewrite, ReadsBackAsTheFontsTableRenumbered) {
  const Readings& read = readings();
  if (!read.skipped.empty()) SKIP_OR_FAIL_IN_CI(read.skipped);
  ASSERT_TRUE(read.failed.empty()) << read.failed;
  ASSERT_TRUE(read.verdicts.count(GetParam().name)) << "no verdict";
  ASSERT_EQ(read.verdicts.at(GetParam().name), "ok");
  // What it wrote reads back as the graph it laid out.
  const Case& c = GetParam();
  const Bytes& out = read.rewritten.at(c.name);
  const quorvane::GlyphMap map = renumbering(c.glyphs, c.how);
  Bytes again;
  bool unfit = false;
  uint64_t written = 0, read_back = 0;
  // rewrite_layout() returns a reason when it refuses and nothing on success, hence ASSERT_FALSE.
  // The table is packed and renumbered anew to get the fingerprint, which the first run did not
  // ask for.
  ASSERT_FALSE(quorvane::rewrite_layout(c.tag.c_str(), pack(c.table), map, again, unfit, &written));
  EXPECT_EQ(again, out) << "the same table twice renumbered the same";
  // Twice the count is above every image of the three maps; a spread of 101 glyphs reaches 200,
  // below 202.
  ASSERT_FALSE(quorvane::layout_fingerprint(c.tag.c_str(), out, 2 * c.glyphs, read_back));
  EXPECT_EQ(read_back, written);
}

INSTANTIATE_TEST_SUITE_P(EveryFormat, LayoutRewrite, testing::ValuesIn(cases()),
                         [](const testing::TestParamInfo<Case>& info) { return info.param.name; });

// The shift moves 10-20 to 15-25 and their substitutes 40-50 to 45-55, so the delta is still 30.
// Under the spread glyph 10 becomes 68 and its substitute 88, 20 apart, but glyph 17 becomes 186
// and its substitute 6, so no one delta serves them all.
TEST(LayoutRewrite, SingleSubstitutionKeepsItsDeltaWhereItHolds) {
  const Bytes in = pack(gsub_gpos({lookup(1, {single_subst(1)})}));
  Bytes out;
  bool unfit = false;
  ASSERT_FALSE(
      quorvane::rewrite_layout("GSUB", in, renumbering(101, Renumbering::kShift), out, unfit));
  EXPECT_EQ(get16(out, first_subtable(out, 0).first), 1);
  ASSERT_FALSE(
      quorvane::rewrite_layout("GSUB", in, renumbering(101, Renumbering::kSpread), out, unfit));
  EXPECT_EQ(get16(out, first_subtable(out, 0).first), 2) << "a list where the delta breaks";
}

TEST(LayoutRewrite, SharedSubtablesStayShared) {
  Bytes out;
  bool unfit = false;
  ASSERT_FALSE(quorvane::rewrite_layout("GSUB", pack(shared_gsub()),
                                        renumbering(101, Renumbering::kReverse), out, unfit));
  const auto [single, single_type] = first_subtable(out, 0);
  const auto [chain, chain_type] = first_subtable(out, 1);
  ASSERT_EQ(single_type, 1);
  ASSERT_EQ(chain_type, 6);
  // The two offsets differ, as each counts from its own subtable. Only the positions they lead to
  // can show that the Coverage is stored once.
  EXPECT_EQ(single + get16(out, single + 2), chain + get16(out, chain + 6));
  const uint32_t list = get16(out, 8);
  // The third lookup's offset is at byte 6 of the list, after the count and two others. Its two
  // subtables each hold their ligature set offset at byte 6.
  const uint32_t lookup = list + get16(out, list + 6);
  const uint32_t a = lookup + get16(out, lookup + 6), b = lookup + get16(out, lookup + 8);
  EXPECT_EQ(a + get16(out, a + 6), b + get16(out, b + 6));
}

TEST(LayoutRewrite, LookupsMoveIntoExtensionsWhereOffsetsCannotReach) {
  const Bytes in = pack(large_gsub());
  Bytes out;
  bool unfit = false;
  ASSERT_FALSE(
      quorvane::rewrite_layout("GSUB", in, renumbering(1501, Renumbering::kSpread), out, unfit));
  // Past 64 KB the table cannot have every part within reach of a 16-bit offset from its start, so
  // the case does exercise the move.
  EXPECT_GT(out.size(), 0x10000u);
  uint32_t extensions = 0;
  for (uint32_t i = 0; i < kLargeLookups; ++i) {
    const auto [subtable, type] = first_subtable(out, i);
    if (type == 7) {
      ++extensions;
      // Byte 2 of an extension holds the type of the lookup it wraps, which has to be the single
      // substitution's 1.
      EXPECT_EQ(get16(out, subtable + 2), 1) << "an extension of the lookup's own type";
    } else {
      EXPECT_EQ(type, 1);
    }
  }
  EXPECT_GT(extensions, 0u);
  EXPECT_LT(extensions, kLargeLookups) << "only those that do not fit";
}

TEST(LayoutRewrite, ATableThatNoLayoutFitsIsUnfit) {
  // GDEF has no extensions: two class definitions of 40,000 glyphs, one
  // range each for the font, alternating classes renumbered (80 KB each),
  // cannot both stand within 16-bit offsets of its header.
  constexpr uint32_t kGlyphs = 40001;
  NodeP table = node();
  table->u16(1).u16(0).off(class_def2({{1, 20000, 1}, {20001, 40000, 2}})).off(nullptr);
  table->off(nullptr).off(class_def2({{1, 20000, 3}, {20001, 40000, 4}}));
  quorvane::GlyphMap map(kGlyphs, 0);
  for (uint32_t g = 1; g < kGlyphs; ++g) {
    // Interleaves the two halves: 1 to 20,000 take the odd numbers up to 39,999 and the rest the
    // even ones up to 40,000. Neighbours then always differ in class, so no range is longer than
    // one glyph.
    map[g] = static_cast<uint16_t>(g <= 20000 ? 2 * g - 1 : 2 * (g - 20000));
  }
  Bytes out;
  bool unfit = false;
  const auto why = quorvane::rewrite_layout("GDEF", pack(table), map, out, unfit);
  ASSERT_TRUE(why);
  EXPECT_TRUE(unfit);
  EXPECT_EQ(*why, "table 'GDEF': its offsets cannot reach its subtables renumbered");
  EXPECT_TRUE(out.empty());
  // One of them alone fits: the larger last.
  table->refs.pop_back();
  // Bytes 10 and 11 are the last header offset. With its ref gone, pack() writes the field as it
  // stands in the node, and zero makes it null.
  std::fill(table->bytes.begin() + 10, table->bytes.end(), 0);
  ASSERT_FALSE(quorvane::rewrite_layout("GDEF", pack(table), map, out, unfit));
  // An offset has to reach only the start of a subtable, so the last one may run on past 64 KB.
  EXPECT_GT(out.size(), 0x10000u);
}

TEST(LayoutRewrite, KeptNumbersKeepTheTableByteForByte) {
  // A Coverage list of one run, which a layout of its own would write as a
  // range: the table is the font's all the same.
  NodeP single = node();
  single->u16(2).off(coverage1({3, 4, 5, 6, 7, 8, 9})).u16(7).u16s({1, 2, 3, 4, 5, 6, 7});
  const Bytes in = pack(gsub_gpos({lookup(1, {single})}));
  quorvane::GlyphMap same(101);
  for (uint32_t g = 0; g < same.size(); ++g) same[g] = static_cast<uint16_t>(g);
  Bytes out;
  bool unfit = false;
  ASSERT_FALSE(quorvane::rewrite_layout("GSUB", in, same, out, unfit));
  EXPECT_EQ(out, in);
  // `out` still holds the table from before, so this also shows that the earlier result is
  // cleared.
  ASSERT_FALSE(
      quorvane::rewrite_layout("GSUB", {}, renumbering(101, Renumbering::kSpread), out, unfit));
  EXPECT_TRUE(out.empty()) << "an empty table stays empty";
}

// --- Tables that are refused, each with its reason.

namespace {

// One table to refuse. The reason is compared as a whole, not searched for. `unfit` marks a table
// that is well formed but cannot be laid out renumbered, as opposed to one that is malformed.
struct Hostile {
  std::string name;
  std::string tag;
  Bytes table;
  std::string reason;  // after "table 'TAG': "
  bool unfit = false;
};

// Takes the bytes by value, so the caller's table stays intact and many cases can be cut from one.
// The position must leave room for both bytes.
Bytes with16(Bytes bytes, size_t at, uint16_t value) {
  bytes[at] = static_cast<uint8_t>(value >> 8);
  bytes[at + 1] = static_cast<uint8_t>(value);
  return bytes;
}

Bytes with32(Bytes bytes, size_t at, uint32_t value) {
  bytes = with16(bytes, at, static_cast<uint16_t>(value >> 16));
  return with16(bytes, at + 2, static_cast<uint16_t>(value));
}

// An extension lookup whose subtable is `target`; where the extension
// subtable stands, for hostile offsets.
std::pair<Bytes, size_t> extension_gsub(const NodeP& target) {
  NodeP ext = extension(1, target);
  const Bytes table = pack(gsub_gpos({lookup(7, {ext})}));
  const auto [subtable, type] = first_subtable(table, 0);
  return {table, subtable};
}

// Most cases start from a table that is well formed and change one field, so that the reason given
// can come from that field alone.
std::vector<Hostile> hostile() {
  std::vector<Hostile> all;
  const Bytes single = pack(gsub_gpos({lookup(1, {single_subst(2)})}));
  const uint32_t subtable = first_subtable(single, 0).first;
  const uint32_t coverage = subtable + get16(single, subtable + 2);
  // Byte 8 of the header is the offset of the lookup list, on which everything glyph-related
  // hangs.
  all.push_back({"OffsetPastTheEnd", "GSUB", with16(single, 8, 0xFFF0),
                 "an offset points past the end of the table"});
  const auto [ext, at] = extension_gsub(single_subst(2));
  // A 32-bit offset that a reader adding in 32 bits would wrap round to
  // the extension itself, or to its lookup.
  all.push_back({"ExtensionWrappingToItself", "GSUB", with32(ext, at + 4, 0xFFFFFFFFu - 7),
                 "an offset points past the end of the table"});
  // The value is 0xFFFFFFF0, or 16 less than nothing in 32 bits. pack() puts the eight-byte lookup
  // and the eight-byte language system right before the extension, so a wrapped sum would land on
  // the lookup.
  all.push_back({"ExtensionWrappingToItsLookup", "GSUB", with32(ext, at + 4, 0xFFFFFFFFu - 15),
                 "an offset points past the end of the table"});
  // The outer wrapper at first claims type 1 for what it wraps; writing 7 there makes its target
  // read as an extension as well.
  const auto [nested, outer] = extension_gsub(extension(1, single_subst(2)));
  all.push_back({"ExtensionOfAnExtension", "GSUB", with16(nested, outer + 2, 7),
                 "an extension subtable points at another"});
  all.push_back({"CoverageCountPastTheTable", "GSUB", with16(single, coverage + 2, 0xFFFF),
                 "a Coverage runs past the end of the table"});
  all.push_back({"LookupCountPastTheTable", "GSUB", with16(single, get16(single, 8), 0xFFFF),
                 "the lookup list runs past the end of the table"});
  // Byte 4 of the Coverage is its first glyph, here 3 turned into 500.
  all.push_back({"GlyphPastTheFont", "GSUB", with16(single, coverage + 4, 500),
                 "names glyph 500, past the font's glyphs"});
  all.push_back({"CoverageFormatNotKnown", "GSUB", with16(single, coverage, 3),
                 "Coverage format 3 is not known"});
  all.push_back({"LookupTypeNotKnown", "GSUB",
                 with16(single, get16(single, 8) + get16(single, get16(single, 8) + 2), 9),
                 "lookup type 9 is not known"});
  // The second glyph changes from 5 to 3, which leaves 3, 3, 9, 20. Each index selects a
  // substitute, so a repeated glyph would have two.
  all.push_back({"GlyphCoveredTwice", "GSUB", with16(single, coverage + 6, 3),
                 "a Coverage names glyph 3 twice"});
  // Lowers the record count from 4 to 3 while the Coverage still names four glyphs.
  all.push_back({"MoreCoveredThanRecords", "GSUB", with16(single, subtable + 4, 3),
                 "a Coverage names more glyphs than its substitution has records"});
  const Bytes pairs = pack(gsub_gpos({lookup(2, {pair_pos(2)})}));
  const uint32_t pair = first_subtable(pairs, 0).first;
  // 65,535 * 65,535 cells of four bytes come to more than 32 bits can count, so a size computed in
  // 32 bits would wrap to a smaller one.
  all.push_back({"ClassPairsPastTheTable", "GPOS",
                 with16(with16(pairs, pair + 12, 0xFFFF), pair + 14, 0xFFFF),
                 "a pair adjustment runs past the end of the table"});
  const Bytes marks = pack(gsub_gpos({lookup(4, {mark_attachment(4)})}));
  const uint32_t mark = first_subtable(marks, 0).first;
  all.push_back({"AnchorRowsPastTheTable", "GPOS", with16(marks, mark + 6, 0xFFFF),
                 "an anchor array runs past the end of the table"});
  all.push_back({"ReservedValueBits", "GPOS",
                 pack(gsub_gpos({lookup(1, {[] {
                                          NodeP n = node();
                                          n->u16(1).off(coverage1({1})).u16(0x0100);
                                          return n;
                                        }()})})),
                 "a value format sets reserved bits"});
  // Five bytes hold the version and half of the first offset.
  all.push_back({"TruncatedHeader", "GDEF", Bytes{0, 1, 0, 0, 0},
                 "the header runs past the end of the table"});
  all.push_back(
      {"VersionNotKnown", "MATH", with16(pack(math()), 0, 2), "version 2.0 is not known"});
  // Glyph class definitions, which a font whose numbers stay has checked
  // range by range, and a renumbering glyph by glyph: both refuse alike.
  const auto gdef = [](const NodeP& classes) {
    NodeP table = node();
    table->u16(1).u16(0).off(classes).off(nullptr).off(nullptr).off(nullptr);
    return pack(table);
  };
  all.push_back({"ClassRangeBackwards", "GDEF", gdef(class_def2({{1, 4, 1}, {9, 6, 2}})),
                 "a class range runs backwards"});
  // With 101 glyphs the last is 100, so the range is refused at the first number beyond it and not
  // at its end.
  all.push_back({"ClassRangePastTheFont", "GDEF", gdef(class_def2({{1, 4, 1}, {90, 120, 2}})),
                 "names glyph 101, past the font's glyphs"});
  // The list covers 99 to 102. Glyph 101 has class 0, the same as being left out, so the first
  // glyph reported is 102.
  all.push_back({"ClassListPastTheFont", "GDEF", gdef(class_def1(99, {1, 0, 0, 3})),
                 "names glyph 102, past the font's glyphs"});
  // Giving 3 to 5 class 1 a second time is no conflict. Only glyph 9 is, in class 1 by the range
  // 1-20 and in class 2 by its own.
  all.push_back({"GlyphOfTwoClasses", "GDEF",
                 gdef(class_def2({{30, 40, 2}, {1, 20, 1}, {3, 5, 1}, {9, 9, 2}})),
                 "a class definition gives glyph 9 two classes"});
  // Nine hundred class definitions of ten bytes, each one range of 30,000
  // glyphs: more glyphs to renumber than the rewrite may spend on a table
  // of this size.
  std::vector<NodeP> lookups;
  for (int i = 0; i < 300; ++i) {
    NodeP n = node();
    n->u16(2).off(coverage1({1}));
    // A node for each definition, so pack() does not merge them: 300 lookups of three make 900
    // definitions and 27 million glyphs to map.
    for (int d = 0; d < 3; ++d) n->off(class_def2({{1, 30000, 1}}));
    n->u16(0);
    lookups.push_back(lookup(6, {n}));
  }
  all.push_back({"RangesPastWhatMayBeSpent", "GSUB", pack(gsub_gpos(lookups)),
                 "would take more room renumbered than it may", true});
  return all;
}

}  // namespace

class LayoutRefused : public testing::TestWithParam<Hostile> {};

TEST_P(LayoutRefused, WithTheReasonNothingWritten) {
  const Hostile& h = GetParam();
  // The ranges of that case end at glyph 30,000 and have to be in the font, or it would be refused
  // for a glyph past the end instead.
  const uint32_t glyphs = h.name == "RangesPastWhatMayBeSpent" ? 30001 : 101;
  Bytes out;
  bool unfit = false;
  const auto why = quorvane::rewrite_layout(h.tag.c_str(), h.table,
                                            renumbering(glyphs, Renumbering::kReverse), out, unfit);
  ASSERT_TRUE(why);
  EXPECT_EQ(*why, "table '" + h.tag + "': " + h.reason);
  EXPECT_EQ(unfit, h.unfit);
  EXPECT_TRUE(out.empty());
  // A font's own reading refuses the same, but for what only a renumbering
  // would spend.
  const auto checked = quorvane::check_layout(h.tag.c_str(), h.table, glyphs);
  if (h.unfit) {
    // The message is evaluated only when the expectation fails, and then `checked` does hold a
    // reason.
    EXPECT_FALSE(checked) << *checked;
  } else {
    ASSERT_TRUE(checked);
    EXPECT_EQ(*checked, *why);
  }
}

INSTANTIATE_TEST_SUITE_P(Hostile, LayoutRefused, testing::ValuesIn(hostile()),
                         [](const testing::TestParamInfo<Hostile>& info) {
                           return info.param.name;
                         });

TEST(LayoutRewrite, ANullSubtableStaysNull) {
  // A lookup's offset that names nothing (0: it cannot name the lookup
  // itself, offsets count forward) is kept, and readers skip it.
  NodeP table = gsub_gpos({lookup(1, {nullptr, single_subst(2)})});
  Bytes out;
  bool unfit = false;
  ASSERT_FALSE(quorvane::rewrite_layout("GSUB", pack(table),
                                        renumbering(101, Renumbering::kReverse), out, unfit));
  const uint32_t list = get16(out, 8);
  const uint32_t lookup = list + get16(out, list + 2);
  // Dropping the null entry would lower the count to 1 and move the real subtable up, so the count
  // and both entries are checked.
  EXPECT_EQ(get16(out, lookup + 4), 2);
  EXPECT_EQ(get16(out, lookup + 6), 0);
  EXPECT_NE(get16(out, lookup + 8), 0);
}
