// A collection's members as the JSON documents show them (--list --json,
// and what make mode reports it wrote): each member's sfnt version, outlines
// and table records, with which member's record first points at the same
// bytes, and the summary's figures. Both take them from member directories
// as the collection holds them, so a join's report and the listing of the
// collection it wrote agree field for field.
#pragma once

#include <cstdint>
#include <string>
#include <unordered_map>

#include "keyed_hash.h"

namespace quorvane {

// What the members' records point at: each distinct range of the file with
// the first member noted that lists it, and whether another member lists
// it too. Keyed by numbers from the file, so under the keyed hash.
struct RangeUse {
  uint32_t first_member;
  bool other_members;
};
struct Ranges {
  std::unordered_map<uint64_t, RangeUse, KeyedHash> uses;
  uint64_t records = 0;
  uint64_t all_bytes = 0;       // every record's length
  uint64_t distinct_bytes = 0;  // each range's once
};

// Notes the records of member `number`, whose offset table (and records
// after it) is at `directory`.
void note_ranges(uint32_t number, const uint8_t* directory, Ranges& ranges);

// A member's outlines as its sfnt version names them: "TrueType", "CFF" or
// "unknown".
const char* outlines(const uint8_t* version);

// Appends member `number` as a JSON object (its ranges noted already):
// number, version, outlines, then what `extra(out)` appends (fields of the
// caller's, each after a comma), then its tables, each record on a line.
// Calls `flush()` after each record, so that a member of many records is
// written out as it goes.
template <typename Extra, typename Flush>
void append_member(std::string& out, uint32_t number, const uint8_t* directory,
                   const Ranges& ranges, Extra extra, Flush flush);

// The summary's fields, each after a comma: records, stored, table_bytes,
// saved_bytes.
void append_summary(std::string& out, const Ranges& ranges);

// Implementation details of append_member.
namespace members_json_detail {
void append_head(std::string& out, uint32_t number, const uint8_t* directory);
void append_record(std::string& out, uint32_t number, const uint8_t* directory, uint32_t r,
                   const Ranges& ranges);
uint32_t record_count(const uint8_t* directory);
}  // namespace members_json_detail

template <typename Extra, typename Flush>
void append_member(std::string& out, uint32_t number, const uint8_t* directory,
                   const Ranges& ranges, Extra extra, Flush flush) {
  using namespace members_json_detail;
  append_head(out, number, directory);
  extra(out);
  out += ",\"tables\":[";
  const uint32_t count = record_count(directory);
  for (uint32_t r = 0; r < count; ++r) {
    if (r > 0) out += ',';
    append_record(out, number, directory, r, ranges);
    flush();
  }
  out += "]}";
}

}  // namespace quorvane
