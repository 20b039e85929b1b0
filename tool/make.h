// Make mode: joins fonts into one collection, storing the data of a table
// once when a later font holds a byte-identical table with the same tag,
// length and checksum.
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

#include "sharing.h"
#include "writer.h"

namespace quorvane {

// Where a font's directory stands in the collection being planned.
struct FontInput {
  uint32_t source = 0;         // index into Plan::sources, which names it
  uint64_t directory_pos = 0;  // position of its offset table in Plan::bytes
};

// Whether a collection of this name may hold fonts with CFF outlines.
bool is_open_type_collection(const std::string& collection_path);

// Starts the plan with the collection header and every font's directory,
// reading the fonts in argument order; a font stays open for the planning
// while descriptors are plentiful. The first font that cannot be opened,
// is not a font the collection may hold (`open_type`: also CFF fonts), or
// lists data beyond the end of its file ends the reading; so do directories
// that no longer fit a collection's 32-bit offsets (`too_large`). Nothing is
// printed. The paths of the fonts read are moved into Plan::sources.
std::optional<Failure> read_fonts(std::vector<std::string> paths, bool open_type, Plan& plan,
                                  std::vector<FontInput>& fonts, bool& too_large);

// Places every table: stored at the end of the collection so far, or shared
// with the first earlier identical table. Prints each font's report line to
// `report` (when not null). `too_large` is set when the collection would not
// fit the 32-bit offsets of the format.
std::optional<Failure> plan_tables(Plan& plan, const std::vector<FontInput>& fonts,
                                   std::FILE* report, bool& too_large,
                                   SearchProbe* probe = nullptr);

// What becomes of the fonts' descriptors when the mode is done: closed, or
// left for the system to close as the process ends, which costs less than a
// call each (a caller that ends right after, with many fonts).
enum class InputsAtEnd { kClosed, kLeftToExit };

// The whole mode, console report included. Returns the exit status.
int make_collection(const std::string& collection_path, std::vector<std::string> font_paths,
                    const WriteRules& rules = {}, InputsAtEnd at_end = InputsAtEnd::kClosed);

}  // namespace quorvane
