#include "listing.h"

#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <unordered_map>
#include <vector>

#include "collection.h"
#include "report.h"
#include "sfnt.h"
#include "split.h"

namespace quorvane {

namespace {

// A member's outlines as its sfnt version names them.
std::string outlines(const uint8_t* version) {
  if (std::memcmp(version, kTrueTypeVersion.data(), 4) == 0) return "TrueType (00010000)";
  if (std::memcmp(version, kAppleTrueTypeVersion.data(), 4) == 0) return "TrueType ('true')";
  if (std::memcmp(version, kCffVersion.data(), 4) == 0) return "CFF ('OTTO')";
  char hex[16];
  std::snprintf(hex, sizeof hex, "%08" PRIX32, load_be32(version));
  return std::string("unknown (") + hex + ")";
}

// What the members' records point at, for the summary and for "shared
// with": each distinct range of the file with the first member that lists
// it.
struct Ranges {
  std::unordered_map<uint64_t, uint32_t> first_member;
  uint64_t records = 0;
  uint64_t all_bytes = 0;       // every record's length
  uint64_t distinct_bytes = 0;  // each range's once
};

// Prints the lines of one member's tables.
void list_member(uint32_t number, const std::vector<uint8_t>& directory, Ranges& ranges) {
  const uint32_t count = table_count(directory.data());
  std::string text = "Font #" + std::to_string(number) + ": " + outlines(directory.data()) + ", " +
                     std::to_string(count) + (count == 1 ? " table\n" : " tables\n");
  for (uint32_t r = 0; r < count; ++r) {
    const TitleEntry entry = table_entry(directory.data(), r);
    char numbers[96];
    std::snprintf(numbers, sizeof numbers,
                  "\toffset %" PRIu32 "\tlength %" PRIu32 "\tchecksum %08" PRIX32, entry.Offset,
                  entry.Length, entry.CheckSum);
    text += '\t';
    append_printable(text, reinterpret_cast<const char*>(entry.Tag.data()), 4);
    text += numbers;
    const uint64_t range = uint64_t{entry.Offset} << 32 | entry.Length;
    const auto [found, added] = ranges.first_member.try_emplace(range, number);
    if (added) {
      ranges.distinct_bytes += entry.Length;
    } else if (found->second != number) {
      text += "\tshared with font #" + std::to_string(found->second);
    }
    ++ranges.records;
    ranges.all_bytes += entry.Length;
    text += '\n';
  }
  write_text(stdout, text);
}

}  // namespace

int list_collection(const std::string& path, const InputFile& collection) {
  const CollectionHeader header = read_collection_header(collection);
  if (header.status != HeaderStatus::kOk) {
    report_error(path, header.reason);
    return kStatusInput;
  }
  Ranges ranges;
  OffsetArrayWindow offsets;
  std::vector<uint8_t> directory;
  uint64_t failed = 0;
  for (uint64_t i = 1; i <= header.NumTTF; ++i) {
    const auto number = static_cast<uint32_t>(i);
    if (auto problem =
            read_member_directory(collection, header.NumTTF, number, offsets, directory)) {
      // A collection of many broken members does not flood the console.
      if (++failed <= kListedFailures) report_error(path, member_problem(number, *problem));
      continue;
    }
    list_member(number, directory, ranges);
  }
  if (failed > kListedFailures) {
    report_error(path, std::to_string(failed - kListedFailures) + " more members failed");
  }
  write_text(stdout, printable_name(path) + ": " + std::to_string(header.NumTTF) + " members, " +
                         std::to_string(ranges.records) + " table records, " +
                         std::to_string(ranges.first_member.size()) + " tables stored, " +
                         std::to_string(ranges.distinct_bytes) + " bytes of table data, " +
                         std::to_string(ranges.all_bytes - ranges.distinct_bytes) +
                         " bytes saved by sharing\n");
  flush_report();
  return failed == 0 ? 0 : kStatusInput;
}

}  // namespace quorvane
