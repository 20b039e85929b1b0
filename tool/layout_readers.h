// The readers of each layout table and of the lookup subtables, for the
// renumbering of layout_tables.h: each reads its subtable at `at` (a
// position in the table) through a LayoutReader, rewrites it for the new
// glyph numbers and returns its object (kNoObject when reading failed).
#pragma once

#include <cstdint>
#include <vector>

#include "layout_common.h"

namespace quorvane {

// GSUB (gpos false) or GPOS: the header, script, feature and lookup lists,
// feature variations; `lookups` receives the objects of the lookup list's
// lookups, which promote_lookups() may move into extension subtables.
uint32_t read_gsub_gpos(LayoutReader& reader, bool gpos, std::vector<uint32_t>& lookups);

// A lookup table named by the offset at `field` from `base` (GSUB's or
// GPOS's lookup list, JSTF's JstfMax tables), with its subtables; added to
// `lookups` when not null.
uint32_t lookup_child(LayoutReader& reader, uint64_t base, uint64_t field, bool gpos,
                      std::vector<uint32_t>* lookups);

// Moves every lookup among `lookups` whose offset to a subtable did not
// fit into extension subtables (GSUB type 7, GPOS type 9), whose 32-bit
// offsets reach the subtables wherever they stand: the remedy of
// pack_graph() for GSUB and GPOS.
bool promote_lookups(Graph& graph, const std::vector<uint32_t>& lookups, bool gpos,
                     const std::vector<Overflow>& overflows);

// The subtables of each lookup type but the extension: GSUB 1-6 and 8,
// GPOS 1-8 (contexts through read_context and read_chain_context).
uint32_t read_gsub_subtable(LayoutReader& reader, uint64_t at, uint16_t type);
uint32_t read_gpos_subtable(LayoutReader& reader, uint64_t at, uint16_t type);
// Context (GSUB 5, GPOS 7) and chained context (GSUB 6, GPOS 8), formats 1
// to 3, alike in both tables.
uint32_t read_context(LayoutReader& reader, uint64_t at);
uint32_t read_chain_context(LayoutReader& reader, uint64_t at);

uint32_t read_gdef(LayoutReader& reader);
uint32_t read_base(LayoutReader& reader);
uint32_t read_math(LayoutReader& reader);
uint32_t read_jstf(LayoutReader& reader);

// An ItemVariationStore (GDEF 1.3, BASE 1.1), named by a 32-bit offset:
// no glyph numbers, kept as it is.
uint32_t variation_store_child(LayoutReader& reader, uint64_t base, uint64_t field);

}  // namespace quorvane
