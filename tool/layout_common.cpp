#include "layout_common.h"

#include <algorithm>

#include "keyed_hash.h"
#include "sfnt.h"

namespace quorvane {

namespace {

// What a rewrite may read and make: a few times the table, and some bytes
// for every glyph of the font (a Coverage of one range may name them all,
// its renumbered list taking two bytes a glyph, and a substitution by delta
// two more), in proportion to the font's own bytes (which give every glyph
// a few in loca and hmtx): a font's glyphs are all its layout tables can
// name.
constexpr uint64_t kRoomPerByte = 8;
constexpr uint64_t kRoomPerGlyph = 64;
constexpr uint64_t kRoomBase = 4096;
// The glyphs that ranges may expand to: every glyph of the font in each of
// a few dozen Coverage and class definitions, or many small ones.
constexpr uint64_t kGlyphsPerGlyph = 64;
constexpr uint64_t kGlyphsPerByte = 16;

}  // namespace

LayoutReader::LayoutReader(const char* tag, const Bytes& table, const GlyphMap& to_set)
    : tag_(tag),
      table_(table),
      size_(table.size()),
      to_set_(to_set),
      room_(kRoomBase + kRoomPerByte * table.size() + kRoomPerGlyph * to_set.size()),
      glyph_budget_(kRoomBase + kGlyphsPerByte * table.size() + kGlyphsPerGlyph * to_set.size()) {
  at_position_.assign(table.size(), kNoObject);
  for (uint32_t g = 0; g < to_set.size(); ++g) {
    last_glyph_ = std::max<uint32_t>(last_glyph_, to_set[g]);
    keeps_numbers_ = keeps_numbers_ && to_set[g] == g;
  }
  // Sound tables hold a subtable for every dozen bytes or so.
  graph.objects.reserve(table.size() / 16);
  graph.data.reserve(table.size() + table.size() / 4);
}

bool LayoutReader::need(uint64_t at, uint64_t length, const char* what) {
  if (has(at, length)) return true;
  fail(std::string(what) + " runs past the end of the table");
  return false;
}

uint16_t LayoutReader::u16(uint64_t at) const {
  return load_be16(table_.data() + at);
}

uint32_t LayoutReader::u32(uint64_t at) const {
  return load_be32(table_.data() + at);
}

void LayoutReader::fail(const std::string& why) {
  if (failed_) return;
  failed_ = true;
  why_ = why;
}

void LayoutReader::over_room() {
  if (failed_) return;
  failed_ = true;
  unfit_ = true;
  why_ = "would take more room renumbered than it may";
}

std::string LayoutReader::reason() const {
  return std::string("table '") + tag_ + "': " + why_;
}

bool LayoutReader::glyph(uint32_t old, uint16_t& renumbered) {
  if (old >= to_set_.size()) {
    fail("names glyph " + std::to_string(old) + ", past the font's glyphs");
    return false;
  }
  renumbered = to_set_[old];
  return true;
}

bool LayoutReader::spend_glyphs(uint64_t count) {
  if (count > glyph_budget_) {
    over_room();
    return false;
  }
  glyph_budget_ -= count;
  return true;
}

uint32_t LayoutReader::add(ObjectBuilder& out, bool hoisted, uint64_t extent) {
  spent_ += extent + out.size();
  if (spent_ > room_) {
    over_room();
    return kNoObject;
  }
  return out.add_to(graph, hoisted);
}

size_t LayoutReader::KeyHash::operator()(const Key& key) const noexcept {
  uint8_t packed[17];
  store_be32(packed, static_cast<uint32_t>(key.at >> 32));
  store_be32(packed + 4, static_cast<uint32_t>(key.at));
  store_be32(packed + 8, static_cast<uint32_t>(key.extra >> 32));
  store_be32(packed + 12, static_cast<uint32_t>(key.extra));
  packed[16] = static_cast<uint8_t>(key.kind);
  return static_cast<size_t>(keyed_hash(packed, sizeof packed));
}

uint32_t LayoutReader::find(const Key& key) const {
  const uint32_t first = at_position_[key.at];
  if (first == kNoObject) return kNoObject;
  if (read_as_[first] == std::make_pair(key.kind, key.extra)) return first;
  const auto where = others_.find(key);
  return where == others_.end() ? kNoObject : where->second;
}

void LayoutReader::remember(const Key& key, uint32_t id) {
  if (at_position_[key.at] != kNoObject) {
    others_.emplace(key, id);
    return;
  }
  at_position_[key.at] = id;
  if (read_as_.size() <= id) read_as_.resize(graph.objects.size());
  read_as_[id] = {key.kind, key.extra};
}

const std::vector<CoverageEntry>& LayoutReader::entries(uint32_t coverage) const {
  static const std::vector<CoverageEntry> kNone;
  if (coverage >= coverage_of_.size() || coverage_of_[coverage] == UINT32_MAX) return kNone;
  return coverages_[coverage_of_[coverage]].entries;
}

const std::string& LayoutReader::index_problem(uint32_t coverage) const {
  static const std::string kNone;
  if (coverage >= coverage_of_.size() || coverage_of_[coverage] == UINT32_MAX) return kNone;
  return coverages_[coverage_of_[coverage]].index_problem;
}

void LayoutReader::set_entries(uint32_t coverage, std::vector<CoverageEntry> entries,
                               std::string problem) {
  if (coverage_of_.size() <= coverage) coverage_of_.resize(coverage + 1, UINT32_MAX);
  coverage_of_[coverage] = static_cast<uint32_t>(coverages_.size());
  coverages_.push_back(Coverage{std::move(entries), std::move(problem)});
}

void coverage_object(const std::vector<CoverageEntry>& entries, ObjectBuilder& out) {
  uint32_t ranges = 0;
  for (size_t i = 0; i < entries.size(); ++i) {
    if (i == 0 || entries[i].glyph != entries[i - 1].glyph + 1) ++ranges;
  }
  // The smaller format; a list when they are alike.
  if (6 * uint64_t{ranges} < 2 * uint64_t{entries.size()}) {
    out.u16(2);
    out.u16(ranges);
    for (size_t i = 0; i < entries.size(); ++i) {
      size_t last = i;
      while (last + 1 < entries.size() && entries[last + 1].glyph == entries[last].glyph + 1) {
        ++last;
      }
      out.u16(entries[i].glyph);
      out.u16(entries[last].glyph);
      out.u16(static_cast<uint32_t>(i));
      i = last;
    }
  } else {
    out.u16(1);
    out.u16(static_cast<uint32_t>(entries.size()));
    for (const CoverageEntry& entry : entries) out.u16(entry.glyph);
  }
}

namespace {

// Whether the `count` ranges of a Coverage of format 2 at `at` (read
// already) give index runs that do not overlap.
bool distinct_indexes(const LayoutReader& r, uint64_t at, uint32_t count) {
  std::vector<std::pair<uint32_t, uint32_t>> runs;  // first index, past the last
  runs.reserve(count);
  for (uint32_t i = 0; i < count; ++i) {
    const uint64_t range = at + 4 + 6 * uint64_t{i};
    const uint32_t first = r.u16(range + 4);
    runs.emplace_back(first, first + r.u16(range + 2) - r.u16(range) + 1);
  }
  std::sort(runs.begin(), runs.end());
  for (size_t i = 1; i < runs.size(); ++i) {
    if (runs[i].first < runs[i - 1].second) return false;
  }
  return true;
}

uint32_t read_coverage(LayoutReader& r, uint64_t at) {
  if (!r.need(at, 4, "a Coverage")) return kNoObject;
  const uint16_t format = r.u16(at);
  const uint32_t count = r.u16(at + 2);
  std::vector<CoverageEntry> entries;
  uint64_t extent = 0;
  if (format == 1) {
    extent = 4 + 2 * uint64_t{count};
    if (!r.need(at, extent, "a Coverage") || !r.spend_glyphs(count)) return kNoObject;
    entries.reserve(count);
    for (uint32_t i = 0; i < count; ++i) {
      const uint16_t old = r.u16(at + 4 + 2 * i);
      uint16_t glyph = 0;
      if (!r.glyph(old, glyph)) return kNoObject;
      entries.push_back({glyph, old, static_cast<uint16_t>(i)});
    }
  } else if (format == 2) {
    extent = 4 + 6 * uint64_t{count};
    if (!r.need(at, extent, "a Coverage")) return kNoObject;
    for (uint32_t i = 0; i < count; ++i) {
      const uint64_t range = at + 4 + 6 * uint64_t{i};
      const uint32_t start = r.u16(range), end = r.u16(range + 2), first = r.u16(range + 4);
      if (start > end) {
        r.fail("a Coverage range runs backwards");
        return kNoObject;
      }
      if (first + (end - start) > 0xFFFF) {
        r.fail("a Coverage range's indexes pass 65535");
        return kNoObject;
      }
      if (!r.spend_glyphs(end - start + 1)) return kNoObject;
      for (uint32_t old = start; old <= end; ++old) {
        uint16_t glyph = 0;
        if (!r.glyph(old, glyph)) return kNoObject;
        entries.push_back(
            {glyph, static_cast<uint16_t>(old), static_cast<uint16_t>(first + old - start)});
      }
    }
  } else {
    r.fail("Coverage format " + std::to_string(format) + " is not known");
    return kNoObject;
  }
  r.sort_by_glyph(entries, [](const CoverageEntry& entry) { return entry.glyph; });
  // A glyph listed twice is matched once (real fonts' chained contexts
  // repeat some); where the Coverage indexes an array, one listed with two
  // indexes, or two glyphs given one index, leave the table's meaning to
  // the reader, and are refused there (covered()). A list gives every
  // glyph an index of its own; ranges give runs of them.
  std::string problem;
  size_t kept = 0;
  for (size_t i = 0; i < entries.size(); ++i) {
    if (kept > 0 && entries[kept - 1].glyph == entries[i].glyph) {
      if (entries[kept - 1].old_index != entries[i].old_index && problem.empty()) {
        problem = "a Coverage names glyph " + std::to_string(entries[i].old_glyph) + " twice";
      }
      continue;
    }
    entries[kept++] = entries[i];
  }
  entries.resize(kept);
  if (problem.empty() && format == 2 && !distinct_indexes(r, at, count)) {
    problem = "a Coverage gives two glyphs one index";
  }
  ObjectBuilder out(&r.pool);
  coverage_object(entries, out);
  const uint32_t id = r.add(out, false, extent);
  if (id != kNoObject) r.set_entries(id, std::move(entries), std::move(problem));
  return id;
}

struct Classed {
  uint16_t glyph;
  uint16_t old_glyph;
  uint16_t value;
};

bool add_class(LayoutReader& r, uint32_t old, uint16_t value, std::vector<Classed>& out) {
  uint16_t glyph = 0;
  if (!r.glyph(old, glyph)) return false;
  out.push_back({glyph, static_cast<uint16_t>(old), value});
  return true;
}

// Writes a class definition of these glyphs (sorted, distinct, none in
// class 0), in the smaller format.
void class_def_object(const std::vector<Classed>& classes, ObjectBuilder& out) {
  uint32_t ranges = 0;
  for (size_t i = 0; i < classes.size(); ++i) {
    if (i == 0 || classes[i].glyph != classes[i - 1].glyph + 1 ||
        classes[i].value != classes[i - 1].value) {
      ++ranges;
    }
  }
  const uint64_t span =
      classes.empty() ? 0 : uint64_t{classes.back().glyph} - classes.front().glyph + 1;
  if (!classes.empty() && 6 + 2 * span <= 4 + 6 * uint64_t{ranges}) {
    out.u16(1);
    out.u16(classes.front().glyph);
    out.u16(static_cast<uint32_t>(span));
    size_t next = 0;
    for (uint64_t g = classes.front().glyph; g <= classes.back().glyph; ++g) {
      if (classes[next].glyph == g) {
        out.u16(classes[next++].value);
      } else {
        out.u16(0);
      }
    }
    return;
  }
  out.u16(2);
  out.u16(ranges);
  for (size_t i = 0; i < classes.size(); ++i) {
    size_t last = i;
    while (last + 1 < classes.size() && classes[last + 1].glyph == classes[last].glyph + 1 &&
           classes[last + 1].value == classes[i].value) {
      ++last;
    }
    out.u16(classes[i].glyph);
    out.u16(classes[last].glyph);
    out.u16(classes[i].value);
    i = last;
  }
}

// Reads the ranges of the class definition at `at`, handing each of a
// class other than 0 (every glyph not listed) to `range(start, end,
// value)`, which returns false to stop (the definition refused): a list
// (format 1) gives each glyph a range of its own. Every check that does not
// depend on the glyph numbers is made here: the fields within the table, a
// range not backwards, the glyphs spent. `extent` receives the bytes read.
template <typename Range>
bool class_ranges(LayoutReader& r, uint64_t at, uint64_t& extent, Range&& range) {
  const uint16_t format = r.u16(at);
  if (format == 1) {
    if (!r.need(at, 6, "a class definition")) return false;
    const uint32_t start = r.u16(at + 2), count = r.u16(at + 4);
    extent = 6 + 2 * uint64_t{count};
    if (!r.need(at, extent, "a class definition") || !r.spend_glyphs(count)) return false;
    for (uint32_t i = 0; i < count; ++i) {
      const uint16_t value = r.u16(at + 6 + 2 * i);
      if (value != 0 && !range(start + i, start + i, value)) return false;
    }
    return true;
  }
  if (format == 2) {
    const uint32_t count = r.u16(at + 2);
    extent = 4 + 6 * uint64_t{count};
    if (!r.need(at, extent, "a class definition")) return false;
    for (uint32_t i = 0; i < count; ++i) {
      const uint64_t field = at + 4 + 6 * uint64_t{i};
      const uint32_t start = r.u16(field), end = r.u16(field + 2);
      const uint16_t value = r.u16(field + 4);
      if (start > end) {
        r.fail("a class range runs backwards");
        return false;
      }
      if (value == 0) continue;
      if (!r.spend_glyphs(end - start + 1) || !range(start, end, value)) return false;
    }
    return true;
  }
  r.fail("class definition format " + std::to_string(format) + " is not known");
  return false;
}

// A class definition of a table whose glyphs keep their numbers: checked
// as read_class_def() checks it, range by range (a range is not spread
// into its glyphs, nor the table made again), and kept as it is.
uint32_t read_class_def_as_it_stands(LayoutReader& r, uint64_t at) {
  struct Range {
    uint32_t start, end;
    uint16_t value;
  };
  std::vector<Range> ranges;
  uint64_t extent = 0;
  const bool read = class_ranges(r, at, extent, [&](uint32_t start, uint32_t end, uint16_t value) {
    if (end >= r.glyph_count()) {
      uint16_t unused = 0;
      r.glyph(std::max(start, r.glyph_count()), unused);  // fails, naming the glyph
      return false;
    }
    ranges.push_back({start, end, value});
    return true;
  });
  if (!read) return kNoObject;
  // Ranges that overlap with one class are one; with two, refused, at the
  // first glyph given both. In the order they start, a range meets every
  // range before it that overlaps it in the one reaching furthest.
  std::sort(ranges.begin(), ranges.end(),
            [](const Range& a, const Range& b) { return a.start < b.start; });
  const Range* furthest = nullptr;
  for (const Range& range : ranges) {
    if (furthest && range.start <= furthest->end && range.value != furthest->value) {
      r.fail("a class definition gives glyph " + std::to_string(range.start) + " two classes");
      return kNoObject;
    }
    if (!furthest || range.end > furthest->end) furthest = &range;
  }
  ObjectBuilder out(&r.pool);
  out.raw(r.bytes(at), extent);
  return r.add(out, false, extent);
}

uint32_t read_class_def(LayoutReader& r, uint64_t at) {
  if (!r.need(at, 4, "a class definition")) return kNoObject;
  if (r.keeps_numbers()) return read_class_def_as_it_stands(r, at);
  std::vector<Classed> classes;
  uint64_t extent = 0;
  const bool read = class_ranges(r, at, extent, [&](uint32_t start, uint32_t end, uint16_t value) {
    for (uint32_t old = start; old <= end; ++old) {
      if (!add_class(r, old, value, classes)) return false;
    }
    return true;
  });
  if (!read) return kNoObject;
  r.sort_by_glyph(classes, [](const Classed& each) { return each.glyph; });
  // Ranges that overlap with one class are one; with two, the table's
  // meaning is the reader's: refused.
  size_t kept = 0;
  for (size_t i = 0; i < classes.size(); ++i) {
    if (kept > 0 && classes[kept - 1].glyph == classes[i].glyph) {
      if (classes[kept - 1].value != classes[i].value) {
        r.fail("a class definition gives glyph " + std::to_string(classes[i].old_glyph) +
               " two classes");
        return kNoObject;
      }
      continue;
    }
    classes[kept++] = classes[i];
  }
  classes.resize(kept);
  ObjectBuilder out(&r.pool);
  class_def_object(classes, out);
  return r.add(out, false, extent);
}

uint32_t read_device(LayoutReader& r, uint64_t at) {
  const uint64_t length = device_length(r, at);
  return length == 0 ? kNoObject : opaque(r, at, length, "a Device table");
}

}  // namespace

uint64_t device_length(LayoutReader& r, uint64_t at) {
  if (!r.need(at, 6, "a Device table")) return 0;
  const uint32_t start = r.u16(at), end = r.u16(at + 2), format = r.u16(at + 4);
  uint64_t length = 6;
  if (format >= 1 && format <= 3 && start <= end) {
    // 2, 4 or 8 bits for each size from start to end, in 16-bit words.
    const uint64_t bits = (end - start + 1) * (uint64_t{1} << format);
    length += 2 * ((bits + 15) / 16);
  }
  // A VariationIndex table (format 0x8000), and formats not known, are
  // their six bytes.
  return r.need(at, length, "a Device table") ? length : 0;
}

uint32_t opaque(LayoutReader& r, uint64_t at, uint64_t length, const char* what) {
  if (!r.need(at, length, what)) return kNoObject;
  ObjectBuilder out(&r.pool);
  out.raw(r.bytes(at), length);
  return r.add(out, false, length);
}

uint32_t coverage_child(LayoutReader& r, uint64_t base, uint64_t field, uint32_t width) {
  const uint32_t id = optional_coverage(r, base, field, width);
  if (id == kNoObject && r.ok()) r.fail("a subtable has no Coverage");
  return id;
}

uint32_t optional_coverage(LayoutReader& r, uint64_t base, uint64_t field, uint32_t width) {
  return r.child(base, field, width, Kind::kCoverage, 0,
                 [&r](uint64_t at) { return read_coverage(r, at); });
}

uint32_t class_def_child(LayoutReader& r, uint64_t base, uint64_t field) {
  return r.child(base, field, 2, Kind::kClassDef, 0,
                 [&r](uint64_t at) { return read_class_def(r, at); });
}

uint32_t device_child(LayoutReader& r, uint64_t base, uint64_t field) {
  return r.child(base, field, 2, Kind::kDevice, 0,
                 [&r](uint64_t at) { return read_device(r, at); });
}

bool covered(LayoutReader& r, uint32_t coverage, uint64_t count, const char* what) {
  if (const std::string& problem = r.index_problem(coverage); !problem.empty()) {
    r.fail(problem);
    return false;
  }
  for (const CoverageEntry& entry : r.entries(coverage)) {
    if (entry.old_index >= count) {
      r.fail(std::string("a Coverage names more glyphs than ") + what + " has records");
      return false;
    }
  }
  return true;
}

bool coverage_offsets(LayoutReader& r, uint64_t base, uint64_t field, uint32_t count,
                      ObjectBuilder& out) {
  if (!r.need(field, 2 * uint64_t{count}, "a list of Coverage tables")) return false;
  for (uint32_t i = 0; i < count && r.ok(); ++i) {
    out.offset16(coverage_child(r, base, field + 2 * i));
  }
  return r.ok();
}

bool glyph_list(LayoutReader& r, uint64_t at, uint64_t count, ObjectBuilder& out) {
  if (!r.need(at, 2 * count, "a list of glyphs")) return false;
  for (uint64_t i = 0; i < count; ++i) {
    uint16_t glyph = 0;
    if (!r.glyph(r.u16(at + 2 * i), glyph)) return false;
    out.u16(glyph);
  }
  return true;
}

}  // namespace quorvane
