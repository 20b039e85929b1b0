// Break mode: splits a TrueType Collection into one complete font file per
// member, named after the collection and the member's three-digit number.
#pragma once

#include <optional>
#include <string>

#include "writer.h"

namespace quorvane {

// The collection path without its extension: everything before the last "."
// of the whole path, unless that "." is the first character or there is none.
std::string derive_base_name(const std::string& argument);

// "%s%03u.ttf": the base name and the member number, at least three digits.
std::string member_file_name(const std::string& filename_b, uint32_t number);

enum class HeaderStatus { kOk, kReadError, kNotCollection, kDamaged };
struct CollectionHeader {
  HeaderStatus status = HeaderStatus::kOk;
  uint32_t NumTTF = 0;
  std::string reason;  // for kReadError and kDamaged
};

// Checks the tag and that the whole offset array lies within the file.
CollectionHeader read_collection_header(const InputFile& collection);

// The collection's offset array, read a block at a time as the members are
// planned in turn.
struct OffsetArrayWindow {
  uint32_t first = 0;  // the member number of the first entry held
  uint32_t count = 0;  // the entries held
  uint8_t bytes[4096];
};

// Plans the font file of member `number` (from 1): its directory with new
// offsets, then each table in directory order with its fill bytes. Returns a
// short reason when the member is damaged or would not fit 32-bit offsets
// (then `too_large` is set).
std::optional<std::string> plan_member(const InputFile& collection, const std::string& path,
                                       uint32_t NumTTF, uint32_t number, OffsetArrayWindow& offsets,
                                       Plan& plan, bool& too_large);

// Failing members listed, with their errors, before the rest are only
// counted.
constexpr uint64_t kListedFailures = 100;

// Extracts one member, printing its line ("Font #N: NAME") and its error,
// and returns its status. `quiet`: a member that fails prints nothing.
int dividettc1(const InputFile& collection, const std::string& path, const std::string& filename_b,
               uint32_t NumTTF, uint32_t number, OffsetArrayWindow& offsets,
               const WriteRules& rules, bool quiet = false);

// The whole mode on an open collection, console report included. Returns the
// exit status: 0 when every member was written, else the first failure's.
int dividettc(const std::string& path, const std::string& filename_b, const InputFile& collection,
              const WriteRules& rules = {});

}  // namespace quorvane
