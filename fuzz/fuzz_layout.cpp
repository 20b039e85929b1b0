// The layout tables' renumbering on its own (layout_tables.h), which the
// whole-font target reaches only through fonts that pass every other
// check. The input: a byte choosing the table (GSUB, GPOS, GDEF, BASE,
// MATH or JSTF), the font's glyph count (16 bits, big-endian), a byte
// choosing the renumbering, then the table. Whatever the table, the rewrite
// ends in bounded time and memory (libFuzzer's limits say so); a table it
// accepts must read back as what it laid out, no larger than the rewrite
// may make, and a table refused as it stands must not be renumbered; one
// whose numbers all stay is kept byte for byte.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "fuzz_common.h"
#include "layout_tables.h"
#include "sfnt.h"

using namespace quorvane;

namespace {

constexpr const char* kTags[] = {"GSUB", "GPOS", "GDEF", "BASE", "MATH", "JSTF"};
uint64_t g_rewritten = 0;

void report() {
  std::fprintf(stderr, "fuzz_layout: %llu tables renumbered, read back and checked\n",
               static_cast<unsigned long long>(g_rewritten));
}

// Glyph 0 stays 0. The low bits choose: the numbers reversed, shifted,
// spread onto even numbers past the font's count, or kept.
GlyphMap renumbering(uint32_t count, uint8_t how) {
  GlyphMap map(count);
  for (uint32_t g = 0; g < count; ++g) map[g] = static_cast<uint16_t>(g);
  const uint32_t rest = count - 1;
  for (uint32_t g = 1; g < count; ++g) {
    switch (how % 4) {
      case 0:
        map[g] = static_cast<uint16_t>(count - g);
        break;
      case 1:
        map[g] = static_cast<uint16_t>(1 + (g - 1 + how / 4) % rest);
        break;
      case 2:
        map[g] = static_cast<uint16_t>(std::min<uint32_t>(2 * g, 65535));
        break;
      default:
        break;
    }
  }
  if (how % 4 == 2 && count > 32768) {
    for (uint32_t g = 0; g < count; ++g) map[g] = static_cast<uint16_t>(g);  // no room to spread
  }
  return map;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  std::atexit(report);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 4) return 0;
  const char* tag = kTags[data[0] % 6];
  const uint32_t glyphs = std::max<uint32_t>(1, load_be16(data + 1));
  const GlyphMap map = renumbering(glyphs, data[3]);
  const Bytes table(data + 4, data + size);
  Bytes out;
  bool unfit = false;
  uint64_t written = 0;
  const auto why = rewrite_layout(tag, table, map, out, unfit, &written);
  bool kept = true;
  for (uint32_t g = 0; g < glyphs && kept; ++g) kept = map[g] == g;
  if (kept) {
    // Numbers that stay keep the table as it is (read soundly or not:
    // --share-glyphs checks it apart).
    fuzz::require(!why && out == table, "a table whose numbers stay is kept as it is");
    return 0;
  }
  if (check_layout(tag, table, glyphs)) {
    fuzz::require(why.has_value(), "a table refused as it stands is not renumbered");
  }
  if (why) {
    fuzz::require(out.empty(), "nothing is written for a table not renumbered");
    return 0;
  }
  const uint32_t set_count = *std::max_element(map.begin(), map.end()) + 1u;
  fuzz::require(out.size() <= 4096 + 8 * uint64_t{table.size()} + 64 * uint64_t{glyphs},
                "a rewrite makes no more than it may");
  uint64_t read_back = 0;
  fuzz::require(!layout_fingerprint(tag, out, set_count, read_back),
                "a rewritten table reads back");
  fuzz::require(read_back == written, "a rewritten table reads back as what was laid out");
  ++g_rewritten;
  return 0;
}
