// Context and chained context subtables (GSUB 5 and 6, GPOS 7 and 8, the
// same in both tables), formats 1 to 3. Format 1 rules list glyphs,
// renumbered in their order; format 2 rules list classes, which do not
// change, under class definitions rebuilt for the new numbers; format 3
// lists Coverage tables. The lookup records name lookups by index and
// positions in the sequence, neither of which changes.
#include "layout_readers.h"

namespace quorvane {

namespace {

constexpr uint64_t kLookupRecord = 4;  // sequenceIndex, lookupListIndex

// A rule: for a context, glyphCount, seqLookupCount, the input after the
// first glyph and the lookup records; for a chained context, the backtrack,
// the input after the first glyph and the lookahead, each after its count,
// then seqLookupCount and the records. Its glyphs renumbered, or its
// classes kept (`classes`).
uint32_t read_rule(LayoutReader& r, uint64_t at, bool chained, bool classes) {
  ObjectBuilder out(&r.pool);
  uint64_t field = at;
  const auto sequence = [&](uint64_t count) {
    if (classes) {
      if (!r.need(field, 2 * count, "a rule")) return false;
      out.raw(r.bytes(field), 2 * count);
    } else if (!glyph_list(r, field, count, out)) {
      return false;
    }
    field += 2 * count;
    return true;
  };
  const auto counted = [&](bool input) {
    if (!r.need(field, 2, "a rule")) return false;
    const uint32_t count = r.u16(field);
    out.u16(count);
    field += 2;
    return sequence(input ? (count > 0 ? count - 1 : 0) : count);
  };
  uint32_t lookups = 0;
  if (chained) {
    if (!counted(false) || !counted(true) || !counted(false)) return kNoObject;
    if (!r.need(field, 2, "a rule")) return kNoObject;
    lookups = r.u16(field);
    out.u16(lookups);
    field += 2;
  } else {
    if (!r.need(at, 4, "a rule")) return kNoObject;
    const uint32_t count = r.u16(at);
    lookups = r.u16(at + 2);
    out.u16(count);
    out.u16(lookups);
    field += 4;
    if (!sequence(count > 0 ? count - 1 : 0)) return kNoObject;
  }
  if (!r.need(field, kLookupRecord * lookups, "a rule")) return kNoObject;
  out.raw(r.bytes(field), kLookupRecord * lookups);
  field += kLookupRecord * lookups;
  return r.add(out, false, field - at);
}

// A rule set: rules in their order (the first that matches applies).
uint32_t read_rule_set(LayoutReader& r, uint64_t at, bool chained, bool classes) {
  if (!r.need(at, 2, "a rule set")) return kNoObject;
  const uint32_t count = r.u16(at);
  const uint64_t extent = 2 + 2 * uint64_t{count};
  if (!r.need(at, extent, "a rule set")) return kNoObject;
  const Kind kind = chained ? (classes ? Kind::kChainClassRule : Kind::kChainRule)
                            : (classes ? Kind::kClassRule : Kind::kRule);
  ObjectBuilder out(&r.pool);
  out.u16(count);
  for (uint32_t i = 0; i < count && r.ok(); ++i) {
    out.offset16(r.child(at, at + 2 + 2 * i, 2, kind, 0,
                         [&](uint64_t table) { return read_rule(r, table, chained, classes); }));
  }
  return r.ok() ? r.add(out, false, extent) : kNoObject;
}

Kind set_kind(bool chained, bool classes) {
  return chained ? (classes ? Kind::kChainClassSet : Kind::kChainRuleSet)
                 : (classes ? Kind::kClassSet : Kind::kRuleSet);
}

// Format 1: a rule set for each glyph of the Coverage, in its order.
uint32_t read_glyph_rules(LayoutReader& r, uint64_t at, bool chained) {
  if (!r.need(at, 6, "a context subtable")) return kNoObject;
  const uint32_t coverage = coverage_child(r, at, at + 2);
  if (!r.ok()) return kNoObject;
  const std::vector<CoverageEntry>& entries = r.entries(coverage);
  const uint32_t count = r.u16(at + 4);
  const uint64_t extent = 6 + 2 * uint64_t{count};
  if (!r.need(at, extent, "a context subtable") || !covered(r, coverage, count, "its rule sets")) {
    return kNoObject;
  }
  ObjectBuilder out(&r.pool);
  out.u16(1);
  out.offset16(coverage);
  out.u16(static_cast<uint32_t>(entries.size()));
  for (const CoverageEntry& entry : entries) {
    out.offset16(r.child(at, at + 6 + 2 * uint64_t{entry.old_index}, 2, set_kind(chained, false), 0,
                         [&](uint64_t table) { return read_rule_set(r, table, chained, false); }));
    if (!r.ok()) return kNoObject;
  }
  return r.add(out, false, extent);
}

// Format 2: a rule set for each class of the (input) class definition.
uint32_t read_class_rules(LayoutReader& r, uint64_t at, bool chained) {
  const uint64_t header = chained ? 12 : 8;
  if (!r.need(at, header, "a context subtable")) return kNoObject;
  const uint32_t count = r.u16(at + header - 2);
  const uint64_t extent = header + 2 * uint64_t{count};
  if (!r.need(at, extent, "a context subtable")) return kNoObject;
  ObjectBuilder out(&r.pool);
  out.u16(2);
  out.offset16(coverage_child(r, at, at + 2));
  for (uint64_t field = at + 4; field < at + header - 2 && r.ok(); field += 2) {
    out.offset16(class_def_child(r, at, field));
  }
  out.u16(count);
  for (uint32_t i = 0; i < count && r.ok(); ++i) {
    out.offset16(r.child(at, at + header + 2 * i, 2, set_kind(chained, true), 0,
                         [&](uint64_t table) { return read_rule_set(r, table, chained, true); }));
  }
  return r.ok() ? r.add(out, false, extent) : kNoObject;
}

// Format 3 of a context: a Coverage for each input position.
uint32_t read_context_coverages(LayoutReader& r, uint64_t at) {
  if (!r.need(at, 6, "a context subtable")) return kNoObject;
  const uint32_t count = r.u16(at + 2), lookups = r.u16(at + 4);
  const uint64_t records = at + 6 + 2 * uint64_t{count};
  const uint64_t extent = records + kLookupRecord * lookups - at;
  if (!r.need(at, extent, "a context subtable")) return kNoObject;
  ObjectBuilder out(&r.pool);
  out.u16(3);
  out.u16(count);
  out.u16(lookups);
  if (!coverage_offsets(r, at, at + 6, count, out)) return kNoObject;
  out.raw(r.bytes(records), kLookupRecord * lookups);
  return r.add(out, false, extent);
}

// Format 3 of a chained context: Coverage tables for the backtrack, the
// input and the lookahead.
uint32_t read_chain_coverages(LayoutReader& r, uint64_t at) {
  ObjectBuilder out(&r.pool);
  out.u16(3);
  uint64_t field = at + 2;
  for (int part = 0; part < 3; ++part) {
    if (!r.need(field, 2, "a chained context subtable")) return kNoObject;
    const uint32_t count = r.u16(field);
    out.u16(count);
    if (!coverage_offsets(r, at, field + 2, count, out)) return kNoObject;
    field += 2 + 2 * uint64_t{count};
  }
  if (!r.need(field, 2, "a chained context subtable")) return kNoObject;
  const uint32_t lookups = r.u16(field);
  if (!r.need(field + 2, kLookupRecord * lookups, "a chained context subtable")) return kNoObject;
  out.u16(lookups);
  out.raw(r.bytes(field + 2), kLookupRecord * lookups);
  return r.add(out, false, field + 2 + kLookupRecord * lookups - at);
}

uint32_t read_either(LayoutReader& r, uint64_t at, bool chained) {
  if (!r.need(at, 2, "a context subtable")) return kNoObject;
  switch (r.u16(at)) {
    case 1:
      return read_glyph_rules(r, at, chained);
    case 2:
      return read_class_rules(r, at, chained);
    case 3:
      return chained ? read_chain_coverages(r, at) : read_context_coverages(r, at);
    default:
      r.fail(std::string(chained ? "chained context" : "context") + " subtable format " +
             std::to_string(r.u16(at)) + " is not known");
      return kNoObject;
  }
}

}  // namespace

uint32_t read_context(LayoutReader& r, uint64_t at) {
  return read_either(r, at, false);
}

uint32_t read_chain_context(LayoutReader& r, uint64_t at) {
  return read_either(r, at, true);
}

}  // namespace quorvane
