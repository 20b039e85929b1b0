#include "fontforge_table.h"

#include <cstring>

#include "escape.h"
#include "sfnt.h"

namespace quorvane {

namespace {

// The subtables known to name no glyph: the font's comment and log, the
// lookup names of GSUB and GPOS.
constexpr const char* kFreeOfGlyphs[] = {"fcmt", "flog", "GSUB", "GPOS"};

}  // namespace

std::optional<std::string> check_fontforge_table(const std::vector<uint8_t>& table) {
  if (table.size() < 8) return std::string("table 'PfEd': too short");
  const uint32_t count = load_be32(table.data() + 4);
  if (8 + 8 * uint64_t{count} > table.size()) {
    return std::string("table 'PfEd': its subtables run past the end of the table");
  }
  for (uint32_t i = 0; i < count; ++i) {
    const uint8_t* tag = table.data() + 8 + 8 * uint64_t{i};
    bool free = false;
    for (const char* known : kFreeOfGlyphs) free = free || std::memcmp(tag, known, 4) == 0;
    if (!free) {
      return "table 'PfEd': its subtable '" + escape::tag(tag) +
             "' may name glyphs, which are not renumbered";
    }
  }
  return std::nullopt;
}

}  // namespace quorvane
