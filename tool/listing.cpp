#include "listing.h"

#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <unordered_map>
#include <vector>

#include "collection.h"
#include "escape.h"
#include "keyed_hash.h"
#include "report.h"
#include "sfnt.h"
#include "split.h"

namespace quorvane {

namespace {

// A member's outlines as its sfnt version names them.
const char* outlines(const uint8_t* version) {
  if (std::memcmp(version, kTrueTypeVersion.data(), 4) == 0) return "TrueType";
  if (std::memcmp(version, kAppleTrueTypeVersion.data(), 4) == 0) return "TrueType";
  if (std::memcmp(version, kCffVersion.data(), 4) == 0) return "CFF";
  return "unknown";
}

std::string hex_version(const uint8_t* version) {
  char hex[16];
  std::snprintf(hex, sizeof hex, "%08" PRIX32, load_be32(version));
  return hex;
}

// The sfnt version as the listing shows it: a tag where it is one.
std::string version_text(const uint8_t* version) {
  if (std::memcmp(version, kAppleTrueTypeVersion.data(), 4) == 0) return "'true'";
  if (std::memcmp(version, kCffVersion.data(), 4) == 0) return "'OTTO'";
  return hex_version(version);
}

// A JSON string of text that is printable ASCII already (escaped tags,
// hex numbers, the program's own words): only quotes and backslashes need
// escaping.
std::string json_string(const std::string& ascii) {
  std::string out = "\"";
  for (const char c : ascii) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  return out + '"';
}

// What the members' records point at: each distinct range of the file with
// the first listed member that lists it, and whether another member lists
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

uint64_t range_key(const TitleEntry& entry) {
  return uint64_t{entry.Offset} << 32 | entry.Length;
}

void note_ranges(uint32_t number, const std::vector<uint8_t>& directory, Ranges& ranges) {
  const uint32_t count = table_count(directory.data());
  for (uint32_t r = 0; r < count; ++r) {
    const TitleEntry entry = table_entry(directory.data(), r);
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

// The lines of one member's tables.
std::string member_text(uint32_t number, const std::vector<uint8_t>& directory,
                        const Ranges& ranges) {
  const uint32_t count = table_count(directory.data());
  const uint8_t* version = directory.data();
  std::string text = "Font #" + std::to_string(number) + ": ";
  text += std::string(outlines(version)) + " (" + version_text(version) + ")";
  text += ", " + std::to_string(count) + (count == 1 ? " table\n" : " tables\n");
  for (uint32_t r = 0; r < count; ++r) {
    const TitleEntry entry = table_entry(directory.data(), r);
    char numbers[96];
    std::snprintf(numbers, sizeof numbers,
                  "\toffset %" PRIu32 "\tlength %" PRIu32 "\tchecksum %08" PRIX32, entry.Offset,
                  entry.Length, entry.CheckSum);
    text += '\t';
    escape::append_tag(text, entry.Tag.data());
    text += numbers;
    const RangeUse& use = ranges.uses.at(range_key(entry));
    if (use.first_member != number) {
      text += "\tshared with font #" + std::to_string(use.first_member);
    }
    text += '\n';
  }
  return text;
}

// One member as a JSON object.
std::string member_json(uint32_t number, const std::vector<uint8_t>& directory,
                        const Ranges& ranges) {
  const uint32_t count = table_count(directory.data());
  std::string text = "{\"number\": " + std::to_string(number) +
                     ", \"version\": " + json_string(hex_version(directory.data())) +
                     ", \"outlines\": " + json_string(outlines(directory.data())) +
                     ", \"tables\": [";
  for (uint32_t r = 0; r < count; ++r) {
    const TitleEntry entry = table_entry(directory.data(), r);
    const RangeUse& use = ranges.uses.at(range_key(entry));
    const bool shared = use.first_member != number || use.other_members;
    text += r == 0 ? "\n    " : ",\n    ";
    text += "{\"tag\": " + json_string(escape::tag(entry.Tag.data())) +
            ", \"offset\": " + std::to_string(entry.Offset) +
            ", \"length\": " + std::to_string(entry.Length) +
            ", \"checksum\": " + std::to_string(entry.CheckSum) +
            ", \"shared\": " + (shared ? "true" : "false") +
            ", \"first_member\": " + std::to_string(use.first_member) + "}";
  }
  return text + (count == 0 ? "]}" : "\n  ]}");
}

}  // namespace

int list_collection(const std::string& path, const InputFile& collection,
                    const std::vector<uint32_t>& chosen, ListingForm form) {
  const bool json = form == ListingForm::kJson;
  const CollectionHeader header = read_collection_header(collection);
  if (header.status != HeaderStatus::kOk) {
    report_error(path, header.reason);
    return kStatusInput;
  }
  if (!chosen.empty() && chosen.back() > header.NumTTF) {
    report_error(path, "there is no font #" + std::to_string(chosen.back()) +
                           ": the collection holds " + std::to_string(header.NumTTF));
    return kStatusInput;
  }
  MemberDirectories members;
  if (auto problem = scan_member_directories(collection, header.NumTTF, chosen, members)) {
    report_error(path, *problem);
    return kStatusInput;
  }
  const uint64_t count = chosen.empty() ? header.NumTTF : chosen.size();
  const auto number_at = [&chosen](uint64_t i) {
    return chosen.empty() ? static_cast<uint32_t>(i + 1) : chosen[i];
  };
  // The text names, beside a table, the earlier member that listed its
  // bytes first, which one pass knows. JSON also marks the first member's
  // table as shared when a later member lists it too: a first pass over the
  // directories learns that.
  Ranges ranges;
  std::vector<uint8_t> directory;
  if (json) {
    for (uint64_t i = 0; i < count; ++i) {
      const uint32_t number = number_at(i);
      if (!read_member_directory(collection, members, number, directory)) {
        note_ranges(number, directory, ranges);
      }
    }
    members.offsets.first = members.offsets.count = 0;
  }
  uint64_t failed = 0, listed = 0;
  if (json) write_text(stdout, "{\"members\": [");
  for (uint64_t i = 0; i < count; ++i) {
    const uint32_t number = number_at(i);
    if (auto problem = read_member_directory(collection, members, number, directory)) {
      // A collection of many broken members does not flood the console.
      if (++failed <= kListedFailures) report_error(path, member_problem(number, *problem));
      continue;
    }
    if (json) {
      write_text(stdout, (listed == 0 ? "\n  " : ",\n  ") + member_json(number, directory, ranges));
    } else {
      note_ranges(number, directory, ranges);
      write_text(stdout, member_text(number, directory, ranges));
    }
    ++listed;
  }
  if (failed > kListedFailures) {
    report_error(path, std::to_string(failed - kListedFailures) + " more members failed");
  }
  const uint64_t saved = ranges.all_bytes - ranges.distinct_bytes;
  if (json) {
    write_text(stdout, std::string(listed == 0 ? "]" : "\n]") +
                           ", \"member_count\": " + std::to_string(header.NumTTF) +
                           ", \"failed\": " + std::to_string(failed) +
                           ", \"records\": " + std::to_string(ranges.records) +
                           ", \"stored\": " + std::to_string(ranges.uses.size()) +
                           ", \"table_bytes\": " + std::to_string(ranges.distinct_bytes) +
                           ", \"saved_bytes\": " + std::to_string(saved) + "}\n");
  } else {
    const std::string members_text =
        chosen.empty()
            ? std::to_string(header.NumTTF) + " members"
            : std::to_string(count) + " of " + std::to_string(header.NumTTF) + " members";
    write_text(stdout, escape::text(path) + ": " + members_text + ", " +
                           std::to_string(ranges.records) + " table records, " +
                           std::to_string(ranges.uses.size()) + " tables stored, " +
                           std::to_string(ranges.distinct_bytes) + " bytes of table data, " +
                           std::to_string(saved) + " bytes saved by sharing\n");
  }
  flush_report();
  return failed == 0 ? 0 : kStatusInput;
}

}  // namespace quorvane
