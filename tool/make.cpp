#include "make.h"

#include <cerrno>
#include <cstring>
#include <new>

#include "platform.h"
#include "report.h"
#include "sfnt.h"

namespace quorvane {

namespace {

const char* const kNotTrueType = "Not a TTF file";
const char* const kTooLarge =
    "collection would be larger than 4 GiB, more than its 32-bit offsets can address";

// Why a font of this sfnt version cannot join an OpenType collection, or
// null when it can.
const char* open_type_problem(const uint8_t* version, size_t size) {
  if (size >= 4) {
    for (const auto& accepted : {kTrueTypeVersion, kAppleTrueTypeVersion, kCffVersion}) {
      if (std::memcmp(version, accepted.data(), 4) == 0) return nullptr;
    }
    if (std::memcmp(version, kCollectionTag.data(), 4) == 0) {
      return "is a font collection, not a font: split it first";
    }
    if (std::memcmp(version, kWoffSignature.data(), 4) == 0) {
      return "is a WOFF font, which is compressed: decompress it first";
    }
    if (std::memcmp(version, kWoff2Signature.data(), 4) == 0) {
      return "is a WOFF2 font, which is compressed: decompress it first";
    }
  }
  return "Not a font file";
}

// Why the font whose directory was read cannot join the collection, or null.
const char* kind_problem(const std::vector<uint8_t>& directory, bool open_type) {
  if (open_type) return open_type_problem(directory.data(), directory.size());
  const bool true_type =
      directory.size() >= 4 && std::memcmp(directory.data(), kTrueTypeVersion.data(), 4) == 0;
  return true_type ? nullptr : kNotTrueType;
}

// Appends a font's directory to the plan, growing its storage by at most
// what a collection can hold.
void append_directory(Plan& plan, const std::vector<uint8_t>& directory) {
  const size_t needed = plan.bytes.size() + directory.size();
  if (needed > plan.bytes.capacity()) {
    plan.bytes.reserve(static_cast<size_t>(
        std::min<uint64_t>(std::max<size_t>(needed, 2 * plan.bytes.capacity()), kMaxOutputSize)));
  }
  plan.bytes.insert(plan.bytes.end(), directory.begin(), directory.end());
}

}  // namespace

bool is_open_type_collection(const std::string& collection_path) {
  const size_t size = collection_path.size();
  if (size < 4) return false;
  const char* end = collection_path.c_str() + size - 4;
  return end[0] == '.' && (end[1] | 0x20) == 'o' && (end[2] | 0x20) == 't' &&
         (end[3] | 0x20) == 'c';
}

std::optional<Failure> read_fonts(std::vector<std::string> paths, bool open_type, Plan& plan,
                                  std::vector<FontInput>& fonts, bool& too_large) {
  too_large = false;
  const uint64_t count = paths.size();
  const uint64_t header_size = kCollectionHeaderSize + kCollectionOffsetEntrySize * count;
  if (header_size > kMaxOutputSize) {
    too_large = true;
    return std::nullopt;
  }
  // Room for directories of 32 records each, more than most fonts have, so
  // that the storage seldom moves (each move touches memory anew).
  constexpr uint64_t kUsualDirectory = kOffsetTableSize + 32 * kTableRecordSize;
  plan.bytes.reserve(static_cast<size_t>(
      std::min<uint64_t>(header_size + count * kUsualDirectory, kMaxOutputSize)));
  plan.bytes.assign(static_cast<size_t>(header_size), 0);
  std::memcpy(plan.bytes.data(), kCollectionTag.data(), 4);
  std::memcpy(plan.bytes.data() + 4, kCollectionVersion1.data(), 4);
  store_be32(plan.bytes.data() + 8, static_cast<uint32_t>(count));

  plan.sources.reserve(paths.size());
  fonts.reserve(paths.size());
  std::vector<uint8_t> directory;
  for (uint64_t i = 0; i < count; ++i) {
    const std::string& path = paths[i];  // moved into the plan once the font is read
    InputFile file;
    std::string why;
    if (!open_input_file(path, file, why, plan.sources, kNone)) {
      return Failure{path, why, kStatusInput};
    }
    const DirectoryCheck check = read_directory(file, 0, directory);
    const int saved_errno = errno;
    // A read error speaks for itself; otherwise the kind of file decides
    // first, so that a short file that is no font at all is called just that.
    const char* kind =
        check.status == DirectoryStatus::kReadError ? nullptr : kind_problem(directory, open_type);
    std::optional<Failure> refused;
    if (kind) {
      refused = Failure{path, kind, kStatusInput};
    } else if (check.status != DirectoryStatus::kOk) {
      refused = Failure{path, directory_problem(check, directory, saved_errno), kStatusInput};
    }
    if (refused) {
      close_input(file);
      return refused;
    }
    // Directories that alone pass 4 GiB end the reading at once, before
    // they take more memory than a collection could ever hold.
    const uint64_t position = plan.bytes.size();
    if (position + directory.size() > kMaxOutputSize) {
      close_input(file);
      too_large = true;
      return std::nullopt;
    }
    store_be32(plan.bytes.data() + kCollectionHeaderSize + kCollectionOffsetEntrySize * i,
               static_cast<uint32_t>(position));
    append_directory(plan, directory);
    fonts.push_back(FontInput{add_source(plan.sources, std::move(paths[i]), file), position});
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

// Places the tables of one font, open as `fd`.
std::optional<Failure> plan_font(Plan& plan, const FontInput& font, int fd, SharingSearch& search,
                                 uint64_t& now_ofs, bool& too_large, std::string& line) {
  search.start_font(font.source, fd, font.directory_pos);
  const uint8_t* directory = plan.bytes.data() + font.directory_pos;
  const uint32_t count = table_count(directory);
  for (uint32_t r = 0; r < count; ++r) {
    // The directories do not move while the tables are placed.
    const TitleEntry entry = table_entry(directory, r);
    append_printable(line, reinterpret_cast<const char*>(entry.Tag.data()), 4);
    line += '(';
    uint32_t found = kNone;
    if (auto failure = search.find(entry, found)) return failure;
    const auto record = static_cast<uint32_t>(font.directory_pos + entry.DirOFS);
    uint8_t* offset_field = plan.bytes.data() + record + kRecordOffset;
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

}  // namespace

std::optional<Failure> plan_tables(Plan& plan, const std::vector<FontInput>& fonts,
                                   std::FILE* report, bool& too_large, SearchProbe* probe) {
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
  std::string line;
  std::optional<Failure> failure;
  for (const FontInput& font : fonts) {
    int fd = -1;
    bool opened = false;
    failure = open_source(plan.sources, font.source, kNone, fd, opened);
    if (failure) break;
    const std::string& path = plan.sources[font.source].path;
    line.clear();
    append_printable(line, path.data(), path.size());
    line += ":\t";
    failure = plan_font(plan, font, fd, search, now_ofs, too_large, line);
    if (opened) platform::close_file(fd);
    if (failure) break;
    line += "\n\n";
    print_line(report, line);
  }
  print_line(report, line);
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
                   const WriteRules& rules, Plan& plan) {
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
    if (auto failure = plan_tables(plan, fonts, stdout, too_large)) {
      report_failure(*failure);
      return failure->status;
    }
    write_text(stdout, printable_name(collection_path) + ":\t");
  }
  if (too_large) {
    report_error(collection_path, kTooLarge);
    return kStatusOutput;
  }
  flush_report();
  if (auto failure = write_plan(collection_path, plan, rules)) {
    report_failure(*failure);
    return failure->status;
  }
  write_text(stdout, "Ok.\n\n");
  flush_report();
  return 0;
}

}  // namespace

int make_collection(const std::string& collection_path, std::vector<std::string> font_paths,
                    const WriteRules& rules, InputsAtEnd at_end) {
  Plan plan;
  int status;
  try {
    status = make_with_plan(collection_path, std::move(font_paths), rules, plan);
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
