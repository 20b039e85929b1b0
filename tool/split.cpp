#include "split.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "escape.h"
#include "members_json.h"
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

std::optional<Failure> base_name_in(const std::string& directory, std::string& filename_b) {
  platform::FileInfo info;
  if (!platform::path_info(directory, info)) {
    return Failure{directory, platform::error_text(errno), kStatusOutput};
  }
  if (!info.folder) return Failure{directory, platform::error_text(ENOTDIR), kStatusOutput};
  const std::string name = filename_b.substr(platform::folder_of(filename_b).size());
  const bool separated = platform::folder_of(directory + "x") == directory;
  filename_b = directory + (separated ? "" : "/") + name;
  return std::nullopt;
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
  plan.font_checksums = true;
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

namespace {

// A member's part of the JSON report (--json): as dividettc1() without a
// line on standard output, each member's outcome noted instead.
int split_member_json(SplitJson& json, const std::string& filename, Plan& plan,
                      const std::optional<std::string>& problem, bool too_large, uint32_t number,
                      const std::string& path, const WriteRules& rules, bool quiet,
                      OutputBatch* batch) {
  if (problem) {
    const Failure failure = too_large
                                ? Failure{filename, *problem, kStatusOutput}
                                : Failure{path, member_problem(number, *problem), kStatusInput};
    if (!quiet) report_failure(failure);
    json.failed(number, failure);
    return failure.status;
  }
  const char* kind = outlines(plan.bytes.data());
  if (auto failure = write_plan(filename, plan, rules, batch)) {
    if (!quiet) report_failure(*failure);
    json.failed(number, *failure);
    return failure->status;
  }
  // With a batch the member may wait for its group, which may still fail it.
  json.written(number, filename, kind, batch != nullptr);
  return 0;
}

}  // namespace

int dividettc1(const InputFile& collection, const std::string& path, const std::string& filename_b,
               MemberDirectories& members, uint32_t number, const WriteRules& rules, bool quiet,
               OutputBatch* batch, SplitJson* json) {
  Plan plan;
  bool too_large = false;
  bool cff = false;
  const auto problem = plan_member(collection, path, members, number, plan, too_large, cff);
  const std::string filename = member_file_name(filename_b, number, cff);
  const std::string line = "Font #" + std::to_string(number) + ": ";
  if (json)
    return split_member_json(*json, filename, plan, problem, too_large, number, path, rules, quiet,
                             batch);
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
              const WriteRules& rules, const std::vector<uint32_t>& members, bool json) {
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
  std::optional<SplitJson> json_report;
  // Members that failed as their group was completed, reported then.
  const auto report_completed = [&](const std::vector<Failure>& failures,
                                    const std::vector<std::string>& targets) {
    for (const Failure& failure : failures) {
      if (++failed <= kListedFailures) report_failure(failure);
      if (status == 0) status = failure.status;
    }
    if (json_report) json_report->batch_failed(failures, targets);
    if (json_report && batch.waiting() == 0) json_report->settled();
  };
  std::vector<std::string> targets;
  MemberDirectories directories;
  if (auto problem = scan_member_directories(collection, header.NumTTF, members, directories)) {
    report_error(path, *problem);
    return kStatusInput;
  }
  if (json) json_report.emplace(path);
  const uint64_t count = members.empty() ? header.NumTTF : members.size();
  for (uint64_t i = 1; i <= count; ++i) {
    const auto number = members.empty() ? static_cast<uint32_t>(i) : members[i - 1];
    // A collection of many broken members would otherwise flood the
    // console: past kListedFailures the rest are only counted.
    const bool quiet = failed >= kListedFailures;
    const int member_status = dividettc1(collection, path, filename_b, directories, number, rules,
                                         quiet, &batch, json_report ? &*json_report : nullptr);
    end_report_line();
    if (member_status != 0) ++failed;
    if (status == 0) status = member_status;
    const auto failures = batch.take_failures(&targets);
    report_completed(failures, targets);
  }
  const auto failures = batch.complete(&targets);
  report_completed(failures, targets);
  if (failed > kListedFailures) {
    report_error(path, std::to_string(failed - kListedFailures) + " more members failed");
  }
  if (json_report) {
    json_report->finish(header.NumTTF);
  } else if (status == 0) {
    write_text(stdout, "Ok.\n\n");
  }
  flush_report();
  return status;
}

}  // namespace quorvane
