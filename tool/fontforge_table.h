// FontForge's own table, PfEd, which fonts made with FontForge often keep:
// a version, a count and subtables by tag. Some name glyphs (comments and
// colours by glyph ranges, layers of outlines by glyph); others do not
// (the font's comment and log, and the names of the GSUB and GPOS lookups
// and their subtables, by index, which a renumbering keeps).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace quorvane {

// Why a PfEd table cannot be kept as it is for a font whose glyphs are
// renumbered: it is malformed, or holds a subtable that may name glyphs.
std::optional<std::string> check_fontforge_table(const std::vector<uint8_t>& table);

}  // namespace quorvane
