// The tables that hold glyph numbers outside the layout tables, rewritten
// for a member of a shared glyph set: each glyph number of the font
// replaced by its number in the set (`to_set`, indexed by the font's
// number), so that the table, read back and mapped through the set, is the
// font's own. Each rewrite reads only the table it is given, bounds every
// offset and count by the table's length, and fails with the reason
// ("table 'cmap': ...") on a table it cannot read or keep.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "glyph_set.h"

namespace quorvane {

using Bytes = std::vector<uint8_t>;
using GlyphMap = std::vector<uint16_t>;

// cmap, every subtable format (0, 2, 4, 6, 8, 10, 12, 13, 14); subtables
// that records share stay shared. `unfit` is set (with the reason) when the
// table is sound but cannot hold these numbers (a byte-coded format 0 past
// glyph 255, a format 4 past 64 KiB): the font then needs numbers closer
// to its own, as a glyph set of its own gives.
std::optional<std::string> rewrite_cmap(const Bytes& in, const GlyphMap& to_set, Bytes& out,
                                        bool& unfit);

// post: format 2 gets one name index per glyph of the set (the font's own
// for its glyphs, .notdef for the rest); format 1 (the standard Macintosh
// names by glyph number) becomes format 2 when numbers change; format 3 is
// kept. Other formats are refused.
std::optional<std::string> rewrite_post(const Bytes& in, const GlyphMap& to_set, uint32_t set_count,
                                        Bytes& out);
// Whether rewrite_post() can renumber the post table of a font of
// `glyph_count` glyphs, from its `length` and its first bytes (`head`: 34,
// or all where it is shorter): its reason when not.
std::optional<std::string> check_post(const Bytes& head, uint64_t length, uint32_t glyph_count);

// kern (the OpenType form, version 0): format 0 subtables, pairs renumbered
// and sorted again; other formats and Apple's form are refused.
std::optional<std::string> rewrite_kern(const Bytes& in, const GlyphMap& to_set, Bytes& out);
// Whether rewrite_kern() can renumber the kern table of a font of
// `glyph_count` glyphs: its reason when not.
std::optional<std::string> check_kern(const Bytes& in, uint32_t glyph_count);

// maxp: numGlyphs, and the fields that bound glyph programs and outlines
// raised to `glyph_bounds` (the largest any member of the set declares).
struct MaxpBounds {
  uint16_t fields[7] = {};  // maxPoints, maxContours, maxCompositePoints,
                            // maxCompositeContours, maxSizeOfInstructions,
                            // maxComponentElements, maxComponentDepth
};
void widen_bounds(const Bytes& maxp, MaxpBounds& bounds);
Bytes rewrite_maxp(const Bytes& in, uint32_t set_count, const MaxpBounds& bounds);

// hmtx (or vmtx) of a set from its glyphs' metrics, and the count of long
// metrics it needs, which hhea (vhea) gets.
Bytes build_metrics(const GlyphSet& set, bool vertical, uint16_t& long_count);
Bytes rewrite_metrics_header(const Bytes& hhea, uint16_t long_count);

// hdmx: the font's records (device sizes), each with a width for every
// glyph of the set (0 for glyphs the font does not use).
Bytes rewrite_hdmx(const Bytes& in, const GlyphSet& set);
// LTSH: a threshold for every glyph of the set (1 for glyphs without one).
Bytes rewrite_LTSH(const Bytes& in, const GlyphSet& set);

// head with its indexToLocFormat set.
Bytes rewrite_head(const Bytes& in, bool long_loca);

// The sfnt checksum of `length` bytes.
uint32_t table_checksum(const uint8_t* data, size_t length);

}  // namespace quorvane
