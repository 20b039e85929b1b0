// GDEF: the glyph class definition (base, ligature, mark, component), the
// attachment point list and ligature caret list (each following its own
// Coverage), the mark attachment class definition and the mark glyph sets,
// all renumbered; and the item variation store of version 1.3, which holds
// no glyph numbers.
#include "layout_readers.h"

namespace quorvane {

namespace {

// The count in the first two bytes sets the length: a count of 3 gives 2 + 2 * 3 = 8 bytes.
uint32_t read_attach_point(LayoutReader& r, uint64_t at) {
  if (!r.need(at, 2, "an attachment point table")) return kNoObject;
  return opaque(r, at, 2 + 2 * uint64_t{r.u16(at)}, "an attachment point table");
}

// Four bytes are enough to read the format and hold formats 1 and 2 whole; format 3 asks for two
// more in its own case.
uint32_t read_caret_value(LayoutReader& r, uint64_t at) {
  if (!r.need(at, 4, "a caret value")) return kNoObject;
  switch (r.u16(at)) {
    case 1:  // a coordinate
    case 2:  // a contour point
      return opaque(r, at, 4, "a caret value");
    case 3: {  // a coordinate and a Device table
      if (!r.need(at, 6, "a caret value")) return kNoObject;
      // This format can't be copied whole: the Device table moves in the new layout, so its offset
      // has to become a link, counted from the caret value itself. The four bytes before it stay
      // as they are.
      ObjectBuilder out(&r.pool);
      out.raw(r.bytes(at), 4);
      out.offset16(device_child(r, at, at + 4));
      return r.ok() ? r.add(out, false, 6) : kNoObject;
    }
    default:
      r.fail("caret value format " + std::to_string(r.u16(at)) + " is not known");
      return kNoObject;
  }
}

uint32_t read_lig_glyph(LayoutReader& r, uint64_t at) {
  if (!r.need(at, 2, "a ligature glyph table")) return kNoObject;
  const uint32_t count = r.u16(at);
  const uint64_t extent = 2 + 2 * uint64_t{count};
  if (!r.need(at, extent, "a ligature glyph table")) return kNoObject;
  ObjectBuilder out(&r.pool);
  out.u16(count);
  // Carets keep their order. A failed child ends the loop early, and the check after it then drops
  // the half-built object.
  for (uint32_t i = 0; i < count && r.ok(); ++i) {
    out.offset16(r.child(at, at + 2 + 2 * i, 2, Kind::kCaretValue, 0,
                         [&r](uint64_t table) { return read_caret_value(r, table); }));
  }
  return r.ok() ? r.add(out, false, extent) : kNoObject;
}

// AttachList and LigCaretList: a Coverage, then an offset for each of its
// glyphs, in its order.
template <typename Parse>
uint32_t read_glyph_list_table(LayoutReader& r, uint64_t at, const char* what, Kind kind,
                               Parse&& parse) {
  if (!r.need(at, 4, what)) return kNoObject;
  // The Coverage offset is the table's first field, so the base and the field are the same
  // position.
  const uint32_t coverage = coverage_child(r, at, at);
  if (!r.ok()) return kNoObject;
  const std::vector<CoverageEntry>& entries = r.entries(coverage);
  const uint32_t count = r.u16(at + 2);
  const uint64_t extent = 4 + 2 * uint64_t{count};
  // The loop below indexes the offset array by old_index with no bound of its own, so the count is
  // held against the Coverage here first.
  if (!r.need(at, extent, what) || !covered(r, coverage, count, what)) return kNoObject;
  ObjectBuilder out(&r.pool);
  out.offset16(coverage);
  // The number written is that of the Coverage's entries, not the count read, so that the array
  // matches the Coverage it follows.
  out.u16(static_cast<uint32_t>(entries.size()));
  for (const CoverageEntry& entry : entries) {
    // Slots are written in the new order but read from the old one: an entry whose old_index is 5
    // takes its offset from at + 14, wherever it now stands.
    out.offset16(r.child(at, at + 4 + 2 * uint64_t{entry.old_index}, 2, kind, 0, parse));
    if (!r.ok()) return kNoObject;
  }
  // The extent is the length read from the source; the object built is shorter if the Coverage has
  // fewer entries than the count.
  return r.add(out, false, extent);
}

// MarkGlyphSetsDef: Coverage tables by 32-bit offsets, one a set.
uint32_t read_mark_glyph_sets(LayoutReader& r, uint64_t at) {
  if (!r.need(at, 4, "the mark glyph sets")) return kNoObject;
  if (r.u16(at) != 1) {
    r.fail("mark glyph sets format " + std::to_string(r.u16(at)) + " is not known");
    return kNoObject;
  }
  const uint32_t count = r.u16(at + 2);
  const uint64_t extent = 4 + 4 * uint64_t{count};
  if (!r.need(at, extent, "the mark glyph sets")) return kNoObject;
  ObjectBuilder out(&r.pool);
  out.u16(1);
  out.u16(count);
  for (uint32_t i = 0; i < count && r.ok(); ++i) {
    // Sets keep their places, since lookups name a mark filtering set by its index.
    out.offset32(optional_coverage(r, at, at + 4 + 4 * i, 4));
  }
  return r.ok() ? r.add(out, false, extent) : kNoObject;
}

// Each axis of each region takes 6 bytes, so 2 axes and 3 regions give 4 + 36 = 40. The product is
// taken in 64 bits because two large counts would overflow 32.
uint32_t read_variation_regions(LayoutReader& r, uint64_t at) {
  if (!r.need(at, 4, "a variation region list")) return kNoObject;
  // axisCount, regionCount, then a start, peak and end for each.
  return opaque(r, at, 4 + 6 * uint64_t{r.u16(at)} * r.u16(at + 2), "a variation region list");
}

uint32_t read_variation_data(LayoutReader& r, uint64_t at) {
  if (!r.need(at, 6, "item variation data")) return kNoObject;
  const uint64_t items = r.u16(at), regions = r.u16(at + 4);
  const uint16_t word_count = r.u16(at + 2);
  // The first `words` deltas of a row are 16-bit (32-bit with the flag
  // 0x8000), the others 8-bit (16-bit).
  const uint64_t words = word_count & 0x7FFF, unit = (word_count & 0x8000) ? 2 : 1;
  // The subtraction below is unsigned and would wrap to a huge row length without this check.
  if (words > regions) {
    r.fail("item variation data has more long deltas than regions");
    return kNoObject;
  }
  // With a word count of 0x8002 and 5 regions, words is 2 and unit is 2, so a row is 2 * 4 + 3 * 2
  // = 14 bytes.
  const uint64_t row = words * 2 * unit + (regions - words) * unit;
  return opaque(r, at, 6 + 2 * regions + items * row, "item variation data");
}

uint32_t read_variation_store(LayoutReader& r, uint64_t at) {
  if (!r.need(at, 8, "an item variation store")) return kNoObject;
  if (r.u16(at) != 1) {
    r.fail("item variation store format " + std::to_string(r.u16(at)) + " is not known");
    return kNoObject;
  }
  const uint32_t count = r.u16(at + 6);
  const uint64_t extent = 8 + 4 * uint64_t{count};
  if (!r.need(at, extent, "an item variation store")) return kNoObject;
  ObjectBuilder out(&r.pool);
  out.u16(1);
  out.offset32(r.child(at, at + 2, 4, Kind::kVariationRegions, 0,
                       [&r](uint64_t table) { return read_variation_regions(r, table); }));
  out.u16(count);
  // The data tables keep their order, because a variation index picks one by its position.
  for (uint32_t i = 0; i < count && r.ok(); ++i) {
    out.offset32(r.child(at, at + 8 + 4 * i, 4, Kind::kVariationData, 0,
                         [&r](uint64_t table) { return read_variation_data(r, table); }));
  }
  return r.ok() ? r.add(out, false, extent) : kNoObject;
}

}  // namespace

// The offset is 32 bits wide and counted from base; read_gdef passes 0 and 14.
uint32_t variation_store_child(LayoutReader& r, uint64_t base, uint64_t field) {
  return r.child(base, field, 4, Kind::kVariationStore, 0,
                 [&r](uint64_t at) { return read_variation_store(r, at); });
}

uint32_t read_gdef(LayoutReader& r) {
  if (!r.need(0, 12, "the header")) return kNoObject;
  const uint16_t major = r.u16(0), minor = r.u16(2);
  // Minor version 1 is refused along with the unknown ones.
  if (major != 1 || (minor != 0 && minor != 2 && minor != 3)) {
    r.fail("version " + std::to_string(major) + "." + std::to_string(minor) + " is not known");
    return kNoObject;
  }
  // The version and four 16-bit offsets take 12 bytes; minor version 2 adds a 16-bit offset, and 3
  // a 32-bit one after that.
  const uint64_t extent = minor == 0 ? 12 : minor == 2 ? 14 : 18;
  if (!r.need(0, extent, "the header")) return kNoObject;
  ObjectBuilder out(&r.pool);
  out.u16(major);
  out.u16(minor);
  // The builder only appends, so these calls must follow the header's field order. Each child is
  // read before the header joins the graph, as its link needs the child's number.
  out.offset16(class_def_child(r, 0, 4));
  out.offset16(r.child(0, 6, 2, Kind::kAttachList, 0, [&r](uint64_t at) {
    return read_glyph_list_table(r, at, "the attachment list", Kind::kAttachPoint,
                                 [&r](uint64_t table) { return read_attach_point(r, table); });
  }));
  out.offset16(r.child(0, 8, 2, Kind::kLigCaretList, 0, [&r](uint64_t at) {
    return read_glyph_list_table(r, at, "the ligature caret list", Kind::kLigGlyph,
                                 [&r](uint64_t table) { return read_lig_glyph(r, table); });
  }));
  out.offset16(class_def_child(r, 0, 10));
  if (minor >= 2) {
    out.offset16(r.child(0, 12, 2, Kind::kMarkGlyphSets, 0,
                         [&r](uint64_t at) { return read_mark_glyph_sets(r, at); }));
  }
  if (minor >= 3) out.offset32(variation_store_child(r, 0, 14));
  // Failures in the children above are caught here, once for all of them.
  return r.ok() ? r.add(out, false, extent) : kNoObject;
}

}  // namespace quorvane
