// The helpers every file layout goes through, the base name of break mode,
// and the tool's command line.
#include <gtest/gtest.h>

#include "fixtures.h"
#include "sfnt.h"
#include "split.h"

using namespace quorvane;

TEST(ByteOrder, BigEndianLoadsAndStores) {
  const uint8_t two[4] = {0, 0, 0, 2};
  EXPECT_EQ(load_be32(two), 2u);
  // Filled with nines so that a byte the store leaves unwritten shows up in the comparison.
  uint8_t stored[4] = {9, 9, 9, 9};
  store_be32(stored, 0x11223344u);
  EXPECT_EQ(std::vector<uint8_t>(stored, stored + 4),
            (std::vector<uint8_t>{0x11, 0x22, 0x33, 0x44}));
  // Both bytes have their top bit set, so a load that sign-extended them would not give 255 * 256
  // + 254 = 65534.
  const uint8_t count[2] = {0xFF, 0xFE};
  EXPECT_EQ(load_be16(count), 65534u);
}

TEST(ByteOrder, RoundUp16RoundsToMultipleOfFour) {
  // A multiple of four stays as it is. The last two round up to 2^32, which a 32-bit result would
  // wrap to 0.
  const std::vector<std::pair<uint64_t, uint64_t>> cases = {{0, 0},
                                                            {1, 4},
                                                            {3, 4},
                                                            {4, 4},
                                                            {5, 8},
                                                            {17, 20},
                                                            {0xFFFFFFFDu, 0x100000000u},
                                                            {0xFFFFFFFFu, 0x100000000u}};
  for (auto [length, rounded] : cases) EXPECT_EQ(RoundUp16(length), rounded) << length;
}

TEST(BreakMode, BaseNames) {
  // The name is cut at its last dot, even one in a folder's name: "old.dir/fonts" gives "old", and
  // "../fonts" keeps only the first dot. A dot in first place cuts nothing, so ".ttc" stays whole.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"fonts.ttc", "fonts"}, {"my.fonts.ttc", "my.fonts"}, {"fonts.", "fonts"}, {"fonts", "fonts"},
      {".ttc", ".ttc"},       {"old.dir/fonts", "old"},     {"../fonts", "."},
  };
  for (const auto& [argument, base] : cases)
    EXPECT_EQ(derive_base_name(argument), base) << argument;
  // The number is padded to three digits, and a longer one is kept in full.
  EXPECT_EQ(member_file_name("fonts", 7), "fonts007.ttf");
  EXPECT_EQ(member_file_name("fonts", 120), "fonts120.ttf");
  EXPECT_EQ(member_file_name("dir/f", 1234), "dir/f1234.ttf");
}

TEST(Driver, NoArgumentShowsUsage) {
  const fixtures::RunResult result = fixtures::run(fixtures::tool_path(), {});
  EXPECT_EQ(result.status, -1);
  EXPECT_EQ(result.err, "");
  const size_t banner_end = result.out.find('\n');
  // Without a newline, the substr below would throw.
  ASSERT_NE(banner_end, std::string::npos);
  // The rest of the banner line is left unchecked.
  EXPECT_EQ(result.out.rfind("Quorvane", 0), 0u);
  // The text starts at the banner's own newline, so the second "\n" is a blank line.
  EXPECT_EQ(result.out.substr(banner_end),
            "\n\nmake .TTC:  Quorvane [.ttc] [1.ttf] [2.ttf] ...\nbreak .TTC: Quorvane [.ttc]\n\n");
}
