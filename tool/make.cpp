#include "make.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <new>

#include "escape.h"
#include "join_json.h"
#include "platform.h"
#include "report.h"
#include "sfnt.h"
#include "share_glyphs.h"

namespace quorvane {

namespace {

const char* const kTooLarge =
    "collection would be larger than 4 GiB, more than its 32-bit offsets can address";

}  // namespace

std::optional<Failure> resolve_shares(const std::vector<ShareRequest>& requests, const Plan& plan,
                                      const std::vector<FontInput>& fonts,
                                      std::vector<ForcedShare>& shares) {
  for (const ShareRequest& request : requests) {
    const std::string tag = request.text.substr(0, request.text.rfind('='));
    const std::string number = std::to_string(request.font);
    if (request.font > fonts.size()) {
      return Failure{
          tag, "there is no font " + number + " (" + std::to_string(fonts.size()) + " fonts given)",
          kStatusInput};
    }
    // The same request given twice is one.
    if (std::any_of(shares.begin(), shares.end(),
                    [&request](const ForcedShare& share) { return share.tag == request.tag; })) {
      continue;
    }
    ForcedShare share{request.tag, request.font - 1, {}, {}};
    const uint8_t* directory = plan.bytes.data() + fonts[share.font].directory_pos;
    bool found = false;
    for (uint32_t r = 0; r < table_count(directory) && !found; ++r) {
      share.table = table_entry(directory, r);
      found = share.table.Tag == request.tag;
    }
    if (!found) return Failure{tag, "font " + number + " has no such table", kStatusInput};
    shares.push_back(std::move(share));
  }
  return std::nullopt;
}

namespace {

// A font's report line is gathered and written at once; what there is of it
// is written too when the font fails part way.
void print_line(std::FILE* report, std::string& line) {
  if (report) write_text(report, line);
  line.clear();
}

// The forced share of this tag, or null.
ForcedShare* forced_share(std::vector<ForcedShare>& shares, const std::array<uint8_t, 4>& tag) {
  for (ForcedShare& share : shares) {
    if (share.tag == tag) return &share;
  }
  return nullptr;
}

// The table of font `index` whose record is at `record` in Plan::bytes gets
// the forced share's table: that table's checksum and length now, its
// offset once it is placed.
void force(Plan& plan, ForcedShare& share, uint32_t index, uint32_t record, std::string& line) {
  store_be32(plan.bytes.data() + record + kRecordCheckSum, share.table.CheckSum);
  store_be32(plan.bytes.data() + record + kRecordLength, share.table.Length);
  share.records.push_back(record);
  line += index == share.font ? "unique)\t" : "shared)\t";
}

// Places the tables of font `index`, open as `fd`. Records of the font that
// point at the very same range as an earlier one share its table, as they
// did in the font, so that no font, crafted or not, stores its bytes more
// than once. (Tables that overlap in part are left to the font.)
std::optional<Failure> plan_font(Plan& plan, const FontInput& font, uint32_t index, int fd,
                                 SharingSearch& search, std::vector<ForcedShare>& shares,
                                 uint64_t& now_ofs, bool& too_large, std::string& line,
                                 RangeCheck& ranges) {
  search.start_font(font.source, fd, font.directory_pos);
  const uint8_t* directory = plan.bytes.data() + font.directory_pos;
  const uint32_t count = table_count(directory);
  compare_ranges(directory, ranges);
  for (uint32_t r = 0; r < count; ++r) {
    // The directories do not move while the tables are placed.
    const TitleEntry entry = table_entry(directory, r);
    escape::append_tag(line, entry.Tag.data());
    line += '(';
    if (ForcedShare* share = forced_share(shares, entry.Tag)) {
      force(plan, *share, index, static_cast<uint32_t>(font.directory_pos + entry.DirOFS), line);
      continue;
    }
    const auto record = static_cast<uint32_t>(font.directory_pos + entry.DirOFS);
    uint8_t* offset_field = plan.bytes.data() + record + kRecordOffset;
    if (const uint32_t same = ranges.same_range[r]; same != kNone) {
      const TitleEntry first = table_entry(directory, same);
      if (!forced_share(shares, first.Tag)) {
        // The earlier record's place is set already: it comes first.
        std::memcpy(offset_field, directory + first.DirOFS + kRecordOffset, 4);
        line += "shared)\t";
        continue;
      }
    }
    uint32_t found = kNone;
    if (auto failure = search.find(entry, found)) return failure;
    if (found != kNone) {
      // The shared table's record already holds its place in the collection.
      std::memcpy(offset_field, plan.bytes.data() + found + kRecordOffset, 4);
      line += "shared)\t";
      continue;
    }
    // Stored: the table's bytes, then zeros up to the next multiple of 4.
    const uint64_t room = RoundUp16(entry.Length);
    if (now_ofs > 0xFFFFFFFFu || now_ofs + room > kMaxOutputSize) too_large = true;
    store_be32(offset_field, static_cast<uint32_t>(now_ofs));
    search.add_stored(record);
    plan.pieces.push_back(Piece{entry.Offset, entry.Length, font.source});
    now_ofs += room;
    line += "unique)\t";
  }
  return search.end_font();
}

// Stores each forced share's table once, after every other table, and
// gives its place to every record that gets it.
void place_forced(Plan& plan, const std::vector<FontInput>& fonts,
                  const std::vector<ForcedShare>& shares, uint64_t& now_ofs, bool& too_large) {
  for (const ForcedShare& share : shares) {
    if (share.records.empty()) continue;
    const uint64_t room = RoundUp16(share.table.Length);
    if (now_ofs > 0xFFFFFFFFu || now_ofs + room > kMaxOutputSize) {
      too_large = true;
      return;
    }
    plan.pieces.push_back(Piece{share.table.Offset, share.table.Length, fonts[share.font].source});
    for (const uint32_t record : share.records) {
      store_be32(plan.bytes.data() + record + kRecordOffset, static_cast<uint32_t>(now_ofs));
    }
    now_ofs += room;
  }
}

}  // namespace

std::optional<Failure> plan_tables(Plan& plan, const std::vector<FontInput>& fonts,
                                   std::FILE* report, bool& too_large,
                                   std::vector<ForcedShare> shares, SearchProbe* probe) {
  // Every position in the plan is 32-bit: directories that fill 4 GiB
  // already make a collection too large to plan.
  too_large = plan.bytes.size() > kMaxOutputSize - 1;
  if (too_large) return std::nullopt;
  plan.pieces.push_back(Piece{0, static_cast<uint32_t>(plan.bytes.size()), kNone});
  uint64_t now_ofs = plan.bytes.size();  // where the next stored table goes

  uint64_t records = 0;
  for (const FontInput& font : fonts) {
    records += table_count(plan.bytes.data() + font.directory_pos);
  }
  plan.pieces.reserve(static_cast<size_t>(records) + 1);
  SharingSearch search(plan, records, probe);
  RangeCheck ranges;
  std::string line;
  std::optional<Failure> failure;
  for (uint32_t index = 0; index < fonts.size() && !too_large; ++index) {
    const FontInput& font = fonts[index];
    int fd = -1;
    bool opened = false;
    failure = open_source(plan.sources, font.source, kNone, fd, opened);
    if (failure) break;
    const std::string name = input_name(plan, font);
    line.clear();
    escape::append_text(line, name.data(), name.size());
    line += ":\t";
    failure = plan_font(plan, font, index, fd, search, shares, now_ofs, too_large, line, ranges);
    if (opened) platform::close_file(fd);
    if (failure) break;
    line += "\n\n";
    print_line(report, line);
  }
  print_line(report, line);
  if (!failure && !too_large) place_forced(plan, fonts, shares, now_ofs, too_large);
  return failure;
}

namespace {

// Why an existing file at the collection's path must not be replaced. A
// collection is replaced, and so is an empty file; anything else most
// likely stands there by mistake: a font named first (`quorvane *.ttf`), a
// licence or a note sorted before the fonts (`quorvane *`). A file that
// cannot be read to tell is not replaced either.
std::optional<Failure> target_in_the_way(const std::string& path) {
  platform::FileInfo info;
  if (!platform::path_info(path, info) || !info.regular || info.size == 0) return std::nullopt;
  const int fd = platform::open_read(path);
  if (fd < 0) return Failure{path, platform::error_text(errno), kStatusOutput};
  uint8_t head[4] = {};
  const int64_t got = read_at(fd, 0, head, sizeof head);
  const int read_error = errno;
  platform::close_file(fd);
  if (got < 0) return Failure{path, platform::error_text(read_error), kStatusOutput};
  if (got == 4 && std::memcmp(head, kCollectionTag.data(), 4) == 0) return std::nullopt;
  if (got == 4 && std::memcmp(head, kTrueTypeVersion.data(), 4) == 0) {
    return Failure{path, "is a TrueType font, not replaced by a collection", kStatusOutput};
  }
  for (const auto& signature :
       {kAppleTrueTypeVersion, kCffVersion, kType1Version, kWoffSignature, kWoff2Signature}) {
    if (got == 4 && std::memcmp(head, signature.data(), 4) == 0) {
      return Failure{path, "is a font file, not replaced by a collection", kStatusOutput};
    }
  }
  return Failure{path, "is not a font collection, not replaced", kStatusOutput};
}

int make_with_plan(const std::string& collection_path, std::vector<std::string> font_paths,
                   const WriteRules& rules, const std::vector<ShareRequest>& requests, Plan& plan,
                   bool json, bool share_glyphs) {
  if (auto failure = target_in_the_way(collection_path)) {
    report_failure(*failure);
    return failure->status;
  }
  std::vector<FontInput> fonts;
  bool too_large = false;
  if (auto failure = read_fonts(std::move(font_paths), is_open_type_collection(collection_path),
                                plan, fonts, too_large)) {
    report_failure(*failure);
    return failure->status;
  }
  if (!too_large) {
    std::vector<ForcedShare> shares;
    auto failure = resolve_shares(requests, plan, fonts, shares);
    if (!failure) {
      std::FILE* report = json ? nullptr : stdout;
      failure = share_glyphs ? plan_shared_glyphs(plan, fonts, report, too_large)
                             : plan_tables(plan, fonts, report, too_large, std::move(shares));
    }
    if (failure) {
      report_failure(*failure);
      return failure->status;
    }
    if (!json) write_text(stdout, escape::text(collection_path) + ":\t");
  }
  if (too_large) {
    report_error(collection_path, kTooLarge);
    return kStatusOutput;
  }
  flush_report();
  // What --json reports is taken from the plan before it is written: once
  // the collection is written, only printing is left.
  const Ranges ranges = json ? planned_ranges(plan, fonts) : Ranges{};
  if (auto failure = write_plan(collection_path, plan, rules)) {
    report_failure(*failure);
    return failure->status;
  }
  if (json) {
    print_join_json(collection_path, plan, fonts, ranges);
    return 0;
  }
  write_text(stdout, "Ok.\n\n");
  flush_report();
  return 0;
}

}  // namespace

int make_collection(const std::string& collection_path, std::vector<std::string> font_paths,
                    const WriteRules& rules, const std::vector<ShareRequest>& shares,
                    InputsAtEnd at_end, bool json, bool share_glyphs) {
  Plan plan;
  int status;
  try {
    status = make_with_plan(collection_path, std::move(font_paths), rules, shares, plan, json,
                            share_glyphs);
  } catch (const std::bad_alloc&) {
    close_sources(plan.sources);
    plan = Plan{};
    report_error(collection_path, "not enough memory to make the collection");
    return kStatusOutput;
  }
  if (at_end == InputsAtEnd::kClosed) close_sources(plan.sources);
  return status;
}

}  // namespace quorvane
