#include "make.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <new>
#include <unordered_map>

#define XXH_INLINE_ALL
#include <xxhash.h>

#include "platform.h"
#include "report.h"

namespace quorvane {

namespace {

const char* const kNotTrueType = "Not a TTF file";
const char* const kWouldReplaceFont = "is a TrueType font, not replaced by a collection";
const char* const kTooLarge =
    "collection would be larger than 4 GiB, more than its 32-bit offsets can address";

// Tables are candidates for sharing when tag, length and checksum agree.
struct TableKey {
  uint32_t tag;
  uint32_t length;
  uint32_t checksum;
  bool operator==(const TableKey&) const = default;
};

uint64_t key_hash(const TableKey& key) {
  return XXH3_64bits(&key, sizeof key);
}

// The key of the table record at `record` of the directories in Plan::bytes.
TableKey key_at(const Plan& plan, uint32_t record) {
  const uint8_t* bytes = plan.bytes.data() + record;
  return TableKey{load_be32(bytes + kRecordTag), load_be32(bytes + kRecordLength),
                  load_be32(bytes + kRecordCheckSum)};
}

// A table whose data the collection holds, in the order of storing; stored
// table s is piece s + 1 of the plan (piece 0 holds the header and the
// directories). Eight bytes a table: its key is read from its record.
struct StoredTable {
  uint32_t collection_offset;  // where its data stands in the collection
  uint32_t record;             // its table record in Plan::bytes
};

// The first stored table with a key, and 32 more bits of the key's hash so
// that a probe rarely has to read a record to tell keys apart.
struct Slot {
  uint32_t first = kNone;  // kNone: an empty slot
  uint32_t fingerprint = 0;
};

// Keys in an open-addressing table sized for every record of the run, at
// most four fifths full.
struct Index {
  std::vector<Slot> slots;
  size_t mask = 0;
};

void index_reserve(Index& index, uint64_t records) {
  size_t capacity = 16;
  while (capacity < records + records / 4) capacity *= 2;
  index.slots.assign(capacity, Slot{});
  index.mask = capacity - 1;
}

// The first and the last stored table of the same key and content hash,
// chained in the order of storing, so that the first identical table found
// is the earliest in argument order, then record order.
struct Chain {
  uint32_t head = kNone;
  uint32_t tail = kNone;
};

// A table's content hash, for tables whose key another table has too.
struct ContentKey {
  TableKey key;
  XXH128_hash_t hash;
  bool operator==(const ContentKey& other) const {
    return key == other.key && XXH128_isEqual(hash, other.hash);
  }
};

struct ContentKeyHash {
  size_t operator()(const ContentKey& content) const {
    return static_cast<size_t>(key_hash(content.key) ^ content.hash.low64);
  }
};

struct Hashed {
  XXH128_hash_t hash;
  uint32_t next_same_content = kNone;
};

constexpr uint32_t kSmallTable = 4096;
constexpr size_t kSmallTablesKept = size_t{4} << 20;

struct Sharing {
  Index index;
  std::vector<StoredTable> stored;
  // A key that one stored table has costs one comparison. Content hashes
  // are made only once a second table with a key is stored: then for every
  // stored table of that key, once each, and for every later table with it.
  // Candidates are compared byte for byte only when their hashes are equal,
  // so the work stays linear in the bytes of the fonts whatever the input,
  // and sharing is still verified.
  std::unordered_map<uint32_t, Hashed> hashed;  // by stored table
  std::unordered_map<ContentKey, Chain, ContentKeyHash> by_content;
  std::vector<uint8_t> left, right;  // compare buffers
  // Candidates come from several earlier fonts in turn: a window for each of
  // the last few, so that switching between them does not read again.
  std::array<Window, 4> candidate_windows;
  std::array<uint64_t, 4> window_used = {};
  uint64_t clock = 0;
  // The current font's window starts at the lowest table offset that keeps
  // the table asked for in it: a font's tables are listed by tag but stored
  // in another order, and most of them are compared in turn.
  Window current_window;
  std::vector<uint32_t> current_offsets;  // of its tables, sorted; made when first needed
  const uint8_t* current_directory = nullptr;
  // The bytes of small stored tables met as candidates, up to a bound.
  std::unordered_map<uint32_t, std::vector<uint8_t>> small_tables;
  size_t small_table_bytes = 0;
  // A descriptor opened here for the candidates' file, when the plan keeps
  // none for it; closed here.
  uint32_t candidate = kNone;
  int candidate_fd = -1;
};

Window& candidate_window(Sharing& sharing, uint32_t source) {
  size_t chosen = 0;
  for (size_t i = 0; i < sharing.candidate_windows.size(); ++i) {
    if (sharing.candidate_windows[i].source == source) {
      chosen = i;
      break;
    }
    if (sharing.window_used[i] < sharing.window_used[chosen]) chosen = i;
  }
  sharing.window_used[chosen] = ++sharing.clock;
  return sharing.candidate_windows[chosen];
}

// Where the current font's window best starts for `length` bytes at `offset`.
uint64_t current_start(Sharing& sharing, uint32_t source, uint64_t offset, uint64_t length) {
  if (window_holds(sharing.current_window, source, offset, length)) return offset;
  if (sharing.current_offsets.empty()) {
    const uint32_t count = table_count(sharing.current_directory);
    for (uint32_t r = 0; r < count; ++r) {
      sharing.current_offsets.push_back(table_entry(sharing.current_directory, r).Offset);
    }
    std::sort(sharing.current_offsets.begin(), sharing.current_offsets.end());
  }
  const uint64_t end = offset + length;
  const uint64_t lowest = end > kWindowSize ? end - kWindowSize : 0;
  const auto at =
      std::lower_bound(sharing.current_offsets.begin(), sharing.current_offsets.end(), lowest);
  return at != sharing.current_offsets.end() && *at <= offset ? *at : offset;
}

// The slot of `key`, or the empty slot where it belongs.
Slot& index_slot(Sharing& sharing, const Plan& plan, const TableKey& key) {
  Index& index = sharing.index;
  const uint64_t hash = key_hash(key);
  const auto fingerprint = static_cast<uint32_t>(hash >> 32);
  size_t at = static_cast<size_t>(hash) & index.mask;
  for (;; at = (at + 1) & index.mask) {
    Slot& slot = index.slots[at];
    if (slot.first == kNone) {
      slot.fingerprint = fingerprint;
      return slot;
    }
    if (slot.fingerprint == fingerprint && key_at(plan, sharing.stored[slot.first].record) == key) {
      return slot;
    }
  }
}

void close_candidate(Sharing& sharing) {
  if (sharing.candidate_fd >= 0) platform::close_file(sharing.candidate_fd);
  sharing.candidate_fd = -1;
  sharing.candidate = kNone;
}

// A descriptor for the candidates' file `index` while the font `busy` is read.
std::optional<Failure> candidate_fd(Sharing& sharing, std::vector<Source>& sources, uint32_t index,
                                    uint32_t busy, int& fd) {
  if (sharing.candidate == index) {
    fd = sharing.candidate_fd;
    return std::nullopt;
  }
  close_candidate(sharing);
  bool opened = false;
  if (auto failure = open_source(sources, index, busy, fd, opened)) return failure;
  if (opened) {
    sharing.candidate = index;
    sharing.candidate_fd = fd;
  }
  return std::nullopt;
}

// The content hash of `length` bytes at `offset` of a source: a small table
// through `window`, a long one a block at a time.
std::optional<Failure> content_hash(Sharing& sharing, Window& window, uint32_t index,
                                    const Source& source, int fd, uint64_t offset, uint64_t length,
                                    uint64_t start, XXH128_hash_t& hash) {
  if (length <= kWindowSize) {
    const uint8_t* data = nullptr;
    const WindowRead result =
        window_at(window, index, fd, source.info.size, offset, length, data, start);
    if (result != WindowRead::kOk) return read_failure(source, result == WindowRead::kError);
    hash = XXH3_128bits(data, static_cast<size_t>(length));
    return std::nullopt;
  }
  constexpr size_t kBlock = 64 * 1024;
  sharing.left.resize(kBlock);
  XXH3_state_t state;
  XXH3_128bits_reset(&state);
  while (length > 0) {
    const size_t take = length < kBlock ? static_cast<size_t>(length) : kBlock;
    const int64_t got = read_at(fd, offset, sharing.left.data(), take);
    if (got < 0 || static_cast<size_t>(got) < take) return read_failure(source, got < 0);
    XXH3_128bits_update(&state, sharing.left.data(), take);
    offset += take;
    length -= take;
  }
  hash = XXH3_128bits_digest(&state);
  return std::nullopt;
}

// Puts stored table `s` into the chain of its content.
void add_content(Sharing& sharing, const TableKey& key, uint32_t s, const XXH128_hash_t& hash) {
  sharing.hashed[s].hash = hash;
  Chain& chain = sharing.by_content[ContentKey{key, hash}];
  if (chain.head == kNone) {
    chain = Chain{s, s};
  } else {
    sharing.hashed[chain.tail].next_same_content = s;
    chain.tail = s;
  }
}

// Hashes stored table `s` (while the font `busy` is read) and files it by
// its content.
std::optional<Failure> hash_stored(Sharing& sharing, Plan& plan, const TableKey& key, uint32_t s,
                                   uint32_t busy) {
  const Piece& piece = plan.pieces[s + 1];
  int fd = -1;
  if (auto failure = candidate_fd(sharing, plan.sources, piece.source, busy, fd)) return failure;
  XXH128_hash_t hash;
  if (auto failure = content_hash(sharing, candidate_window(sharing, piece.source), piece.source,
                                  plan.sources[piece.source], fd, piece.offset, piece.length,
                                  piece.offset, hash)) {
    return failure;
  }
  add_content(sharing, key, s, hash);
  return std::nullopt;
}

// Sets `found` to stored table `s` when its bytes are those of `entry` of the
// font open as `fd`. Tables that fit a window are compared through the
// windows, which later comparisons with the same fonts reuse; a small stored
// table (a common gasp or prep, compared with many later fonts) keeps its
// bytes after the first time. Long tables are compared a block at a time.
std::optional<Failure> compare_with(Sharing& sharing, Plan& plan, uint32_t s,
                                    const TitleEntry& entry, uint32_t source_index, int fd,
                                    uint32_t& found) {
  const Piece& candidate = plan.pieces[s + 1];
  const Source& candidate_source = plan.sources[candidate.source];
  const Source& source = plan.sources[source_index];
  const uint64_t length = entry.Length;
  const auto cached = sharing.small_tables.find(s);
  int candidate_descriptor = -1;
  if (cached == sharing.small_tables.end()) {
    if (auto failure = candidate_fd(sharing, plan.sources, candidate.source, source_index,
                                    candidate_descriptor)) {
      return failure;
    }
  }
  if (length <= kWindowSize) {
    const uint8_t* a = nullptr;
    if (cached != sharing.small_tables.end()) {
      a = cached->second.data();
    } else {
      const WindowRead result =
          window_at(candidate_window(sharing, candidate.source), candidate.source,
                    candidate_descriptor, candidate_source.info.size, candidate.offset, length, a);
      if (result != WindowRead::kOk) {
        return read_failure(candidate_source, result == WindowRead::kError);
      }
      if (length <= kSmallTable && sharing.small_table_bytes + length <= kSmallTablesKept) {
        sharing.small_tables.emplace(s, std::vector<uint8_t>(a, a + length));
        sharing.small_table_bytes += length;
      }
    }
    const uint8_t* b = nullptr;
    const WindowRead result =
        window_at(sharing.current_window, source_index, fd, source.info.size, entry.Offset, length,
                  b, current_start(sharing, source_index, entry.Offset, length));
    if (result != WindowRead::kOk) return read_failure(source, result == WindowRead::kError);
    if (std::memcmp(a, b, static_cast<size_t>(length)) == 0) found = s;
    return std::nullopt;
  }
  constexpr size_t kBlock = 64 * 1024;
  sharing.left.resize(kBlock);
  sharing.right.resize(kBlock);
  for (uint64_t done = 0; done < length;) {
    const size_t take = length - done < kBlock ? static_cast<size_t>(length - done) : kBlock;
    const int64_t got_a =
        read_at(candidate_descriptor, candidate.offset + done, sharing.left.data(), take);
    if (got_a < 0 || static_cast<size_t>(got_a) < take) {
      return read_failure(candidate_source, got_a < 0);
    }
    const int64_t got_b = read_at(fd, entry.Offset + done, sharing.right.data(), take);
    if (got_b < 0 || static_cast<size_t>(got_b) < take) return read_failure(source, got_b < 0);
    if (std::memcmp(sharing.left.data(), sharing.right.data(), take) != 0) return std::nullopt;
    done += take;
  }
  found = s;
  return std::nullopt;
}

// Looks for the first stored table of an earlier font that has the same key
// and the same bytes as `entry` of the font open as `fd`. `hash` receives the
// entry's content hash when one was made.
std::optional<Failure> find_shared(Sharing& sharing, Plan& plan, const TableKey& key,
                                   const TitleEntry& entry, uint32_t source_index, int fd,
                                   uint32_t& found, std::optional<XXH128_hash_t>& hash) {
  found = kNone;
  hash.reset();
  const uint32_t first = index_slot(sharing, plan, key).first;
  if (first == kNone) return std::nullopt;
  // A key that only one stored table has: one comparison, no hashes.
  if (!sharing.hashed.count(first)) {
    return compare_with(sharing, plan, first, entry, source_index, fd, found);
  }
  XXH128_hash_t own;
  if (auto failure =
          content_hash(sharing, sharing.current_window, source_index, plan.sources[source_index],
                       fd, entry.Offset, entry.Length,
                       current_start(sharing, source_index, entry.Offset, entry.Length), own)) {
    return failure;
  }
  hash = own;
  const auto same_content = sharing.by_content.find(ContentKey{key, own});
  if (same_content == sharing.by_content.end()) return std::nullopt;
  for (uint32_t s = same_content->second.head; s != kNone && found == kNone;
       s = sharing.hashed[s].next_same_content) {
    if (auto failure = compare_with(sharing, plan, s, entry, source_index, fd, found)) {
      return failure;
    }
  }
  return std::nullopt;
}

// A font's report line is gathered and written at once; what there is of it
// is written too when the font fails part way.
void print_line(std::FILE* report, std::string& line) {
  if (report) std::fwrite(line.data(), 1, line.size(), report);
  line.clear();
}

int make_with_plan(const std::string& collection_path, const std::vector<std::string>& font_paths,
                   Plan& plan);

}  // namespace

std::optional<Failure> read_fonts(const std::vector<std::string>& paths, Plan& plan,
                                  std::vector<FontInput>& fonts) {
  const uint64_t count = paths.size();
  plan.bytes.assign(kCollectionHeaderSize + kCollectionOffsetEntrySize * count, 0);
  std::memcpy(plan.bytes.data(), kCollectionTag.data(), 4);
  std::memcpy(plan.bytes.data() + 4, kCollectionVersion1.data(), 4);
  store_be32(plan.bytes.data() + 8, static_cast<uint32_t>(count));

  std::vector<uint8_t> directory;
  for (uint64_t i = 0; i < count; ++i) {
    const std::string& path = paths[i];
    InputFile file;
    std::string why;
    if (!open_input_file(path, file, why, plan.sources, kNone)) {
      return Failure{path, why, kStatusInput};
    }
    const DirectoryCheck check = read_directory(file, 0, directory);
    const int saved_errno = errno;
    // A read error speaks for itself; otherwise the version decides first,
    // so that a short file that is no font at all is called just that.
    const bool not_true_type =
        check.status != DirectoryStatus::kReadError &&
        (directory.size() < 4 || std::memcmp(directory.data(), kTrueTypeVersion.data(), 4) != 0);
    std::optional<Failure> refused;
    if (not_true_type) {
      refused = Failure{path, kNotTrueType, kStatusInput};
    } else if (check.status != DirectoryStatus::kOk) {
      refused = Failure{path, directory_problem(check, directory, saved_errno), kStatusInput};
    }
    if (refused) {
      close_input(file);
      return refused;
    }
    const uint64_t position = plan.bytes.size();
    // A position past 32 bits is caught with the collection's size.
    store_be32(plan.bytes.data() + kCollectionHeaderSize + kCollectionOffsetEntrySize * i,
               static_cast<uint32_t>(position));
    plan.bytes.insert(plan.bytes.end(), directory.begin(), directory.end());
    fonts.push_back(FontInput{path, add_source(plan.sources, path, file), position});
  }
  return std::nullopt;
}

std::optional<Failure> plan_tables(Plan& plan, const std::vector<FontInput>& fonts,
                                   std::FILE* report, bool& too_large) {
  // Every position in the plan is 32-bit: directories that fill 4 GiB
  // already make a collection too large to plan.
  too_large = plan.bytes.size() > kMaxOutputSize - 1;
  if (too_large) return std::nullopt;
  plan.pieces.push_back(Piece{0, static_cast<uint32_t>(plan.bytes.size()), kNone, 0});
  uint64_t now_ofs = plan.bytes.size();  // where the next stored table goes

  Sharing sharing;
  uint64_t records = 0;
  for (const FontInput& font : fonts)
    records += table_count(plan.bytes.data() + font.directory_pos);
  index_reserve(sharing.index, records);
  sharing.stored.reserve(static_cast<size_t>(records));
  plan.pieces.reserve(static_cast<size_t>(records) + 1);
  struct Pending {
    TableKey key;
    uint32_t stored;
    std::optional<XXH128_hash_t> hash;
  };
  std::vector<Pending> stored_by_this_font;
  std::string line;
  std::optional<Failure> failure;
  for (const FontInput& font : fonts) {
    int fd = -1;
    bool opened = false;
    failure = open_source(plan.sources, font.source, kNone, fd, opened);
    if (failure) break;
    line = font.path + ":\t";

    // The directories are not moved while the tables are placed.
    const uint8_t* directory = plan.bytes.data() + font.directory_pos;
    const uint32_t count = table_count(directory);
    stored_by_this_font.clear();
    sharing.current_offsets.clear();
    sharing.current_directory = directory;
    for (uint32_t r = 0; r < count && !failure; ++r) {
      const TitleEntry entry = table_entry(directory, r);
      const TableKey key{load_be32(entry.Tag.data()), entry.Length, entry.CheckSum};
      line.append(reinterpret_cast<const char*>(entry.Tag.data()), 4);
      line += '(';
      uint32_t found = kNone;
      std::optional<XXH128_hash_t> hash;
      failure = find_shared(sharing, plan, key, entry, font.source, fd, found, hash);
      if (failure) break;
      const uint64_t record = font.directory_pos + entry.DirOFS;
      uint8_t* offset_field = plan.bytes.data() + record + kRecordOffset;
      if (found != kNone) {
        store_be32(offset_field, sharing.stored[found].collection_offset);
        line += "shared)\t";
        continue;
      }
      // Stored: the table's bytes, then zeros up to the next multiple of 4.
      const uint64_t room = RoundUp16(entry.Length);
      if (now_ofs > 0xFFFFFFFFu || now_ofs + room > kMaxOutputSize) too_large = true;
      store_be32(offset_field, static_cast<uint32_t>(now_ofs));
      const auto s = static_cast<uint32_t>(sharing.stored.size());
      stored_by_this_font.push_back(Pending{key, s, hash});
      sharing.stored.push_back(
          StoredTable{static_cast<uint32_t>(now_ofs), static_cast<uint32_t>(record)});
      plan.pieces.push_back(Piece{entry.Offset, entry.Length, font.source,
                                  static_cast<uint32_t>(room - entry.Length)});
      now_ofs += room;
      line += "unique)\t";
    }
    // A font's own tables become candidates only for the fonts after it.
    for (const Pending& pending : stored_by_this_font) {
      if (failure) break;
      Slot& slot = index_slot(sharing, plan, pending.key);
      if (slot.first == kNone) {
        slot.first = pending.stored;
        continue;
      }
      // A second stored table with this key: from now on the key's tables
      // are told apart by their content hashes.
      const uint32_t first = slot.first;
      if (!sharing.hashed.count(first)) {
        failure = hash_stored(sharing, plan, pending.key, first, font.source);
        if (failure) break;
      }
      if (pending.hash) {
        add_content(sharing, pending.key, pending.stored, *pending.hash);
      } else {
        failure = hash_stored(sharing, plan, pending.key, pending.stored, font.source);
      }
    }
    if (opened) platform::close_file(fd);
    if (failure) break;
    line += "\n\n";
    print_line(report, line);
  }
  print_line(report, line);
  close_candidate(sharing);
  return failure;
}

namespace {

// True when `path` names an existing regular file that starts like a
// TrueType font: most likely a font named first by mistake (`quorvane
// *.ttf`), which a collection must not replace.
bool is_true_type_font(const std::string& path) {
  platform::FileInfo info;
  if (!platform::path_info(path, info) || !info.regular) return false;
  const int fd = platform::open_read(path);
  if (fd < 0) return false;
  uint8_t head[4] = {};
  const bool font = read_at(fd, 0, head, sizeof head) == sizeof head &&
                    std::memcmp(head, kTrueTypeVersion.data(), sizeof head) == 0;
  platform::close_file(fd);
  return font;
}

int make_with_plan(const std::string& collection_path, const std::vector<std::string>& font_paths,
                   Plan& plan) {
  if (is_true_type_font(collection_path)) {
    report_error(collection_path, kWouldReplaceFont);
    return kStatusOutput;
  }
  std::vector<FontInput> fonts;
  if (auto failure = read_fonts(font_paths, plan, fonts)) {
    report_failure(*failure);
    return failure->status;
  }
  bool too_large = false;
  if (auto failure = plan_tables(plan, fonts, stdout, too_large)) {
    report_failure(*failure);
    return failure->status;
  }
  std::printf("%s:\t", collection_path.c_str());
  if (too_large) {
    report_error(collection_path, kTooLarge);
    return kStatusOutput;
  }
  flush_report();
  if (auto failure = write_plan(collection_path, plan)) {
    report_failure(*failure);
    return failure->status;
  }
  std::fputs("Ok.\n\n", stdout);
  flush_report();
  return 0;
}

}  // namespace

int make_collection(const std::string& collection_path,
                    const std::vector<std::string>& font_paths) {
  Plan plan;
  int status;
  try {
    status = make_with_plan(collection_path, font_paths, plan);
  } catch (const std::bad_alloc&) {
    close_sources(plan.sources);
    plan = Plan{};
    report_error(collection_path, "not enough memory to make the collection");
    return kStatusOutput;
  }
  close_sources(plan.sources);
  return status;
}

}  // namespace quorvane
