// Make mode: joins TrueType fonts into one TrueType Collection, storing the
// data of a table once when a later font holds a byte-identical table with
// the same tag, length and checksum.
#pragma once

#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "writer.h"

namespace quorvane {

// Where a font's directory stands in the collection being planned.
struct FontInput {
  std::string path;
  uint32_t source = 0;         // index into Plan::sources
  uint64_t directory_pos = 0;  // position of its offset table in Plan::bytes
};

// Starts the plan with the collection header and every font's directory.
// Each font is opened, checked and closed again in argument order; the first
// font that cannot be opened, is not a TrueType font, or lists data beyond
// the end of its file ends the reading. Nothing is printed.
std::optional<Failure> read_fonts(const std::vector<std::string>& paths, Plan& plan,
                                  std::vector<FontInput>& fonts);

// Places every table: stored at the end of the collection so far, or shared
// with the first earlier identical table. Prints each font's report line to
// `report` (when not null). `too_large` is set when the collection would not
// fit the 32-bit offsets of the format.
std::optional<Failure> plan_tables(Plan& plan, const std::vector<FontInput>& fonts,
                                   std::FILE* report, bool& too_large);

// The whole mode, console report included. Returns the exit status.
int make_collection(const std::string& collection_path, const std::vector<std::string>& font_paths);

}  // namespace quorvane
