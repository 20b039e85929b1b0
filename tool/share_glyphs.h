// Make mode with --share-glyphs: members that hold the same glyphs store
// them once. The members' TrueType outlines go into as few glyph sets as
// their .notdef glyphs and the 65,535-glyph limit allow; each member's
// tables that hold glyph numbers are rewritten for its set's numbers, and
// every other table is kept byte for byte, stored once where members hold
// it alike; the OpenType layout tables are renumbered too (layout_tables.h).
// Fonts with tables whose glyph numbers are not rewritten (CFF outlines,
// bitmaps, variations, Apple's layout tables, ...) are refused.
#pragma once

#include <cstdio>
#include <optional>
#include <vector>

#include "join_inputs.h"
#include "writer.h"

namespace quorvane {

// What the planning found, for the report and for tests.
struct SharedGlyphs {
  std::vector<uint32_t> set_of;               // by font: its glyph set
  std::vector<std::vector<uint16_t>> to_set;  // by font: each glyph's number in its set
  std::vector<uint32_t> set_sizes;            // glyphs stored in each set
  uint64_t glyphs_in_fonts = 0;
  uint64_t shared_size = 0;  // the collection with glyphs shared
  uint64_t plain_size = 0;   // the collection plain make writes
  bool used = false;         // the plan is the shared one (else plain make's)
};

// Plans the collection of `fonts` (their directories in `plan`, as
// read_fonts() left it): with shared glyphs when that makes it smaller,
// else exactly as plain make (plan_tables()) does, saying so. Prints the
// report to `report` (when not null). Refuses (-2, the font and table
// named, nothing planned) fonts it cannot keep faithful. `too_large` as
// for plan_tables().
std::optional<Failure> plan_shared_glyphs(Plan& plan, const std::vector<FontInput>& fonts,
                                          std::FILE* report, bool& too_large,
                                          SharedGlyphs* found = nullptr);

}  // namespace quorvane
