// --fonts-from FILE: the names of the fonts to join, read from a file or
// from standard input ("-"), for more fonts than one command line can pass
// (on Linux about 2 MB of arguments in all; on Windows 32,767 characters).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "failure.h"

namespace quorvane {

struct FontListForm {
  // Names ended by NUL bytes (as find -print0 writes them), which lets a
  // name hold any other byte; else one a line.
  bool null_separated = false;
  // The number of names the list holds, each ended by its separator
  // (--fonts-count): a list that ends early, or goes on, is refused.
  std::optional<uint64_t> count;
};

// Appends the names read from `path` to `names`, exactly as they stand:
// one a line (the line feed, and a carriage return before it, are not part
// of the name; empty lines are skipped), or ended by NUL bytes (an empty
// name is refused there: no writer of such lists makes one). No shell
// rules: no quoting, no wildcards, no comments.
//
// A byte that no name can hold is refused as soon as it is read: a NUL in a
// line, a name longer than the longest path the system takes, a part of a
// name (between separators) longer than any file system's longest file
// name. So a list holds at most one name's bytes beyond the names it has
// given, whatever is read (/dev/zero, /dev/urandom).
std::optional<Failure> read_font_list(const std::string& path, const FontListForm& form,
                                      std::vector<std::string>& names);

}  // namespace quorvane
