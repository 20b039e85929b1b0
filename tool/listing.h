// --list: describes a collection without writing anything: each member's
// sfnt version and tables (tag, offset, length, checksum, and which earlier
// member's record points at the same bytes), then what sharing saves.
#pragma once

#include <string>

#include "inputs.h"

namespace quorvane {

// Reads the collection with the checks of break mode (a damaged member is
// reported and the others listed) and prints the listing. Returns the exit
// status: 0, or -2 when the collection or a member is damaged.
int list_collection(const std::string& path, const InputFile& collection);

}  // namespace quorvane
