// Break mode: splits a TrueType Collection into one complete font file per
// member, named after the collection and the member's three-digit number.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "collection.h"
#include "split_json.h"
#include "writer.h"

namespace quorvane {

// The collection path without its extension: everything before the last "."
// of the whole path, unless that "." is the first character or there is none.
std::string derive_base_name(const std::string& argument);

// --directory DIR: the base name's folder part replaced by `directory`,
// which must be an existing folder (else its error, -3). The members' folder
// is then held as any output folder is (platform.h), so that renaming DIR's
// path meanwhile diverts no member.
std::optional<Failure> base_name_in(const std::string& directory, std::string& filename_b);

// "%s%03u.ttf": the base name and the member number, at least three digits;
// ".otf" for a member with CFF outlines (`cff`), as such fonts are named.
std::string member_file_name(const std::string& filename_b, uint32_t number, bool cff = false);

// Plans the font file of member `number` (from 1): its directory with new
// offsets, then each table in directory order with its fill bytes (records
// that point at the very same range in the collection share one copy in the
// font file too, so that no member is larger than what it reads); `cff`
// tells whether its sfnt version is 'OTTO'. Returns a short reason when the
// member is damaged or would not fit 32-bit offsets (then `too_large` is
// set).
std::optional<std::string> plan_member(const InputFile& collection, const std::string& path,
                                       MemberDirectories& members, uint32_t number, Plan& plan,
                                       bool& too_large, bool& cff);

// Failing members listed, with their errors, before the rest are only
// counted.
constexpr uint64_t kListedFailures = 100;

// Extracts one member, printing its line ("Font #N: NAME") and its error,
// and returns its status. `quiet`: a member that fails prints nothing.
// With a `batch`, the member may wait there to be completed with its group
// (whose failures the batch then gives). With `json`, nothing is printed on
// standard output: the member's outcome is noted there.
int dividettc1(const InputFile& collection, const std::string& path, const std::string& filename_b,
               MemberDirectories& members, uint32_t number, const WriteRules& rules,
               bool quiet = false, OutputBatch* batch = nullptr, SplitJson* json = nullptr);

// The whole mode on an open collection, console report included: every
// member, or those of `members` (numbers from 1, sorted), all of which must
// exist. Returns the exit status: 0 when every member was written, else the
// first failure's. `json`: instead of the report, one JSON document saying
// what was written (split_json.h), begun once the collection's header and
// directories were found sound (before that, standard output stays empty).
int dividettc(const std::string& path, const std::string& filename_b, const InputFile& collection,
              const WriteRules& rules = {}, const std::vector<uint32_t>& members = {},
              bool json = false);

}  // namespace quorvane
