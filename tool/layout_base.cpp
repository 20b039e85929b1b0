// BASE: baselines and extents for each script and language, by axis. Its
// only glyph numbers are the reference glyphs of BaseCoord format 2 (a
// coordinate that moves with a contour point of a glyph).
#include "layout_readers.h"

namespace quorvane {

namespace {

// The formats share their first four bytes, the format and the coordinate, so these are checked
// first; formats 2 and 3 then check their longer extents, 8 and 6 bytes, before reading further.
uint32_t read_base_coord(LayoutReader& r, uint64_t at) {
  if (!r.need(at, 4, "a base coordinate")) return kNoObject;
  switch (r.u16(at)) {
    case 1:
      return opaque(r, at, 4, "a base coordinate");
    case 2: {
      if (!r.need(at, 8, "a base coordinate")) return kNoObject;
      ObjectBuilder out(&r.pool);
      out.raw(r.bytes(at), 4);
      uint16_t glyph = 0;
      // A glyph number past the font's glyphs has already been recorded as the failure by
      // `glyph()`, so returning is enough.
      if (!r.glyph(r.u16(at + 4), glyph)) return kNoObject;
      out.u16(glyph);
      out.u16(r.u16(at + 6));  // the contour point
      return r.add(out, false, 8);
    }
    case 3: {
      if (!r.need(at, 6, "a base coordinate")) return kNoObject;
      ObjectBuilder out(&r.pool);
      out.raw(r.bytes(at), 4);
      out.offset16(device_child(r, at, at + 4));
      // `kNoObject` from a child can mean an absent table as well as a failed read; only `ok()`
      // tells them apart, here and in the readers below.
      return r.ok() ? r.add(out, false, 6) : kNoObject;
    }
    default:
      r.fail("base coordinate format " + std::to_string(r.u16(at)) + " is not known");
      return kNoObject;
  }
}

uint32_t coord_child(LayoutReader& r, uint64_t base, uint64_t field) {
  // The 16-bit offset stored at `field` counts from `base`, the start of the table that holds it,
  // not from the field itself.
  return r.child(base, field, 2, Kind::kBaseCoord, 0,
                 [&r](uint64_t at) { return read_base_coord(r, at); });
}

uint32_t read_base_values(LayoutReader& r, uint64_t at) {
  if (!r.need(at, 4, "a base values table")) return kNoObject;
  const uint32_t count = r.u16(at + 2);
  // The count stands in the first four bytes, so these are checked before it is read and the whole
  // extent after: 3 coordinates make 4 + 2 * 3 = 10 bytes.
  const uint64_t extent = 4 + 2 * uint64_t{count};
  if (!r.need(at, extent, "a base values table")) return kNoObject;
  ObjectBuilder out(&r.pool);
  // The default index and the count carry over unchanged because every coordinate keeps its place,
  // even one that is absent.
  out.raw(r.bytes(at), 4);
  for (uint32_t i = 0; i < count && r.ok(); ++i) out.offset16(coord_child(r, at, at + 4 + 2 * i));
  return r.ok() ? r.add(out, false, extent) : kNoObject;
}

// MinMax: the extents, and the extents for each feature.
uint32_t read_min_max(LayoutReader& r, uint64_t at) {
  // The count is the third field, after the two offsets, hence six bytes before it can be trusted
  // to lie within the table.
  if (!r.need(at, 6, "a min-max table")) return kNoObject;
  const uint32_t count = r.u16(at + 4);
  const uint64_t extent = 6 + 8 * uint64_t{count};
  if (!r.need(at, extent, "a min-max table")) return kNoObject;
  ObjectBuilder out(&r.pool);
  out.offset16(coord_child(r, at, at));
  out.offset16(coord_child(r, at, at + 2));
  out.u16(count);
  for (uint32_t i = 0; i < count && r.ok(); ++i) {
    // A record is a four-byte tag and two offsets, which count from the MinMax table and not from
    // the record. Record 1 starts at `at` + 14, with its offsets at `at` + 18 and `at` + 20.
    const uint64_t record = at + 6 + 8 * uint64_t{i};
    out.raw(r.bytes(record), 4);
    out.offset16(coord_child(r, at, record + 4));
    out.offset16(coord_child(r, at, record + 6));
  }
  return r.ok() ? r.add(out, false, extent) : kNoObject;
}

uint32_t min_max_child(LayoutReader& r, uint64_t base, uint64_t field) {
  return r.child(base, field, 2, Kind::kMinMax, 0,
                 [&r](uint64_t at) { return read_min_max(r, at); });
}

// Fields are written in the order they are read: the baseline values, the default extents, then a
// tag and an extents offset for each language. The children are read while this table is being
// built, so they join the graph before it does.
uint32_t read_base_script(LayoutReader& r, uint64_t at) {
  if (!r.need(at, 6, "a base script table")) return kNoObject;
  const uint32_t count = r.u16(at + 4);
  const uint64_t extent = 6 + 6 * uint64_t{count};
  if (!r.need(at, extent, "a base script table")) return kNoObject;
  ObjectBuilder out(&r.pool);
  out.offset16(r.child(at, at, 2, Kind::kBaseValues, 0,
                       [&r](uint64_t table) { return read_base_values(r, table); }));
  out.offset16(min_max_child(r, at, at + 2));
  out.u16(count);
  for (uint32_t i = 0; i < count && r.ok(); ++i) {
    // Six bytes a record, a tag and one offset: with 2 languages the table takes 6 + 6 * 2 = 18
    // bytes.
    const uint64_t record = at + 6 + 6 * uint64_t{i};
    out.raw(r.bytes(record), 4);
    out.offset16(min_max_child(r, at, record + 4));
  }
  return r.ok() ? r.add(out, false, extent) : kNoObject;
}

uint32_t read_base_script_list(LayoutReader& r, uint64_t at) {
  if (!r.need(at, 2, "a base script list")) return kNoObject;
  const uint32_t count = r.u16(at);
  const uint64_t extent = 2 + 6 * uint64_t{count};
  if (!r.need(at, extent, "a base script list")) return kNoObject;
  ObjectBuilder out(&r.pool);
  out.u16(count);
  for (uint32_t i = 0; i < count && r.ok(); ++i) {
    const uint64_t record = at + 2 + 6 * uint64_t{i};
    out.raw(r.bytes(record), 4);
    // The offset counts from the start of the list, so `at` is the base and only the field moves
    // with the record.
    out.offset16(r.child(at, record + 4, 2, Kind::kBaseScript, 0,
                         [&r](uint64_t table) { return read_base_script(r, table); }));
  }
  return r.ok() ? r.add(out, false, extent) : kNoObject;
}

uint32_t read_base_tag_list(LayoutReader& r, uint64_t at) {
  if (!r.need(at, 2, "a base tag list")) return kNoObject;
  // Tags hold neither glyph numbers nor offsets, so the list is copied as it stands; `opaque()`
  // checks the full length, 18 bytes for 4 tags.
  return opaque(r, at, 2 + 4 * uint64_t{r.u16(at)}, "a base tag list");
}

// Both offsets count from the axis table. The tag list goes first, as in the source, and its order
// must hold because baseline values are matched to tags by position.
uint32_t read_axis(LayoutReader& r, uint64_t at) {
  if (!r.need(at, 4, "an axis table")) return kNoObject;
  ObjectBuilder out(&r.pool);
  out.offset16(r.child(at, at, 2, Kind::kBaseTagList, 0,
                       [&r](uint64_t table) { return read_base_tag_list(r, table); }));
  out.offset16(r.child(at, at + 2, 2, Kind::kBaseScriptList, 0,
                       [&r](uint64_t table) { return read_base_script_list(r, table); }));
  return r.ok() ? r.add(out, false, 4) : kNoObject;
}

}  // namespace

uint32_t read_base(LayoutReader& r) {
  if (!r.need(0, 8, "the header")) return kNoObject;
  const uint16_t major = r.u16(0), minor = r.u16(2);
  // An unknown version could hold offsets or glyph numbers that would go unrenumbered, so it is
  // refused.
  if (major != 1 || minor > 1) {
    r.fail("version " + std::to_string(major) + "." + std::to_string(minor) + " is not known");
    return kNoObject;
  }
  // Version 1.1 adds a 32-bit offset to the variation store at byte 8, making the header 12 bytes.
  const uint64_t extent = minor == 1 ? 12 : 8;
  if (!r.need(0, extent, "the header")) return kNoObject;
  ObjectBuilder out(&r.pool);
  out.u16(major);
  out.u16(minor);
  // The horizontal axis is at byte 4 and the vertical at 6; both have the same layout, so one
  // reader serves them.
  for (const uint64_t field : {4, 6}) {
    out.offset16(
        r.child(0, field, 2, Kind::kBaseAxis, 0, [&r](uint64_t at) { return read_axis(r, at); }));
  }
  // Written only for 1.1, so that the new header's length agrees with the minor version copied
  // into it.
  if (minor == 1) out.offset32(variation_store_child(r, 0, 8));
  return r.ok() ? r.add(out, false, extent) : kNoObject;
}

}  // namespace quorvane
