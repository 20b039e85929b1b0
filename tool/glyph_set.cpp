#include "glyph_set.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>

#include "keyed_hash.h"
#include "sfnt.h"

namespace quorvane {

namespace {

// Composite component flags.
constexpr uint16_t kArgsAreWords = 0x0001;
constexpr uint16_t kHaveScale = 0x0008;
constexpr uint16_t kMoreComponents = 0x0020;
constexpr uint16_t kHaveXYScale = 0x0040;
constexpr uint16_t kHaveTwoByTwo = 0x0080;
constexpr uint16_t kHaveInstructions = 0x0100;

// Simple glyph point flags.
constexpr uint8_t kOnCurve = 0x01;
constexpr uint8_t kXShort = 0x02;
constexpr uint8_t kYShort = 0x04;
constexpr uint8_t kRepeat = 0x08;
constexpr uint8_t kXSameOrPositive = 0x10;
constexpr uint8_t kYSameOrPositive = 0x20;

constexpr uint32_t kGlyphHeader = 10;  // numberOfContours, xMin, yMin, xMax, yMax

// The bytes of coordinates a point with this flag takes, both axes: one
// for a short value, none for one the same as the point before, two else.
constexpr std::array<uint8_t, 256> kCoordinateBytes = [] {
  std::array<uint8_t, 256> bytes{};
  for (int flag = 0; flag < 256; ++flag) {
    const int x = (flag & kXShort) ? 1 : (flag & kXSameOrPositive) ? 0 : 2;
    const int y = (flag & kYShort) ? 1 : (flag & kYSameOrPositive) ? 0 : 2;
    bytes[flag] = static_cast<uint8_t>(x + y);
  }
  return bytes;
}();

// Eight flags as one word, the first in its lowest byte.
uint64_t load_flags(const uint8_t* p) {
  uint64_t word = 0;
  std::memcpy(&word, p, 8);
  if constexpr (std::endian::native == std::endian::big) word = __builtin_bswap64(word);
  return word;
}

// The coordinate bytes of the first `n` (0 to 8) of eight flags that do not
// repeat, read as one word: each byte's short and same bits moved to its
// lowest bit (what a shift brings in from the next byte is masked off), a
// short value counting one byte, a value neither short nor the same two;
// the counts past the first n cleared, and the rest (at most 4 each)
// summed into the top byte by a multiply.
constexpr uint64_t kEachByte = 0x0101010101010101;
constexpr uint64_t kRepeatBits = kEachByte * kRepeat;
constexpr uint64_t coordinate_bytes_of(uint64_t flags, uint32_t n) {
  const uint64_t x_short = (flags >> 1) & kEachByte;
  const uint64_t y_short = (flags >> 2) & kEachByte;
  const uint64_t x_same = (flags >> 4) & kEachByte;
  const uint64_t y_same = (flags >> 5) & kEachByte;
  const uint64_t x_long = ~(x_short | x_same) & kEachByte;
  const uint64_t y_long = ~(y_short | y_same) & kEachByte;
  uint64_t counts = x_short + y_short + 2 * (x_long + y_long);
  if (n < 8) counts &= (uint64_t{1} << (8 * n)) - 1;
  return (counts * kEachByte) >> 56;
}

// Metrics blob flags.
constexpr uint8_t kBlobVertical = 1;
constexpr uint8_t kBlobLtsh = 2;

// The decoded outline of a simple glyph.
struct Outline {
  std::vector<uint16_t> ends;
  std::vector<uint8_t> on_curve;
  std::vector<int32_t> x, y;
};

// Decodes a simple glyph; `length` receives the bytes it uses.
std::optional<std::string> decode_simple(const uint8_t* p, uint32_t span, Outline* outline,
                                         uint32_t& length) {
  const auto contours = static_cast<int16_t>(load_be16(p));
  uint64_t at = kGlyphHeader;
  const uint64_t ends_end = at + 2 * uint64_t(static_cast<uint16_t>(contours));
  if (ends_end + 2 > span) return "contour ends run past the record";
  uint32_t points = 0;
  for (int c = 0; c < contours; ++c) {
    const uint16_t end = load_be16(p + at + 2 * c);
    if (c > 0 && end < load_be16(p + at + 2 * (c - 1))) return "contour ends decrease";
    if (outline) outline->ends.push_back(end);
    points = uint32_t{end} + 1;
  }
  at = ends_end;
  const uint16_t instructions = load_be16(p + at);
  at += 2 + uint64_t{instructions};
  if (at > span) return "instructions run past the record";
  // Flags: every point needs at least one byte of flags, so a point count
  // past the record's length is refused before anything is held for it.
  if (points > span) return "more points than the record holds";
  if (!outline) {
    // Only the length: the coordinates' sizes follow from the flags.
    const uint8_t* flag_at = p + at;
    const uint8_t* const end = p + span;
    uint32_t left = points;
    uint64_t coordinates = 0;
    while (left > 0) {
      if (left >= 8 && end - flag_at >= 9) {
        // The flags before the first that repeats (all eight where none
        // does) counted at once, then the one that repeats and its run.
        const uint64_t eight = load_flags(flag_at);
        const uint64_t repeats = eight & kRepeatBits;
        if (repeats == 0) {
          coordinates += coordinate_bytes_of(eight, 8);
          flag_at += 8;
          left -= 8;
          continue;
        }
        const uint32_t plain = std::countr_zero(repeats) / 8;  // 0 to 7
        coordinates += coordinate_bytes_of(eight, plain);
        const uint8_t flag = flag_at[plain];
        const uint32_t repeat = std::min(uint32_t{flag_at[plain + 1]} + 1, left - plain);
        coordinates += uint64_t{repeat} * kCoordinateBytes[flag];
        flag_at += plain + 2;
        left -= plain + repeat;
        continue;
      }
      if (flag_at == end) return "flags run past the record";
      const uint8_t flag = *flag_at++;
      if (flag & kRepeat) {
        if (flag_at == end) return "flags run past the record";
        const uint32_t repeat = std::min(uint32_t{*flag_at++} + 1, left);
        left -= repeat;
        coordinates += uint64_t{repeat} * kCoordinateBytes[flag];
      } else {
        --left;
        coordinates += kCoordinateBytes[flag];
      }
    }
    at = static_cast<uint64_t>(flag_at - p) + coordinates;
    if (at > span) return "coordinates run past the record";
    length = static_cast<uint32_t>(at);
    return std::nullopt;
  }
  std::vector<uint8_t> flags;
  flags.reserve(points);
  while (flags.size() < points) {
    if (at >= span) return "flags run past the record";
    const uint8_t flag = p[at++];
    uint32_t repeat = 1;
    if (flag & kRepeat) {
      if (at >= span) return "flags run past the record";
      repeat += p[at++];
    }
    for (uint32_t r = 0; r < repeat && flags.size() < points; ++r) flags.push_back(flag);
  }
  int32_t value = 0;
  for (int axis = 0; axis < 2; ++axis) {
    const uint8_t short_bit = axis == 0 ? kXShort : kYShort;
    const uint8_t same_bit = axis == 0 ? kXSameOrPositive : kYSameOrPositive;
    value = 0;
    for (const uint8_t flag : flags) {
      if (flag & short_bit) {
        if (at + 1 > span) return "coordinates run past the record";
        value += (flag & same_bit) ? p[at] : -int32_t{p[at]};
        at += 1;
      } else if (!(flag & same_bit)) {
        if (at + 2 > span) return "coordinates run past the record";
        value += static_cast<int16_t>(load_be16(p + at));
        at += 2;
      }
      if (outline) (axis == 0 ? outline->x : outline->y).push_back(value);
    }
  }
  if (outline) {
    for (const uint8_t flag : flags) outline->on_curve.push_back(flag & kOnCurve);
  }
  length = static_cast<uint32_t>(at);
  return std::nullopt;
}

// Whether `length` bytes at `a` and `b` are equal (an empty record has no
// bytes to point at).
bool same_bytes(const uint8_t* a, const uint8_t* b, size_t length) {
  return length == 0 || std::memcmp(a, b, length) == 0;
}

// The hash a glyph is found by in a set: its metrics blob and its record
// (in the set's numbering), the record hashed where it lies, then with the
// blob and both lengths.
uint64_t identity_hash(const uint8_t* metrics, uint32_t metrics_length, const uint8_t* record,
                       uint32_t record_length, std::vector<uint8_t>& scratch) {
  const uint64_t record_hash = record_length == 0 ? 0 : keyed_hash(record, record_length);
  // Most blobs are a few bytes: put together on the stack.
  uint8_t small[128];
  const size_t length = size_t{metrics_length} + 16;
  if (length > sizeof small) scratch.resize(length);
  uint8_t* bytes = length > sizeof small ? scratch.data() : small;
  if (metrics_length > 0) std::memcpy(bytes, metrics, metrics_length);
  store_be32(bytes + metrics_length, metrics_length);
  store_be32(bytes + metrics_length + 4, record_length);
  store_be32(bytes + metrics_length + 8, static_cast<uint32_t>(record_hash >> 32));
  store_be32(bytes + metrics_length + 12, static_cast<uint32_t>(record_hash));
  return keyed_hash(bytes, length);
}

}  // namespace

namespace {

// Reads the record of `span` bytes at `record`: `length` receives the bytes
// it uses, and a composite's component number offsets are appended to
// `components`.
std::optional<std::string> parse_record(const uint8_t* record, uint32_t span, uint32_t& length,
                                        bool& composite, std::vector<uint32_t>& components) {
  length = 0;
  composite = false;
  if (span == 0) return std::nullopt;
  if (span < kGlyphHeader) return "shorter than its header";
  const auto contours = static_cast<int16_t>(load_be16(record));
  if (contours >= 0) return decode_simple(record, span, nullptr, length);
  composite = true;
  uint64_t at = kGlyphHeader;
  bool instructions = false;
  for (;;) {
    if (at + 4 > span) return "components run past the record";
    const uint16_t flags = load_be16(record + at);
    components.push_back(static_cast<uint32_t>(at + 2));
    at += 4;
    at += (flags & kArgsAreWords) ? 4 : 2;
    if (flags & kHaveScale) {
      at += 2;
    } else if (flags & kHaveXYScale) {
      at += 4;
    } else if (flags & kHaveTwoByTwo) {
      at += 8;
    }
    if (at > span) return "components run past the record";
    instructions = instructions || (flags & kHaveInstructions);
    if (!(flags & kMoreComponents)) break;
  }
  if (instructions) {
    if (at + 2 > span) return "instructions run past the record";
    at += 2 + uint64_t{load_be16(record + at)};
    if (at > span) return "instructions run past the record";
  }
  length = static_cast<uint32_t>(at);
  return std::nullopt;
}

}  // namespace

std::optional<std::string> parse_glyph(const uint8_t* record, uint32_t span, GlyphShape& shape) {
  shape = GlyphShape{};
  return parse_record(record, span, shape.length, shape.composite, shape.components);
}

bool same_outline(const uint8_t* a, uint32_t a_length, const uint8_t* b, uint32_t b_length) {
  if (a_length == b_length && same_bytes(a, b, a_length)) return true;
  if (a_length < kGlyphHeader || b_length < kGlyphHeader) return false;
  if (static_cast<int16_t>(load_be16(a)) < 0 || static_cast<int16_t>(load_be16(b)) < 0) {
    return false;
  }
  if (std::memcmp(a, b, kGlyphHeader) != 0) return false;
  Outline first, second;
  uint32_t length = 0;
  if (decode_simple(a, a_length, &first, length) || decode_simple(b, b_length, &second, length)) {
    return false;
  }
  return first.ends == second.ends && first.on_curve == second.on_curve && first.x == second.x &&
         first.y == second.y;
}

namespace {
std::optional<std::string> prematch_glyph(Prematch& prematch, const FontGlyphs& font, uint32_t g,
                                          const uint8_t* record);
}  // namespace

std::optional<std::string> read_font_glyphs(const GlyphTables& tables, RecordReader& reader,
                                            FontGlyphs& font, bool& unreadable,
                                            Prematch* prematch) {
  unreadable = false;
  const std::vector<uint8_t>& head = *tables.head;
  const std::vector<uint8_t>& maxp = *tables.maxp;
  const std::vector<uint8_t>& loca = *tables.loca;
  const std::vector<uint8_t>& hhea = *tables.hhea;
  const std::vector<uint8_t>& hmtx = *tables.hmtx;
  if (head.size() < 54) return "table 'head' is too short";
  if (maxp.size() < 6) return "table 'maxp' is too short";
  if (hhea.size() < 36) return "table 'hhea' is too short";
  const int16_t format = static_cast<int16_t>(load_be16(head.data() + 50));
  if (format != 0 && format != 1) return "table 'head' names an unknown loca format";
  const uint32_t count = load_be16(maxp.data() + 4);
  if (count == 0) return "table 'maxp' counts no glyph";
  const uint64_t entry = format == 0 ? 2 : 4;
  if (loca.size() < entry * (count + 1)) return "table 'loca' is shorter than the glyph count";
  font.loca.resize(count + 1);
  for (uint32_t g = 0; g <= count; ++g) {
    font.loca[g] =
        format == 0 ? 2 * uint32_t{load_be16(loca.data() + 2 * g)} : load_be32(loca.data() + 4 * g);
    if (g > 0 && font.loca[g] < font.loca[g - 1]) return "table 'loca' goes backwards";
  }
  if (font.loca[count] > font.glyf_length) return "table 'loca' points past table 'glyf'";
  // Metrics.
  const uint32_t long_metrics = load_be16(hhea.data() + 34);
  if (long_metrics == 0 || long_metrics > count) return "table 'hhea' counts the metrics wrongly";
  if (hmtx.size() < 4 * uint64_t{long_metrics} + 2 * uint64_t{count - long_metrics}) {
    return "table 'hmtx' is shorter than the glyph count";
  }
  uint32_t vertical_metrics = 0;
  const bool vertical = tables.vhea && tables.vmtx;
  if (vertical) {
    if (tables.vhea->size() < 36) return "table 'vhea' is too short";
    vertical_metrics = load_be16(tables.vhea->data() + 34);
    if (vertical_metrics == 0 || vertical_metrics > count) {
      return "table 'vhea' counts the metrics wrongly";
    }
    if (tables.vmtx->size() <
        4 * uint64_t{vertical_metrics} + 2 * uint64_t{count - vertical_metrics}) {
      return "table 'vmtx' is shorter than the glyph count";
    }
  }
  uint32_t hdmx_records = 0, hdmx_size = 0;
  if (tables.hdmx) {
    const std::vector<uint8_t>& hdmx = *tables.hdmx;
    if (hdmx.size() < 8) return "table 'hdmx' is too short";
    hdmx_records = load_be16(hdmx.data() + 2);
    hdmx_size = load_be32(hdmx.data() + 4);
    if (hdmx_records > 0 &&
        (hdmx_size < uint64_t{count} + 2 || 8 + uint64_t{hdmx_records} * hdmx_size > hdmx.size())) {
      return "table 'hdmx' does not fit the glyph count";
    }
  }
  if (tables.LTSH) {
    if (tables.LTSH->size() < 4 + uint64_t{count} || load_be16(tables.LTSH->data() + 2) != count) {
      return "table 'LTSH' does not fit the glyph count";
    }
  }
  font.metrics.clear();
  // Each glyph's blob: its flags, advance and side bearing, the vertical
  // pair, the LTSH byte and a (ppem, width) pair for each hdmx record.
  font.metrics.reserve(uint64_t{count} * (5 + (vertical ? 4 : 0) + (tables.LTSH ? 1 : 0) +
                                          2 * uint64_t{hdmx_records}));
  font.metrics_at.resize(count + 1);
  const auto metric = [](const std::vector<uint8_t>& table, uint32_t longs, uint32_t g,
                         uint16_t& advance, uint16_t& bearing) {
    const uint32_t last = longs - 1;
    advance = load_be16(table.data() + 4 * (g < longs ? g : last));
    bearing = g < longs ? load_be16(table.data() + 4 * g + 2)
                        : load_be16(table.data() + 4 * longs + 2 * (g - longs));
  };
  for (uint32_t g = 0; g < count; ++g) {
    font.metrics_at[g] = static_cast<uint32_t>(font.metrics.size());
    font.metrics.push_back(
        static_cast<uint8_t>((vertical ? kBlobVertical : 0) | (tables.LTSH ? kBlobLtsh : 0)));
    uint16_t advance = 0, bearing = 0;
    metric(hmtx, long_metrics, g, advance, bearing);
    append_be16(font.metrics, advance);
    append_be16(font.metrics, bearing);
    if (vertical) {
      metric(*tables.vmtx, vertical_metrics, g, advance, bearing);
      append_be16(font.metrics, advance);
      append_be16(font.metrics, bearing);
    }
    if (tables.LTSH) font.metrics.push_back((*tables.LTSH)[4 + g]);
    for (uint32_t r = 0; r < hdmx_records; ++r) {
      const uint8_t* record = tables.hdmx->data() + 8 + uint64_t{r} * hdmx_size;
      font.metrics.push_back(record[0]);
      font.metrics.push_back(record[2 + g]);
    }
  }
  font.metrics_at[count] = static_cast<uint32_t>(font.metrics.size());
  // The records, in the order they lie in: a composite's is kept, and
  // glyph 0's; a simple glyph's record is the same in every set, and so
  // its hash.
  font.lengths.resize(count);
  font.composite.assign(count, FontGlyphs::kSimple);
  font.hashes.assign(count, 0);
  font.composites.clear();
  font.components.clear();
  font.records.clear();
  font.notdef_at = 0;
  if (prematch && prematch->set) prematch->found.assign(count, UINT32_MAX);
  std::vector<uint8_t> buffer, scratch;
  for (uint32_t g = 0; g < count; ++g) {
    const uint32_t span = font.loca[g + 1] - font.loca[g];
    const uint8_t* record = nullptr;
    if (span > 0) {
      if (auto why = reader.read(font.source, font.record_offset(g), span, buffer, record)) {
        unreadable = true;
        return why;
      }
    }
    const auto first_component = static_cast<uint32_t>(font.components.size());
    bool composite = false;
    if (auto why = parse_record(record, span, font.lengths[g], composite, font.components)) {
      return "glyph " + std::to_string(g) + ": " + *why;
    }
    const uint32_t length = font.lengths[g];
    if (composite) {
      font.composite[g] = static_cast<uint32_t>(font.composites.size());
      font.composites.push_back(
          FontGlyphs::Composite{static_cast<uint32_t>(font.records.size()), first_component,
                                static_cast<uint32_t>(font.components.size()) - first_component});
    } else {
      font.hashes[g] =
          identity_hash(font.metrics.data() + font.metrics_at[g],
                        font.metrics_at[g + 1] - font.metrics_at[g], record, length, scratch);
      if (prematch && prematch->set && g > 0) {
        if (auto why = prematch_glyph(*prematch, font, g, record)) {
          unreadable = true;
          return why;
        }
      }
    }
    if (composite || g == 0) {
      if (g == 0) font.notdef_at = static_cast<uint32_t>(font.records.size());
      if (length > 0) font.records.insert(font.records.end(), record, record + length);
    }
  }
  return std::nullopt;
}

GlyphMetrics decode_metrics(const uint8_t* blob, uint32_t length) {
  GlyphMetrics metrics;
  if (length < 5) return metrics;
  const uint8_t flags = blob[0];
  metrics.advance = load_be16(blob + 1);
  metrics.lsb = static_cast<int16_t>(load_be16(blob + 3));
  uint32_t at = 5;
  if ((flags & kBlobVertical) && at + 4 <= length) {
    metrics.vertical = true;
    metrics.vertical_advance = load_be16(blob + at);
    metrics.tsb = static_cast<int16_t>(load_be16(blob + at + 2));
    at += 4;
  }
  if ((flags & kBlobLtsh) && at < length) {
    metrics.has_ltsh = true;
    metrics.ltsh = blob[at++];
  }
  for (; at + 2 <= length; at += 2) metrics.hdmx.emplace_back(blob[at], blob[at + 1]);
  return metrics;
}

namespace {

constexpr uint32_t kNew = UINT32_MAX;
// A glyph is compared with at most this many glyphs of the set that share
// its hash; past them it is stored anew (which costs size, never
// correctness), so that glyphs made alike cannot multiply the work.
constexpr uint32_t kGlyphCandidates = 4;

// The bytes a composite of the font is stored as in the set: its record,
// its component numbers replaced by `numbers`.
void output_record(const FontGlyphs& font, uint32_t g, const std::vector<uint32_t>& numbers,
                   std::vector<uint8_t>& out) {
  const FontGlyphs::Composite& composite = font.composites[font.composite[g]];
  const uint8_t* record = font.composite_record(g);
  out.assign(record, record + font.lengths[g]);
  for (uint32_t c = 0; c < composite.component_count; ++c) {
    const uint32_t at = font.components[composite.first_component + c];
    store_be16(out.data() + at, static_cast<uint16_t>(numbers[load_be16(record + at)]));
  }
}

// Points `data` at the stored bytes of glyph `id` of the set (its length
// bytes), valid until the next read.
std::optional<std::string> stored_record(const GlyphSet& set, uint32_t id, RecordReader& reader,
                                         std::vector<uint8_t>& buffer, const uint8_t*& data) {
  const DistinctGlyph& glyph = set.glyphs[id];
  if (glyph.rewritten != UINT32_MAX) {
    data = set.records.data() + glyph.rewritten;
    return std::nullopt;
  }
  return reader.read(glyph.source, glyph.offset, glyph.length, buffer, data);
}

// Whether the set's glyph may stand for one of `length` record bytes and
// these metrics (its bytes are compared apart).
bool alike(const GlyphSet& set, const DistinctGlyph& glyph, uint32_t length, const uint8_t* metrics,
           uint32_t metrics_length) {
  return glyph.length == length && glyph.metrics_length == metrics_length &&
         std::memcmp(set.metrics.data() + glyph.metrics_at, metrics, metrics_length) == 0;
}

// The first glyph of the set that glyph `g` of the font (a simple glyph,
// its record at `record`) may be mapped to, as Mapper::visit() looks: its
// hash's, not glyph 0, of the same length and metrics; kept in
// `prematch.found` when its record is equal byte for byte.
std::optional<std::string> prematch_glyph(Prematch& prematch, const FontGlyphs& font, uint32_t g,
                                          const uint8_t* record) {
  const GlyphSet& set = *prematch.set;
  const GlyphSet::Bucket* bucket = set.index.find(font.hashes[g]);
  if (!bucket) return std::nullopt;
  const uint8_t* metrics = font.metrics.data() + font.metrics_at[g];
  const uint32_t metrics_length = font.metrics_at[g + 1] - font.metrics_at[g];
  const uint32_t length = font.lengths[g];
  uint32_t tries = 0;
  for (uint32_t id = bucket->first; id != UINT32_MAX && tries < kGlyphCandidates;
       id = set.glyphs[id].next) {
    const DistinctGlyph& glyph = set.glyphs[id];
    if (id == 0) continue;
    ++tries;
    if (!alike(set, glyph, length, metrics, metrics_length)) continue;
    if (glyph.rewritten != UINT32_MAX) return std::nullopt;  // compared from memory anyway
    const uint8_t* stored = nullptr;
    if (auto why = prematch.reader->read(glyph.source, glyph.offset, glyph.length, prematch.buffer,
                                         stored)) {
      return why;
    }
    if (same_bytes(stored, record, length)) prematch.found[g] = id;
    return std::nullopt;
  }
  return std::nullopt;
}

struct Mapper {
  GlyphSet& set;
  const FontGlyphs& font;
  uint32_t attempt;
  RecordReader& reader;  // the set's records
  RecordReader& own;     // the font's
  std::vector<uint32_t>& matched;
  // 0 unseen, 1 being mapped, 2 mapped, 3 mapped to a glyph of the set
  // whose record is compared byte for byte once all are mapped.
  std::vector<uint8_t>& state;
  std::vector<uint8_t>&record, &candidate, &own_buffer, &scratch;
  // Matches of records stored in the inputs, compared byte for byte once
  // all are found, in the font's order (one read serves many); with
  // `deferred` false, each is compared as it is found.
  bool deferred;
  // By glyph: the glyph of this set whose record was found equal as the
  // font was read (no need to compare it again), or null.
  const uint32_t* prematched;

  // Points `data` at the record of the font's glyph `g` as the set would
  // store it (a composite's in set numbering, in `record`).
  std::optional<std::string> own_record(uint32_t g, const uint8_t*& data) {
    if (font.is_composite(g)) {
      output_record(font, g, matched, record);
      data = record.data();
      return std::nullopt;
    }
    if (font.lengths[g] == 0) {
      data = nullptr;
      return std::nullopt;
    }
    return own.read(font.source, font.record_offset(g), font.lengths[g], own_buffer, data);
  }

  std::optional<std::string> visit(uint32_t g, uint32_t depth) {
    if (state[g] >= 2) return std::nullopt;
    if (state[g] == 1) return "glyph " + std::to_string(g) + ": its components loop";
    if (depth > kMaxComponentDepth) {
      return "glyph " + std::to_string(g) + ": components nest too deep";
    }
    state[g] = 1;
    const bool composite = font.is_composite(g);
    bool any_new = false;
    if (composite) {
      const FontGlyphs::Composite& shape = font.composites[font.composite[g]];
      const uint8_t* held = font.composite_record(g);
      for (uint32_t c = 0; c < shape.component_count; ++c) {
        const uint32_t component = load_be16(held + font.components[shape.first_component + c]);
        if (component >= font.count()) {
          return "glyph " + std::to_string(g) + ": a component names glyph " +
                 std::to_string(component) + ", past the font's glyphs";
        }
        if (auto why = visit(component, depth + 1)) return why;
        any_new = any_new || matched[component] == kNew;
      }
    }
    state[g] = 2;
    matched[g] = kNew;
    // A composite of a glyph new to the set is new to it too.
    if (any_new) return std::nullopt;
    const uint8_t* metrics = font.metrics.data() + font.metrics_at[g];
    const uint32_t metrics_length = font.metrics_at[g + 1] - font.metrics_at[g];
    const uint32_t length = font.lengths[g];
    uint64_t hash = font.hashes[g];
    if (composite) {
      output_record(font, g, matched, record);
      hash = identity_hash(metrics, metrics_length, record.data(), length, scratch);
    }
    GlyphSet::Bucket* const found = set.index.find(hash);
    if (!found) return std::nullopt;
    GlyphSet::Bucket& bucket = *found;
    uint32_t id = bucket.attempt == attempt ? bucket.cursor : bucket.first;
    for (uint32_t tries = 0; id != UINT32_MAX && tries < kGlyphCandidates;
         id = set.glyphs[id].next) {
      DistinctGlyph& glyph = set.glyphs[id];
      if (id == 0 || glyph.claimed == attempt) continue;
      ++tries;
      if (!alike(set, glyph, length, metrics, metrics_length)) continue;
      if (deferred && glyph.rewritten == UINT32_MAX) {
        if (!prematched || prematched[g] != id) state[g] = 3;
      } else {
        const uint8_t* stored = nullptr;
        if (auto why = stored_record(set, id, reader, candidate, stored)) return why;
        const uint8_t* mine = record.data();
        if (!composite) {
          if (auto why = own_record(g, mine)) return why;
        }
        if (!same_bytes(stored, mine, length)) continue;
      }
      glyph.claimed = attempt;
      bucket.attempt = attempt;
      bucket.cursor = glyph.next;
      matched[g] = id;
      return std::nullopt;
    }
    bucket.attempt = attempt;
    bucket.cursor = id;
    return std::nullopt;
  }

  // Compares the deferred matches; `all_same` is false when one differs
  // (hashes of different records agreed).
  std::optional<std::string> verify(bool& all_same) {
    all_same = true;
    // In the font's order: its own records are read in turn, and fonts of
    // one family list their shared glyphs in the same order, so the
    // records each earlier font gave the set are met in their order too.
    for (uint32_t g = 0; g < font.count(); ++g) {
      if (state[g] != 3) continue;
      const uint8_t* stored = nullptr;
      if (auto why = stored_record(set, matched[g], reader, candidate, stored)) return why;
      const uint8_t* mine = nullptr;
      if (auto why = own_record(g, mine)) return why;
      if (!same_bytes(stored, mine, font.lengths[g])) {
        all_same = false;
        return std::nullopt;
      }
    }
    return std::nullopt;
  }
};

}  // namespace

std::optional<std::string> map_once(GlyphSet& set, const FontGlyphs& font, uint32_t attempt,
                                    RecordReader& reader, RecordReader& own, MapWork& work,
                                    GlyphMapping& mapping, bool& fits, bool deferred,
                                    bool& all_same, const Prematch* prematch);

std::optional<std::string> map_glyphs(GlyphSet& set, const FontGlyphs& font, uint32_t& attempt,
                                      RecordReader& reader, RecordReader& own, MapWork& work,
                                      GlyphMapping& mapping, bool& fits, const Prematch* prematch) {
  // Matches are found by their hashes and compared afterwards, in the
  // font's order; should one differ, the font is mapped again comparing
  // each match as it is found.
  for (const bool deferred : {true, false}) {
    bool all_same = true;
    if (auto why = map_once(set, font, ++attempt, reader, own, work, mapping, fits, deferred,
                            all_same, prematch)) {
      return why;
    }
    if (all_same) return std::nullopt;
  }
  return std::nullopt;
}

std::optional<std::string> map_once(GlyphSet& set, const FontGlyphs& font, uint32_t attempt,
                                    RecordReader& reader, RecordReader& own, MapWork& work,
                                    GlyphMapping& mapping, bool& fits, bool deferred,
                                    bool& all_same, const Prematch* prematch) {
  const uint32_t count = font.count();
  fits = false;
  all_same = true;
  mapping.to_set.clear();
  mapping.added = 0;
  mapping.notdef_other_record = false;
  work.matched.assign(count, kNew);
  work.state.assign(count, 0);
  Mapper mapper{set,
                font,
                attempt,
                reader,
                own,
                work.matched,
                work.state,
                work.record,
                work.candidate,
                work.own_buffer,
                work.scratch,
                deferred,
                prematch && prematch->set == &set ? prematch->found.data() : nullptr};
  if (set.count() > 0) {
    // Glyph 0 draws the font's .notdef: only the set's own glyph 0 may
    // stand for it, when it draws the same outline with the same metrics.
    const DistinctGlyph& notdef = set.glyphs[0];
    const uint32_t metrics_length = font.metrics_at[1] - font.metrics_at[0];
    if (notdef.metrics_length != metrics_length ||
        std::memcmp(set.metrics.data() + notdef.metrics_at, font.metrics.data(), metrics_length) !=
            0) {
      return std::nullopt;
    }
    if (font.is_composite(0) || (notdef.rewritten != UINT32_MAX)) return std::nullopt;
    const uint8_t* stored = nullptr;
    if (auto why = stored_record(set, 0, reader, mapper.candidate, stored)) return why;
    const uint8_t* mine = font.records.data() + font.notdef_at;
    const uint32_t length = font.lengths[0];
    if (!same_outline(mine, length, stored, notdef.length)) return std::nullopt;
    mapping.notdef_other_record = notdef.length != length || !same_bytes(mine, stored, length);
    mapper.matched[0] = 0;
    mapper.state[0] = 2;
  }
  for (uint32_t g = 0; g < count; ++g) {
    if (auto why = mapper.visit(g, 0)) return why;
  }
  if (auto why = mapper.verify(all_same); why || !all_same) return why;
  mapping.to_set.resize(count);
  uint32_t next = set.count();
  for (uint32_t g = 0; g < count; ++g) {
    if (mapper.matched[g] == kNew) {
      if (next >= kMaxGlyphs) return std::nullopt;
      mapping.to_set[g] = static_cast<uint16_t>(next++);
      ++mapping.added;
    } else {
      mapping.to_set[g] = static_cast<uint16_t>(mapper.matched[g]);
    }
  }
  fits = true;
  return std::nullopt;
}

void add_glyphs(GlyphSet& set, const FontGlyphs& font, const GlyphMapping& mapping, MapWork& work) {
  std::vector<uint32_t>& numbers = work.matched;
  numbers.assign(mapping.to_set.begin(), mapping.to_set.end());
  std::vector<uint8_t>& record = work.record;
  std::vector<uint8_t>& scratch = work.scratch;
  set.index.reserve(set.index.size() + mapping.added);
  for (uint32_t g = 0; g < font.count(); ++g) {
    const uint32_t id = mapping.to_set[g];
    if (id < set.count()) continue;  // shared with a glyph of the set
    DistinctGlyph glyph;
    glyph.source = font.source;
    glyph.offset = font.record_offset(g);
    glyph.length = font.lengths[g];
    glyph.span = font.loca[g + 1] - font.loca[g];
    glyph.metrics_at = static_cast<uint32_t>(set.metrics.size());
    glyph.metrics_length = font.metrics_at[g + 1] - font.metrics_at[g];
    set.metrics.insert(set.metrics.end(), font.metrics.begin() + font.metrics_at[g],
                       font.metrics.begin() + font.metrics_at[g + 1]);
    uint64_t hash = font.hashes[g];
    if (font.is_composite(g)) {
      output_record(font, g, numbers, record);
      if (!same_bytes(record.data(), font.composite_record(g), record.size())) {
        glyph.rewritten = static_cast<uint32_t>(set.records.size());
        set.records.insert(set.records.end(), record.begin(), record.end());
      }
      hash = identity_hash(font.metrics.data() + font.metrics_at[g], glyph.metrics_length,
                           record.data(), glyph.length, scratch);
    }
    GlyphSet::Bucket& bucket = set.index.at(hash);
    if (bucket.first == UINT32_MAX) {
      bucket.first = id;
    } else {
      set.glyphs[bucket.last].next = id;
    }
    bucket.last = id;
    set.glyphs.push_back(glyph);
  }
}

}  // namespace quorvane
