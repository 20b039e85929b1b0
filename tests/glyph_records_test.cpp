// The length of a simple glyph's record, which --share-glyphs stores and
// compares glyphs by, follows from its flags: each point's flag says how
// many coordinate bytes it takes, and a repeat flag stands for a run of
// points. The reader counts eight flags at a time where none repeats; these
// records mix every flag value, runs and single flags at every alignment,
// and are checked against a count made one point at a time.
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <vector>

#include "glyph_set.h"
#include "sfnt.h"

namespace quorvane {
namespace {

constexpr uint8_t kRepeat = 0x08;

uint32_t coordinate_bytes(uint8_t flag) {
  const uint32_t x = (flag & 0x02) ? 1 : (flag & 0x10) ? 0 : 2;
  const uint32_t y = (flag & 0x04) ? 1 : (flag & 0x20) ? 0 : 2;
  return x + y;
}

struct Record {
  std::vector<uint8_t> bytes;  // the record, then its padding
  uint32_t length = 0;         // without the padding
};

// One contour of `points` points; `repeat_odds` in 8 of a flag repeating.
Record random_record(std::mt19937& random, uint32_t points, uint32_t repeat_odds) {
  Record record;
  record.bytes.assign(10, 0);
  store_be16(record.bytes.data(), 1);  // one contour
  record.bytes.resize(12);
  store_be16(record.bytes.data() + 10, static_cast<uint16_t>(points - 1));
  const uint32_t instructions = random() % 5;
  record.bytes.push_back(0);
  record.bytes.push_back(static_cast<uint8_t>(instructions));
  for (uint32_t i = 0; i < instructions; ++i) record.bytes.push_back(0xB0);
  uint32_t coordinates = 0;
  for (uint32_t left = points; left > 0;) {
    auto flag = static_cast<uint8_t>(random() & ~kRepeat);
    uint32_t run = 1;
    if (random() % 8 < repeat_odds) {
      flag |= kRepeat;
      // A run may claim more points than are left: the reader stops at
      // the last point, and so does this count.
      const uint32_t extra = random() % 12;
      record.bytes.push_back(flag);
      record.bytes.push_back(static_cast<uint8_t>(extra));
      run = std::min(extra + 1, left);
    } else {
      record.bytes.push_back(flag);
    }
    coordinates += run * coordinate_bytes(flag);
    left -= run;
  }
  record.bytes.insert(record.bytes.end(), coordinates, 0x55);
  record.length = static_cast<uint32_t>(record.bytes.size());
  record.bytes.insert(record.bytes.end(), random() % 4, 0);
  return record;
}

TEST(GlyphRecords, SimpleGlyphLengthFollowsEveryFlag) {
  std::mt19937 random(20261218);
  for (const uint32_t repeat_odds : {0u, 1u, 4u, 8u}) {
    for (uint32_t trial = 0; trial < 400; ++trial) {
      const uint32_t points = 1 + random() % 40;
      const Record record = random_record(random, points, repeat_odds);
      GlyphShape shape;
      const auto why =
          parse_glyph(record.bytes.data(), static_cast<uint32_t>(record.bytes.size()), shape);
      ASSERT_FALSE(why) << *why << " (points " << points << ", repeats " << repeat_odds << ")";
      ASSERT_EQ(shape.length, record.length)
          << "points " << points << ", repeats " << repeat_odds << ", trial " << trial;
      ASSERT_FALSE(shape.composite);
      // One byte short of its coordinates, the record is refused, whatever
      // its flags.
      GlyphShape cut;
      EXPECT_TRUE(parse_glyph(record.bytes.data(), record.length - 1, cut))
          << "points " << points << ", repeats " << repeat_odds << ", trial " << trial;
    }
  }
}

}  // namespace
}  // namespace quorvane
