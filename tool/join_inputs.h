// The inputs of make mode: fonts, and collections, which give their
// members, each checked to be a font the collection may hold, their
// directories gathered after the collection header.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "writer.h"

namespace quorvane {

// Where a font's directory stands in the collection being planned.
struct FontInput {
  uint32_t source = 0;         // index into Plan::sources, which names it
  uint64_t directory_pos = 0;  // position of its offset table in Plan::bytes
  uint32_t member = 0;         // its number in a collection given as input; 0 for a font file
};

// Whether a collection of this name may hold fonts with CFF outlines.
bool is_open_type_collection(const std::string& collection_path);

// The name of an input in the report and in messages: "PATH", or "PATH#N"
// for member N of a collection.
std::string input_name(const Plan& plan, const FontInput& font);

// Starts the plan with the collection header and every font's directory,
// reading the inputs in argument order: a font, or a collection, whose
// members are taken in their order (with the checks of break mode); an
// input stays open for the planning while descriptors are plentiful. The
// first input that cannot be opened, is damaged, or is (or holds) a font
// that the collection may not hold (`open_type`: also CFF fonts) ends the
// reading; so do directories that no longer fit a collection's 32-bit
// offsets (`too_large`). Nothing is printed. The paths of the inputs read
// are moved into Plan::sources.
std::optional<Failure> read_fonts(std::vector<std::string> paths, bool open_type, Plan& plan,
                                  std::vector<FontInput>& fonts, bool& too_large);

}  // namespace quorvane
