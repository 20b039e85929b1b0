// GPOS's own lookup subtables, renumbered: single and pair adjustment
// (pair sets sorted again by their new second glyphs), cursive
// attachment, and the mark attachments, whose mark, base, ligature and
// mark2 arrays follow their Coverage tables' new order. Value records and
// anchors hold no glyph numbers; their Device offsets are counted from the
// subtable that holds the record.
#include <algorithm>
#include <bit>

#include "layout_readers.h"

namespace quorvane {

namespace {

bool check_value_format(LayoutReader& r, uint16_t format) {
  if (format & 0xFF00) {
    r.fail("a value format sets reserved bits");
    return false;
  }
  return true;
}

uint64_t value_size(uint16_t format) {
  return 2 * uint64_t(std::popcount(static_cast<uint32_t>(format & 0xFF)));
}

// A value record of `format` at `at`: placements and advances, then
// Device offsets counted from `base`.
bool value_record(LayoutReader& r, uint64_t base, uint64_t at, uint16_t format,
                  ObjectBuilder& out) {
  if (!r.need(at, value_size(format), "a value record")) return false;
  uint64_t field = at;
  for (int bit = 0; bit < 8 && r.ok(); ++bit) {
    if (!(format & (1u << bit))) continue;
    if (bit < 4) {
      out.u16(r.u16(field));
    } else {
      out.offset16(device_child(r, base, field));
    }
    field += 2;
  }
  return r.ok();
}

// The length of the anchor table at `at`: 6 (format 1), 8 (format 2, with
// a contour point) or 10 (format 3, with two Device offsets at 6 and 8); 0
// where it cannot be read (the reader then says why).
uint64_t anchor_length(LayoutReader& r, uint64_t at) {
  if (!r.need(at, 6, "an anchor")) return 0;
  const uint16_t format = r.u16(at);
  if (format < 1 || format > 3) {
    r.fail("anchor format " + std::to_string(format) + " is not known");
    return 0;
  }
  const uint64_t length = 4 + 2 * uint64_t{format};
  return r.need(at, length, "an anchor") ? length : 0;
}

uint32_t read_anchor(LayoutReader& r, uint64_t at) {
  const uint64_t length = anchor_length(r, at);
  if (length == 0) return kNoObject;
  if (length < 10) return opaque(r, at, length, "an anchor");
  ObjectBuilder out(&r.pool);
  out.raw(r.bytes(at), 6);
  out.offset16(device_child(r, at, at + 6));
  out.offset16(device_child(r, at, at + 8));
  return r.ok() ? r.add(out, false, 10) : kNoObject;
}

uint32_t anchor_child(LayoutReader& r, uint64_t base, uint64_t field) {
  return r.child(base, field, 2, Kind::kAnchor, 0,
                 [&r](uint64_t at) { return read_anchor(r, at); });
}

uint32_t read_single(LayoutReader& r, uint64_t at) {
  if (!r.need(at, 6, "a single adjustment")) return kNoObject;
  const uint16_t format = r.u16(at), values = r.u16(at + 4);
  if (format != 1 && format != 2) {
    r.fail("single adjustment format " + std::to_string(format) + " is not known");
    return kNoObject;
  }
  if (!check_value_format(r, values)) return kNoObject;
  const uint32_t coverage = coverage_child(r, at, at + 2);
  if (!r.ok()) return kNoObject;
  ObjectBuilder out(&r.pool);
  out.u16(format);
  out.offset16(coverage);
  out.u16(values);
  if (format == 1) {
    if (!value_record(r, at, at + 6, values, out)) return kNoObject;
    return r.add(out, false, 6 + value_size(values));
  }
  const std::vector<CoverageEntry>& entries = r.entries(coverage);
  if (!r.need(at, 8, "a single adjustment")) return kNoObject;
  const uint32_t count = r.u16(at + 6);
  const uint64_t extent = 8 + count * value_size(values);
  if (!r.need(at, extent, "a single adjustment") || !covered(r, coverage, count, "its values")) {
    return kNoObject;
  }
  out.u16(static_cast<uint32_t>(entries.size()));
  for (const CoverageEntry& entry : entries) {
    if (!value_record(r, at, at + 8 + entry.old_index * value_size(values), values, out)) {
      return kNoObject;
    }
  }
  return r.add(out, false, extent);
}

// A pair set: the second glyphs with the pairs' values, sorted by the new
// second glyphs (readers search them).
uint32_t read_pair_set(LayoutReader& r, uint64_t at, uint16_t first, uint16_t second) {
  if (!r.need(at, 2, "a pair set")) return kNoObject;
  const uint32_t count = r.u16(at);
  const uint64_t record = 2 + value_size(first) + value_size(second);
  const uint64_t extent = 2 + count * record;
  if (!r.need(at, extent, "a pair set")) return kNoObject;
  std::vector<std::pair<uint16_t, uint32_t>> pairs;  // new second glyph, record
  pairs.reserve(count);
  for (uint32_t i = 0; i < count; ++i) {
    uint16_t glyph = 0;
    if (!r.glyph(r.u16(at + 2 + i * record), glyph)) return kNoObject;
    pairs.emplace_back(glyph, i);
  }
  std::stable_sort(pairs.begin(), pairs.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  ObjectBuilder out(&r.pool);
  out.u16(count);
  for (const auto& [glyph, i] : pairs) {
    const uint64_t field = at + 2 + i * record;
    out.u16(glyph);
    if (!value_record(r, at, field + 2, first, out) ||
        !value_record(r, at, field + 2 + value_size(first), second, out)) {
      return kNoObject;
    }
  }
  return r.add(out, false, extent);
}

uint32_t read_pair(LayoutReader& r, uint64_t at) {
  if (!r.need(at, 10, "a pair adjustment")) return kNoObject;
  const uint16_t format = r.u16(at), first = r.u16(at + 4), second = r.u16(at + 6);
  if (format != 1 && format != 2) {
    r.fail("pair adjustment format " + std::to_string(format) + " is not known");
    return kNoObject;
  }
  if (!check_value_format(r, first) || !check_value_format(r, second)) return kNoObject;
  const uint32_t coverage = coverage_child(r, at, at + 2);
  if (!r.ok()) return kNoObject;
  ObjectBuilder out(&r.pool);
  out.u16(format);
  out.offset16(coverage);
  out.u16(first);
  out.u16(second);
  if (format == 1) {
    const std::vector<CoverageEntry>& entries = r.entries(coverage);
    const uint32_t count = r.u16(at + 8);
    const uint64_t extent = 10 + 2 * uint64_t{count};
    if (!r.need(at, extent, "a pair adjustment") || !covered(r, coverage, count, "its pair sets")) {
      return kNoObject;
    }
    out.u16(static_cast<uint32_t>(entries.size()));
    for (const CoverageEntry& entry : entries) {
      out.offset16(r.child(at, at + 10 + 2 * uint64_t{entry.old_index}, 2, Kind::kPairSet,
                           (uint64_t{first} << 16) | second,
                           [&](uint64_t table) { return read_pair_set(r, table, first, second); }));
      if (!r.ok()) return kNoObject;
    }
    return r.add(out, false, extent);
  }
  // Format 2: class pairs, which do not change, under class definitions
  // rebuilt for the new numbers.
  if (!r.need(at, 16, "a pair adjustment")) return kNoObject;
  out.offset16(class_def_child(r, at, at + 8));
  out.offset16(class_def_child(r, at, at + 10));
  const uint64_t classes = uint64_t{r.u16(at + 12)} * r.u16(at + 14);
  const uint64_t record = value_size(first) + value_size(second);
  const uint64_t extent = 16 + classes * record;
  if (!r.ok() || !r.need(at, extent, "a pair adjustment")) return kNoObject;
  out.raw(r.bytes(at + 12), 4);
  if (((first | second) & 0xF0) == 0) {
    out.raw(r.bytes(at + 16), classes * record);  // no Device offsets
  } else {
    for (uint64_t i = 0; i < classes; ++i) {
      const uint64_t field = at + 16 + i * record;
      if (!value_record(r, at, field, first, out) ||
          !value_record(r, at, field + value_size(first), second, out)) {
        return kNoObject;
      }
    }
  }
  return r.add(out, false, extent);
}

uint32_t read_cursive(LayoutReader& r, uint64_t at) {
  if (!r.need(at, 6, "a cursive attachment")) return kNoObject;
  if (r.u16(at) != 1) {
    r.fail("cursive attachment format " + std::to_string(r.u16(at)) + " is not known");
    return kNoObject;
  }
  const uint32_t coverage = coverage_child(r, at, at + 2);
  if (!r.ok()) return kNoObject;
  const std::vector<CoverageEntry>& entries = r.entries(coverage);
  const uint32_t count = r.u16(at + 4);
  const uint64_t extent = 6 + 4 * uint64_t{count};
  if (!r.need(at, extent, "a cursive attachment") ||
      !covered(r, coverage, count, "its entry and exit records")) {
    return kNoObject;
  }
  ObjectBuilder out(&r.pool);
  out.u16(1);
  out.offset16(coverage);
  out.u16(static_cast<uint32_t>(entries.size()));
  for (const CoverageEntry& entry : entries) {
    const uint64_t field = at + 6 + 4 * uint64_t{entry.old_index};
    out.offset16(anchor_child(r, at, field));
    out.offset16(anchor_child(r, at, field + 2));
  }
  return r.ok() ? r.add(out, false, extent) : kNoObject;
}

// The anchors of an array of a mark attachment (a MarkArray, BaseArray,
// Mark2Array or LigatureAttach) are laid out inside the array's own
// object, after its records, rather than as objects of their own: such an
// array names thousands of anchor tables of six or ten bytes, each of
// which would cost a node of the graph, a link and a look-up to hold and
// lay out again. Each anchor position the array names is kept once, in
// the order the anchors lie in the table, then each Device table they
// name; the array's offsets stay counted from its start, and an anchor's
// from the anchor.
struct NamedTable {
  uint64_t position;  // where the anchor or Device table lies in the table
  uint32_t field;     // the offset field that names it, in the object made
  uint32_t from;      // where that offset counts from, in the object made
};

// Appends to `out` each table of `named` once, in the order they lie in
// (`read(position, out)` appends one and gives its length, or 0 when it
// cannot be read), and points each field at it. False when the table is
// malformed (`r` says why) or an offset cannot reach what it names.
template <typename Read>
bool append_named(LayoutReader& r, std::vector<NamedTable>& named, ObjectBuilder& out,
                  uint64_t& extent, Read read) {
  std::sort(named.begin(), named.end(),
            [](const NamedTable& a, const NamedTable& b) { return a.position < b.position; });
  uint64_t last = UINT64_MAX;
  size_t placed = 0;  // where the table last appended stands in `out`
  for (const NamedTable& each : named) {
    if (each.position != last) {
      if (each.position >= r.size()) {
        r.fail("an offset points past the end of the table");
        return false;
      }
      placed = out.size();
      const uint64_t length = read(each.position, out);
      if (length == 0) return false;
      extent += length;
      last = each.position;
    }
    if (placed - each.from > 0xFFFF) {
      r.over_room();
      return false;
    }
    out.patch16(each.field, static_cast<uint16_t>(placed - each.from));
  }
  return true;
}

// Appends the anchors `named` names after an array's records in `out`,
// and the Device tables they name after them. `extent` grows by the bytes
// read.
bool append_anchors(LayoutReader& r, std::vector<NamedTable>& named, ObjectBuilder& out,
                    uint64_t& extent) {
  std::vector<NamedTable> devices;
  const bool read = append_named(r, named, out, extent, [&](uint64_t at, ObjectBuilder& bytes) {
    const uint64_t length = anchor_length(r, at);
    if (length < 10) {
      if (length > 0) bytes.raw(r.bytes(at), length);
      return length;
    }
    const auto anchor = static_cast<uint32_t>(bytes.size());
    bytes.raw(r.bytes(at), 6);
    for (uint32_t d = 0; d < 2; ++d) {
      const uint32_t offset = r.u16(at + 6 + 2 * d);
      if (offset != 0) devices.push_back(NamedTable{at + offset, anchor + 6 + 2 * d, anchor});
      bytes.u16(0);
    }
    return length;
  });
  return read && append_named(r, devices, out, extent, [&](uint64_t at, ObjectBuilder& bytes) {
           const uint64_t length = device_length(r, at);
           if (length > 0) bytes.raw(r.bytes(at), length);
           return length;
         });
}

// MarkArray: a class and an anchor for each mark of the subtable's mark
// Coverage, in its order.
uint32_t read_mark_array(LayoutReader& r, uint64_t at, uint32_t coverage) {
  if (!r.need(at, 2, "a mark array")) return kNoObject;
  const std::vector<CoverageEntry>& entries = r.entries(coverage);
  const uint32_t count = r.u16(at);
  uint64_t extent = 2 + 4 * uint64_t{count};
  if (!r.need(at, extent, "a mark array") || !covered(r, coverage, count, "its mark array")) {
    return kNoObject;
  }
  ObjectBuilder out(&r.pool);
  std::vector<NamedTable> named;
  out.u16(static_cast<uint32_t>(entries.size()));
  for (const CoverageEntry& entry : entries) {
    const uint64_t field = at + 2 + 4 * uint64_t{entry.old_index};
    out.u16(r.u16(field));
    if (const uint32_t offset = r.u16(field + 2); offset != 0) {
      named.push_back(NamedTable{at + offset, static_cast<uint32_t>(out.size()), 0});
    }
    out.u16(0);
  }
  if (!append_anchors(r, named, out, extent)) return kNoObject;
  return r.add(out, false, extent);
}

// BaseArray, Mark2Array: a row of `classes` anchors for each glyph of the
// subtable's Coverage, in its order. Also a LigatureAttach's component
// records (`coverage` kNoObject: rows in their order).
uint32_t read_anchor_matrix(LayoutReader& r, uint64_t at, uint32_t coverage, uint32_t classes) {
  if (!r.need(at, 2, "an anchor array")) return kNoObject;
  const uint32_t rows = r.u16(at);
  const uint64_t row = 2 * uint64_t{classes};
  uint64_t extent = 2 + rows * row;
  if (!r.need(at, extent, "an anchor array")) return kNoObject;
  std::vector<uint32_t> order;
  if (coverage == kNoObject) {
    for (uint32_t i = 0; i < rows; ++i) order.push_back(i);
  } else {
    const std::vector<CoverageEntry>& entries = r.entries(coverage);
    if (!covered(r, coverage, rows, "its anchor array")) return kNoObject;
    for (const CoverageEntry& entry : entries) order.push_back(entry.old_index);
  }
  ObjectBuilder out(&r.pool);
  std::vector<NamedTable> named;
  out.u16(static_cast<uint32_t>(order.size()));
  for (const uint32_t i : order) {
    for (uint32_t c = 0; c < classes; ++c) {
      if (const uint32_t offset = r.u16(at + 2 + i * row + 2 * c); offset != 0) {
        named.push_back(NamedTable{at + offset, static_cast<uint32_t>(out.size()), 0});
      }
      out.u16(0);
    }
  }
  if (!append_anchors(r, named, out, extent)) return kNoObject;
  return r.add(out, false, extent);
}

uint32_t read_ligature_array(LayoutReader& r, uint64_t at, uint32_t coverage, uint32_t classes) {
  if (!r.need(at, 2, "a ligature array")) return kNoObject;
  const std::vector<CoverageEntry>& entries = r.entries(coverage);
  const uint32_t count = r.u16(at);
  const uint64_t extent = 2 + 2 * uint64_t{count};
  if (!r.need(at, extent, "a ligature array") ||
      !covered(r, coverage, count, "its ligature array")) {
    return kNoObject;
  }
  ObjectBuilder out(&r.pool);
  out.u16(static_cast<uint32_t>(entries.size()));
  for (const CoverageEntry& entry : entries) {
    out.offset16(
        r.child(at, at + 2 + 2 * uint64_t{entry.old_index}, 2, Kind::kLigatureAttach, classes,
                [&](uint64_t table) { return read_anchor_matrix(r, table, kNoObject, classes); }));
    if (!r.ok()) return kNoObject;
  }
  return r.add(out, false, extent);
}

// Mark-to-base, mark-to-ligature and mark-to-mark attachment: two
// Coverage tables, the count of mark classes, and two arrays that follow
// them.
uint32_t read_mark_attachment(LayoutReader& r, uint64_t at, uint16_t type) {
  if (!r.need(at, 12, "a mark attachment")) return kNoObject;
  if (r.u16(at) != 1) {
    r.fail("mark attachment format " + std::to_string(r.u16(at)) + " is not known");
    return kNoObject;
  }
  const uint32_t marks = coverage_child(r, at, at + 2);
  const uint32_t bases = coverage_child(r, at, at + 4);
  const uint32_t classes = r.u16(at + 6);
  if (!r.ok()) return kNoObject;
  const uint32_t mark_array = r.child(at, at + 8, 2, Kind::kMarkArray, marks, [&](uint64_t table) {
    return read_mark_array(r, table, marks);
  });
  const uint64_t key = (uint64_t{bases} << 16) | classes;
  const uint32_t base_array =
      type == 5
          ? r.child(at, at + 10, 2, Kind::kLigatureArray, key,
                    [&](uint64_t table) { return read_ligature_array(r, table, bases, classes); })
          : r.child(at, at + 10, 2, Kind::kAnchorMatrix, key,
                    [&](uint64_t table) { return read_anchor_matrix(r, table, bases, classes); });
  if (!r.ok()) return kNoObject;
  if (mark_array == kNoObject || base_array == kNoObject) {
    r.fail("a mark attachment lacks one of its arrays");
    return kNoObject;
  }
  ObjectBuilder out(&r.pool);
  out.u16(1);
  out.offset16(marks);
  out.offset16(bases);
  out.u16(classes);
  out.offset16(mark_array);
  out.offset16(base_array);
  return r.add(out, false, 12);
}

}  // namespace

uint32_t read_gpos_subtable(LayoutReader& r, uint64_t at, uint16_t type) {
  switch (type) {
    case 1:
      return read_single(r, at);
    case 2:
      return read_pair(r, at);
    case 3:
      return read_cursive(r, at);
    case 4:
    case 5:
    case 6:
      return read_mark_attachment(r, at, type);
    case 7:
      return read_context(r, at);
    case 8:
      return read_chain_context(r, at);
    default:
      r.fail("lookup type " + std::to_string(type) + " is not known");
      return kNoObject;
  }
}

}  // namespace quorvane
