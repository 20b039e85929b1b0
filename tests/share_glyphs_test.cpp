// --share-glyphs: the rewrite of each table that holds glyph numbers, on
// small crafted tables, and the whole mode on small crafted fonts, read
// back: glyph sets, composites, .notdef glyphs, the glyph limit, kern,
// post, hdmx, and what is refused.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>

#include "fixtures.h"
#include "glyph_tables.h"
#include "layout_builder.h"

using namespace fixtures;

namespace {

using CodeMap = std::map<uint32_t, uint16_t>;

void add16(Bytes& out, uint32_t value) {
  out.push_back(static_cast<uint8_t>(value >> 8));
  out.push_back(static_cast<uint8_t>(value));
}
void add32(Bytes& out, uint32_t value) {
  add16(out, value >> 16);
  add16(out, value & 0xFFFF);
}

void store_len16(Bytes& out) {
  out[2] = static_cast<uint8_t>(out.size() >> 8);
  out[3] = static_cast<uint8_t>(out.size());
}
void store_len32(Bytes& out) {
  for (int i = 0; i < 4; ++i) out[4 + i] = static_cast<uint8_t>(out.size() >> (24 - 8 * i));
}
void store_be32_in(Bytes& out, size_t at, uint32_t value) {
  for (int i = 0; i < 4; ++i) out[at + i] = static_cast<uint8_t>(value >> (24 - 8 * i));
}

// --- cmap subtables, written from a map of codes and decoded back, each
// format on its own (independently of the tool's reading).

Bytes subtable(int format, const CodeMap& map) {
  Bytes out;
  switch (format) {
    case 0: {
      add16(out, 0);
      add16(out, 262);
      add16(out, 0);
      for (uint32_t c = 0; c < 256; ++c) out.push_back(map.count(c) ? map.at(c) : 0);
      return out;
    }
    case 2: {
      // Single-byte codes below 0x80 through subheader 0; two-byte codes
      // 0x81xx through subheader 1, whose array cells have a delta of 5.
      std::vector<uint16_t> keys(256, 0);
      keys[0x81] = 8;
      add16(out, 2);
      add16(out, 0);  // length, set below
      add16(out, 0);
      for (const uint16_t key : keys) add16(out, key);
      // Subheader 0: codes 0..0x7F; its array follows both subheaders.
      add16(out, 0);
      add16(out, 0x80);
      add16(out, 0);
      add16(out, 2 + 8);  // from this field to the array, past subheader 1
      add16(out, 0x00);
      add16(out, 0x100);
      add16(out, 5);
      add16(out, 2 + 2 * 0x80);
      for (uint32_t c = 0; c < 0x80; ++c) add16(out, map.count(c) ? map.at(c) : 0);
      for (uint32_t c = 0; c < 0x100; ++c) {
        const uint32_t code = 0x8100 + c;
        add16(out, map.count(code) ? static_cast<uint16_t>(map.at(code) - 5) : 0);
      }
      store_len16(out);
      return out;
    }
    case 4: {
      // One segment a code, by delta, and a closing segment.
      const auto count = static_cast<uint32_t>(map.size() + 1);
      add16(out, 4);
      add16(out, 16 + 8 * count);
      add16(out, 0);
      add16(out, 2 * count);
      add16(out, 0);
      add16(out, 0);
      add16(out, 0);
      for (const auto& [code, glyph] : map) add16(out, code);
      add16(out, 0xFFFF);
      add16(out, 0);
      for (const auto& [code, glyph] : map) add16(out, code);
      add16(out, 0xFFFF);
      for (const auto& [code, glyph] : map) add16(out, (glyph - code) & 0xFFFF);
      add16(out, 1);
      for (uint32_t i = 0; i < count; ++i) add16(out, 0);
      return out;
    }
    case 6:
    case 10: {
      const uint32_t first = map.begin()->first, last = map.rbegin()->first;
      add16(out, format);
      if (format == 6) {
        add16(out, 0);
        add16(out, 0);
        add16(out, first);
        add16(out, last - first + 1);
      } else {
        add16(out, 0);
        add32(out, 0);
        add32(out, 0);
        add32(out, first);
        add32(out, last - first + 1);
      }
      for (uint32_t c = first; c <= last; ++c) add16(out, map.count(c) ? map.at(c) : 0);
      if (format == 6) {
        store_len16(out);
      } else {
        store_len32(out);
      }
      return out;
    }
    case 8:
    case 12:
    case 13: {
      add16(out, format);
      add16(out, 0);
      add32(out, 0);
      add32(out, 0);
      if (format == 8) out.resize(out.size() + 8192, 0);
      // Runs of codes whose glyphs follow one another, one group each.
      std::vector<std::array<uint32_t, 3>> groups;
      for (const auto& [code, glyph] : map) {
        if (format != 13 && !groups.empty() && groups.back()[1] + 1 == code &&
            groups.back()[2] + (code - groups.back()[0]) == glyph) {
          groups.back()[1] = code;
        } else {
          groups.push_back({code, code, glyph});
        }
      }
      add32(out, static_cast<uint32_t>(groups.size()));
      for (const auto& group : groups) {
        for (const uint32_t value : group) add32(out, value);
      }
      store_len32(out);
      return out;
    }
  }
  return out;
}

// Decodes a subtable (codes mapped to glyph 0 left out in every format).
CodeMap decode(const Bytes& t) {
  CodeMap map;
  const auto add = [&map](uint32_t code, uint32_t glyph) {
    if (glyph != 0) map[code] = static_cast<uint16_t>(glyph);
  };
  switch (get16(t, 0)) {
    case 0:
      for (uint32_t c = 0; c < 256; ++c) add(c, t[6 + c]);
      break;
    case 2:
      for (uint32_t high = 0; high < 256; ++high) {
        const uint32_t k = get16(t, 6 + 2 * high) / 8;
        const size_t header = 518 + 8 * size_t{k};
        const uint32_t first = get16(t, header), count = get16(t, header + 2);
        const auto delta = get16(t, header + 4);
        const size_t array = header + 6 + get16(t, header + 6);
        for (uint32_t i = 0; i < count; ++i) {
          const uint32_t code = k == 0 ? high : (high << 8 | (first + i));
          if (k == 0 && high != first + i) continue;
          const uint16_t value = get16(t, array + 2 * i);
          add(code, value ? (value + delta) & 0xFFFF : 0);
        }
      }
      break;
    case 4: {
      const uint32_t count = get16(t, 6) / 2;
      for (uint32_t s = 0; s + 1 < count; ++s) {
        const uint32_t end = get16(t, 14 + 2 * s), start = get16(t, 16 + 2 * count + 2 * s);
        const uint16_t delta = get16(t, 16 + 4 * count + 2 * s);
        const size_t range_at = 16 + 6 * size_t{count} + 2 * s;
        const uint16_t range = get16(t, range_at);
        for (uint32_t c = start; c <= end; ++c) {
          if (range == 0) {
            add(c, (c + delta) & 0xFFFF);
          } else {
            const uint16_t value = get16(t, range_at + range + 2 * (c - start));
            add(c, value ? (value + delta) & 0xFFFF : 0);
          }
        }
      }
      break;
    }
    case 6:
      for (uint32_t i = 0; i < get16(t, 8); ++i) add(get16(t, 6) + i, get16(t, 10 + 2 * i));
      break;
    case 10:
      for (uint32_t i = 0; i < get32(t, 16); ++i) add(get32(t, 12) + i, get16(t, 20 + 2 * i));
      break;
    case 8:
    case 12:
    case 13: {
      const size_t at = get16(t, 0) == 8 ? 8204 : 12;
      for (uint32_t g = 0; g < get32(t, at); ++g) {
        const size_t group = at + 4 + 12 * size_t{g};
        for (uint32_t c = get32(t, group); c <= get32(t, group + 4); ++c) {
          add(c, get16(t, 0) == 13 ? get32(t, group + 8)
                                   : get32(t, group + 8) + (c - get32(t, group)));
        }
      }
      break;
    }
  }
  return map;
}

Bytes cmap_of(const std::vector<Bytes>& subtables) {
  Bytes out;
  add16(out, 0);
  add16(out, static_cast<uint32_t>(subtables.size()));
  uint32_t at = 4 + 8 * static_cast<uint32_t>(subtables.size());
  for (const Bytes& table : subtables) {
    add16(out, 3);
    add16(out, 10);
    add32(out, at);
    at += static_cast<uint32_t>(table.size());
  }
  for (const Bytes& table : subtables) out.insert(out.end(), table.begin(), table.end());
  return out;
}

// The subtables of a cmap, in record order.
std::vector<Bytes> subtables_of(const Bytes& cmap) {
  std::vector<Bytes> out;
  for (uint32_t r = 0; r < get16(cmap, 2); ++r) {
    const uint32_t offset = get32(cmap, 4 + 8 * r + 4);
    out.emplace_back(cmap.begin() + offset, cmap.end());
  }
  return out;
}

// A map from the font's glyph numbers to a set's, reversed with a shift.
quorvane::GlyphMap renumbering(uint32_t count, uint32_t shift) {
  quorvane::GlyphMap map(count);
  for (uint32_t g = 1; g < count; ++g) map[g] = static_cast<uint16_t>(shift + count - g);
  return map;
}

struct CmapCase {
  int format;
  CodeMap codes;
};

}  // namespace

class CmapRewrite : public testing::TestWithParam<CmapCase> {};

TEST_P(CmapRewrite, MapsEveryCodeToTheRenumberedGlyph) {
  const CmapCase& c = GetParam();
  const quorvane::GlyphMap map = renumbering(40, c.format == 0 ? 100 : 300);
  const Bytes in = cmap_of({subtable(c.format, c.codes), subtable(c.format, c.codes)});
  Bytes out;
  bool unfit = false;
  const auto why = quorvane::rewrite_cmap(in, map, out, unfit);
  ASSERT_FALSE(why) << *why;
  CodeMap expected;
  for (const auto& [code, glyph] : c.codes) {
    if (glyph != 0) expected[code] = map[glyph];
  }
  const std::vector<Bytes> subtables = subtables_of(out);
  ASSERT_EQ(subtables.size(), 2u);
  EXPECT_EQ(decode(subtables[0]), expected);
  // Two records naming one subtable still share one.
  const Bytes twice = cmap_of({subtable(c.format, c.codes)});
  Bytes shared = twice;
  shared.insert(shared.begin() + 12, twice.begin() + 4, twice.begin() + 12);
  shared[3] = 2;
  store_be32_in(shared, 8, 20);
  store_be32_in(shared, 16, 20);
  ASSERT_FALSE(quorvane::rewrite_cmap(shared, map, out, unfit));
  EXPECT_EQ(get32(out, 8), get32(out, 16));
}

INSTANTIATE_TEST_SUITE_P(
    EveryFormat, CmapRewrite,
    testing::Values(CmapCase{0, {{0x20, 3}, {0x41, 5}, {0x42, 6}, {0x43, 0}, {0xFF, 39}}},
                    CmapCase{2, {{0x20, 3}, {0x41, 5}, {0x8141, 7}, {0x8142, 8}, {0x81FF, 39}}},
                    CmapCase{4, {{0x20, 3}, {0x41, 5}, {0x42, 6}, {0x4E00, 39}, {0xFFFD, 1}}},
                    CmapCase{6, {{0x41, 5}, {0x42, 6}, {0x44, 0}, {0x45, 9}}},
                    CmapCase{8, {{0x41, 5}, {0x42, 6}, {0x10000, 7}, {0x10001, 8}}},
                    CmapCase{10, {{0x10000, 5}, {0x10001, 6}, {0x10003, 9}}},
                    CmapCase{12, {{0x41, 5}, {0x42, 6}, {0x43, 7}, {0x1F600, 39}}},
                    CmapCase{13, {{0x41, 5}, {0x42, 5}, {0x10000, 7}}}),
    [](const testing::TestParamInfo<CmapCase>& info) {
      return "Format" + std::to_string(info.param.format);
    });

TEST(CmapRewrite, Format14MapsEverySequence) {
  // One selector with a default table and one with two mappings, and a
  // second selector naming the same mappings.
  Bytes t;
  add16(t, 14);
  add32(t, 0);
  add32(t, 2);
  const uint32_t mappings = 10 + 22;
  for (const uint32_t selector : {0xFE00u, 0xFE01u}) {
    t.push_back(0);
    add16(t, selector);
    add32(t, 0);
    add32(t, mappings);
  }
  add32(t, 2);
  for (const auto& [code, glyph] : {std::pair<uint32_t, uint16_t>{0x41, 4}, {0x8FBB, 9}}) {
    t.push_back(static_cast<uint8_t>(code >> 16));
    add16(t, code & 0xFFFF);
    add16(t, glyph);
  }
  store_be32_in(t, 2, static_cast<uint32_t>(t.size()));  // format 14 keeps its length at 2
  const quorvane::GlyphMap map = renumbering(10, 20);
  Bytes out;
  bool unfit = false;
  ASSERT_FALSE(quorvane::rewrite_cmap(cmap_of({t}), map, out, unfit));
  const Bytes got = subtables_of(out)[0];
  EXPECT_EQ(get16(got, mappings + 4 + 3), map[4]);
  EXPECT_EQ(get16(got, mappings + 4 + 5 + 3), map[9]);
  // Renumbered once though two selectors name them.
  EXPECT_EQ(get32(got, 10 + 7), get32(got, 10 + 11 + 7));
}

// A format 4 subtable of one segment of 40,000 codes, mapped by one delta
// to glyphs 1 to 40,000, renumbered by a rotation: no delta maps the
// segment any more, and an array for it (80,000 bytes) would pass the
// subtable's 64 KiB, so it is written as the two runs whose glyphs follow
// their codes.
TEST(CmapRewrite, Format4TooLongForAnArrayIsWrittenAsRuns) {
  constexpr uint32_t kCodes = 40000, kFirst = 0x1000;
  Bytes in;
  add16(in, 4);
  add16(in, 16 + 8 * 2);
  add16(in, 0);
  add16(in, 2 * 2);
  for (int i = 0; i < 3; ++i) add16(in, 0);
  add16(in, kFirst + kCodes - 1);  // ends
  add16(in, 0xFFFF);
  add16(in, 0);
  add16(in, kFirst);  // starts
  add16(in, 0xFFFF);
  add16(in, (1 - kFirst) & 0xFFFF);  // deltas
  add16(in, 1);
  add16(in, 0);  // range offsets
  add16(in, 0);
  quorvane::GlyphMap map(kCodes + 1);
  for (uint32_t g = 1; g <= kCodes; ++g) {
    map[g] = static_cast<uint16_t>(1 + (g - 1 + kCodes / 2) % kCodes);
  }
  Bytes out;
  bool unfit = false;
  ASSERT_FALSE(quorvane::rewrite_cmap(cmap_of({in}), map, out, unfit));
  ASSERT_FALSE(unfit);
  const Bytes written = subtables_of(out).at(0);
  EXPECT_EQ(get16(written, 6), 2 * 3) << "two runs and the closing segment";
  CodeMap expected;
  for (uint32_t i = 0; i < kCodes; ++i) expected[kFirst + i] = map[1 + i];
  EXPECT_EQ(decode(written), expected);
}

TEST(CmapRewrite, Format0PastGlyph255IsUnfit) {
  Bytes out;
  bool unfit = false;
  const auto why =
      quorvane::rewrite_cmap(cmap_of({subtable(0, {{0x41, 5}})}), renumbering(40, 300), out, unfit);
  ASSERT_TRUE(why);
  EXPECT_TRUE(unfit);
  EXPECT_NE(why->find("format 0"), std::string::npos) << *why;
}

TEST(CmapRewrite, MalformedSubtablesAreRefusedNotRead) {
  const quorvane::GlyphMap map = renumbering(40, 0);
  Bytes groups = subtable(12, {{0x41, 5}});
  store_be32_in(groups, 12, 0x10000000);  // far more groups than bytes
  Bytes past = subtable(12, {{0x41, 5}, {0x42, 6}});
  store_be32_in(past, 16 + 8, 39);  // two codes from glyph 39: past the font's 40
  store_be32_in(past, 16 + 4, 0x42);
  Bytes backwards = subtable(4, {{0x41, 5}, {0x45, 6}});
  add16(backwards, 0);
  backwards[14] = 0x00, backwards[15] = 0x46;  // the first segment ends past the second's start
  for (const Bytes& bad : {groups, past, backwards, Bytes{0, 4, 0, 1}}) {
    Bytes out;
    bool unfit = false;
    const auto why = quorvane::rewrite_cmap(cmap_of({bad}), map, out, unfit);
    EXPECT_TRUE(why);
    EXPECT_FALSE(unfit);
  }
}

TEST(KernRewrite, PairsAreRenumberedAndSortedAgain) {
  Bytes kern;
  add16(kern, 0);
  add16(kern, 1);
  add16(kern, 0);
  add16(kern, 14 + 6 * 3);
  add16(kern, 0x0001);
  add16(kern, 3);
  add16(kern, 12);
  add16(kern, 1);
  add16(kern, 6);
  const std::vector<std::array<uint16_t, 3>> pairs = {{1, 2, 0xFFF6}, {1, 3, 20}, {2, 1, 30}};
  for (const auto& pair : pairs) {
    for (const uint16_t value : pair) add16(kern, value);
  }
  const quorvane::GlyphMap map = renumbering(4, 0);  // 1->3, 2->2, 3->1
  Bytes out;
  ASSERT_FALSE(quorvane::rewrite_kern(kern, map, out));
  std::vector<std::array<uint16_t, 3>> got;
  for (int i = 0; i < 3; ++i) {
    got.push_back({get16(out, 18 + 6 * i), get16(out, 20 + 6 * i), get16(out, 22 + 6 * i)});
  }
  EXPECT_EQ(got, (std::vector<std::array<uint16_t, 3>>{{2, 3, 30}, {3, 1, 20}, {3, 2, 0xFFF6}}));
  EXPECT_EQ(Bytes(out.begin(), out.begin() + 18), Bytes(kern.begin(), kern.begin() + 18));
  kern[8] = 2;  // format 2
  EXPECT_TRUE(quorvane::rewrite_kern(kern, map, out));
}

TEST(PostRewrite, Format2NamesEachGlyphOfTheSet) {
  Bytes post(32, 0);
  store_be32_in(post, 0, 0x00020000);
  add16(post, 3);
  for (const uint16_t index : {0, 258, 259}) add16(post, index);
  for (const char* name : {"alpha", "beta"}) {
    post.push_back(static_cast<uint8_t>(std::strlen(name)));
    post.insert(post.end(), name, name + std::strlen(name));
  }
  const quorvane::GlyphMap map = {0, 4, 2};
  Bytes out;
  ASSERT_FALSE(quorvane::rewrite_post(post, map, 5, out));
  EXPECT_EQ(get16(out, 32), 5);
  std::vector<uint16_t> names;
  for (int i = 0; i < 5; ++i) names.push_back(get16(out, 34 + 2 * i));
  EXPECT_EQ(names, (std::vector<uint16_t>{0, 0, 259, 0, 258}));
  EXPECT_EQ(Bytes(out.begin() + 44, out.end()), Bytes(post.begin() + 40, post.end()));
  store_be32_in(post, 0, 0x00025000);
  EXPECT_TRUE(quorvane::rewrite_post(post, map, 5, out));
}

// --- The whole mode on crafted fonts.

namespace {

// A one-contour simple glyph, its shape set by `seed`, with `instructions`
// bytes of instructions.
Bytes triangle(int seed, uint16_t instructions = 0) {
  Bytes r;
  add16(r, 1);
  for (int v : {0, 0, 100 + seed, 100}) add16(r, static_cast<uint16_t>(v));
  add16(r, 2);
  add16(r, instructions);
  for (uint16_t i = 0; i < instructions; ++i) r.push_back(0xB0);
  for (int i = 0; i < 3; ++i) r.push_back(0x01);
  for (int v : {0, 100 + seed, -50 - seed}) add16(r, static_cast<uint16_t>(v));
  for (int v : {0, 0, 100}) add16(r, static_cast<uint16_t>(v));
  return r;
}

Bytes composite(uint16_t component, int16_t dx) {
  Bytes r;
  add16(r, 0xFFFF);
  for (int v : {0, 0, 200, 100}) add16(r, static_cast<uint16_t>(v));
  add16(r, 0x0003);  // arguments are words and offsets
  add16(r, component);
  add16(r, static_cast<uint16_t>(dx));
  add16(r, 0);
  return r;
}

struct Glyph {
  Bytes record;
  uint16_t advance = 500;
};

struct FontSpec {
  std::vector<Glyph> glyphs;
  CodeMap codes;
  std::vector<Table> extra = {};
};

Bytes make_font(const FontSpec& described) {
  const auto count = static_cast<uint32_t>(described.glyphs.size());
  Bytes head(54, 0), hhea(36, 0), maxp(32, 0), hmtx, loca, glyf;
  store_be32_in(head, 0, 0x00010000);
  store_be32_in(head, 12, 0x5F0F3CF5);
  head[18] = 0x03, head[19] = 0xE8;  // 1000 units per em

  store_be32_in(hhea, 0, 0x00010000);
  hhea[34] = static_cast<uint8_t>(count >> 8), hhea[35] = static_cast<uint8_t>(count);
  store_be32_in(maxp, 0, 0x00010000);
  maxp[4] = static_cast<uint8_t>(count >> 8), maxp[5] = static_cast<uint8_t>(count);
  maxp[7] = 3, maxp[9] = 1, maxp[29] = 1, maxp[31] = 1;
  // Short offsets (halved) while the records fit them, long ones past.
  uint64_t records = 0;
  for (const Glyph& glyph : described.glyphs) records += (glyph.record.size() + 3) / 4 * 4;
  const bool long_loca = records > 0x1FFFE;
  head[51] = long_loca ? 1 : 0;
  const auto add_offset = [&] {
    if (long_loca) {
      add32(loca, static_cast<uint32_t>(glyf.size()));
    } else {
      add16(loca, static_cast<uint32_t>(glyf.size() / 2));
    }
  };
  for (const Glyph& glyph : described.glyphs) {
    add16(hmtx, glyph.advance);
    add16(hmtx, 0);
    add_offset();
    glyf.insert(glyf.end(), glyph.record.begin(), glyph.record.end());
    while (glyf.size() % 4) glyf.push_back(0);
  }
  add_offset();
  std::vector<Table> tables = {{"OS/2", pattern(96, count)},
                               {"cmap", cmap_of({subtable(4, described.codes)})},
                               {"glyf", glyf},
                               {"head", head},
                               {"hhea", hhea},
                               {"hmtx", hmtx},
                               {"loca", loca},
                               {"maxp", maxp},
                               {"name", pattern(40, 7)}};
  tables.insert(tables.end(), described.extra.begin(), described.extra.end());
  return build_font(tables);
}

// A member of a collection read back: its tables by tag.
struct Member {
  std::map<std::string, Bytes> tables;
  std::map<std::string, uint32_t> offsets;
  uint32_t count() const { return get16(tables.at("maxp"), 4); }
  Bytes record(uint32_t g) const {
    const Bytes& loca = tables.at("loca");
    const bool long_loca = get16(tables.at("head"), 50) == 1;
    const uint32_t from = long_loca ? get32(loca, 4 * g) : 2 * get16(loca, 2 * g);
    const uint32_t to = long_loca ? get32(loca, 4 * g + 4) : 2 * get16(loca, 2 * g + 2);
    const Bytes& glyf = tables.at("glyf");
    return Bytes(glyf.begin() + from, glyf.begin() + to);
  }
  // What glyph g draws: its record, a composite's component replaced by
  // what that draws.
  Bytes drawn(uint32_t g) const {
    Bytes r = record(g);
    if (r.size() >= 12 && get16(r, 0) == 0xFFFF) {
      const Bytes inner = drawn(get16(r, 12));
      r.resize(18);
      r[12] = r[13] = 0;
      r.insert(r.end(), inner.begin(), inner.end());
    }
    return r;
  }
  uint16_t advance(uint32_t g) const {
    const uint32_t longs = get16(tables.at("hhea"), 34);
    return get16(tables.at("hmtx"), 4 * std::min(g, longs - 1));
  }
  CodeMap codes() const {
    const Bytes& cmap = tables.at("cmap");
    return decode(Bytes(cmap.begin() + get32(cmap, 8), cmap.end()));
  }
};

std::vector<Member> members_of(const Bytes& collection) {
  std::vector<Member> members;
  for (uint32_t m = 0; m < get32(collection, 8); ++m) {
    Member member;
    for (const FoundTable& table : tables_at(collection, get32(collection, 12 + 4 * m))) {
      member.tables[table.tag] = table.data;
      member.offsets[table.tag] = table.offset;
    }
    members.push_back(std::move(member));
  }
  return members;
}

// The same font read from its own file.
Member font_of(const Bytes& font) {
  Member member;
  for (const FoundTable& table : tables_at(font, 0)) member.tables[table.tag] = table.data;
  return member;
}

// Every code of the font reaches a glyph that draws as the font's, with
// the same advance, and glyph 0 draws as the font's .notdef.
void expect_faithful(const Member& font, const Member& member) {
  EXPECT_EQ(font.codes().size(), member.codes().size());
  for (const auto& [code, glyph] : font.codes()) {
    ASSERT_TRUE(member.codes().count(code)) << code;
    const uint16_t renumbered = member.codes().at(code);
    const Bytes own = font.drawn(glyph), got = member.drawn(renumbered);
    EXPECT_EQ(Bytes(got.begin(), got.begin() + std::min(got.size(), own.size())), own) << code;
    EXPECT_EQ(member.advance(renumbered), font.advance(glyph)) << code;
  }
  EXPECT_EQ(member.advance(0), font.advance(0));
  for (const char* tag : {"OS/2", "name"}) EXPECT_EQ(member.tables.at(tag), font.tables.at(tag));
}

RunResult share(const TempDir& dir, const std::vector<Bytes>& fonts, bool plain = false) {
  std::vector<std::string> args = {plain ? "plain.ttc" : "shared.ttc"};
  if (!plain) args.insert(args.begin(), "--share-glyphs");
  for (size_t i = 0; i < fonts.size(); ++i) {
    const std::string name = name_of("f%zu.ttf", i + 1);
    write_file(dir / name, fonts[i]);
    args.push_back(name);
  }
  RunOptions options;
  options.cwd = dir.path;
  return run(tool_path(), args, options);
}

FontSpec family_a() {
  return {{{triangle(0)}, {triangle(1)}, {triangle(2), 600}, {composite(1, 30)}},
          {{0x41, 1}, {0x42, 2}, {0x43, 3}}};
}
// Shares glyphs 1, 2 and the composite of A under other numbers, and has
// one of its own.
FontSpec family_b() {
  return {{{triangle(0)}, {triangle(3)}, {triangle(2), 600}, {triangle(1)}, {composite(3, 30)}},
          {{0x41, 3}, {0x42, 2}, {0x44, 1}, {0x43, 4}}};
}

}  // namespace

TEST(ShareGlyphs, MembersShareOneGlyphSetAndStayFaithful) {
  TempDir dir;
  const Bytes a = make_font(family_a()), b = make_font(family_b());
  const RunResult result = share(dir, {a, b});
  ASSERT_EQ(result.status, 0) << result.err;
  EXPECT_NE(after_banner(result.out).find("glyphs:\t9 in the fonts, 5 stored in 1 glyph set\n"),
            std::string::npos)
      << result.out;
  const std::vector<Member> members = members_of(read_file(dir / "shared.ttc"));
  ASSERT_EQ(members.size(), 2u);
  EXPECT_EQ(members[0].count(), 5u);
  EXPECT_EQ(members[1].count(), 5u);
  EXPECT_EQ(members[0].offsets.at("glyf"), members[1].offsets.at("glyf"));
  expect_faithful(font_of(a), members[0]);
  expect_faithful(font_of(b), members[1]);
  // B's composite points at A's glyph 1, which B's glyph 3 became.
  EXPECT_EQ(members[1].codes().at(0x43), 3);
  ASSERT_EQ(share(dir, {a, b}, true).status, 0);
  EXPECT_LT(read_file(dir / "shared.ttc").size(), read_file(dir / "plain.ttc").size());
}

TEST(ShareGlyphs, NotdefsOfOtherOutlinesGoToOtherSets) {
  TempDir dir;
  FontSpec other = family_b();
  other.glyphs[0] = {triangle(9)};
  const Bytes a = make_font(family_a()), b = make_font(other), c = make_font(family_b());
  const RunResult result = share(dir, {a, b, c});
  ASSERT_EQ(result.status, 0) << result.err;
  EXPECT_NE(result.out.find("stored in 2 glyph sets"), std::string::npos) << result.out;
  const std::vector<Member> members = members_of(read_file(dir / "shared.ttc"));
  EXPECT_EQ(members[0].offsets.at("glyf"), members[2].offsets.at("glyf"));
  EXPECT_NE(members[0].offsets.at("glyf"), members[1].offsets.at("glyf"));
  EXPECT_EQ(members[1].drawn(0), font_of(b).drawn(0));
  expect_faithful(font_of(b), members[1]);
  expect_faithful(font_of(c), members[2]);
}

TEST(ShareGlyphs, NotdefsOfTheSameOutlineShareOneAndTheReportSaysSo) {
  TempDir dir;
  FontSpec other = family_b();
  other.glyphs[0] = {triangle(0, 3)};  // other instructions, the same outline
  other.glyphs[0].advance = 500;
  const Bytes a = make_font(family_a()), b = make_font(other);
  const RunResult result = share(dir, {a, b});
  ASSERT_EQ(result.status, 0) << result.err;
  EXPECT_NE(result.out.find("f2.ttf:\tglyph 0 (.notdef) stored once with f1.ttf's: the same "
                            "outline and advance, other flags or instructions\n"),
            std::string::npos)
      << result.out;
  EXPECT_NE(result.out.find("1 glyph set"), std::string::npos);
  // A .notdef of another advance is not shared.
  other.glyphs[0].advance = 501;
  EXPECT_EQ(share(dir, {a, make_font(other)}).status, 0);
  EXPECT_NE(members_of(read_file(dir / "shared.ttc"))[0].offsets.at("glyf"),
            members_of(read_file(dir / "shared.ttc"))[1].offsets.at("glyf"));
}

TEST(ShareGlyphs, GlyphsPastTheLimitGoToAnotherSet) {
  // 40,000 glyphs each, told apart by their advances: A and B together
  // would pass 65,535 by one; C is A but for its last glyph, and joins A's.
  const auto many = [](uint32_t first, uint16_t last) {
    FontSpec described;
    described.glyphs.resize(40000);
    for (uint32_t g = 0; g < 40000; ++g)
      described.glyphs[g].advance = static_cast<uint16_t>(first + g);
    described.glyphs[0].advance = 0;
    described.glyphs[39999].advance = last;
    described.codes = {{0x41, 1}, {0x42, 39999}};
    return make_font(described);
  };
  TempDir dir;
  const Bytes a = many(0, 39999), b = many(25536, 65535), c = many(0, 7);
  const RunResult result = share(dir, {a, b, c});
  ASSERT_EQ(result.status, 0) << result.err;
  EXPECT_NE(result.out.find("120000 in the fonts, 80001 stored in 2 glyph sets"), std::string::npos)
      << result.out;
  const std::vector<Member> members = members_of(read_file(dir / "shared.ttc"));
  EXPECT_EQ(members[0].count(), 40001u);
  EXPECT_EQ(members[1].count(), 40000u);
  EXPECT_EQ(members[0].offsets.at("glyf"), members[2].offsets.at("glyf"));
  expect_faithful(font_of(b), members[1]);
  expect_faithful(font_of(c), members[2]);
}

TEST(ShareGlyphs, NothingSharedWritesWhatPlainMakeWrites) {
  TempDir dir;
  FontSpec other = family_b();
  other.glyphs[0] = {triangle(9)};
  other.glyphs[4].advance = 501;  // its metrics as compact as they can be
  const Bytes a = make_font(family_a()), b = make_font(other);
  const RunResult result = share(dir, {a, b});
  ASSERT_EQ(result.status, 0) << result.err;
  EXPECT_NE(result.out.find("glyphs:\tsharing them saves nothing: the fonts are joined as without "
                            "--share-glyphs\n\nf1.ttf:\t"),
            std::string::npos)
      << result.out;
  ASSERT_EQ(share(dir, {a, b}, true).status, 0);
  EXPECT_EQ(read_file(dir / "shared.ttc"), read_file(dir / "plain.ttc"));
}

TEST(ShareGlyphs, KernPostAndHdmxFollowTheirMember) {
  // B kerns its glyphs 1-3 and 3-1, names its glyphs and gives each a
  // width at 12 ppem; A has none of those.
  FontSpec b = family_b();
  Bytes kern;
  for (const uint16_t v : {0, 1, 0, 14 + 12, 1, 2, 12, 1, 0, 1, 3, 0xFFEC, 3, 1, 40})
    add16(kern, v);
  Bytes post(32, 0);
  store_be32_in(post, 0, 0x00020000);
  for (const uint16_t v : {5, 0, 258, 259, 260, 261}) add16(post, v);
  for (const char* name : {"w", "x", "y", "z"}) {
    post.push_back(1);
    post.push_back(static_cast<uint8_t>(name[0]));
  }
  Bytes hdmx;
  add16(hdmx, 0);
  add16(hdmx, 1);
  add32(hdmx, 8);
  for (const uint8_t v : {12, 9, 6, 7, 8, 9, 5, 0}) hdmx.push_back(v);
  b.extra = {{"kern", kern}, {"post", post}, {"hdmx", hdmx}};
  // A gives the glyphs it shares with B the same widths.
  FontSpec a_spec = family_a();
  Bytes a_hdmx;
  add16(a_hdmx, 0);
  add16(a_hdmx, 1);
  add32(a_hdmx, 8);
  for (const uint8_t v : {12, 9, 6, 9, 8, 5, 0, 0}) a_hdmx.push_back(v);
  a_spec.extra = {{"hdmx", a_hdmx}};
  TempDir dir;
  const Bytes a = make_font(a_spec), bb = make_font(b);
  const RunResult result = share(dir, {a, bb});
  ASSERT_EQ(result.status, 0) << result.err;
  const Member member = members_of(read_file(dir / "shared.ttc"))[1];
  const CodeMap codes = member.codes();
  // B's glyph 1 is reached by 0x44, its glyph 3 by 0x41.
  const uint16_t one = codes.at(0x44), three = codes.at(0x41);
  EXPECT_EQ(three, 1);  // A's glyph 1
  EXPECT_EQ(one, 4);    // new to the set
  const Bytes& k = member.tables.at("kern");
  std::vector<std::array<uint16_t, 3>> pairs = {{get16(k, 18), get16(k, 20), get16(k, 22)},
                                                {get16(k, 24), get16(k, 26), get16(k, 28)}};
  std::vector<std::array<uint16_t, 3>> expected = {{one, three, 0xFFEC}, {three, one, 40}};
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(pairs, expected);
  const Bytes& p = member.tables.at("post");
  EXPECT_EQ(get16(p, 32), member.count());
  EXPECT_EQ(get16(p, 34 + 2 * one), 258);
  EXPECT_EQ(get16(p, 34 + 2 * three), 260);
  const Bytes& h = member.tables.at("hdmx");
  EXPECT_EQ(h[8 + 2 + one], 7);
  EXPECT_EQ(h[8 + 2 + three], 9);
  expect_faithful(font_of(bb), member);
}

struct Refusal {
  std::string tag;
  Bytes data;
  std::string reason;
};

void PrintTo(const Refusal& c, std::ostream* os) {
  *os << "table '" << c.tag << "'";
}

class ShareGlyphsRefuses : public testing::TestWithParam<Refusal> {};

TEST_P(ShareGlyphsRefuses, TheFontAndTableNamedNothingWritten) {
  const Refusal& refusal = GetParam();
  FontSpec described = family_b();
  if (refusal.tag == "glyf") {
    described.glyphs.push_back({refusal.data});
  } else {
    described.extra = {{refusal.tag, refusal.data}};
  }
  TempDir dir;
  const RunResult result = share(dir, {make_font(family_a()), make_font(described)});
  EXPECT_EQ(result.status, -2);
  EXPECT_EQ(result.err, "f2.ttf: " + refusal.reason + " (--share-glyphs)\n");
  EXPECT_FALSE(exists(dir / "shared.ttc"));
}

INSTANTIATE_TEST_SUITE_P(
    Tables, ShareGlyphsRefuses,
    testing::Values(
        Refusal{"GSUB", Bytes{0, 1, 0, 0, 0, 0, 0, 0, 0x40, 0},
                "table 'GSUB': an offset points past the end of the table"},
        Refusal{"GDEF", Bytes{0, 1, 0, 0, 0, 12, 0, 0, 0, 0, 0, 0, 0, 3, 0, 0},
                "table 'GDEF': class definition format 3 is not known"},
        Refusal{"GPOS", Bytes{0, 2, 0, 0, 0, 0, 0, 0, 0, 0},
                "table 'GPOS': version 2.0 is not known"},
        Refusal{"PfEd", Bytes{0, 1,  0,   0,   0,   0,   0, 2, 'G', 'S', 'U', 'B', 0, 0,
                              0, 24, 'c', 'm', 'n', 't', 0, 0, 0,   24,  0,   1,   0, 0},
                "table 'PfEd': its subtable 'cmnt' may name glyphs, which are not renumbered"},
        Refusal{"CFF ", pattern(20, 1),
                "table 'CFF ': CFF outlines are not shared (--share-glyphs shares TrueType "
                "outlines)"},
        Refusal{"gvar", pattern(20, 1), "table 'gvar': variable fonts are not renumbered"},
        Refusal{"CBDT", pattern(20, 1),
                "table 'CBDT': bitmap, colour and SVG glyphs are not renumbered"},
        Refusal{"morx", pattern(20, 1),
                "table 'morx': Apple and Graphite layout tables are not renumbered"},
        Refusal{"Zzzz", pattern(20, 1),
                "table 'Zzzz': may hold glyph numbers, which are not renumbered"},
        Refusal{"kern", Bytes{0, 0, 0, 1, 0, 0, 0, 18, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0},
                "table 'kern': subtable format 2 is not renumbered"},
        Refusal{"post",
                [] {
                  Bytes post(32, 0);
                  post[1] = 2, post[2] = 0x50;
                  return post;
                }(),
                "table 'post': format 2.5 is not renumbered"},
        Refusal{"glyf", composite(5, 0), "glyph 5: its components loop"},
        Refusal{"glyf", composite(9, 0),
                "glyph 5: a component names glyph 9, past the font's glyphs"}),
    [](const testing::TestParamInfo<Refusal>& info) {
      return "Case" + std::to_string(info.index);
    });

TEST(ShareGlyphs, OptionSuitsMakeModeOnly) {
  TempDir dir;
  write_file(dir / "a.ttf", make_font(family_a()));
  RunOptions options;
  options.cwd = dir.path;
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"--share-glyphs", "--list", "x.ttc"},
        std::vector<std::string>{"--share-glyphs", "x.ttc"},
        std::vector<std::string>{"--share-glyphs", "--share", "cmap=1", "x.ttc", "a.ttf"}}) {
    const RunResult result = run(tool_path(), args, options);
    EXPECT_EQ(result.status, -1) << args[1];
    EXPECT_FALSE(exists(dir / "x.ttc"));
  }
}

TEST(ShareGlyphs, EmptyNotdefsAreShared) {
  // Glyph 0 without outline in both fonts (no bytes to compare: found by
  // the fuzz target as a comparison of no bytes at no address).
  FontSpec a = family_a(), b = family_b();
  a.glyphs[0] = {Bytes{}};
  b.glyphs[0] = {Bytes{}};
  TempDir dir;
  const RunResult result = share(dir, {make_font(a), make_font(b)});
  ASSERT_EQ(result.status, 0) << result.err;
  EXPECT_NE(result.out.find("stored in 1 glyph set"), std::string::npos) << result.out;
  const std::vector<Member> members = members_of(read_file(dir / "shared.ttc"));
  EXPECT_TRUE(members[1].record(0).empty());
  expect_faithful(font_of(make_font(b)), members[1]);
}

TEST(ShareGlyphs, CopiesOfAGlyphEachTakeAGlyphOfTheSetOnce) {
  // A holds one glyph twice, B the same glyph three times. Each of B's
  // first two copies takes one of A's (the first is compared as B is
  // read, the second where it is mapped, A's first being taken); the third
  // is a glyph of its own. No glyph of the set stands for two of B's.
  const FontSpec a = {{{triangle(0)}, {triangle(1)}, {triangle(1)}, {triangle(2)}},
                      {{0x41, 1}, {0x42, 2}, {0x43, 3}}};
  const FontSpec b = {{{triangle(0)}, {triangle(1)}, {triangle(2)}, {triangle(1)}, {triangle(1)}},
                      {{0x41, 1}, {0x42, 3}, {0x43, 2}, {0x44, 4}}};
  TempDir dir;
  const RunResult result = share(dir, {make_font(a), make_font(b)});
  ASSERT_EQ(result.status, 0) << result.err;
  EXPECT_NE(result.out.find("glyphs:\t9 in the fonts, 5 stored in 1 glyph set"), std::string::npos)
      << result.out;
  const std::vector<Member> members = members_of(read_file(dir / "shared.ttc"));
  const CodeMap codes = members[1].codes();
  EXPECT_EQ(codes.at(0x41), 1);
  EXPECT_EQ(codes.at(0x42), 2);
  EXPECT_EQ(codes.at(0x43), 3);
  EXPECT_EQ(codes.at(0x44), 4);
  expect_faithful(font_of(make_font(a)), members[0]);
  expect_faithful(font_of(make_font(b)), members[1]);
}

// Fonts whose few glyphs match records of a large set lying far apart
// (100 KB, more than a window reads at once): read in windows, each match
// would bring 64 KiB for one record of a kilobyte. The bytes read stay in
// proportion to the fonts.
TEST(ShareGlyphs, MatchesFarApartCannotMultiplyReads) {
  constexpr uint16_t kLarge = 2000, kSpacing = 100, kSmall = 40;
  FontSpec large;
  large.glyphs.push_back({Bytes{}, 0});
  for (int g = 1; g < kLarge; ++g) large.glyphs.push_back({triangle(g, 1000)});
  std::vector<Bytes> fonts = {make_font(large)};
  for (uint16_t i = 0; i < kSmall; ++i) {
    FontSpec small;
    small.glyphs.push_back({Bytes{}, 0});
    for (int g = 1 + i; g < kLarge; g += kSpacing) small.glyphs.push_back({triangle(g, 1000)});
    fonts.push_back(make_font(small));
  }
  uint64_t input = 0;
  for (const Bytes& font : fonts) input += font.size();
  TempDir dir;
  const RunResult shared = share(dir, fonts);
  ASSERT_EQ(shared.status, 0) << shared.err;
  EXPECT_NE(shared.out.find("stored in 1 glyph set"), std::string::npos) << shared.out;
  const uint64_t output = read_file(dir / "shared.ttc").size();
  // Windows for every match would read some 13 times the input.
  EXPECT_LE(shared.read_bytes, 4 * input + output)
      << "read " << shared.read_bytes << " bytes of " << input << " (output " << output << ")";
}

TEST(ShareGlyphs, TinyMembersOfALargeSetCannotMultiplyMemory) {
  // 250 fonts of one glyph, each naming it otherwise in post format 2,
  // join a set of 30,000 glyphs: rewritten, each post would name 30,000
  // glyphs. The layout stops once it passes plain make's size, before
  // making the tables that would pass it.
  FontSpec large;
  large.glyphs.resize(30000);
  for (uint32_t g = 1; g < 30000; ++g) large.glyphs[g].advance = static_cast<uint16_t>(g);
  large.glyphs[0].advance = 0;
  std::vector<Bytes> fonts = {make_font(large)};
  for (uint16_t i = 0; i < 250; ++i) {
    FontSpec tiny;
    tiny.glyphs = {{Bytes{}, 0}};
    Bytes post(32, 0);
    store_be32_in(post, 0, 0x00020000);
    add16(post, 1);
    add16(post, i);
    tiny.extra = {{"post", post}};
    fonts.push_back(make_font(tiny));
  }
  TempDir dir;
  const RunResult shared = share(dir, fonts);
  ASSERT_EQ(shared.status, 0) << shared.err;
  EXPECT_NE(shared.out.find("sharing them saves nothing"), std::string::npos);
  const RunResult plain = share(dir, fonts, true);
  ASSERT_EQ(plain.status, 0);
  EXPECT_EQ(read_file(dir / "shared.ttc"), read_file(dir / "plain.ttc"));
  // 250 posts of 30,000 names would take 15 MB.
  EXPECT_LT(shared.max_rss_kib, plain.max_rss_kib + 8 * 1024);
}

// --- Layout tables, renumbered with their member.

namespace {

using layout_builder::node;
using layout_builder::NodeP;

// What fontTools reads in a font's layout tables and in its member's,
// compared once mapped (layout_canon.py): "ok", or the difference; empty
// where fontTools is not installed.
std::string layout_verdict(const Bytes& font, const Member& member,
                           const std::vector<uint16_t>& to_set) {
  if (fixtures::run("/usr/bin/python3", {"-c", "import fontTools"}).status != 0) return "";
  TempDir dir;
  std::vector<Table> tables;
  for (const auto& [tag, data] : member.tables) tables.push_back({tag, data});
  write_file(dir / "font.ttf", font);
  write_file(dir / "member.ttf", build_font(tables));
  std::string map;
  for (const uint16_t glyph : to_set) {
    if (!map.empty()) map += ',';
    map += std::to_string(glyph);
  }
  std::ofstream(dir / "cases.json")
      << "[{\"name\": \"member\", \"tags\": [\"GSUB\", \"GPOS\", \"GDEF\"], \"input\": \""
      << dir / "font.ttf"
      << "\", \"output\": \"" << dir / "member.ttf"
      << "\", \"to_set\": [" << map << "]}]";
  const RunResult result = run("/usr/bin/python3", {LAYOUT_CANON, dir / "cases.json"});
  // "member: VERDICT"
  std::istringstream lines(result.out);
  std::string name, verdict;
  lines >> name;
  std::getline(lines >> std::ws, verdict);
  return verdict;
}

// B's layout tables: a single substitution by delta over its glyphs 1 to
// 3 (which renumbered no delta holds), a ligature, a pair adjustment and
// glyph classes.
std::vector<Table> layout_of_b() {
  using namespace layout_builder;
  NodeP single = node(), ligatures = node(), set = node(), lig = node();
  single->u16(1).off(coverage2({{1, 3}})).u16(1);
  lig->u16(4).u16(2).u16(2);
  set->u16(1).off(lig);
  ligatures->u16(1).off(coverage1({1})).u16(1).off(set);
  NodeP pairs = node(), pair_set = node();
  pair_set->u16(2).u16(3).u16(static_cast<uint16_t>(-40)).u16(2).u16(15);
  pairs->u16(1).off(coverage1({1, 3})).u16(0x0004).u16(0).u16(2).off(pair_set).off(pair_set);
  NodeP gdef = node();
  gdef->u16(1).u16(0).off(class_def2({{1, 2, 1}, {4, 4, 3}})).off(nullptr).off(nullptr);
  gdef->off(nullptr);
  return {{"GSUB", pack(gsub_gpos({lookup(1, {single}), lookup(4, {ligatures})}))},
          {"GPOS", pack(gsub_gpos({lookup(2, {pairs})}))},
          {"GDEF", pack(gdef)}};
}

}  // namespace

TEST(ShareGlyphs, LayoutTablesAreRenumberedWithTheirMember) {
  FontSpec a = family_a(), b = family_b();
  // A's own GSUB: a Coverage list of one run, which a layout of its own
  // would write as a range; A keeps its numbers, and its table.
  NodeP single = node();
  single->u16(2).off(layout_builder::coverage1({1, 2, 3})).u16(3).u16s({2, 3, 1});
  const Bytes a_gsub =
      layout_builder::pack(layout_builder::gsub_gpos({layout_builder::lookup(1, {single})}));
  a.extra = {{"GSUB", a_gsub}};
  b.extra = layout_of_b();
  // FontForge's table of lookup names, which names no glyph: kept.
  const Bytes fontforge = {0, 1,  0, 0, 0, 0, 0, 1, 'G', 'S', 'U', 'B', 0,   0,
                           0, 16, 0, 0, 0, 1, 0, 8, 0,   0,   0,   1,   'a', 0};
  b.extra.push_back({"PfEd", fontforge});
  const Bytes font_a = make_font(a), font_b = make_font(b);
  TempDir dir;
  const RunResult result = share(dir, {font_a, font_b});
  ASSERT_EQ(result.status, 0) << result.err;
  EXPECT_NE(result.out.find("stored in 1 glyph set"), std::string::npos) << result.out;
  const std::vector<Member> members = members_of(read_file(dir / "shared.ttc"));
  EXPECT_EQ(members[0].tables.at("GSUB"), a_gsub);
  EXPECT_EQ(members[1].tables.at("PfEd"), fontforge);
  // B's glyph g is reached by the codes that reached it in B.
  std::vector<uint16_t> to_set(5, 0);
  for (const auto& [code, glyph] : font_of(font_b).codes())
    to_set[glyph] = members[1].codes().at(code);
  EXPECT_EQ(to_set, (std::vector<uint16_t>{0, 4, 2, 1, 3}));
  for (const Table& table : layout_of_b()) EXPECT_NE(members[1].tables.at(table.tag), table.data);
  const std::string verdict = layout_verdict(font_b, members[1], to_set);
  if (verdict.empty()) SKIP_OR_FAIL_IN_CI("python3-fonttools is not installed");
  EXPECT_EQ(verdict, "ok");
  expect_faithful(font_of(font_b), members[1]);
}

TEST(ShareGlyphs, AFontWhoseLayoutCannotHoldTheSetsNumbersGetsASetOfItsOwn) {
  // A: 40,001 glyphs told apart by their advances; C is A but for one
  // outline, and shares A's set (and its loca, which plain make cannot). B holds A's glyphs in
  // another order (A's odd glyphs first, then its even ones), so that two class definitions of one
  // range each for B would alternate in A's numbers, 80 KB each, which GDEF's 16-bit offsets cannot
  // both reach.
  constexpr uint32_t kGlyphs = 40001;
  FontSpec a, b;
  a.glyphs.resize(kGlyphs);
  b.glyphs.resize(kGlyphs);
  for (uint32_t g = 1; g < kGlyphs; ++g) {
    a.glyphs[g].advance = static_cast<uint16_t>(g);
    b.glyphs[g].advance = static_cast<uint16_t>(g <= 20000 ? 2 * g - 1 : 2 * (g - 20000));
  }
  a.glyphs[0].advance = b.glyphs[0].advance = 0;
  a.glyphs[1].record = triangle(1);
  a.glyphs[2].record = triangle(2);
  a.codes = b.codes = {{0x41, 1}, {0x42, 40000}};
  NodeP gdef = node();
  gdef->u16(1).u16(0).off(layout_builder::class_def2({{1, 20000, 1}, {20001, 40000, 2}}));
  gdef->off(nullptr).off(nullptr).off(
      layout_builder::class_def2({{1, 20000, 3}, {20001, 40000, 4}}));
  const Bytes b_gdef = layout_builder::pack(gdef);
  b.extra = {{"GDEF", b_gdef}};
  FontSpec c = a;
  c.glyphs[2].record = triangle(5, 6);  // of another length: a loca of its own in plain make
  const Bytes font_a = make_font(a), font_b = make_font(b), font_c = make_font(c);
  TempDir dir;
  const RunResult result = share(dir, {font_a, font_b, font_c});
  ASSERT_EQ(result.status, 0) << result.err;
  EXPECT_NE(result.out.find("stored in 2 glyph sets"), std::string::npos) << result.out;
  const std::vector<Member> members = members_of(read_file(dir / "shared.ttc"));
  EXPECT_EQ(members[0].offsets.at("glyf"), members[2].offsets.at("glyf"));
  EXPECT_NE(members[0].offsets.at("glyf"), members[1].offsets.at("glyf"));
  EXPECT_EQ(members[1].tables.at("GDEF"), b_gdef);
  expect_faithful(font_of(font_b), members[1]);
}

TEST(ShareGlyphs, LayoutTablesThatGrowRenumberedCountAgainstWhatSharingSaves) {
  // B holds A's 3,001 glyphs in another order (A's odd glyphs first), so
  // that sharing saves B's hmtx (12 KB); its chained contexts each name one
  // range of its first 1,500 glyphs, which in A's numbers becomes a list of
  // 3 KB. One of them costs less than sharing saves, ten more.
  constexpr uint32_t kGlyphs = 3001;
  FontSpec a, b;
  a.glyphs.resize(kGlyphs);
  b.glyphs.resize(kGlyphs);
  for (uint32_t g = 1; g < kGlyphs; ++g) {
    a.glyphs[g].advance = static_cast<uint16_t>(g);
    b.glyphs[g].advance = static_cast<uint16_t>(g <= 1500 ? 2 * g - 1 : 2 * (g - 1500));
  }
  a.glyphs[0].advance = b.glyphs[0].advance = 0;
  a.codes = b.codes = {{0x41, 1}};
  const auto with_contexts = [&b](int count) {
    std::vector<NodeP> lookups;
    for (int i = 0; i < count; ++i) {
      NodeP chain = node();
      chain->u16(3).u16(0).u16(1).off(layout_builder::coverage2({{1, 1500}}));
      chain->u16(0).u16(0);
      lookups.push_back(layout_builder::lookup(6, {chain}));
    }
    FontSpec font = b;
    font.extra = {{"GSUB", layout_builder::pack(layout_builder::gsub_gpos(lookups))}};
    return make_font(font);
  };
  TempDir dir;
  const Bytes font_a = make_font(a);
  RunResult result = share(dir, {font_a, with_contexts(1)});
  ASSERT_EQ(result.status, 0) << result.err;
  EXPECT_NE(result.out.find("stored in 1 glyph set"), std::string::npos) << result.out;
  result = share(dir, {font_a, with_contexts(10)});
  ASSERT_EQ(result.status, 0) << result.err;
  EXPECT_NE(result.out.find("sharing them saves nothing"), std::string::npos) << result.out;
  ASSERT_EQ(share(dir, {font_a, with_contexts(10)}, true).status, 0);
  EXPECT_EQ(read_file(dir / "shared.ttc"), read_file(dir / "plain.ttc"));
}
