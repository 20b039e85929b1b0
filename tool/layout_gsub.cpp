// GSUB's own lookup subtables, renumbered: single (both formats),
// multiple, alternate, ligature and reverse chaining single substitution.
// Every array that follows a Coverage follows the new Coverage's order;
// the glyphs of sequences, alternates and ligatures keep theirs (a
// ligature set's order is its priority).
#include "layout_readers.h"

namespace quorvane {

namespace {

// Single substitution: format 1 adds a delta to each covered glyph, which
// renumbered glyphs seldom keep; format 2 lists the substitutes.
uint32_t read_single(LayoutReader& r, uint64_t at) {
  if (!r.need(at, 6, "a single substitution")) return kNoObject;
  const uint16_t format = r.u16(at);
  if (format != 1 && format != 2) {
    r.fail("single substitution format " + std::to_string(format) + " is not known");
    return kNoObject;
  }
  const uint32_t coverage = coverage_child(r, at, at + 2);
  if (!r.ok()) return kNoObject;
  const std::vector<CoverageEntry>& entries = r.entries(coverage);
  uint64_t extent = 6;
  if (format == 2) {
    // Format 2 grows with its count: 3 substitutes make an extent of 6 + 2 * 3 = 12 bytes.
    extent += 2 * uint64_t{r.u16(at + 4)};
    if (!r.need(at, extent, "a single substitution") ||
        !covered(r, coverage, r.u16(at + 4), "its substitution")) {
      return kNoObject;
    }
  }
  std::vector<uint16_t> substitutes;
  substitutes.reserve(entries.size());
  for (const CoverageEntry& entry : entries) {
    // The sum wraps at 16 bits, which is how a stored delta goes backwards: glyph 5 with delta
    // 0xFFFF gives 65540, masked to 4. Format 2 finds its substitute by the entry's old index
    // while the loop runs in the new order, so glyphs and substitutes stay paired.
    const uint32_t old = format == 1 ? (entry.old_glyph + r.u16(at + 4)) & 0xFFFF
                                     : r.u16(at + 6 + 2 * uint64_t{entry.old_index});
    uint16_t glyph = 0;
    if (!r.glyph(old, glyph)) return kNoObject;
    substitutes.push_back(glyph);
  }
  // A format 2 subtable stays in format 2 even if one delta would now serve. Format 1 survives
  // only while all pairs have the same distance: 10 to 40 and 11 to 41 keep delta 30, but were 41
  // to become 45, the second would be 34 and the substitutes are listed.
  bool one_delta = format == 1;
  for (size_t i = 1; i < entries.size() && one_delta; ++i) {
    // Both differences are cut to 16 bits before they are compared, since the subtraction is done
    // in int: 2 - 65534 is -65532, the same delta as 4.
    one_delta = static_cast<uint16_t>(substitutes[i] - entries[i].glyph) ==
                static_cast<uint16_t>(substitutes[0] - entries[0].glyph);
  }
  ObjectBuilder out(&r.pool);
  out.u16(one_delta ? 1 : 2);
  out.offset16(coverage);
  if (one_delta) {
    // With an empty Coverage there is no first pair to take a delta from, so the old one is kept.
    out.u16(entries.empty() ? r.u16(at + 4) : (substitutes[0] - entries[0].glyph) & 0xFFFF);
  } else {
    out.u16(static_cast<uint32_t>(substitutes.size()));
    for (const uint16_t glyph : substitutes) out.u16(glyph);
  }
  return r.add(out, false, extent);
}

// Sequence (multiple substitution) and AlternateSet: a count and glyphs.
uint32_t read_glyph_sequence(LayoutReader& r, uint64_t at) {
  if (!r.need(at, 2, "a glyph sequence")) return kNoObject;
  const uint32_t count = r.u16(at);
  ObjectBuilder out(&r.pool);
  // The count goes out as read, so glyph_list has to write exactly that many glyphs after it.
  out.u16(count);
  if (!glyph_list(r, at + 2, count, out)) return kNoObject;
  return r.add(out, false, 2 + 2 * uint64_t{count});
}

// A subtable of format 1 whose array, following its Coverage, holds
// offsets to subtables of `kind`, each read by `parse`.
template <typename Parse>
uint32_t read_covered_sets(LayoutReader& r, uint64_t at, const char* what, Kind kind,
                           Parse&& parse) {
  if (!r.need(at, 6, what)) return kNoObject;
  if (r.u16(at) != 1) {
    std::string why = what;
    why += " format " + std::to_string(r.u16(at)) + " is not known";
    r.fail(why);
    return kNoObject;
  }
  const uint32_t coverage = coverage_child(r, at, at + 2);
  if (!r.ok()) return kNoObject;
  const std::vector<CoverageEntry>& entries = r.entries(coverage);
  const uint32_t count = r.u16(at + 4);
  const uint64_t extent = 6 + 2 * uint64_t{count};
  if (!r.need(at, extent, what) || !covered(r, coverage, count, what)) return kNoObject;
  ObjectBuilder out(&r.pool);
  out.u16(1);
  out.offset16(coverage);
  // The count comes from the new Coverage's entries and not from the old field, because this array
  // is indexed by position in the Coverage.
  out.u16(static_cast<uint32_t>(entries.size()));
  for (const CoverageEntry& entry : entries) {
    // The old index finds the offset in the source, the loop's turn decides where it is written:
    // an entry of old index 2 that now comes first is read at at + 10 and written in the first
    // slot.
    out.offset16(r.child(at, at + 6 + 2 * uint64_t{entry.old_index}, 2, kind, 0, parse));
    if (!r.ok()) return kNoObject;
  }
  return r.add(out, false, extent);
}

// Ligature: the ligature glyph, then the components after the first
// (the first is the covered glyph).
uint32_t read_ligature(LayoutReader& r, uint64_t at) {
  if (!r.need(at, 4, "a ligature")) return kNoObject;
  const uint32_t components = r.u16(at + 2);
  // The count includes the first component, which is not stored: 3 components list 2 glyphs and
  // take 8 bytes. A count of 0 must not wrap to a huge list.
  const uint32_t listed = components > 0 ? components - 1 : 0;
  ObjectBuilder out(&r.pool);
  uint16_t glyph = 0;
  if (!r.glyph(r.u16(at), glyph)) return kNoObject;
  out.u16(glyph);
  out.u16(components);
  if (!glyph_list(r, at + 4, listed, out)) return kNoObject;
  return r.add(out, false, 4 + 2 * uint64_t{listed});
}

// Keeps the count and the order of the offsets, reading each ligature as a child of the set; the
// first failure ends the loop and no object is added.
uint32_t read_ligature_set(LayoutReader& r, uint64_t at) {
  if (!r.need(at, 2, "a ligature set")) return kNoObject;
  const uint32_t count = r.u16(at);
  const uint64_t extent = 2 + 2 * uint64_t{count};
  if (!r.need(at, extent, "a ligature set")) return kNoObject;
  ObjectBuilder out(&r.pool);
  out.u16(count);
  for (uint32_t i = 0; i < count && r.ok(); ++i) {
    out.offset16(r.child(at, at + 2 + 2 * i, 2, Kind::kLigature, 0,
                         [&r](uint64_t table) { return read_ligature(r, table); }));
  }
  return r.ok() ? r.add(out, false, extent) : kNoObject;
}

// Reverse chaining single substitution: backtrack and lookahead Coverage
// tables, then a substitute for each glyph of the Coverage.
uint32_t read_reverse_chain(LayoutReader& r, uint64_t at) {
  if (!r.need(at, 6, "a reverse chaining substitution")) return kNoObject;
  if (r.u16(at) != 1) {
    r.fail("reverse chaining substitution format " + std::to_string(r.u16(at)) + " is not known");
    return kNoObject;
  }
  ObjectBuilder out(&r.pool);
  out.u16(1);
  const uint32_t coverage = coverage_child(r, at, at + 2);
  out.offset16(coverage);
  // Walks the source past two arrays of varying length. With 1 backtrack and 2 lookahead Coverages
  // it goes from at + 4 to at + 8 to at + 14, where the count of substitutes stands.
  uint64_t field = at + 4;
  for (int side = 0; side < 2 && r.ok(); ++side) {
    if (!r.need(field, 2, "a reverse chaining substitution")) return kNoObject;
    const uint32_t count = r.u16(field);
    out.u16(count);
    if (!coverage_offsets(r, at, field + 2, count, out)) return kNoObject;
    field += 2 + 2 * uint64_t{count};
  }
  if (!r.ok() || !r.need(field, 2, "a reverse chaining substitution")) return kNoObject;
  const uint32_t count = r.u16(field);
  // The walk gives a position in the table, so at is taken off to get a length: 3 substitutes
  // counted at at + 14 make 14 + 2 + 6 = 22 bytes.
  const uint64_t extent = field + 2 + 2 * uint64_t{count} - at;
  const std::vector<CoverageEntry>& entries = r.entries(coverage);
  if (!r.need(at, extent, "a reverse chaining substitution") ||
      !covered(r, coverage, count, "its substitution")) {
    return kNoObject;
  }
  out.u16(static_cast<uint32_t>(entries.size()));
  for (const CoverageEntry& entry : entries) {
    uint16_t glyph = 0;
    if (!r.glyph(r.u16(field + 2 + 2 * uint64_t{entry.old_index}), glyph)) return kNoObject;
    out.u16(glyph);
  }
  return r.add(out, false, extent);
}

}  // namespace

// Picks the reader by lookup type. Type 7 has no case: read_lookup hands it to read_extension,
// which comes here with the type found inside.
uint32_t read_gsub_subtable(LayoutReader& r, uint64_t at, uint16_t type) {
  const auto sequence = [&r](uint64_t table) { return read_glyph_sequence(r, table); };
  switch (type) {
    case 1:
      return read_single(r, at);
    case 2:
      return read_covered_sets(r, at, "a multiple substitution", Kind::kGlyphSequence, sequence);
    case 3:
      return read_covered_sets(r, at, "an alternate substitution", Kind::kGlyphSequence, sequence);
    case 4:
      return read_covered_sets(r, at, "a ligature substitution", Kind::kLigatureSet,
                               [&r](uint64_t table) { return read_ligature_set(r, table); });
    case 5:
      return read_context(r, at);
    case 6:
      return read_chain_context(r, at);
    case 8:
      return read_reverse_chain(r, at);
    default:
      r.fail("lookup type " + std::to_string(type) + " is not known");
      return kNoObject;
  }
}

}  // namespace quorvane
