// Reading a TrueType Collection: its header, its offset array a block at a
// time, and each member's directory, with the checks that every mode that
// reads collections shares (break mode, --list, and make mode's collection
// inputs).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "inputs.h"

namespace quorvane {

enum class HeaderStatus { kOk, kReadError, kNotCollection, kDamaged };
struct CollectionHeader {
  HeaderStatus status = HeaderStatus::kOk;
  uint32_t NumTTF = 0;
  std::string reason;  // for kReadError, kNotCollection and kDamaged
};

// Checks the tag and that the whole offset array lies within the file.
CollectionHeader read_collection_header(const InputFile& collection);

// The collection's offset array, read a block at a time as the members are
// read in turn.
struct OffsetArrayWindow {
  uint32_t first = 0;  // the member number of the first entry held
  uint32_t count = 0;  // the entries held
  uint8_t bytes[4096];
};

// Reads the directory of member `number` (from 1) into `directory`: its
// offset table and records, unchanged. Returns a short reason when the
// member is damaged: its directory inside the collection header, or it or
// a table it lists beyond the end of the file.
std::optional<std::string> read_member_directory(const InputFile& collection, uint32_t NumTTF,
                                                 uint32_t number, OffsetArrayWindow& offsets,
                                                 std::vector<uint8_t>& directory);

// "font #N: REASON", how a damaged member is reported after the
// collection's path.
std::string member_problem(uint32_t number, const std::string& reason);

}  // namespace quorvane
