#include "split.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "escape.h"
#include "output_batch.h"
#include "platform.h"
#include "report.h"
#include "sfnt.h"

namespace quorvane {

std::string derive_base_name(const std::string& argument) {
  const size_t dot = argument.rfind('.');
  if (dot == std::string::npos || dot == 0) return argument;
  return argument.substr(0, dot);
}

std::string member_file_name(const std::string& filename_b, uint32_t number, bool cff) {
  char digits[16];
  std::snprintf(digits, sizeof digits, "%03u", number);
  return filename_b + digits + (cff ? ".otf" : ".ttf");
}

std::optional<std::string> plan_member(const InputFile& collection, const std::string& path,
                                       MemberDirectories& members, uint32_t number, Plan& plan,
                                       bool& too_large, bool& cff) {
  plan = Plan{};
  plan.sources.push_back(Source{path, collection.fd, false, collection.info});
  too_large = false;
  std::vector<uint8_t>& directory = plan.bytes;
  if (auto problem = read_member_directory(collection, members, number, directory)) {
    return problem;
  }
  cff = std::memcmp(directory.data(), kCffVersion.data(), 4) == 0;

  const uint32_t count = table_count(directory.data());
  plan.pieces.reserve(uint64_t{count} + 1);
  plan.pieces.push_back(Piece{0, static_cast<uint32_t>(directory.size()), kNone});
  uint64_t w = directory.size();  // where the next table goes in the member's file
  for (uint32_t r = 0; r < count; ++r) {
    const TitleEntry entry = table_entry(directory.data(), r);
    if (const uint32_t first = members.ranges.same_range[r]; first != kNone) {
      // Stored once: its offset in the font file is that of the first
      // record with the same range, set already.
      const TitleEntry same = table_entry(directory.data(), first);
      store_be32(directory.data() + entry.DirOFS + kRecordOffset,
                 load_be32(directory.data() + same.DirOFS + kRecordOffset));
      continue;
    }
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
               MemberDirectories& members, uint32_t number, const WriteRules& rules, bool quiet,
               OutputBatch* batch) {
  Plan plan;
  bool too_large = false;
  bool cff = false;
  const auto problem = plan_member(collection, path, members, number, plan, too_large, cff);
  const std::string filename = member_file_name(filename_b, number, cff);
  const std::string line = "Font #" + std::to_string(number) + ": ";
  if (problem) {
    if (quiet) return too_large ? kStatusOutput : kStatusInput;
    if (too_large) {
      // The limit of the output's offsets, reported like any output failure.
      write_text(stdout, line + escape::text(filename));
      report_error(filename, *problem);
      return kStatusOutput;
    }
    write_text(stdout, line);
    report_error(path, member_problem(number, *problem));
    return kStatusInput;
  }
  // Someone watching a console sees which member is being written; a report
  // to a file or a pipe is written as its buffer fills. Once many members
  // failed, a member is listed only when it was written.
  if (!quiet) {
    write_text(stdout, line + escape::text(filename));
    static const bool watched = platform::is_console(stdout);
    if (watched) flush_report();
  }
  if (auto failure = write_plan(filename, plan, rules, batch)) {
    if (!quiet) report_failure(*failure);
    return failure->status;
  }
  if (quiet) write_text(stdout, line + escape::text(filename));
  end_report_line();
  return 0;
}

int dividettc(const std::string& path, const std::string& filename_b, const InputFile& collection,
              const WriteRules& rules, const std::vector<uint32_t>& members) {
  const CollectionHeader header = read_collection_header(collection);
  if (header.status != HeaderStatus::kOk) {
    report_error(path, header.reason);
    return kStatusInput;
  }
  // Members asked for that the collection does not hold: refused before
  // anything is written.
  if (!members.empty() && members.back() > header.NumTTF) {
    report_error(path, "there is no font #" + std::to_string(members.back()) +
                           ": the collection holds " + std::to_string(header.NumTTF));
    return kStatusInput;
  }
  // Every member goes into the folder of the collection's base name: it is
  // looked up once for them all, and the members are completed in groups.
  OutputBatch batch(rules.sync);
  int status = 0;
  uint64_t failed = 0;
  // Members that failed as their group was completed, reported then.
  const auto report_completed = [&](const std::vector<Failure>& failures) {
    for (const Failure& failure : failures) {
      if (++failed <= kListedFailures) report_failure(failure);
      if (status == 0) status = failure.status;
    }
  };
  MemberDirectories directories;
  if (auto problem = scan_member_directories(collection, header.NumTTF, members, directories)) {
    report_error(path, *problem);
    return kStatusInput;
  }
  const uint64_t count = members.empty() ? header.NumTTF : members.size();
  for (uint64_t i = 1; i <= count; ++i) {
    const auto number = members.empty() ? static_cast<uint32_t>(i) : members[i - 1];
    // A collection of many broken members would otherwise flood the
    // console: past kListedFailures the rest are only counted.
    const bool quiet = failed >= kListedFailures;
    const int member_status =
        dividettc1(collection, path, filename_b, directories, number, rules, quiet, &batch);
    end_report_line();
    if (member_status != 0) ++failed;
    if (status == 0) status = member_status;
    report_completed(batch.take_failures());
  }
  report_completed(batch.complete());
  if (failed > kListedFailures) {
    report_error(path, std::to_string(failed - kListedFailures) + " more members failed");
  }
  if (status == 0) write_text(stdout, "Ok.\n\n");
  flush_report();
  return status;
}

}  // namespace quorvane
