#include "join_inputs.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "collection.h"
#include "platform.h"
#include "report.h"
#include "sfnt.h"

namespace quorvane {

namespace {

// Why a font of this sfnt version cannot join a collection, or nothing
// when it can: an OpenType collection (`open_type`) takes TrueType and CFF
// outlines, any other TrueType only. `hint` says the way out where the
// reason alone leaves a user stuck.
std::optional<std::string> kind_problem(const std::vector<uint8_t>& directory, bool open_type,
                                        std::string& hint) {
  hint.clear();
  const auto is = [&directory](const std::array<uint8_t, 4>& version) {
    return directory.size() >= 4 && std::memcmp(directory.data(), version.data(), 4) == 0;
  };
  if (is(kTrueTypeVersion) || (open_type && (is(kAppleTrueTypeVersion) || is(kCffVersion)))) {
    return std::nullopt;
  }
  if (is(kWoffSignature) || is(kWoff2Signature)) {
    const std::string what = is(kWoffSignature) ? "WOFF" : "WOFF2";
    const std::string reason = "is a " + what + " font, which is compressed: decompress it first";
    if (open_type) return reason;
    hint = reason;
  } else if (!open_type && (is(kCffVersion) || is(kAppleTrueTypeVersion))) {
    hint = std::string(is(kCffVersion) ? "has CFF outlines" : "is an Apple TrueType font") +
           ": a collection whose name ends in .otc takes it";
  } else if (is(kCollectionTag)) {
    return std::string("is a collection inside a collection");
  }
  return std::string(open_type ? "Not a font file" : "Not a TTF file");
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

// What reading the inputs has gathered so far.
struct Gathered {
  Plan& plan;
  std::vector<FontInput>& fonts;
  uint64_t header_room;  // the header's size as first laid out: one entry per input
  bool& too_large;
  uint64_t kept_bytes = 0;  // of the fonts read whole and kept
  // The block the next font read whole goes into, and how much of it is used.
  std::shared_ptr<uint8_t[]> block;
  uint8_t* block_start = nullptr;  // its first byte on a large page's boundary
  uint64_t block_used = 0;
};

// A font file of up to kWholeFont bytes is read whole, in one read, and
// kept until the collection is written: the sharing search and the writer
// take its tables from memory, so that it costs one read, not one for its
// directory, one for the search and one for the writer. Up to
// kKeptFontBytes in all; past that, fonts are read as large ones are.
constexpr uint64_t kWholeFont = kBlockSize;
constexpr uint64_t kKeptFontBytes = uint64_t{64} << 20;
// They are kept side by side in blocks of this size, which the system is
// asked to give large pages: a page new to the process costs as much as a
// few reads, and a block costs a few such pages, not one a font.
constexpr uint64_t kKeptBlock = uint64_t{8} << 20;
constexpr uint64_t kLargePage = uint64_t{2} << 20;

// Room for `size` bytes of a font read whole.
uint8_t* kept_room(Gathered& gathered, uint64_t size) {
  if (!gathered.block || gathered.block_used + size > kKeptBlock) {
    // (Not filled in advance: only the pages that reads reach are touched.)
    gathered.block = std::shared_ptr<uint8_t[]>(new uint8_t[kKeptBlock + kLargePage]);
    const auto at = reinterpret_cast<uintptr_t>(gathered.block.get());
    gathered.block_start =
        gathered.block.get() + (((at + kLargePage - 1) & ~(kLargePage - 1)) - at);
    platform::prefer_large_pages(gathered.block_start, static_cast<size_t>(kKeptBlock));
    gathered.block_used = 0;
  }
  uint8_t* room = gathered.block_start + gathered.block_used;
  gathered.block_used += RoundUp16(size);
  return room;
}

// Reads the directory of the font `file`, and the whole file with it when
// it is small: then `whole` receives it.
DirectoryCheck read_font_directory(const InputFile& file, Gathered& gathered,
                                   std::vector<uint8_t>& directory,
                                   std::shared_ptr<const KeptBytes>& whole) {
  whole.reset();
  const uint64_t size = file.info.size;
  if (!file.info.regular || size > kWholeFont || gathered.kept_bytes + size > kKeptFontBytes) {
    return read_directory(file, 0, directory);
  }
  auto bytes = std::make_shared<KeptBytes>();
  uint8_t* room = kept_room(gathered, size);
  bytes->block = gathered.block;
  bytes->data = room;
  const int64_t got = read_at(file.fd, 0, room, size);
  if (got < 0) {
    directory.clear();
    return DirectoryCheck{DirectoryStatus::kReadError, 0};
  }
  bytes->size = static_cast<uint64_t>(got);
  const DirectoryCheck check = directory_in(room, bytes->size, size, directory);
  whole = std::move(bytes);
  return check;
}

// The header's size once it has an entry for every font gathered so far
// and `more` more.
uint64_t header_size(const Gathered& gathered, uint64_t more) {
  return kCollectionHeaderSize + kCollectionOffsetEntrySize * (gathered.fonts.size() + more);
}

// Adds a directory read from source `source` (the next one to be added) to
// the plan, unless the directories would no longer fit 4 GiB.
bool add_directory(Gathered& gathered, const std::vector<uint8_t>& directory, uint32_t member) {
  // Directories that alone pass 4 GiB end the reading at once, before they
  // take more memory than a collection could ever hold. A header grown past
  // its first layout moves them later by the growth.
  const uint64_t position = gathered.plan.bytes.size();
  const uint64_t growth =
      std::max(header_size(gathered, 1), gathered.header_room) - gathered.header_room;
  if (position + growth + directory.size() > kMaxOutputSize) {
    gathered.too_large = true;
    return false;
  }
  append_directory(gathered.plan, directory);
  const auto source = static_cast<uint32_t>(gathered.plan.sources.size());
  gathered.fonts.push_back(FontInput{source, position, member});
  return true;
}

// The members of the collection `file`, open as `path`, in their order.
std::optional<Failure> read_members(const std::string& path, const InputFile& file, bool open_type,
                                    Gathered& gathered) {
  const CollectionHeader header = read_collection_header(file);
  if (header.status != HeaderStatus::kOk) return Failure{path, header.reason, kStatusInput};
  MemberDirectories members;
  if (auto problem = scan_member_directories(file, header.NumTTF, {}, members)) {
    return Failure{path, *problem, kStatusInput};
  }
  std::vector<uint8_t> directory;
  for (uint64_t m = 1; m <= header.NumTTF; ++m) {
    const auto number = static_cast<uint32_t>(m);
    if (auto problem = read_member_directory(file, members, number, directory)) {
      return Failure{path, member_problem(number, *problem), kStatusInput};
    }
    std::string hint;
    if (auto kind = kind_problem(directory, open_type, hint)) {
      return Failure{path + "#" + std::to_string(number), *kind, kStatusInput, hint};
    }
    if (!add_directory(gathered, directory, number)) return std::nullopt;
  }
  return std::nullopt;
}

// One input: a font, or a collection's members.
std::optional<Failure> read_input(const std::string& path, const InputFile& file, bool open_type,
                                  Gathered& gathered, std::vector<uint8_t>& directory,
                                  std::shared_ptr<const KeptBytes>& whole) {
  const DirectoryCheck check = read_font_directory(file, gathered, directory, whole);
  const int saved_errno = errno;
  if (check.status == DirectoryStatus::kReadError) {
    return Failure{path, directory_problem(check, directory, saved_errno), kStatusInput};
  }
  if (directory.size() >= 4 && std::memcmp(directory.data(), kCollectionTag.data(), 4) == 0) {
    whole.reset();  // a collection's members are read from the file
    return read_members(path, file, open_type, gathered);
  }
  // The kind of file decides first, so that a short file that is no font
  // at all is called just that.
  std::string hint;
  if (auto kind = kind_problem(directory, open_type, hint)) {
    return Failure{path, *kind, kStatusInput, hint};
  }
  if (check.status != DirectoryStatus::kOk) {
    return Failure{path, directory_problem(check, directory, saved_errno), kStatusInput};
  }
  add_directory(gathered, directory, 0);
  return std::nullopt;
}

// Lays the collection header out for the fonts gathered: its offset array
// has one entry a font, so the directories move by the difference from its
// first layout (one entry an input).
void write_header(Gathered& gathered) {
  Plan& plan = gathered.plan;
  const uint64_t size = header_size(gathered, 0);
  const uint64_t room = gathered.header_room;
  if (size > room) {
    plan.bytes.insert(plan.bytes.begin() + static_cast<std::ptrdiff_t>(room),
                      static_cast<size_t>(size - room), 0);
  } else if (size < room) {
    plan.bytes.erase(plan.bytes.begin() + static_cast<std::ptrdiff_t>(size),
                     plan.bytes.begin() + static_cast<std::ptrdiff_t>(room));
  }
  std::memcpy(plan.bytes.data(), kCollectionTag.data(), 4);
  std::memcpy(plan.bytes.data() + 4, kCollectionVersion1.data(), 4);
  store_be32(plan.bytes.data() + 8, static_cast<uint32_t>(gathered.fonts.size()));
  for (size_t i = 0; i < gathered.fonts.size(); ++i) {
    FontInput& font = gathered.fonts[i];
    font.directory_pos = font.directory_pos + size - room;
    store_be32(plan.bytes.data() + kCollectionHeaderSize + kCollectionOffsetEntrySize * i,
               static_cast<uint32_t>(font.directory_pos));
  }
}

}  // namespace

bool is_open_type_collection(const std::string& collection_path) {
  const size_t size = collection_path.size();
  if (size < 4) return false;
  const char* end = collection_path.c_str() + size - 4;
  return end[0] == '.' && (end[1] | 0x20) == 'o' && (end[2] | 0x20) == 't' &&
         (end[3] | 0x20) == 'c';
}

std::string input_name(const Plan& plan, const FontInput& font) {
  const std::string& path = plan.sources[font.source].path;
  return font.member == 0 ? path : path + "#" + std::to_string(font.member);
}

std::optional<Failure> read_fonts(std::vector<std::string> paths, bool open_type, Plan& plan,
                                  std::vector<FontInput>& fonts, bool& too_large) {
  too_large = false;
  const uint64_t count = paths.size();
  Gathered gathered{plan,      fonts, kCollectionHeaderSize + kCollectionOffsetEntrySize * count,
                    too_large, 0,     nullptr,
                    nullptr,   0};
  if (gathered.header_room > kMaxOutputSize) {
    too_large = true;
    return std::nullopt;
  }
  // Room for directories of 32 records each, more than most fonts have, so
  // that the storage seldom moves (each move touches memory anew).
  constexpr uint64_t kUsualDirectory = kOffsetTableSize + 32 * kTableRecordSize;
  plan.bytes.reserve(static_cast<size_t>(
      std::min<uint64_t>(gathered.header_room + count * kUsualDirectory, kMaxOutputSize)));
  plan.bytes.assign(static_cast<size_t>(gathered.header_room), 0);

  plan.sources.reserve(paths.size());
  fonts.reserve(paths.size());
  std::vector<uint8_t> directory;
  for (uint64_t i = 0; i < count && !too_large; ++i) {
    const std::string& path = paths[i];  // moved into the plan once the input is read
    InputFile file;
    std::string why;
    if (!open_input_file(path, file, why, plan.sources, kNone)) {
      return Failure{path, why, kStatusInput, wildcard_hint(path)};
    }
    // A collection that fails part way leaves none of its members behind.
    const size_t fonts_before = fonts.size();
    std::shared_ptr<const KeptBytes> whole;
    if (auto failure = read_input(path, file, open_type, gathered, directory, whole)) {
      close_input(file);
      fonts.resize(fonts_before);
      return failure;
    }
    if (too_large) {
      close_input(file);
      fonts.resize(fonts_before);
      break;
    }
    if (whole) gathered.kept_bytes += whole->size;
    add_source(plan.sources, std::move(paths[i]), file, std::move(whole));
  }
  if (!too_large) write_header(gathered);
  return std::nullopt;
}

}  // namespace quorvane
