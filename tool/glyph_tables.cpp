/*
 * Rewrites a font's glyph-numbered tables so that they speak the numbering of a shared glyph set,
 * and rebuilds the metrics tables from the set itself. The rewriters of cmap, post and kern take a
 * map from old glyph number to set number, check the input as they go and return a reason when it
 * is malformed or in a form they do not renumber. Every cmap subtable draws on one work budget,
 * held in a struct that also records when a subtable's format cannot hold the new numbers. The
 * functions for hmtx, vmtx, hdmx and LTSH start from the set's stored metrics blobs and write one
 * entry for each glyph of the set. Those for maxp, head, hdmx, LTSH and the metrics headers patch
 * fixed offsets without checking the table's length, so their input must have been validated
 * before.
 */
#include "glyph_tables.h"

#include <algorithm>
#include <unordered_map>
#include <unordered_set>

#include "keyed_hash.h"
#include "sfnt.h"

namespace quorvane {

namespace {

// Neither this nor u32() checks bounds: each caller must have compared the offset with the table's
// length first. The offset is 64-bit so that sums made from 32-bit fields do not wrap before that
// comparison.
uint16_t u16(const uint8_t* p, uint64_t at) {
  return load_be16(p + at);
}
uint32_t u32(const uint8_t* p, uint64_t at) {
  return load_be32(p + at);
}

std::string past_glyphs(uint32_t glyph) {
  return "maps to glyph " + std::to_string(glyph) + ", past the font's glyphs";
}

// What a cmap's rewrite may spend: code points walked one by one. A sound
// table maps each code point at most once per subtable; a crafted one must
// not multiply work or output beyond its own size.
constexpr uint64_t kCodeBudget = 4 * 0x110000;
// Added to the fixed part for each byte of the table: a cmap of 1,000 bytes may walk 4,456,448 +
// 16,000 codes, counted over all its subtables together.
constexpr uint64_t kCodesPerByte = 16;

// Shared by all subtables of one cmap, so that the budget left by one is what the next may use.
// `unfit` refers to the caller's flag and is set here directly.
struct CmapWork {
  const GlyphMap& map;
  uint64_t budget;
  bool& unfit;
  std::string unfit_reason;

  // A refused request leaves the budget as it was; callers must ask before they walk the codes,
  // not after.
  bool spend(uint64_t codes) {
    if (codes > budget) return false;
    budget -= codes;
    return true;
  }
  // Looks a glyph up with the range check that indexing `map` needs; `renumbered` is untouched
  // when a reason is returned.
  std::optional<std::string> glyph(uint32_t old, uint16_t& renumbered) const {
    if (old >= map.size()) return past_glyphs(old);
    renumbered = map[old];
    return std::nullopt;
  }
  // For a sound subtable whose format has no room for the new numbers, as opposed to a malformed
  // one. The walk goes on afterwards, so the rest of the table is still checked, and only the
  // first reason is kept.
  void cannot(const std::string& why) {
    unfit = true;
    if (unfit_reason.empty()) unfit_reason = why;
  }
};

const char* const kTooManyCodes = "maps more code points than it can hold";

// 6 bytes of header and one byte for each of 256 codes, hence 262.
std::optional<std::string> cmap_format0(const uint8_t* p, uint32_t length, CmapWork& work,
                                        Bytes& out) {
  if (length < 262) return "format 0 subtable is too short";
  out.assign(p, p + 262);
  for (uint32_t i = 0; i < 256; ++i) {
    uint16_t glyph = 0;
    if (auto why = work.glyph(p[6 + i], glyph)) return why;
    // The cast below truncates such a glyph, which does no harm: once the table is unfit,
    // rewrite_cmap() throws the output away.
    if (glyph > 255) work.cannot("format 0 subtable cannot hold glyph " + std::to_string(glyph));
    out[6 + i] = static_cast<uint8_t>(glyph);
  }
  return std::nullopt;
}

// Renumbers in place: the subheaders and their deltas stay, and only the cells of the glyph array
// change. That keeps the length and all offsets valid, but fails where no cell value can give the
// new glyph.
std::optional<std::string> cmap_format2(const uint8_t* p, uint32_t length, CmapWork& work,
                                        Bytes& out) {
  constexpr uint32_t kHeaders = 6 + 512;
  if (length < kHeaders) return "format 2 subtable is too short";
  uint32_t last = 0;
  // The 256 keys hold a subheader's index times 8. The format stores no count of subheaders, so
  // the largest key tells how many there are.
  for (uint32_t i = 0; i < 256; ++i) last = std::max<uint32_t>(last, u16(p, 6 + 2 * i) / 8);
  if (kHeaders + 8 * uint64_t{last + 1} > length) return "format 2 subheaders run past it";
  out.assign(p, p + length);
  // Each cell of the glyph array is written once: subheaders that share
  // cells with other deltas cannot be renumbered in place.
  std::vector<int32_t> written(length / 2, -1);
  for (uint32_t k = 0; k <= last; ++k) {
    const uint64_t header = kHeaders + 8 * uint64_t{k};
    const uint16_t count = u16(p, header + 2);
    const uint16_t delta = u16(p, header + 4);
    // The range offset counts from its own field, which stands 6 bytes into the subheader.
    const uint64_t array = header + 6 + u16(p, header + 6);
    if (array + 2 * uint64_t{count} > length) return "format 2 glyph array runs past it";
    if (!work.spend(count)) return kTooManyCodes;
    for (uint32_t e = 0; e < count; ++e) {
      const uint64_t cell = array + 2 * e;
      const uint16_t value = u16(p, cell);
      // A zero cell means no glyph and takes no delta, so it must stay zero.
      if (value == 0) continue;
      uint16_t glyph = 0;
      if (auto why = work.glyph(static_cast<uint16_t>(value + delta), glyph)) return why;
      // The reader will add the delta back, modulo 2^16. With delta 5, a cell of 10 means old
      // glyph 15; if that becomes glyph 40, the cell must hold 35.
      const auto stored = static_cast<uint16_t>(glyph - delta);
      int32_t& was = written[cell / 2];
      // A stored 0 would be read as no glyph, whatever the delta. A cell that an earlier subheader
      // already filled must need the same value now, or one of the two would map wrongly. Values
      // are read from the input, not from `out`, so a shared cell is not renumbered twice.
      if (stored == 0 || (was >= 0 && was != stored)) {
        work.cannot("format 2 subtable cannot be renumbered in place");
      }
      was = stored;
      store_be16(out.data() + cell, stored);
    }
  }
  return std::nullopt;
}

struct Segment {
  uint16_t start, end;
  uint32_t first;  // its glyphs, renumbered, by code from start: Segments::glyphs[first...]
  // Widened before the subtraction because a segment from 0 to 0xFFFF has 65,536 codes, one more
  // than 16 bits hold.
  uint32_t codes() const { return uint32_t{end} - start + 1; }
};
struct Segments {
  std::vector<Segment> list;
  std::vector<uint16_t> glyphs;  // every segment's, one after another
};

// Whether a segment's glyphs follow its codes, so that one delta maps them.
bool follows_codes(const Segments& segments, const Segment& segment) {
  const uint16_t* glyphs = segments.glyphs.data() + segment.first;
  // Modulo 2^16, as readers add it. Start 65 with glyphs 10 and 11 gives delta 65,481: 65 + 65,481
  // wraps to 10 and 66 + 65,481 to 11. A segment has at least one code, so the first glyph exists.
  const auto delta = static_cast<uint16_t>(glyphs[0] - segment.start);
  for (uint32_t i = 0; i < segment.codes(); ++i) {
    if (glyphs[i] != static_cast<uint16_t>(segment.start + i + delta)) return false;
  }
  return true;
}

// Writes a format 4 subtable of `segments` (the last one ending at 0xFFFF),
// each with a delta where its glyphs follow its codes, else an array.
Bytes encode_format4(uint16_t language, const Segments& segments) {
  // Segments must be in code order, at least one, and format4_length() of them at most 0xFFFF; the
  // length and offset casts below rely on it.
  const auto count = static_cast<uint32_t>(segments.list.size());
  std::vector<uint16_t> deltas(count), offsets(count), array;
  for (uint32_t s = 0; s < count; ++s) {
    const Segment& segment = segments.list[s];
    const uint16_t* glyphs = segments.glyphs.data() + segment.first;
    if (follows_codes(segments, segment)) {
      // The range offset stays 0, which tells readers to use the delta alone. In the other case
      // the delta stays 0, so that the array cells are the glyph numbers themselves.
      deltas[s] = static_cast<uint16_t>(glyphs[0] - segment.start);
      continue;
    }
    // From the idRangeOffset field to the segment's first array cell.
    const uint64_t from = 16 + 6 * uint64_t{count} + 2 * uint64_t{s};
    // The array starts right after the offsets, 16 + 8 * count bytes in. With two segments, the
    // first one's offset field is at 28 and an empty array starts at 32, so its offset is 4.
    const uint64_t to = 16 + 8 * uint64_t{count} + 2 * uint64_t{array.size()};
    offsets[s] = static_cast<uint16_t>(to - from);
    array.insert(array.end(), glyphs, glyphs + segment.codes());
  }
  Bytes out;
  const uint64_t length = 16 + 8 * uint64_t{count} + 2 * uint64_t{array.size()};
  // Finds the largest power of two not above the count, for the header's binary search fields.
  // Five segments give selector 2, range 8 (twice 4) and a shift of 10 - 8 = 2.
  uint32_t selector = 0;
  while ((2u << (selector + 1)) <= 2 * count) ++selector;
  const uint32_t range = 2u << selector;
  out.reserve(length);
  append_be16(out, 4);
  append_be16(out, static_cast<uint16_t>(length));
  append_be16(out, language);
  append_be16(out, static_cast<uint16_t>(2 * count));
  append_be16(out, static_cast<uint16_t>(range));
  append_be16(out, static_cast<uint16_t>(selector));
  append_be16(out, static_cast<uint16_t>(2 * count - range));
  for (const Segment& segment : segments.list) append_be16(out, segment.end);
  // The reserved word between the end codes and the start codes; the 16 fixed bytes include it.
  append_be16(out, 0);
  for (const Segment& segment : segments.list) append_be16(out, segment.start);
  for (const uint16_t delta : deltas) append_be16(out, delta);
  for (const uint16_t offset : offsets) append_be16(out, offset);
  for (const uint16_t glyph : array) append_be16(out, glyph);
  return out;
}

// Must count exactly as encode_format4() lays the subtable out, since it decides beforehand
// whether the 16-bit length field can hold the result.
uint64_t format4_length(const Segments& segments) {
  uint64_t length = 16 + 8 * uint64_t{segments.list.size()};
  for (const Segment& segment : segments.list) {
    if (!follows_codes(segments, segment)) length += 2 * uint64_t{segment.codes()};
  }
  return length;
}

// Expands every segment into one renumbered glyph per code, then encodes the subtable anew,
// because a delta that fitted a whole segment seldom survives renumbering. The font's own segments
// are kept if the result fits in 16 bits of length; otherwise the codes are regrouped into runs
// that need no array.
std::optional<std::string> cmap_format4(const uint8_t* p, uint32_t length, CmapWork& work,
                                        Bytes& out) {
  if (length < 16) return "format 4 subtable is too short";
  const uint32_t count = u16(p, 6) / 2;
  if (count == 0 || 16 + 8 * uint64_t{count} > length) return "format 4 segments run past it";
  const uint64_t ends = 14, starts = 16 + 2 * uint64_t{count}, deltas = starts + 2 * count,
                 ranges = deltas + 2 * count;
  Segments segments;
  segments.list.reserve(count);
  // Signed and wider than a code, so that a first segment starting at 0 passes the test against
  // it.
  int64_t previous_end = -1;
  for (uint32_t s = 0; s < count; ++s) {
    const Segment segment{u16(p, starts + 2 * s), u16(p, ends + 2 * s),
                          static_cast<uint32_t>(segments.glyphs.size())};
    const uint16_t delta = u16(p, deltas + 2 * s);
    const uint16_t range = u16(p, ranges + 2 * s);
    // Increasing, disjoint segments mean that each code is expanded at most once, so the subtable
    // yields at most 65,536 glyphs.
    if (segment.start > segment.end || segment.start <= previous_end) {
      return "format 4 segments overlap or run backwards";
    }
    previous_end = segment.end;
    if (!work.spend(segment.codes())) return kTooManyCodes;
    // The 32-bit counter lets the loop end after code 0xFFFF; a 16-bit one would wrap to 0 and
    // never stop.
    for (uint32_t code = segment.start; code <= segment.end; ++code) {
      uint32_t old = 0;
      if (range == 0) {
        old = static_cast<uint16_t>(code + delta);
      } else {
        // The range offset counts from the segment's own offset field, not from the start of the
        // glyph array, and may point at any place up to `length`.
        const uint64_t cell = ranges + 2 * uint64_t{s} + range + 2 * uint64_t{code - segment.start};
        if (cell + 2 > length) return "format 4 glyph array runs past it";
        const uint16_t value = u16(p, cell);
        // The delta applies to nonzero cells only; 0 stays glyph 0.
        old = value == 0 ? 0 : static_cast<uint16_t>(value + delta);
      }
      uint16_t glyph = 0;
      // The closing segment's one code maps to 0 through its delta in
      // sound fonts, and readers skip it: a number past the font's glyphs
      // there becomes 0.
      if (code == 0xFFFF && old >= work.map.size()) {
        glyph = 0;
      } else if (auto why = work.glyph(old, glyph)) {
        return why;
      }
      // One entry for each code, glyph 0 included: Segment::first and the position within the
      // segment are the only link between a code and its glyph.
      segments.glyphs.push_back(glyph);
    }
    segments.list.push_back(segment);
  }
  if (format4_length(segments) > 0xFFFF) {
    // The font's segments need too long an array once renumbered: one
    // segment for each run of codes whose glyphs follow one another (codes
    // mapped to glyph 0 are the same as absent in this format).
    Segments runs;
    // Codes 65 to 68 with glyphs 10, 11, 0 and 12 become the runs 65-66 and 68-68. A run may join
    // codes from neighbouring segments, since only the codes and glyphs are compared.
    for (const Segment& segment : segments.list) {
      for (uint32_t i = 0; i < segment.codes(); ++i) {
        const auto code = static_cast<uint16_t>(segment.start + i);
        const uint16_t glyph = segments.glyphs[segment.first + i];
        if (glyph == 0 || code == 0xFFFF) continue;
        if (!runs.list.empty() && runs.list.back().end + 1 == code &&
            runs.glyphs.back() + 1 == glyph) {
          runs.list.back().end = code;
        } else {
          runs.list.push_back(Segment{code, code, static_cast<uint32_t>(runs.glyphs.size())});
        }
        runs.glyphs.push_back(glyph);
      }
    }
    const Segment& last = segments.list.back();
    // The format needs a closing segment for 0xFFFF, which the loop above left out. It keeps the
    // glyph the font gave that code, or 0 if its last segment ended earlier.
    runs.list.push_back(Segment{0xFFFF, 0xFFFF, static_cast<uint32_t>(runs.glyphs.size())});
    runs.glyphs.push_back(last.end == 0xFFFF ? segments.glyphs[last.first + last.codes() - 1]
                                             : uint16_t{0});
    // Runs need no array, only 8 bytes each, so 8,189 segments fit, the closing one included: 16 +
    // 8 * 8,189 = 65,528.
    if (format4_length(runs) > 0xFFFF) {
      work.cannot("format 4 subtable cannot hold the renumbered map in 64 KiB");
      out.clear();
      return std::nullopt;
    }
    segments = std::move(runs);
  }
  out = encode_format4(u16(p, 4), segments);
  return std::nullopt;
}

// Formats 6 and 10: a trimmed array of 16-bit glyph numbers.
std::optional<std::string> cmap_trimmed(const uint8_t* p, uint32_t length, uint32_t array,
                                        uint64_t count, CmapWork& work, Bytes& out) {
  if (array + 2 * count > length) return "trimmed array runs past it";
  if (!work.spend(count)) return kTooManyCodes;
  // Codes keep their places in the array, so the header, first code and length carry over as they
  // are.
  out.assign(p, p + length);
  for (uint64_t i = 0; i < count; ++i) {
    uint16_t glyph = 0;
    if (auto why = work.glyph(u16(p, array + 2 * i), glyph)) return why;
    store_be16(out.data() + array + 2 * i, glyph);
  }
  return std::nullopt;
}

// Formats 8 and 12: groups of codes mapped to runs of glyphs, split where
// the renumbered glyphs stop following one another.
std::optional<std::string> cmap_groups(const uint8_t* p, uint32_t length, uint32_t header,
                                       CmapWork& work, Bytes& out) {
  // `header` is the offset of the group count: 12 in format 12, and 8,192 bytes further on in
  // format 8, where a bit array comes first. All before it is copied unchanged.
  if (header + 4 > length) return "groups run past it";
  const uint32_t groups = u32(p, header);
  if (header + 4 + 12 * uint64_t{groups} > length) return "groups run past it";
  out.assign(p, p + header + 4);
  uint32_t written = 0;
  int64_t previous_end = -1;
  for (uint32_t i = 0; i < groups; ++i) {
    const uint64_t at = header + 4 + 12 * uint64_t{i};
    const uint32_t start = u32(p, at), end = u32(p, at + 4), first = u32(p, at + 8);
    if (start > end || int64_t{start} <= previous_end) return "groups overlap or run backwards";
    previous_end = end;
    const uint64_t codes = uint64_t{end} - start + 1;
    // Checks the run's last glyph, and thereby all of them, so the loop below may index the map
    // directly.
    if (uint64_t{first} + codes > work.map.size()) return past_glyphs(first + codes - 1);
    if (!work.spend(codes)) return kTooManyCodes;
    // Codes 65 to 67 mapped from glyph 3 on, with glyphs 3, 4 and 5 renumbered to 7, 8 and 20,
    // become the groups 65-66 from 7 and 67-67 from 20. Each input group starts a new output
    // group, even where it would continue the one before.
    for (uint64_t k = 0; k < codes; ++k) {
      const uint16_t glyph = work.map[first + k];
      if (k > 0 && glyph == work.map[first + k - 1] + 1) {
        // Moves the end code of the group written last: a group is start, end and glyph of 4 bytes
        // each, so its end lies 8 bytes before the end of `out`.
        store_be32(out.data() + out.size() - 8, static_cast<uint32_t>(start + k));
        continue;
      }
      append_be32(out, static_cast<uint32_t>(start + k));
      append_be32(out, static_cast<uint32_t>(start + k));
      append_be32(out, glyph);
      ++written;
    }
  }
  // The count and the length can be filled in only now, as the number of splits is not known
  // before the walk.
  store_be32(out.data() + header, written);
  store_be32(out.data() + 4, static_cast<uint32_t>(out.size()));
  return std::nullopt;
}

// All codes of a group share one glyph, so no group is ever split and the size stays. The work
// grows with the groups, not with the codes they cover, and needs no budget.
std::optional<std::string> cmap_format13(const uint8_t* p, uint32_t length, CmapWork& work,
                                         Bytes& out) {
  if (length < 16) return "format 13 subtable is too short";
  const uint32_t groups = u32(p, 12);
  if (16 + 12 * uint64_t{groups} > length) return "format 13 groups run past it";
  out.assign(p, p + length);
  for (uint32_t i = 0; i < groups; ++i) {
    const uint64_t at = 16 + 12 * uint64_t{i} + 8;
    uint16_t glyph = 0;
    if (auto why = work.glyph(u32(p, at), glyph)) return why;
    store_be32(out.data() + at, glyph);
  }
  return std::nullopt;
}

// Only the lists of non-default mappings name glyphs. The default lists hold code points alone and
// are copied untouched.
std::optional<std::string> cmap_format14(const uint8_t* p, uint32_t length, CmapWork& work,
                                         Bytes& out) {
  if (length < 10) return "format 14 subtable is too short";
  const uint32_t records = u32(p, 6);
  if (10 + 11 * uint64_t{records} > length) return "format 14 records run past it";
  out.assign(p, p + length);
  std::unordered_set<uint64_t, KeyedHash> done;
  for (uint32_t r = 0; r < records; ++r) {
    const uint32_t table = u32(p, 10 + 11 * uint64_t{r} + 7);
    // Offset 0 means the record has no such list. Several records may name one list, which is
    // walked once, however many do.
    if (table == 0 || !done.insert(table).second) continue;
    if (uint64_t{table} + 4 > length) return "format 14 mappings run past it";
    const uint32_t mappings = u32(p, table);
    if (uint64_t{table} + 4 + 5 * uint64_t{mappings} > length) {
      return "format 14 mappings run past it";
    }
    for (uint32_t m = 0; m < mappings; ++m) {
      const uint64_t at = uint64_t{table} + 4 + 5 * uint64_t{m} + 3;
      uint16_t glyph = 0;
      if (auto why = work.glyph(u16(p, at), glyph)) return why;
      store_be16(out.data() + at, glyph);
    }
  }
  return std::nullopt;
}

std::optional<std::string> rewrite_subtable(const uint8_t* p, uint32_t length, CmapWork& work,
                                            Bytes& out) {
  switch (u16(p, 0)) {
    case 0:
      return cmap_format0(p, length, work, out);
    case 2:
      return cmap_format2(p, length, work, out);
    case 4:
      return cmap_format4(p, length, work, out);
    case 6:
      // The count is read here, before cmap_trimmed() can compare anything with the length, so the
      // header has to be checked first; the same goes for format 10.
      if (length < 10) return "format 6 subtable is too short";
      return cmap_trimmed(p, length, 10, u16(p, 8), work, out);
    case 8:
      return cmap_groups(p, length, 12 + 8192, work, out);
    case 10:
      if (length < 20) return "format 10 subtable is too short";
      return cmap_trimmed(p, length, 20, u32(p, 16), work, out);
    case 12:
      return cmap_groups(p, length, 12, work, out);
    case 13:
      return cmap_format13(p, length, work, out);
    case 14:
      return cmap_format14(p, length, work, out);
    default:
      return "subtable format " + std::to_string(u16(p, 0)) + " is unknown";
  }
}

// The length a subtable gives itself, or a reason; `bound` is how far its
// fields may be read: its length, but for format 4, whose length field
// holds the length modulo 2^16 in subtables past 64 KiB, the rest of the
// table (readers follow its segments, and so does the rewrite).
std::optional<std::string> subtable_length(const Bytes& in, uint32_t offset, uint32_t& length,
                                           uint32_t& bound) {
  // `offset` must lie inside the table, or the subtraction below wraps; rewrite_cmap() checks that
  // first.
  const uint8_t* p = in.data();
  const uint64_t rest = in.size() - offset;
  if (rest < 4) return "a subtable runs past the table";
  const uint16_t format = u16(p, offset);
  // Format 14 has a 32-bit length right after the format, the others from 8 on have one after a
  // reserved word, and the older ones have 16 bits.
  if (format == 14) {
    if (rest < 6) return "a subtable runs past the table";
    length = u32(p, offset + 2);
  } else if (format >= 8) {
    if (rest < 8) return "a subtable runs past the table";
    length = u32(p, offset + 4);
  } else {
    length = u16(p, offset + 2);
  }
  if (length > rest) return "a subtable runs past the table";
  bound = format == 4 ? static_cast<uint32_t>(rest) : length;
  return std::nullopt;
}

// Returns an optional so that callers can pass it straight on as their own result.
std::optional<std::string> named(const char* tag, const std::string& why) {
  return std::string("table '") + tag + "': " + why;
}

}  // namespace

// Copies the header and records, appends each rewritten subtable on a 4-byte boundary and points
// the records at the new places. `out` is of use only when no reason is returned. With `unfit`
// false, a reason means the table itself was refused.
std::optional<std::string> rewrite_cmap(const Bytes& in, const GlyphMap& to_set, Bytes& out,
                                        bool& unfit) {
  unfit = false;
  out.clear();
  if (in.size() < 4) return named("cmap", "too short");
  const uint8_t* p = in.data();
  const uint32_t records = u16(p, 2);
  const uint64_t header = 4 + 8 * uint64_t{records};
  if (header > in.size()) return named("cmap", "records run past the table");
  CmapWork work{to_set, kCodeBudget + kCodesPerByte * in.size(), unfit, {}};
  out.assign(p, p + header);
  // Subtables that several records name are rewritten once and stay shared.
  std::unordered_map<uint64_t, uint32_t, KeyedHash> placed;
  std::vector<std::pair<uint32_t, uint32_t>> ranges;
  Bytes subtable;
  for (uint32_t r = 0; r < records; ++r) {
    const uint64_t field = 4 + 8 * uint64_t{r} + 4;
    const uint32_t offset = u32(p, field);
    // An offset into the header would have the records themselves read as a subtable.
    if (offset < header || offset >= in.size()) {
      return named("cmap", "a subtable lies outside the table");
    }
    auto [where, added] = placed.try_emplace(offset, 0);
    if (added) {
      uint32_t length = 0, bound = 0;
      if (auto why = subtable_length(in, offset, length, bound)) return named("cmap", *why);
      // Holds the length the subtable states, not `bound`: for format 4 that reaches to the
      // table's end and would seem to overlap every subtable after it.
      ranges.emplace_back(offset, length);
      if (auto why = rewrite_subtable(p + offset, bound, work, subtable)) {
        return named("cmap", *why);
      }
      while (out.size() % 4) out.push_back(0);
      where->second = static_cast<uint32_t>(out.size());
      out.insert(out.end(), subtable.begin(), subtable.end());
    }
    store_be32(out.data() + field, where->second);
  }
  // Subtables overlapping in part would have their bytes rewritten twice.
  std::sort(ranges.begin(), ranges.end());
  for (size_t i = 1; i < ranges.size(); ++i) {
    if (uint64_t{ranges[i - 1].first} + ranges[i - 1].second > ranges[i].first) {
      return named("cmap", "subtables overlap");
    }
  }
  // Tested last, so that a malformed table is reported as such even after a subtable was found
  // unfit.
  if (unfit) {
    const std::string why = work.unfit_reason;
    out.clear();
    return named("cmap", why);
  }
  return std::nullopt;
}

// `head` may be just the table's first bytes while `length` is that of the whole table, so this
// can run before the table is read in full. Version 2 needs 34 bytes of it.
std::optional<std::string> check_post(const Bytes& head, uint64_t length, uint32_t glyph_count) {
  if (length < 32 || head.size() < 32) return named("post", "too short");
  const uint32_t version = u32(head.data(), 0);
  if (version == 0x00030000 || version == 0x00010000) return std::nullopt;
  if (version != 0x00020000) {
    // The version is 16.16 fixed point with the minor number in the top four bits of its low half:
    // 0x00025000 prints as 2.5.
    return named("post", "format " + std::to_string(version >> 16) + "." +
                             std::to_string((version >> 12) & 0xF) + " is not renumbered");
  }
  if (length < 34 || head.size() < 34) return named("post", "too short");
  const uint32_t count = u16(head.data(), 32);
  // rewrite_post() indexes the map by this count, so it must equal the font's glyph count.
  if (count != glyph_count) return named("post", "names a number of glyphs not the font's");
  if (34 + 2 * uint64_t{count} > length) return named("post", "name indexes run past it");
  return std::nullopt;
}

// Version 3 holds no names and is copied. Version 1 implies names by glyph order, so it is copied
// only when no number changes and the set adds no glyph; otherwise it is written out as version 2.
// Every number in `to_set` must be below `set_count`.
std::optional<std::string> rewrite_post(const Bytes& in, const GlyphMap& to_set, uint32_t set_count,
                                        Bytes& out) {
  if (auto why = check_post(in, in.size(), static_cast<uint32_t>(to_set.size()))) return why;
  const uint32_t version = u32(in.data(), 0);
  bool identity = set_count == to_set.size();
  for (uint32_t g = 0; g < to_set.size() && identity; ++g) identity = to_set[g] == g;
  if (version == 0x00030000 || (version == 0x00010000 && identity)) {
    out = in;
    return std::nullopt;
  }
  // Glyphs of the set that this font does not use keep index 0, the name .notdef.
  std::vector<uint16_t> names(set_count, 0);
  size_t rest = in.size();
  if (version == 0x00010000) {
    // The 258 standard names, by glyph number.
    for (uint32_t g = 0; g < to_set.size() && g < 258; ++g)
      names[to_set[g]] = static_cast<uint16_t>(g);
  } else {
    const uint32_t count = u16(in.data(), 32);
    for (uint32_t g = 0; g < count; ++g) names[to_set[g]] = u16(in.data(), 34 + 2 * g);
    rest = 34 + 2 * size_t{count};
  }
  out.assign(in.begin(), in.begin() + 32);
  store_be32(out.data(), 0x00020000);
  append_be16(out, static_cast<uint16_t>(set_count));
  for (const uint16_t name : names) append_be16(out, name);
  // The indexes refer to the strings by their order, so the string data is appended unchanged.
  // Version 1 has none, and `rest` is then the table's end.
  out.insert(out.end(), in.begin() + static_cast<std::ptrdiff_t>(rest), in.end());
  return std::nullopt;
}

namespace {

// Calls `pairs(at, count)` for each format 0 subtable of a kern table of a
// font of `glyph_count` glyphs (its pairs at `at`), once every subtable was
// found sound; else the reason.
template <typename Pairs>
std::optional<std::string> kern_subtables(const Bytes& in, uint32_t glyph_count, Pairs pairs) {
  const uint8_t* p = in.data();
  if (in.size() < 4) return named("kern", "too short");
  if (u16(p, 0) != 0) return named("kern", "Apple's form (version 1) is not renumbered");
  const uint32_t tables = u16(p, 2);
  uint64_t at = 4;
  for (uint32_t t = 0; t < tables; ++t) {
    if (at + 14 > in.size()) return named("kern", "subtables run past the table");
    const uint16_t length = u16(p, at + 2);
    const uint16_t format = u16(p, at + 4) >> 8;
    if (format != 0) {
      return named("kern", "subtable format " + std::to_string(format) + " is not renumbered");
    }
    const uint32_t count = u16(p, at + 6);
    const uint64_t data_end = at + 14 + 6 * uint64_t{count};
    if (data_end > in.size()) return named("kern", "pairs run past the table");
    for (uint32_t i = 0; i < count; ++i) {
      const uint64_t pair = at + 14 + 6 * uint64_t{i};
      const uint32_t left = u16(p, pair), right = u16(p, pair + 2);
      if (left >= glyph_count) return named("kern", past_glyphs(left));
      if (right >= glyph_count) return named("kern", past_glyphs(right));
    }
    // Pairs are handed over subtable by subtable, so a later subtable may still fail. What the
    // callback wrote counts only when no reason is returned.
    pairs(at + 14, count);
    // A subtable of more than 10,921 pairs gives its length modulo 2^16.
    at = (length == static_cast<uint16_t>(data_end - at) || at + length < data_end) ? data_end
                                                                                    : at + length;
  }
  return std::nullopt;
}

}  // namespace

// Runs the same checks as rewrite_kern() but writes nothing, so a table accepted here is not
// refused there for the same glyph count.
std::optional<std::string> check_kern(const Bytes& in, uint32_t glyph_count) {
  return kern_subtables(in, glyph_count, [](uint64_t, uint32_t) {});
}

// The number of pairs does not change, so the headers copied from the input, with their search
// fields, stay right and only the pairs are overwritten.
std::optional<std::string> rewrite_kern(const Bytes& in, const GlyphMap& to_set, Bytes& out) {
  out = in;
  std::vector<std::pair<uint32_t, uint16_t>> sorted;
  return kern_subtables(in, static_cast<uint32_t>(to_set.size()), [&](uint64_t at, uint32_t count) {
    const uint8_t* p = in.data();
    sorted.clear();
    for (uint32_t i = 0; i < count; ++i) {
      const uint64_t pair = at + 6 * uint64_t{i};
      // The left glyph goes in the high half, so that sorting the keys orders pairs by left glyph
      // and then by right. The kerning value travels with its key.
      sorted.emplace_back((uint32_t{to_set[u16(p, pair)]} << 16) | to_set[u16(p, pair + 2)],
                          u16(p, pair + 4));
    }
    // Readers search the pairs by their glyph numbers.
    std::sort(sorted.begin(), sorted.end());
    for (uint32_t i = 0; i < count; ++i) {
      uint8_t* pair = out.data() + at + 6 * uint64_t{i};
      store_be32(pair, sorted[i].first);
      store_be16(pair + 4, sorted[i].second);
    }
  });
}

namespace {
// Offsets of the maxp limits that depend on the outlines: points and contours, the same for
// composites, instruction size, component count and component depth. The limits between them, from
// 14 to 24, stay the font's own.
constexpr uint32_t kBoundFields[7] = {6, 8, 10, 12, 26, 28, 30};
}

// Call it for each font that shares the set before rewrite_maxp(), so that the limits cover
// outlines taken from other fonts. A table under 32 bytes has no such fields and leaves the bounds
// alone.
void widen_bounds(const Bytes& maxp, MaxpBounds& bounds) {
  if (maxp.size() < 32) return;
  for (int i = 0; i < 7; ++i) {
    bounds.fields[i] = std::max(bounds.fields[i], u16(maxp.data(), kBoundFields[i]));
  }
}

// Takes the larger of the collected bound and the font's own value, so a limit is never lowered.
Bytes rewrite_maxp(const Bytes& in, uint32_t set_count, const MaxpBounds& bounds) {
  Bytes out = in;
  store_be16(out.data() + 4, static_cast<uint16_t>(set_count));
  if (out.size() >= 32) {
    for (int i = 0; i < 7; ++i) {
      store_be16(out.data() + kBoundFields[i],
                 std::max(bounds.fields[i], u16(in.data(), kBoundFields[i])));
    }
  }
  return out;
}

// Builds hmtx or vmtx for the whole set and tells through `long_count` how many entries carry an
// advance; the matching header must be given that number.
Bytes build_metrics(const GlyphSet& set, bool vertical, uint16_t& long_count) {
  const uint32_t count = set.count();
  std::vector<uint16_t> advances(count);
  std::vector<int16_t> bearings(count);
  for (uint32_t g = 0; g < count; ++g) {
    const DistinctGlyph& glyph = set.glyphs[g];
    const GlyphMetrics metrics =
        decode_metrics(set.metrics.data() + glyph.metrics_at, glyph.metrics_length);
    advances[g] = vertical ? metrics.vertical_advance : metrics.advance;
    bearings[g] = vertical ? metrics.tsb : metrics.lsb;
  }
  // Glyphs past the long entries repeat the last advance, so a tail of equal advances is stored
  // once. Advances 500, 600, 600, 600 leave two long entries and two bearings: 12 bytes instead of
  // 16.
  uint32_t longs = count;
  while (longs > 1 && advances[longs - 1] == advances[longs - 2]) --longs;
  long_count = static_cast<uint16_t>(longs);
  Bytes out;
  out.reserve(4 * size_t{longs} + 2 * size_t{count - longs});
  for (uint32_t g = 0; g < count; ++g) {
    if (g < longs) append_be16(out, advances[g]);
    append_be16(out, static_cast<uint16_t>(bearings[g]));
  }
  return out;
}

// Offset 34 holds the number of long entries in hhea and vhea alike, so this serves both.
Bytes rewrite_metrics_header(const Bytes& hhea, uint16_t long_count) {
  Bytes out = hhea;
  store_be16(out.data() + 34, long_count);
  return out;
}

Bytes rewrite_hdmx(const Bytes& in, const GlyphSet& set) {
  const uint32_t records = u16(in.data(), 2);
  // Two bytes and a width for each glyph, rounded up to a multiple of 4: five glyphs need 7 bytes
  // and get 8. The padding stays 0 from the vector's fill.
  const uint32_t size = (2 + set.count() + 3) & ~3u;
  const uint32_t old_size = u32(in.data(), 4);
  Bytes out(8 + size_t{records} * size, 0);
  std::copy(in.begin(), in.begin() + 4, out.begin());
  store_be32(out.data() + 4, size);
  for (uint32_t r = 0; r < records; ++r) {
    out[8 + size_t{r} * size] = in[8 + size_t{r} * old_size];
    out[8 + size_t{r} * size + 1] = in[8 + size_t{r} * old_size + 1];
  }
  for (uint32_t g = 0; g < set.count(); ++g) {
    const DistinctGlyph& glyph = set.glyphs[g];
    const GlyphMetrics metrics =
        decode_metrics(set.metrics.data() + glyph.metrics_at, glyph.metrics_length);
    for (uint32_t r = 0; r < records; ++r) {
      const uint8_t ppem = out[8 + size_t{r} * size];
      // Stays 0 for a glyph whose metrics have no record at this size, as may happen when it came
      // from another font.
      uint8_t width = 0;
      // Tries the same position first, which hits when the glyph's records come in this table's
      // order, and searches them all only when the ppem differs.
      if (r < metrics.hdmx.size() && metrics.hdmx[r].first == ppem) {
        width = metrics.hdmx[r].second;
      } else {
        for (const auto& [size_ppem, size_width] : metrics.hdmx) {
          if (size_ppem == ppem) {
            width = size_width;
            break;
          }
        }
      }
      out[8 + size_t{r} * size + 2 + g] = width;
    }
  }
  return out;
}

Bytes rewrite_LTSH(const Bytes& in, const GlyphSet& set) {
  Bytes out(in.begin(), in.begin() + 2);
  append_be16(out, static_cast<uint16_t>(set.count()));
  for (uint32_t g = 0; g < set.count(); ++g) {
    const DistinctGlyph& glyph = set.glyphs[g];
    const GlyphMetrics metrics =
        decode_metrics(set.metrics.data() + glyph.metrics_at, glyph.metrics_length);
    // 1 is the lowest threshold, linear scaling from the first size on, for glyphs that came
    // without one.
    out.push_back(metrics.has_ltsh ? metrics.ltsh : 1);
  }
  return out;
}

// Offset 50 is indexToLocFormat, which must agree with how loca is written: 1 for 32-bit offsets,
// 0 for 16-bit ones.
Bytes rewrite_head(const Bytes& in, bool long_loca) {
  Bytes out = in;
  store_be16(out.data() + 50, long_loca ? 1 : 0);
  return out;
}

// Sums big-endian words modulo 2^32. Up to three bytes left at the end count as a word filled up
// with zeros: a lone last byte of 0x12 adds 0x12000000.
uint32_t table_checksum(const uint8_t* data, size_t length) {
  uint32_t sum = 0;
  size_t at = 0;
  for (; at + 4 <= length; at += 4) sum += load_be32(data + at);
  uint8_t last[4] = {};
  for (size_t i = 0; at + i < length; ++i) last[i] = data[at + i];
  if (at < length) sum += load_be32(last);
  return sum;
}

}  // namespace quorvane
