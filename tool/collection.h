// Reading a TrueType Collection: its header, its offset array a block at a
// time, and each member's directory, with the checks that every mode that
// reads collections shares (break mode, --list, and make mode's collection
// inputs).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "inputs.h"
#include "sfnt.h"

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

// The members of a collection as a mode reads them. Before any directory is
// read in full, each chosen member's offset table is read for the size of
// its directory, and directories that overlap each other are damage: the
// members that would read one directory again (20,000 members on one
// directory of 65,535 records would read 21 GB of a 1 MB file, list 100
// times its size, or take it into a join once a member) are refused
// without it being read again. So the directories read, like the tables of
// one member (which may share a range but not overlap in part), lie
// side by side in the file, and every mode reads, writes and prints in
// proportion to it.
struct MemberDirectories {
  uint32_t NumTTF = 0;
  OffsetArrayWindow offsets;
  // The members whose directory overlaps another's, by number, each with
  // the number of the member whose directory it overlaps.
  std::vector<std::pair<uint32_t, uint32_t>> overlapping;
  // How the tables of the member read last lie: which records share a range.
  RangeCheck ranges;
  // The offset tables and directories are read through a window, which
  // serves the many that lie side by side (as in every collection made
  // here, or by the usual tools) with one read; it reads ahead only while
  // all it read stays in proportion to the collection.
  Window window;
};

// Reads the offset tables of the members `chosen` (numbers from 1, sorted,
// once each; every member when empty) and notes which directories overlap.
// Returns a short reason when the offset array cannot be read.
std::optional<std::string> scan_member_directories(const InputFile& collection, uint32_t NumTTF,
                                                   const std::vector<uint32_t>& chosen,
                                                   MemberDirectories& members);

// Reads the directory of member `number` (from 1) into `directory`: its
// offset table and records, unchanged. Returns a short reason when the
// member is damaged: its directory inside the collection header or
// overlapping another member's, it or a table it lists beyond the end of
// the file, or two of its tables overlapping in part.
std::optional<std::string> read_member_directory(const InputFile& collection,
                                                 MemberDirectories& members, uint32_t number,
                                                 std::vector<uint8_t>& directory);

// "font #N: REASON", how a damaged member is reported after the
// collection's path.
std::string member_problem(uint32_t number, const std::string& reason);

}  // namespace quorvane
