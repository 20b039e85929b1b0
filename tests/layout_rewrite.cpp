// For the real-font check of the layout renumbering (layout_fonts.sh):
// renumbers the layout tables of a font by a permutation of its glyphs,
// checks that each rewritten table read back holds what the rewrite laid
// out (graph_fingerprint), and writes the font with those tables replaced,
// every other table as it was, for layout_canon.py to compare with the
// font. Prints the permutation as JSON.
//
// usage: layout_rewrite FONT OUT MAP   (MAP: identity, reverse or shuffle:SEED)
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "layout_tables.h"
#include "sfnt.h"

using namespace quorvane;

namespace {

Bytes read_all(const char* path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Glyph 0 stays 0 (.notdef is every font's first glyph).
GlyphMap permutation(uint32_t count, const std::string& how) {
  GlyphMap map(count);
  for (uint32_t g = 0; g < count; ++g) map[g] = static_cast<uint16_t>(g);
  if (how == "reverse") {
    std::reverse(map.begin() + 1, map.end());
  } else if (how.rfind("shuffle:", 0) == 0) {
    std::mt19937 random(static_cast<uint32_t>(std::stoul(how.substr(8))));
    std::shuffle(map.begin() + 1, map.end(), random);
  }
  return map;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: layout_rewrite FONT OUT MAP\n");
    return 2;
  }
  const Bytes font = read_all(argv[1]);
  if (font.size() < 12) return 2;
  const uint32_t count = table_count(font.data());
  uint32_t glyphs = 0;
  std::vector<std::pair<TitleEntry, Bytes>> tables;
  for (uint32_t r = 0; r < count; ++r) {
    const TitleEntry entry = table_entry(font.data(), r);
    tables.emplace_back(
        entry, Bytes(font.begin() + entry.Offset, font.begin() + entry.Offset + entry.Length));
    if (std::memcmp(entry.Tag.data(), "maxp", 4) == 0)
      glyphs = load_be16(font.data() + entry.Offset + 4);
  }
  const GlyphMap map = permutation(glyphs, argv[3]);
  int status = 0;
  for (auto& [entry, data] : tables) {
    const std::string tag(entry.Tag.begin(), entry.Tag.end());
    if (!is_layout_table(tag.c_str())) continue;
    Bytes out;
    bool unfit = false;
    uint64_t written = 0, read_back = 0;
    if (auto why = rewrite_layout(tag.c_str(), data, map, out, unfit, &written)) {
      std::fprintf(stderr, "%s: %s%s\n", argv[1], why->c_str(), unfit ? " (unfit)" : "");
      return unfit ? 3 : 1;
    }
    if (auto why = layout_fingerprint(tag.c_str(), out, glyphs, read_back)) {
      std::fprintf(stderr, "%s: the rewritten table cannot be read back: %s\n", argv[1],
                   why->c_str());
      status = 1;
    } else if (read_back != written) {
      std::fprintf(stderr, "%s: table '%s' read back holds other subtables\n", argv[1],
                   tag.c_str());
      status = 1;
    }
    std::fprintf(stderr, "%s: %zu -> %zu bytes\n", tag.c_str(), data.size(), out.size());
    data = std::move(out);
  }
  // The font again, its tables in the same order.
  Bytes file(font.begin(), font.begin() + 12 + 16 * count);
  for (uint32_t r = 0; r < count; ++r) {
    Bytes& data = tables[r].second;
    uint32_t sum = 0;
    Bytes padded = data;
    padded.resize(RoundUp16(data.size()), 0);
    for (size_t i = 0; i < padded.size(); i += 4) sum += load_be32(padded.data() + i);
    uint8_t* record = file.data() + 12 + 16 * r;
    store_be32(record + 4, sum);
    store_be32(record + 8, static_cast<uint32_t>(file.size()));
    store_be32(record + 12, static_cast<uint32_t>(data.size()));
    file.insert(file.end(), padded.begin(), padded.end());
  }
  std::ofstream(argv[2], std::ios::binary)
      .write(reinterpret_cast<const char*>(file.data()), static_cast<std::streamsize>(file.size()));
  std::printf("[");
  for (uint32_t g = 0; g < glyphs; ++g) std::printf("%s%u", g ? "," : "", map[g]);
  std::printf("]\n");
  return status;
}
