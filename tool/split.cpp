#include "split.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "platform.h"
#include "report.h"
#include "sfnt.h"

namespace quorvane {

std::string derive_base_name(const std::string& argument) {
  const size_t dot = argument.rfind('.');
  if (dot == std::string::npos || dot == 0) return argument;
  return argument.substr(0, dot);
}

std::string member_file_name(const std::string& filename_b, uint32_t number) {
  char digits[16];
  std::snprintf(digits, sizeof digits, "%03u", number);
  return filename_b + digits + ".ttf";
}

CollectionHeader read_collection_header(const InputFile& collection) {
  CollectionHeader header;
  uint8_t bytes[kCollectionHeaderSize] = {};
  const int64_t got = read_at(collection.fd, 0, bytes, sizeof bytes);
  if (got < 0) {
    header.status = HeaderStatus::kReadError;
    header.reason = platform::error_text(errno);
    return header;
  }
  if (got < 4 || std::memcmp(bytes, kCollectionTag.data(), 4) != 0) {
    header.status = HeaderStatus::kNotCollection;
    header.reason = "Not a TTC file";
    return header;
  }
  if (got < static_cast<int64_t>(kCollectionHeaderSize)) {
    header.status = HeaderStatus::kDamaged;
    header.reason = "damaged collection: header extends beyond the end of the file";
    return header;
  }
  header.NumTTF = load_be32(bytes + 8);
  if (kCollectionHeaderSize + uint64_t{kCollectionOffsetEntrySize} * header.NumTTF >
      collection.info.size) {
    header.status = HeaderStatus::kDamaged;
    header.reason = "damaged collection: offset array extends beyond the end of the file";
  }
  return header;
}

namespace {

// The offset of member `number`'s table directory, through `offsets`.
std::optional<std::string> directory_offset(const InputFile& collection, uint32_t NumTTF,
                                            uint32_t number, OffsetArrayWindow& offsets,
                                            uint32_t& directory_pos) {
  if (number < offsets.first || number - offsets.first >= offsets.count) {
    constexpr uint32_t kHeld = sizeof offsets.bytes / kCollectionOffsetEntrySize;
    const uint32_t wanted = std::min<uint32_t>(kHeld, NumTTF - number + 1);
    const uint64_t entry_pos =
        kCollectionHeaderSize + uint64_t{kCollectionOffsetEntrySize} * (number - 1);
    const int64_t got =
        read_at(collection.fd, entry_pos, offsets.bytes, wanted * kCollectionOffsetEntrySize);
    if (got < 0) return platform::error_text(errno);
    offsets.first = number;
    offsets.count = static_cast<uint32_t>(got) / kCollectionOffsetEntrySize;
    if (offsets.count == 0) return std::string("offset array extends beyond the end of the file");
  }
  directory_pos = load_be32(offsets.bytes + kCollectionOffsetEntrySize * (number - offsets.first));
  return std::nullopt;
}

}  // namespace

std::optional<std::string> plan_member(const InputFile& collection, const std::string& path,
                                       uint32_t NumTTF, uint32_t number, OffsetArrayWindow& offsets,
                                       Plan& plan, bool& too_large) {
  plan = Plan{};
  plan.sources.push_back(Source{path, collection.fd, false, collection.info});
  too_large = false;

  uint32_t directory_pos = 0;
  if (auto problem = directory_offset(collection, NumTTF, number, offsets, directory_pos)) {
    return problem;
  }
  if (directory_pos < kCollectionHeaderSize + uint64_t{kCollectionOffsetEntrySize} * NumTTF) {
    return std::string("offset table lies inside the collection header");
  }

  std::vector<uint8_t>& directory = plan.bytes;
  const DirectoryCheck check = read_directory(collection, directory_pos, directory);
  if (check.status != DirectoryStatus::kOk) return directory_problem(check, directory, errno);

  const uint32_t count = table_count(directory.data());
  plan.pieces.reserve(uint64_t{count} + 1);
  plan.pieces.push_back(Piece{0, static_cast<uint32_t>(directory.size()), kNone});
  uint64_t w = directory.size();  // where the next table goes in the member's file
  for (uint32_t r = 0; r < count; ++r) {
    const TitleEntry entry = table_entry(directory.data(), r);
    const uint64_t room = RoundUp16(entry.Length);
    if (w > 0xFFFFFFFFu || w + room > kMaxOutputSize) {
      too_large = true;
      return std::string(
          "font file would be larger than 4 GiB, more than its 32-bit offsets can address");
    }
    store_be32(directory.data() + entry.DirOFS + kRecordOffset, static_cast<uint32_t>(w));
    // The table, then zeros up to the next multiple of 4, as the format pads
    // a table. What follows a table in the collection is not copied: where a
    // collection packs its tables at unaligned offsets, those bytes are the
    // start of the next table, and a checksum taken over the padded table
    // would then disagree with its record.
    plan.pieces.push_back(Piece{entry.Offset, entry.Length, 0});
    w += room;
  }
  return std::nullopt;
}

int dividettc1(const InputFile& collection, const std::string& path, const std::string& filename_b,
               uint32_t NumTTF, uint32_t number, OffsetArrayWindow& offsets,
               const WriteRules& rules, bool quiet) {
  Plan plan;
  bool too_large = false;
  const auto problem = plan_member(collection, path, NumTTF, number, offsets, plan, too_large);
  const std::string filename = member_file_name(filename_b, number);
  const std::string line = "Font #" + std::to_string(number) + ": ";
  if (problem) {
    if (quiet) return too_large ? kStatusOutput : kStatusInput;
    if (too_large) {
      // The limit of the output's offsets, reported like any output failure.
      write_text(stdout, line + printable_name(filename));
      report_error(filename, *problem);
      return kStatusOutput;
    }
    write_text(stdout, line);
    char member[32];
    std::snprintf(member, sizeof member, "font #%u: ", number);
    report_error(path, member + *problem);
    return kStatusInput;
  }
  // Someone watching a console sees which member is being written; a report
  // to a file or a pipe is written as its buffer fills. Once many members
  // failed, a member is listed only when it was written.
  if (!quiet) {
    write_text(stdout, line + printable_name(filename));
    static const bool watched = platform::is_console(stdout);
    if (watched) flush_report();
  }
  if (auto failure = write_plan(filename, plan, rules)) {
    if (!quiet) report_failure(*failure);
    return failure->status;
  }
  if (quiet) write_text(stdout, line + printable_name(filename));
  end_report_line();
  return 0;
}

int dividettc(const std::string& path, const std::string& filename_b, const InputFile& collection,
              const WriteRules& rules) {
  const CollectionHeader header = read_collection_header(collection);
  if (header.status != HeaderStatus::kOk) {
    report_error(path, header.reason);
    return kStatusInput;
  }
  // Every member goes into the folder of the collection's base name: it is
  // looked up once for them all, and synced after the last.
  OutputFolderHeld folder_held;
  int status = 0;
  uint64_t failed = 0;
  OffsetArrayWindow offsets;
  for (uint64_t i = 1; i <= header.NumTTF; ++i) {
    const auto number = static_cast<uint32_t>(i);
    // A collection of many broken members would otherwise flood the
    // console: past kListedFailures the rest are only counted.
    const bool quiet = failed >= kListedFailures;
    const int member_status =
        dividettc1(collection, path, filename_b, header.NumTTF, number, offsets, rules, quiet);
    end_report_line();
    if (member_status != 0) ++failed;
    if (status == 0) status = member_status;
  }
  if (failed > kListedFailures) {
    report_error(path, std::to_string(failed - kListedFailures) + " more members failed");
  }
  // The members' names are made durable at once, after the last member.
  if (auto failure = folder_held.finish()) {
    report_failure(*failure);
    if (status == 0) status = failure->status;
  }
  if (status == 0) write_text(stdout, "Ok.\n\n");
  flush_report();
  return status;
}

}  // namespace quorvane
