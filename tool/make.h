// Make mode: joins fonts (and the members of collections) into one
// collection, storing the data of a table once when a later font holds a
// byte-identical table with the same tag, length and checksum.
//
// A collection named `.otc` (any case: the OpenType convention for
// collections of fonts with CFF outlines) may hold fonts of either outline
// kind: TrueType (00 01 00 00, or Apple's `true`) and CFF (`OTTO`). Any
// other name takes TrueType fonts (00 01 00 00) only.
#pragma once

#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "join_inputs.h"
#include "options.h"
#include "sharing.h"
#include "writer.h"

namespace quorvane {

// A table that every font with its tag gets (--share TAG=N): font N's.
struct ForcedShare {
  std::array<uint8_t, 4> tag;
  uint32_t font = 0;              // its index in the fonts, from 0
  TitleEntry table{};             // font N's record of the tag
  std::vector<uint32_t> records;  // the records given it, as positions in Plan::bytes
};

// Finds font N's table for each request. Fails when there is no font N
// (`TAG: there is no font N`) or it has no such table (`TAG: font N has no
// such table`), both -2.
std::optional<Failure> resolve_shares(const std::vector<ShareRequest>& requests, const Plan& plan,
                                      const std::vector<FontInput>& fonts,
                                      std::vector<ForcedShare>& shares);

// Places every table: stored at the end of the collection so far, or shared
// with the first earlier identical table; a table of a forced share's tag
// gets that share's table, stored once after all others, its record taking
// that table's checksum and length. Prints each font's report line to
// `report` (when not null). `too_large` is set when the collection would not
// fit the 32-bit offsets of the format; the planning ends with the font
// that makes it so.
std::optional<Failure> plan_tables(Plan& plan, const std::vector<FontInput>& fonts,
                                   std::FILE* report, bool& too_large,
                                   std::vector<ForcedShare> shares = {},
                                   SearchProbe* probe = nullptr);

// What becomes of the fonts' descriptors when the mode is done: closed, or
// left for the system to close as the process ends, which costs less than a
// call each (a caller that ends right after, with many fonts).
enum class InputsAtEnd { kClosed, kLeftToExit };

// The whole mode, console report included (`json`: instead of the report,
// one JSON document saying what was written, once it was; `share_glyphs`:
// members store the glyphs they hold alike once, share_glyphs.h). Returns
// the exit status.
int make_collection(const std::string& collection_path, std::vector<std::string> font_paths,
                    const WriteRules& rules = {}, const std::vector<ShareRequest>& shares = {},
                    InputsAtEnd at_end = InputsAtEnd::kClosed, bool json = false,
                    bool share_glyphs = false);

}  // namespace quorvane
