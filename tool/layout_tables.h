// The OpenType layout tables (GSUB, GPOS, GDEF, BASE, MATH, JSTF)
// renumbered for a member of a shared glyph set: each glyph number of the
// font replaced by its number in the set (`to_set`), so that the table,
// read back and mapped through the set, is the font's own. Coverage tables
// are sorted by the new numbers with every array that follows them, class
// definitions rebuilt, pair sets sorted again, a single substitution by
// delta turned into a list where the delta no longer holds; the lookups,
// their order, types and flags stay, and so does everything without glyph
// numbers. The table is then laid out again, its offsets as wide as
// before; GSUB and GPOS lookups move into extension subtables where their
// 16-bit offsets cannot reach.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace quorvane {

using Bytes = std::vector<uint8_t>;
using GlyphMap = std::vector<uint16_t>;

// The tags of the tables rewritten here.
bool is_layout_table(const char* tag);

// Rewrites the table `tag` of a font of to_set.size() glyphs. Fails with
// the reason ("table 'GSUB': ...") on a table it cannot read soundly;
// `unfit` is set with the reason when the table is sound but cannot hold
// these numbers (its offsets cannot reach its subtables laid out anew, or
// the rewrite would take more room than a few times the table and its
// glyphs): the font then needs numbers closer to its own, as a glyph set
// of its own gives. An empty table is kept as it is, and so is a table of a
// font whose glyphs all keep their numbers (read soundly or not:
// check_layout() says). `fingerprint`, when not null, receives
// graph_fingerprint() of the table written (0 for a table kept that
// cannot be read).
std::optional<std::string> rewrite_layout(const char* tag, const Bytes& in, const GlyphMap& to_set,
                                          Bytes& out, bool& unfit, uint64_t* fingerprint = nullptr);

// Reads the table as a font of `glyph_count` glyphs holds it, without
// laying it out: the reason when it cannot be read soundly (not when it
// would merely take too much room).
std::optional<std::string> check_layout(const char* tag, const Bytes& in, uint32_t glyph_count);

// The fingerprint of what the table holds, read with its own numbers: a
// table rewritten by rewrite_layout() gives the fingerprint that the
// rewrite returned.
std::optional<std::string> layout_fingerprint(const char* tag, const Bytes& in,
                                              uint32_t glyph_count, uint64_t& fingerprint);

}  // namespace quorvane
