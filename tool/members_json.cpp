/*
 * Turns member directories into JSON text in two passes over their records. The first,
 * note_ranges() called once per member, gathers in a Ranges which member first lists each span of
 * the file. In the second, append_member() in the header calls append_head() and append_record(),
 * which look the same spans up again, and append_summary() writes the totals. All members must be
 * noted before the first is appended, since a later one may still make a range shared.
 */
#include "members_json.h"

#include <cinttypes>
#include <cstdio>
#include <cstring>

#include "json.h"
#include "sfnt.h"

namespace quorvane {

namespace {

// Offset in the high half, length in the low: offset 0x100 with length 0x36 gives
// 0x0000010000000036. Ranges that start together but differ in length stay distinct.
uint64_t range_key(const TitleEntry& entry) {
  return uint64_t{entry.Offset} << 32 | entry.Length;
}

void append_number(std::string& out, const char* field, uint64_t value) {
  // Room for 20 digits, four punctuation marks and the closing null leaves 23 characters for
  // `field`; a longer name would make append() read past the buffer.
  char text[48];
  const int length = std::snprintf(text, sizeof text, ",\"%s\":%" PRIu64, field, value);
  out.append(text, static_cast<size_t>(length));
}

}  // namespace

void note_ranges(uint32_t number, const uint8_t* directory, Ranges& ranges) {
  const uint32_t count = table_count(directory);
  for (uint32_t r = 0; r < count; ++r) {
    const TitleEntry entry = table_entry(directory, r);
    // An entry already there is left as it is, so the order of the calls decides who is first. A
    // member that lists one range twice does not make it shared.
    const auto [found, added] = ranges.uses.try_emplace(range_key(entry), RangeUse{number, false});
    if (added) {
      ranges.distinct_bytes += entry.Length;
    } else if (found->second.first_member != number) {
      found->second.other_members = true;
    }
    ++ranges.records;
    ranges.all_bytes += entry.Length;
  }
}

const char* outlines(const uint8_t* version) {
  if (std::memcmp(version, kTrueTypeVersion.data(), 4) == 0) return "TrueType";
  if (std::memcmp(version, kAppleTrueTypeVersion.data(), 4) == 0) return "TrueType";
  if (std::memcmp(version, kCffVersion.data(), 4) == 0) return "CFF";
  return "unknown";
}

void append_summary(std::string& out, const Ranges& ranges) {
  append_number(out, "records", ranges.records);
  append_number(out, "stored", ranges.uses.size());
  append_number(out, "table_bytes", ranges.distinct_bytes);
  // Two members listing the same 1000 bytes give 2000 - 1000 = 1000 saved. It cannot go below
  // zero: distinct_bytes grows only along with all_bytes.
  append_number(out, "saved_bytes", ranges.all_bytes - ranges.distinct_bytes);
}

namespace members_json_detail {

uint32_t record_count(const uint8_t* directory) {
  return table_count(directory);
}

void append_head(std::string& out, uint32_t number, const uint8_t* directory) {
  char text[96];
  const int length =
      std::snprintf(text, sizeof text,
                    "\n{\"number\":%" PRIu32 ",\"version\":\"%08" PRIX32 "\",\"outlines\":\"%s\"",
                    number, load_be32(directory), outlines(directory));
  out.append(text, static_cast<size_t>(length));
}

void append_record(std::string& out, uint32_t number, const uint8_t* directory, uint32_t r,
                   const Ranges& ranges) {
  const TitleEntry entry = table_entry(directory, r);
  // Every range was noted with its member: one that is not (which only a
  // caller's mistake could cause) counts as the member's own.
  const auto use = ranges.uses.find(range_key(entry));
  const uint32_t first = use == ranges.uses.end() ? number : use->second.first_member;
  const bool shared = use != ranges.uses.end() && (first != number || use->second.other_members);
  out += "\n{\"tag\":";
  json::append_tag(out, entry.Tag.data());
  char text[112];
  const int length =
      std::snprintf(text, sizeof text,
                    ",\"offset\":%" PRIu32 ",\"length\":%" PRIu32 ",\"checksum\":%" PRIu32
                    ",\"shared\":%s,\"first_member\":%" PRIu32 "}",
                    entry.Offset, entry.Length, entry.CheckSum, shared ? "true" : "false", first);
  out.append(text, static_cast<size_t>(length));
}

}  // namespace members_json_detail

}  // namespace quorvane
