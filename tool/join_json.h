// What make mode reports it wrote, with --json: one document describing
// the collection from its plan (never read back from the target, which may
// be a device or a pipe), its members as the listing of that collection
// shows them, each with the input it came from.
#pragma once

#include <string>
#include <vector>

#include "join_inputs.h"
#include "members_json.h"
#include "writer.h"

namespace quorvane {

// The ranges of every member's records as the plan places them (its
// directories hold the collection's final offsets once it is planned).
Ranges planned_ranges(const Plan& plan, const std::vector<FontInput>& fonts);

// Prints {"mode":"join","collection":PATH,"members":[...],"member_count":N,
// and the summary's figures}, each member with "source" (the input's path
// as given) and "source_member" (its number in an input collection, or
// null for a font file).
void print_join_json(const std::string& collection_path, const Plan& plan,
                     const std::vector<FontInput>& fonts, const Ranges& ranges);

}  // namespace quorvane
