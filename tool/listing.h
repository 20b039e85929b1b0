// --list: describes a collection without writing anything: each member's
// sfnt version and tables (tag, offset, length, checksum, and which other
// member's record points at the same bytes), then what sharing saves; as
// lines for people, or as one JSON document (--json) for programs.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "inputs.h"

namespace quorvane {

enum class ListingForm { kText, kJson };

// Reads the collection with the checks of break mode (a damaged member is
// reported and the others listed) and prints the listing of the members
// `chosen` (numbers from 1, sorted, once each; every member when empty).
// Returns the exit status: 0, or -2 when the collection or a member is
// damaged.
int list_collection(const std::string& path, const InputFile& collection,
                    const std::vector<uint32_t>& chosen = {},
                    ListingForm form = ListingForm::kText);

}  // namespace quorvane
