// --fonts-from FILE: the names of the fonts to join, read from a file or
// from standard input ("-"), for more fonts than one command line can pass
// (on Linux about 2 MB of arguments in all; on Windows 32,767 characters).
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "failure.h"

namespace quorvane {

// Appends the names read from `path` to `names`, exactly as they stand:
// one a line (the line feed, and a carriage return before it, are not part
// of the name; empty lines are skipped), or, when `null_separated`, ended
// by NUL bytes (as find -print0 writes them), which lets a name hold any
// other byte. No shell rules: no quoting, no wildcards, no comments.
std::optional<Failure> read_font_list(const std::string& path, bool null_separated,
                                      std::vector<std::string>& names);

}  // namespace quorvane
