/*
 * Lists what font collections hold, as text or JSON: members, their table records, the tables they
 * share and the totals. Either form checks the header, scans the member directories, then reads
 * them one at a time, noting their byte ranges in a Ranges that later members are compared with.
 * Text is printed member by member, while JSON is gathered in a HeldListing and written only once
 * reading has succeeded and the file proves unchanged. A member that cannot be read is reported
 * and left out, and the listing goes on with a failing status.
 */
#include "listing.h"

#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <new>

#include "collection.h"
#include "escape.h"
#include "json.h"
#include "report.h"
#include "sfnt.h"
#include "split.h"

namespace quorvane {

namespace {

// Always eight digits, so the bytes 00 01 00 00 give 00010000.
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

// Offset in the upper half, length in the lower: offset 0x100 with length 0x20 gives
// 0x0000010000000020. Records count as one stored table only when both agree; tag and checksum
// play no part. The lookup in member_text() relies on this being the key under which the ranges
// were noted.
uint64_t range_key(const TitleEntry& entry) {
  return uint64_t{entry.Offset} << 32 | entry.Length;
}

// The lines of one member's tables (its ranges noted already).
std::string member_text(uint32_t number, const std::vector<uint8_t>& directory,
                        const Ranges& ranges) {
  const uint32_t count = table_count(directory.data());
  const uint8_t* version = directory.data();
  std::string text = "Font #" + std::to_string(number) + ": ";
  text += std::string(outlines(version)) + " (" + version_text(version) + ")";
  text += ", " + std::to_string(count) + (count == 1 ? " table\n" : " tables\n");
  for (uint32_t r = 0; r < count; ++r) {
    const TitleEntry entry = table_entry(directory.data(), r);
    // The longest line takes 54 characters: 26 of labels, two numbers of up to 10 digits and 8 hex
    // digits.
    char numbers[96];
    std::snprintf(numbers, sizeof numbers,
                  "\toffset %" PRIu32 "\tlength %" PRIu32 "\tchecksum %08" PRIX32, entry.Offset,
                  entry.Length, entry.CheckSum);
    text += '\t';
    // The tag's bytes come from the font and may be unprintable, so they go through the escaping.
    escape::append_tag(text, entry.Tag.data());
    text += numbers;
    const auto use = ranges.uses.find(range_key(entry));
    // The first member to list a range gets no note, nor does a member that lists the same range
    // twice by itself. When only some members were chosen, the first is counted among those.
    if (use != ranges.uses.end() && use->second.first_member != number) {
      text += "\tshared with font #" + std::to_string(use->second.first_member);
    }
    text += '\n';
  }
  return text;
}

// The checks every listing starts with: a collection, and the members
// asked for in it.
std::optional<std::string> header_problem(const InputFile& collection,
                                          const std::vector<uint32_t>& chosen,
                                          CollectionHeader& header) {
  header = read_collection_header(collection);
  if (header.status != HeaderStatus::kOk) return header.reason;
  // Only the last number is compared, so `chosen` must be in increasing order. Numbers start at 1:
  // in a collection of 3 members, 3 passes and 4 is refused.
  if (!chosen.empty() && chosen.back() > header.NumTTF) {
    return "there is no font #" + std::to_string(chosen.back()) + ": the collection holds " +
           std::to_string(header.NumTTF);
  }
  return std::nullopt;
}

// An empty `chosen` stands for all members, so index 0 is font #1. With fonts 2 and 5 chosen,
// index 1 gives 5.
uint32_t number_at(const std::vector<uint32_t>& chosen, uint64_t i) {
  return chosen.empty() ? static_cast<uint32_t>(i + 1) : chosen[i];
}

// The text listing: a member is printed as it is read, which needs one
// pass only (the earlier member that listed a range first is known by then).
int list_text(const std::string& path, const InputFile& collection,
              const std::vector<uint32_t>& chosen) {
  CollectionHeader header;
  if (auto problem = header_problem(collection, chosen, header)) {
    report_error(path, *problem);
    return kStatusInput;
  }
  MemberDirectories members;
  // A failure here ends the whole listing, whereas a single directory that cannot be read below
  // costs only that member.
  if (auto problem = scan_member_directories(collection, header.NumTTF, chosen, members)) {
    report_error(path, *problem);
    return kStatusInput;
  }
  const uint64_t count = chosen.empty() ? header.NumTTF : chosen.size();
  Ranges ranges;
  std::vector<uint8_t> directory;
  uint64_t failed = 0;
  for (uint64_t i = 0; i < count; ++i) {
    const uint32_t number = number_at(chosen, i);
    if (auto problem = read_member_directory(collection, members, number, directory)) {
      // A collection of many broken members does not flood the console.
      if (++failed <= kListedFailures) report_error(path, member_problem(number, *problem));
      continue;
    }
    // Must come before member_text(), which looks up the ranges of this very member. A member that
    // failed never gets here and adds nothing to the totals.
    note_ranges(number, directory.data(), ranges);
    write_text(stdout, member_text(number, directory, ranges));
  }
  if (failed > kListedFailures) {
    report_error(path, std::to_string(failed - kListedFailures) + " more members failed");
  }
  // What the records would take with a copy each, less what is stored: three members listing one
  // table of 1000 bytes give 3000 - 1000 = 2000.
  const uint64_t saved = ranges.all_bytes - ranges.distinct_bytes;
  const std::string members_text =
      chosen.empty() ? std::to_string(header.NumTTF) + " members"
                     : std::to_string(count) + " of " + std::to_string(header.NumTTF) + " members";
  write_text(stdout, escape::text(path) + ": " + members_text + ", " +
                         std::to_string(ranges.records) + " table records, " +
                         std::to_string(ranges.uses.size()) + " tables stored, " +
                         std::to_string(ranges.distinct_bytes) + " bytes of table data, " +
                         std::to_string(saved) + " bytes saved by sharing\n");
  flush_report();
  // One failed member is enough for a failing status, even though the others were printed.
  return failed == 0 ? 0 : kStatusInput;
}

// Whether the collection is still what it was when it was opened.
std::optional<Failure> changed_since_opened(const std::string& path, const InputFile& collection) {
  // Asks the open descriptor again and compares with the state noted at opening. If the state
  // cannot be had, that counts as a change too.
  platform::FileInfo now;
  if (!platform::file_info(collection.fd, now) || !platform::same_state(now, collection.info)) {
    Source source;
    source.path = path;
    source.info = collection.info;
    return read_failure(source, false);
  }
  return std::nullopt;
}

// A collection's JSON document, or its failure: read whole and checked
// before any of it is printed. `path_field`: the document names its path.
int list_json(const std::string& path, const InputFile& collection,
              const std::vector<uint32_t>& chosen, bool path_field, json::Writer& writer,
              const std::function<void(const std::string&)>& after_read) {
  std::optional<Failure> failure;
  HeldListing listing;
  try {
    failure = read_listing(path, collection, chosen, listing);
    // Runs between the reading and the check for changes, so a change made to the file during this
    // call is still noticed.
    if (!failure && after_read) after_read(path);
    if (!failure) failure = changed_since_opened(path, collection);
  } catch (const std::bad_alloc&) {
    // Drops the partly filled listing first, which gives its memory back before the failure is put
    // into words.
    listing = HeldListing{};
    failure = Failure{path, "not enough memory to list the collection", kStatusOutput};
  }
  std::string& out = writer.out();
  if (failure) {
    report_failure(*failure);
    // Only a document that holds several collections gets an error entry. Otherwise nothing is
    // appended, and the caller sees from the empty buffer that there is no document to end.
    if (path_field) {
      out += "{\"path\":";
      json::append_name(out, path);
      out += ",\"error\":";
      json::append_string(out, failure->reason);
      out += '}';
    }
    return failure->status;
  }
  out += '{';
  if (path_field) {
    out += "\"path\":";
    json::append_name(out, path);
    out += ',';
  }
  // The listing is complete by now, so output may leave in pieces without a later read error
  // cutting the document short.
  append_listing(out, listing, [&writer] { writer.flush_if_full(); });
  out += '}';
  return listing.failed == 0 ? 0 : kStatusInput;
}

}  // namespace

// Returns a Failure only when the collection as a whole cannot be listed. Members that fail are
// counted in `listing.failed`, which the caller has to look at as well.
std::optional<Failure> read_listing(const std::string& path, const InputFile& collection,
                                    const std::vector<uint32_t>& chosen, HeldListing& listing) {
  listing = HeldListing{};
  CollectionHeader header;
  if (auto problem = header_problem(collection, chosen, header)) {
    return Failure{path, *problem, kStatusInput};
  }
  listing.NumTTF = header.NumTTF;
  MemberDirectories members;
  if (auto problem = scan_member_directories(collection, header.NumTTF, chosen, members)) {
    return Failure{path, *problem, kStatusInput};
  }
  const uint64_t count = chosen.empty() ? header.NumTTF : chosen.size();
  std::vector<uint8_t> directory;
  for (uint64_t i = 0; i < count; ++i) {
    const uint32_t number = number_at(chosen, i);
    if (auto problem = read_member_directory(collection, members, number, directory)) {
      if (++listing.failed <= kListedFailures) {
        report_error(path, member_problem(number, *problem));
      }
      continue;
    }
    // Keeps a position, not a pointer, because the insertion below may move the buffer. It has to
    // be taken before that insertion: directories of 28 and 44 bytes start at 0 and 28, and a
    // third would start at 72.
    listing.members.push_back(HeldListing::Member{number, listing.directories.size()});
    listing.directories.insert(listing.directories.end(), directory.begin(), directory.end());
    note_ranges(number, directory.data(), listing.ranges);
  }
  if (listing.failed > kListedFailures) {
    report_error(path, std::to_string(listing.failed - kListedFailures) + " more members failed");
  }
  return std::nullopt;
}

// Appends fields without the braces around them, so that list_json() can put the path first. The
// ranges already cover every member read before the first one is written.
void append_listing(std::string& out, const HeldListing& listing,
                    const std::function<void()>& flush) {
  out += "\"members\":[";
  bool first = true;
  for (const HeldListing::Member& member : listing.members) {
    if (!first) out += ',';
    first = false;
    append_member(
        out, member.number, listing.directories.data() + member.at, listing.ranges,
        [](std::string&) {}, flush);
    flush();
  }
  out += "]";
  char text[80];
  // `member_count` is the size of the whole collection, even when only some members were chosen.
  // The text takes at most 56 characters, so it is not cut and `length` is its true length.
  const int length =
      std::snprintf(text, sizeof text, ",\"member_count\":%" PRIu32 ",\"failed\":%" PRIu64,
                    listing.NumTTF, listing.failed);
  out.append(text, static_cast<size_t>(length));
  append_summary(out, listing.ranges);
}

int list_collection(const std::string& path, const InputFile& collection,
                    const std::vector<uint32_t>& chosen, ListingForm form) {
  // list_text() flushes the report itself, so nothing is left to do after it.
  if (form == ListingForm::kText) return list_text(path, collection, chosen);
  json::Writer writer;
  const int status = list_json(path, collection, chosen, false, writer, {});
  if (!writer.out().empty()) writer.out() += '\n';
  writer.flush();
  flush_report();
  return status;
}

int list_collections(const std::vector<std::string>& paths, const std::vector<uint32_t>& chosen,
                     ListingForm form, const std::function<void(const std::string&)>& after_read) {
  const bool json = form == ListingForm::kJson;
  // Exactly one path gives a bare object; any other number gives an array, so no paths at all
  // still give a valid document with an empty one.
  const bool wrapped = json && paths.size() != 1;
  json::Writer writer;
  if (wrapped) writer.out() += "{\"collections\":[";
  int status = 0;
  bool first = true;
  for (const std::string& path : paths) {
    // The comma depends on the position alone, since a collection that fails leaves an entry in
    // the array too.
    if (wrapped && !first) writer.out() += ',';
    if (wrapped) writer.out() += '\n';
    first = false;
    InputFile collection;
    std::string why;
    int one;
    if (!open_input(path, collection, why)) {
      const Failure failure{path, why, kStatusInput, wildcard_hint(path)};
      report_failure(failure);
      if (wrapped) {
        writer.out() += "{\"path\":";
        json::append_name(writer.out(), path);
        writer.out() += ",\"error\":";
        json::append_string(writer.out(), why);
        writer.out() += '}';
      }
      one = kStatusInput;
    } else if (json) {
      one = list_json(path, collection, chosen, wrapped, writer, after_read);
      close_input(collection);
    } else {
      // Caught for each collection, so that running out of memory on one does not keep the next
      // from being listed.
      try {
        one = list_text(path, collection, chosen);
      } catch (const std::bad_alloc&) {
        report_error(path, "not enough memory to list the collection");
        one = kStatusOutput;
      }
      close_input(collection);
    }
    // The first failure decides the status: 0, kStatusInput, kStatusOutput in turn give
    // kStatusInput.
    if (status == 0) status = one;
    writer.flush_if_full();
  }
  if (wrapped) writer.out() += "]}";
  // Nothing is in the buffer for the text form or for a lone collection that failed, and then no
  // blank line is printed.
  if (!writer.out().empty()) writer.out() += '\n';
  writer.flush();
  flush_report();
  return status;
}

}  // namespace quorvane
