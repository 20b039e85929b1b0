// MATH: the constants (no glyph numbers), the per-glyph information
// (italic corrections, top accent attachments, the extended shapes, the
// math kerns), each following its own Coverage, and the variants: the
// glyph constructions, following the vertical and horizontal Coverage
// tables, with their variant glyphs and assembly parts renumbered.
// MathValueRecords hold a value and a Device offset counted from the table
// that holds the record.
#include "layout_readers.h"

namespace quorvane {

namespace {

constexpr uint64_t kValueRecord = 4;  // value, Device offset

bool math_values(LayoutReader& r, uint64_t base, uint64_t at, uint64_t count, ObjectBuilder& out) {
  if (!r.need(at, kValueRecord * count, "math values")) return false;
  for (uint64_t i = 0; i < count && r.ok(); ++i) {
    out.u16(r.u16(at + kValueRecord * i));
    out.offset16(device_child(r, base, at + kValueRecord * i + 2));
  }
  return r.ok();
}

// MathConstants: four 16-bit fields, 51 MathValueRecords and one more
// 16-bit field.
uint32_t read_constants(LayoutReader& r, uint64_t at) {
  constexpr uint64_t kRecords = 51, kLength = 8 + kValueRecord * kRecords + 2;
  if (!r.need(at, kLength, "the math constants")) return kNoObject;
  ObjectBuilder out(&r.pool);
  out.raw(r.bytes(at), 8);
  if (!math_values(r, at, at + 8, kRecords, out)) return kNoObject;
  out.raw(r.bytes(at + kLength - 2), 2);
  return r.add(out, false, kLength);
}

// MathItalicsCorrectionInfo and MathTopAccentAttachment: a Coverage and a
// value for each of its glyphs.
uint32_t read_value_table(LayoutReader& r, uint64_t at) {
  if (!r.need(at, 4, "a math value table")) return kNoObject;
  const uint32_t coverage = coverage_child(r, at, at);
  if (!r.ok()) return kNoObject;
  const std::vector<CoverageEntry>& entries = r.entries(coverage);
  const uint32_t count = r.u16(at + 2);
  const uint64_t extent = 4 + kValueRecord * count;
  if (!r.need(at, extent, "a math value table") || !covered(r, coverage, count, "its values")) {
    return kNoObject;
  }
  ObjectBuilder out(&r.pool);
  out.offset16(coverage);
  out.u16(static_cast<uint32_t>(entries.size()));
  for (const CoverageEntry& entry : entries) {
    if (!math_values(r, at, at + 4 + kValueRecord * entry.old_index, 1, out)) return kNoObject;
  }
  return r.add(out, false, extent);
}

// MathKern: heights, and one kern value more than heights.
uint32_t read_kern(LayoutReader& r, uint64_t at) {
  if (!r.need(at, 2, "a math kern")) return kNoObject;
  const uint64_t heights = r.u16(at);
  ObjectBuilder out(&r.pool);
  out.u16(static_cast<uint32_t>(heights));
  if (!math_values(r, at, at + 2, 2 * heights + 1, out)) return kNoObject;
  return r.add(out, false, 2 + kValueRecord * (2 * heights + 1));
}

// MathKernInfo: a Coverage, and four MathKern offsets (top right, top
// left, bottom right, bottom left) for each of its glyphs.
uint32_t read_kern_info(LayoutReader& r, uint64_t at) {
  if (!r.need(at, 4, "the math kern information")) return kNoObject;
  const uint32_t coverage = coverage_child(r, at, at);
  if (!r.ok()) return kNoObject;
  const std::vector<CoverageEntry>& entries = r.entries(coverage);
  const uint32_t count = r.u16(at + 2);
  const uint64_t extent = 4 + 8 * uint64_t{count};
  if (!r.need(at, extent, "the math kern information") ||
      !covered(r, coverage, count, "its kern records")) {
    return kNoObject;
  }
  ObjectBuilder out(&r.pool);
  out.offset16(coverage);
  out.u16(static_cast<uint32_t>(entries.size()));
  for (const CoverageEntry& entry : entries) {
    for (uint64_t corner = 0; corner < 4 && r.ok(); ++corner) {
      out.offset16(r.child(at, at + 4 + 8 * uint64_t{entry.old_index} + 2 * corner, 2,
                           Kind::kMathKern, 0,
                           [&r](uint64_t table) { return read_kern(r, table); }));
    }
  }
  return r.ok() ? r.add(out, false, extent) : kNoObject;
}

uint32_t read_glyph_info(LayoutReader& r, uint64_t at) {
  if (!r.need(at, 8, "the math glyph information")) return kNoObject;
  const auto values = [&r](uint64_t table) { return read_value_table(r, table); };
  ObjectBuilder out(&r.pool);
  out.offset16(r.child(at, at, 2, Kind::kMathValueTable, 0, values));
  out.offset16(r.child(at, at + 2, 2, Kind::kMathValueTable, 0, values));
  out.offset16(optional_coverage(r, at, at + 4));  // the extended shapes
  out.offset16(r.child(at, at + 6, 2, Kind::kMathKernInfo, 0,
                       [&r](uint64_t table) { return read_kern_info(r, table); }));
  return r.ok() ? r.add(out, false, 8) : kNoObject;
}

// GlyphAssembly: the italic correction, then parts of 10 bytes, each a
// glyph and its connectors, advance and flags.
uint32_t read_assembly(LayoutReader& r, uint64_t at) {
  if (!r.need(at, 6, "a glyph assembly")) return kNoObject;
  const uint32_t parts = r.u16(at + 4);
  const uint64_t extent = 6 + 10 * uint64_t{parts};
  if (!r.need(at, extent, "a glyph assembly")) return kNoObject;
  ObjectBuilder out(&r.pool);
  if (!math_values(r, at, at, 1, out)) return kNoObject;
  out.u16(parts);
  for (uint32_t i = 0; i < parts; ++i) {
    const uint64_t part = at + 6 + 10 * uint64_t{i};
    uint16_t glyph = 0;
    if (!r.glyph(r.u16(part), glyph)) return kNoObject;
    out.u16(glyph);
    out.raw(r.bytes(part + 2), 8);
  }
  return r.add(out, false, extent);
}

// MathGlyphConstruction: an assembly, and variants (glyph, advance) in
// their order.
uint32_t read_construction(LayoutReader& r, uint64_t at) {
  if (!r.need(at, 4, "a glyph construction")) return kNoObject;
  const uint32_t variants = r.u16(at + 2);
  const uint64_t extent = 4 + 4 * uint64_t{variants};
  if (!r.need(at, extent, "a glyph construction")) return kNoObject;
  ObjectBuilder out(&r.pool);
  out.offset16(r.child(at, at, 2, Kind::kGlyphAssembly, 0,
                       [&r](uint64_t table) { return read_assembly(r, table); }));
  out.u16(variants);
  for (uint32_t i = 0; i < variants && r.ok(); ++i) {
    uint16_t glyph = 0;
    if (!r.glyph(r.u16(at + 4 + 4 * uint64_t{i}), glyph)) return kNoObject;
    out.u16(glyph);
    out.u16(r.u16(at + 6 + 4 * uint64_t{i}));
  }
  return r.ok() ? r.add(out, false, extent) : kNoObject;
}

uint32_t read_variants(LayoutReader& r, uint64_t at) {
  if (!r.need(at, 10, "the math variants")) return kNoObject;
  const uint32_t vertical = optional_coverage(r, at, at + 2);
  const uint32_t horizontal = optional_coverage(r, at, at + 4);
  if (!r.ok()) return kNoObject;
  const uint32_t counts[2] = {r.u16(at + 6), r.u16(at + 8)};
  const uint64_t extent = 10 + 2 * (uint64_t{counts[0]} + counts[1]);
  if (!r.need(at, extent, "the math variants")) return kNoObject;
  ObjectBuilder out(&r.pool);
  out.u16(r.u16(at));  // minConnectorOverlap
  out.offset16(vertical);
  out.offset16(horizontal);
  const std::vector<CoverageEntry>* entries[2] = {&r.entries(vertical), &r.entries(horizontal)};
  for (int axis = 0; axis < 2; ++axis) {
    if (!covered(r, axis == 0 ? vertical : horizontal, counts[axis], "its glyph constructions"))
      return kNoObject;
    out.u16(static_cast<uint32_t>(entries[axis]->size()));
  }
  uint64_t first = at + 10;
  for (int axis = 0; axis < 2; ++axis) {
    for (const CoverageEntry& entry : *entries[axis]) {
      out.offset16(r.child(at, first + 2 * uint64_t{entry.old_index}, 2, Kind::kGlyphConstruction,
                           0, [&r](uint64_t table) { return read_construction(r, table); }));
      if (!r.ok()) return kNoObject;
    }
    first += 2 * uint64_t{counts[axis]};
  }
  return r.add(out, false, extent);
}

}  // namespace

uint32_t read_math(LayoutReader& r) {
  if (!r.need(0, 10, "the header")) return kNoObject;
  const uint16_t major = r.u16(0), minor = r.u16(2);
  if (major != 1 || minor != 0) {
    r.fail("version " + std::to_string(major) + "." + std::to_string(minor) + " is not known");
    return kNoObject;
  }
  ObjectBuilder out(&r.pool);
  out.u16(major);
  out.u16(minor);
  out.offset16(r.child(0, 4, 2, Kind::kMathConstants, 0,
                       [&r](uint64_t at) { return read_constants(r, at); }));
  out.offset16(r.child(0, 6, 2, Kind::kMathGlyphInfo, 0,
                       [&r](uint64_t at) { return read_glyph_info(r, at); }));
  out.offset16(
      r.child(0, 8, 2, Kind::kMathVariants, 0, [&r](uint64_t at) { return read_variants(r, at); }));
  return r.ok() ? r.add(out, false, 10) : kNoObject;
}

}  // namespace quorvane
