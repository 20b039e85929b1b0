#include "sharing.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <unordered_map>
#include <vector>

#define XXH_INLINE_ALL
#include <xxhash.h>

#include "keyed_hash.h"
#include "platform.h"

namespace quorvane {

namespace {

// Tables are candidates for sharing when tag, length and checksum agree.
struct TableKey {
  uint32_t tag;
  uint32_t length;
  uint32_t checksum;
  bool operator==(const TableKey&) const = default;
};

TableKey key_of(const TitleEntry& entry) {
  return TableKey{load_be32(entry.Tag.data()), entry.Length, entry.CheckSum};
}

// The key of the table record at `record` of the directories in Plan::bytes.
TableKey key_at(const Plan& plan, uint32_t record) {
  const uint8_t* bytes = plan.bytes.data() + record;
  return TableKey{load_be32(bytes + kRecordTag), load_be32(bytes + kRecordLength),
                  load_be32(bytes + kRecordCheckSum)};
}

// One slot of the index, eight bytes: a key entry names the first stored
// table of a key; a content entry one of the first kCandidates stored
// tables of a key and content hash. Entries are verified by the key in the
// stored table's record, and told apart from others of another hash by 30
// bits of their own hash.
struct Entry {
  uint32_t stored = kNone;  // kNone: an empty slot
  uint32_t check = 0;
};
constexpr uint32_t kKeyEntry = 0x80000000u;
constexpr uint32_t kHashedKey = 0x40000000u;  // the key has two stored tables or more
constexpr uint32_t kFingerprint = 0x3FFFFFFFu;

// A stored table of the current font, with its content hash when one was
// made while it was looked for.
struct Pending {
  uint32_t stored;
  bool hashed;
  uint64_t hash;
};

constexpr size_t kSecretSize = 192;
// Small stored tables met as candidates a second time keep their bytes (a
// common gasp or prep is compared with many later fonts; most tables met
// once are never met again, and memory new to the process costs more than a
// read), up to a bound that counts what noting one costs beyond its bytes.
constexpr uint64_t kSmallTable = 4096;
constexpr size_t kSmallTablesKept = size_t{4} << 20;
constexpr size_t kKeptTableOverhead = 64;

}  // namespace

struct SharingSearch::State {
  State(Plan& p, SearchProbe* pr) : plan(p), probe(pr) {}
  Plan& plan;
  SearchProbe* probe;
  std::array<uint8_t, kSecretSize> secret{};
  std::vector<uint32_t> stored_record;  // by stored table: its record in Plan::bytes
  // Open addressing with linear probing, sized once for the run: a key with
  // one stored table has one entry, a key with m > 1 at most m + 1, so
  // there are never more than 1.5 entries a record, and the index is at
  // most four fifths full.
  std::vector<Entry> entries;
  std::vector<Pending> pending;
  std::optional<uint64_t> last_hash;  // of the table last looked for

  // The current font.
  uint32_t source = kNone;
  int fd = -1;
  uint64_t directory_pos = 0;
  // The key hash of each of its records, made once: the index is probed for
  // a record's key when the record is looked for, when it is stored, and
  // while the window for its neighbours is placed.
  std::vector<uint64_t> key_hashes;
  Window current_window;

  // Candidates come from several earlier fonts in turn: a window for each of
  // the last two, so that switching between them does not read again. (More
  // windows saved few reads on a corpus of families, and each one's pages
  // cost more than the reads.)
  std::array<Window, 2> candidate_windows;
  std::array<uint64_t, 2> window_used = {};
  uint64_t clock = 0;
  // By stored table: its bytes once it is met a second time, nothing before.
  std::unordered_map<uint32_t, std::vector<uint8_t>, KeyedHash> small_tables;
  size_t small_table_bytes = 0;
  // A descriptor opened here for the candidates' file, when the plan keeps
  // none for it; closed here.
  uint32_t candidate = kNone;
  int candidate_fd = -1;
  ReadBuffer left, right;  // blocks of long tables
  // Bytes the comparisons and hashes may read, in proportion to the fonts:
  // records of one font may all point at overlapping long ranges that match
  // a stored table's key, each of which would otherwise be read in full. A
  // table that cannot be afforded is not shared (which costs size, never
  // correctness).
  uint64_t read_budget = 0;
};

namespace {

using State = SharingSearch::State;

// The comparisons and hashes of a run read at most this many times the
// fonts' bytes; ordinary fonts read each table two or three times.
constexpr uint64_t kSearchReadFactor = 8;

// Takes `bytes` from the read budget, or says that they cannot be had.
bool afford(State& state, uint64_t bytes) {
  if (bytes > state.read_budget) return false;
  state.read_budget -= bytes;
  return true;
}

uint64_t key_hash(const State& state, const TableKey& key) {
  return XXH3_64bits_withSecret(&key, sizeof key, state.secret.data(), state.secret.size());
}

uint64_t content_entry_hash(const State& state, const TableKey& key, uint64_t content) {
  struct {
    TableKey key;
    uint32_t zero = 0;
    uint64_t content;
  } both{key, 0, content};
  return XXH3_64bits_withSecret(&both, sizeof both, state.secret.data(), state.secret.size());
}

size_t slot_of(const State& state, uint64_t hash) {
  // The high 32 bits scaled to the index's size (which stays below 2^32:
  // the directories of a run fit 4 GiB).
  return static_cast<size_t>(((hash >> 32) * state.entries.size()) >> 32);
}

size_t next_slot(const State& state, size_t at) {
  return at + 1 == state.entries.size() ? 0 : at + 1;
}

uint32_t fingerprint(uint64_t hash) {
  return static_cast<uint32_t>(hash) & kFingerprint;
}

bool is_key_entry(const Entry& entry, uint32_t print) {
  return (entry.check & kKeyEntry) && (entry.check & kFingerprint) == print;
}

bool is_content_entry(const Entry& entry, uint32_t print) {
  return !(entry.check & kKeyEntry) && (entry.check & kFingerprint) == print;
}

// The key entry of `key`, whose key hash is `hash`, or else the empty slot
// where it would go (nothing is ever taken out of the index).
Entry& key_slot(State& state, const TableKey& key, uint64_t hash) {
  for (size_t at = slot_of(state, hash);; at = next_slot(state, at)) {
    Entry& entry = state.entries[at];
    if (entry.stored == kNone || (is_key_entry(entry, fingerprint(hash)) &&
                                  key_at(state.plan, state.stored_record[entry.stored]) == key)) {
      return entry;
    }
  }
}

// The key entry of `key`, whose key hash is `hash`, or null.
Entry* find_key(State& state, const TableKey& key, uint64_t hash) {
  Entry& entry = key_slot(state, key, hash);
  return entry.stored == kNone ? nullptr : &entry;
}

// The number, within the current font's directory, of the record at
// `record` in Plan::bytes.
uint32_t record_index(const State& state, uint32_t record) {
  return (record - static_cast<uint32_t>(state.directory_pos) - kOffsetTableSize) /
         kTableRecordSize;
}

// The key hash of the current font's record at `record` in Plan::bytes.
uint64_t record_key_hash(const State& state, uint32_t record) {
  return state.key_hashes[record_index(state, record)];
}

// Files stored table `stored` under its key and content hash, unless
// kCandidates tables are filed there already: a later table is compared
// with those only.
void add_content(State& state, const TableKey& key, uint64_t content, uint32_t stored) {
  const uint64_t hash = content_entry_hash(state, key, content);
  uint32_t filed = 0;
  size_t at = slot_of(state, hash);
  for (; state.entries[at].stored != kNone; at = next_slot(state, at)) {
    const Entry& entry = state.entries[at];
    if (is_content_entry(entry, fingerprint(hash)) &&
        key_at(state.plan, state.stored_record[entry.stored]) == key && ++filed == kCandidates) {
      return;
    }
  }
  state.entries[at] = Entry{stored, fingerprint(hash)};
}

Window& candidate_window(State& state, uint32_t source) {
  size_t chosen = 0;
  for (size_t i = 0; i < state.candidate_windows.size(); ++i) {
    if (state.candidate_windows[i].source == source) {
      chosen = i;
      break;
    }
    if (state.window_used[i] < state.window_used[chosen]) chosen = i;
  }
  state.window_used[chosen] = ++state.clock;
  return state.candidate_windows[chosen];
}

// Where the current font's window best lies for the table of the record at
// `record` in Plan::bytes, `length` bytes at `offset`: over the tables of the
// next few records that may be read too (those whose key some stored table
// has), as far as one window holds them.
Span current_span(State& state, uint32_t record, uint64_t offset, uint64_t length) {
  constexpr uint32_t kLookAhead = 64;
  if (window_holds(state.current_window, state.source, offset, length) ||
      !window_may_read(state.current_window, kBlockSize)) {
    return Span{offset, offset + length};
  }
  const uint8_t* directory = state.plan.bytes.data() + state.directory_pos;
  const uint32_t count = table_count(directory);
  const uint32_t index = record_index(state, record);
  return window_span(offset, length, [&](size_t i, uint64_t& at, uint64_t& size) {
    const uint64_t next = index + 1 + i;
    if (i >= kLookAhead || next >= count) return false;
    const TitleEntry later = table_entry(directory, static_cast<uint32_t>(next));
    const bool wanted =
        find_key(state, key_of(later), state.key_hashes[static_cast<size_t>(next)]) != nullptr;
    at = wanted ? later.Offset : offset;
    size = wanted ? later.Length : length;
    return true;
  });
}

void close_candidate(State& state) {
  if (state.candidate_fd >= 0) platform::close_file(state.candidate_fd);
  state.candidate_fd = -1;
  state.candidate = kNone;
}

// A descriptor for source `index` while the current font is read.
std::optional<Failure> descriptor_for(State& state, uint32_t index, int& fd) {
  if (index == state.source) {
    fd = state.fd;
    return std::nullopt;
  }
  if (state.candidate == index) {
    fd = state.candidate_fd;
    return std::nullopt;
  }
  close_candidate(state);
  bool opened = false;
  if (auto failure = open_source(state.plan.sources, index, state.source, fd, opened)) {
    return failure;
  }
  if (opened) {
    state.candidate = index;
    state.candidate_fd = fd;
  }
  return std::nullopt;
}

// The window through which a table of source `index` is read: the current
// font's own for its tables, one of the candidates' for a stored table
// (which may lie in the same file: the members of a collection given as
// input share one).
Window& window_for(State& state, uint32_t index, bool current) {
  return current ? state.current_window : candidate_window(state, index);
}

Span window_span_for(State& state, bool current, uint32_t record, uint64_t offset,
                     uint64_t length) {
  return current ? current_span(state, record, offset, length) : Span{offset, offset + length};
}

// The content hash of `length` bytes at `offset` of source `index`, the
// table of the record at `record` (of the current font when `current`): a
// small table through a window, a long one a block at a time.
std::optional<Failure> content_hash(State& state, uint32_t index, bool current, uint32_t record,
                                    uint64_t offset, uint64_t length, uint64_t& hash) {
  if (state.probe && state.probe->every_hash_equal) {
    hash = 0;
    return std::nullopt;
  }
  int fd = -1;
  if (auto failure = descriptor_for(state, index, fd)) return failure;
  const Source& source = state.plan.sources[index];
  if (length <= kBlockSize) {
    const uint8_t* data = nullptr;
    const WindowRead result =
        source_at(source, window_for(state, index, current), index, fd, offset, length, data,
                  window_span_for(state, current, record, offset, length));
    if (result != WindowRead::kOk) return read_failure(source, result == WindowRead::kError);
    hash = XXH3_64bits_withSecret(data, static_cast<size_t>(length), state.secret.data(),
                                  state.secret.size());
    return std::nullopt;
  }
  XXH3_state_t stream;
  XXH3_64bits_reset_withSecret(&stream, state.secret.data(), state.secret.size());
  if (auto failure = read_blocks(source, fd, offset, length, state.left,
                                 [&stream](const uint8_t* block, size_t count) {
                                   XXH3_64bits_update(&stream, block, count);
                                   return true;
                                 })) {
    return failure;
  }
  hash = XXH3_64bits_digest(&stream);
  return std::nullopt;
}

std::optional<Failure> hash_stored(State& state, uint32_t stored, uint64_t& hash) {
  const Piece& piece = state.plan.pieces[stored + 1];
  return content_hash(state, piece.source, false, state.stored_record[stored], piece.offset,
                      piece.length, hash);
}

// Whether stored table `stored` holds the bytes of `entry` of the current
// font. Tables that fit a window are compared through the windows, which
// later comparisons with the same fonts reuse; a small stored table keeps
// its bytes after the second time. Long tables are compared a block at a
// time.
std::optional<Failure> same_bytes(State& state, uint32_t stored, const TitleEntry& entry,
                                  bool& same) {
  if (state.probe) ++state.probe->comparisons;
  const uint64_t length = entry.Length;
  // Empty tables of the same key are the same.
  same = length == 0;
  if (same) return std::nullopt;
  const Piece& candidate = state.plan.pieces[stored + 1];
  // The same bytes of the same file: a table that members of a collection
  // given as input share there.
  same = candidate.source == state.source && candidate.offset == entry.Offset;
  if (same) return std::nullopt;
  const Source& candidate_source = state.plan.sources[candidate.source];
  const Source& source = state.plan.sources[state.source];
  const auto noted = state.small_tables.find(stored);
  const bool kept = noted != state.small_tables.end() && !noted->second.empty();
  if (!afford(state, kept ? length : 2 * length)) return std::nullopt;
  int candidate_descriptor = -1;
  // A small font read whole is in memory already.
  const bool in_memory = kept || (candidate_source.bytes && length <= kBlockSize);
  if (!in_memory) {
    if (auto failure = descriptor_for(state, candidate.source, candidate_descriptor)) {
      return failure;
    }
  }
  if (length <= kBlockSize) {
    const uint8_t* a = nullptr;
    if (kept) {
      a = noted->second.data();
    } else if (candidate_source.bytes) {
      Window unused;
      if (source_at(candidate_source, unused, candidate.source, -1, candidate.offset, length, a,
                    Span{candidate.offset, candidate.offset + length}) != WindowRead::kOk) {
        return read_failure(candidate_source, false);
      }
    } else {
      const WindowRead result =
          window_at(candidate_window(state, candidate.source), candidate.source,
                    candidate_descriptor, candidate_source.info.size, candidate.offset, length, a);
      if (result != WindowRead::kOk) {
        return read_failure(candidate_source, result == WindowRead::kError);
      }
      if (noted != state.small_tables.end()) {
        if (state.small_table_bytes + length <= kSmallTablesKept) {
          noted->second.assign(a, a + length);
          state.small_table_bytes += static_cast<size_t>(length);
        }
      } else if (length <= kSmallTable &&
                 state.small_table_bytes + kKeptTableOverhead <= kSmallTablesKept) {
        state.small_tables.emplace(stored, std::vector<uint8_t>());
        state.small_table_bytes += kKeptTableOverhead;
      }
    }
    const uint8_t* b = nullptr;
    const WindowRead result =
        source_at(source, state.current_window, state.source, state.fd, entry.Offset, length, b,
                  current_span(state, static_cast<uint32_t>(state.directory_pos + entry.DirOFS),
                               entry.Offset, length));
    if (result != WindowRead::kOk) return read_failure(source, result == WindowRead::kError);
    same = std::memcmp(a, b, static_cast<size_t>(length)) == 0;
    return std::nullopt;
  }
  // Long tables: the candidate a block at a time, each block compared with
  // the same block of the current font's table.
  uint64_t done = 0;
  std::optional<Failure> failure_b;
  auto failure = read_blocks(candidate_source, candidate_descriptor, candidate.offset, length,
                             state.left, [&](const uint8_t* block, size_t count) {
                               uint8_t* const own = state.right.room(kBlockSize);
                               const int64_t got =
                                   read_at(state.fd, entry.Offset + done, own, count);
                               if (got < 0 || static_cast<size_t>(got) < count) {
                                 failure_b = read_failure(source, got < 0);
                                 return false;
                               }
                               if (std::memcmp(block, own, count) != 0) return false;
                               done += count;
                               return true;
                             });
  if (failure) return failure;
  if (failure_b) return failure_b;
  same = done == length;
  return std::nullopt;
}

}  // namespace

SharingSearch::SharingSearch(Plan& plan, uint64_t records, SearchProbe* probe)
    : state_(std::make_unique<State>(plan, probe)) {
  platform::random_bytes(state_->secret.data(), state_->secret.size());
  const auto slots = static_cast<size_t>(std::max<uint64_t>(16, records * 15 / 8 + 1));
  // Probes land anywhere in the index: large pages save most of the misses
  // of the address translation.
  state_->entries.reserve(slots);
  platform::prefer_large_pages(state_->entries.data(), slots * sizeof(Entry));
  state_->entries.assign(slots, Entry{});
  state_->stored_record.reserve(static_cast<size_t>(records));
  uint64_t input_bytes = 0;
  for (const Source& source : plan.sources) input_bytes += source.info.size;
  state_->read_budget = kSearchReadFactor * input_bytes;
  state_->current_window.read_limit = window_read_limit(input_bytes);
  for (Window& window : state_->candidate_windows)
    window.read_limit = window_read_limit(input_bytes);
}

SharingSearch::~SharingSearch() {
  close_candidate(*state_);
}

namespace {

// The index is far larger than any cache and is probed at random: the slot
// of a key some places ahead is fetched while the current one is worked on.
constexpr size_t kPrefetchAhead = 16;

void prefetch_slot(const State& state, uint64_t hashed_key) {
  __builtin_prefetch(&state.entries[slot_of(state, hashed_key)]);
}

}  // namespace

void SharingSearch::start_font(uint32_t source, int fd, uint64_t directory_pos) {
  State& state = *state_;
  state.source = source;
  state.fd = fd;
  state.directory_pos = directory_pos;
  state.pending.clear();
  if (state.candidate == source) close_candidate(state);
  const uint8_t* directory = state.plan.bytes.data() + directory_pos;
  const uint32_t count = table_count(directory);
  state.key_hashes.resize(count);
  for (uint32_t r = 0; r < count; ++r) {
    state.key_hashes[r] = key_hash(state, key_of(table_entry(directory, r)));
    if (r < kPrefetchAhead) prefetch_slot(state, state.key_hashes[r]);
  }
}

std::optional<Failure> SharingSearch::find(const TitleEntry& entry, uint32_t& found_record) {
  State& state = *state_;
  found_record = kNone;
  state.last_hash.reset();
  const TableKey key = key_of(entry);
  const auto record = static_cast<uint32_t>(state.directory_pos + entry.DirOFS);
  const uint32_t index = record_index(state, record);
  if (index + kPrefetchAhead < state.key_hashes.size()) {
    prefetch_slot(state, state.key_hashes[index + kPrefetchAhead]);
  }
  const Entry* key_entry = find_key(state, key, state.key_hashes[index]);
  if (!key_entry) return std::nullopt;
  bool same = false;
  // A key that only one stored table has: one comparison, no hashes.
  if (!(key_entry->check & kHashedKey)) {
    const uint32_t first = key_entry->stored;
    if (auto failure = same_bytes(state, first, entry, same)) return failure;
    if (same) found_record = state.stored_record[first];
    return std::nullopt;
  }
  uint64_t own = 0;
  if (!afford(state, entry.Length)) return std::nullopt;
  if (auto failure =
          content_hash(state, state.source, true, record, entry.Offset, entry.Length, own)) {
    return failure;
  }
  state.last_hash = own;
  const uint64_t hash = content_entry_hash(state, key, own);
  uint32_t compared = 0;
  for (size_t at = slot_of(state, hash);
       state.entries[at].stored != kNone && compared < kCandidates; at = next_slot(state, at)) {
    const Entry& candidate = state.entries[at];
    if (!is_content_entry(candidate, fingerprint(hash)) ||
        !(key_at(state.plan, state.stored_record[candidate.stored]) == key)) {
      continue;
    }
    ++compared;
    if (auto failure = same_bytes(state, candidate.stored, entry, same)) return failure;
    if (same) {
      found_record = state.stored_record[candidate.stored];
      return std::nullopt;
    }
  }
  return std::nullopt;
}

void SharingSearch::add_stored(uint32_t record) {
  State& state = *state_;
  const auto stored = static_cast<uint32_t>(state.stored_record.size());
  state.stored_record.push_back(record);
  state.pending.push_back(
      Pending{stored, state.last_hash.has_value(), state.last_hash.value_or(0)});
}

std::optional<Failure> SharingSearch::end_font() {
  State& state = *state_;
  // The pending tables are the current font's: their key hashes are still
  // at hand.
  const auto pending_key_hash = [&state](const Pending& pending) {
    return record_key_hash(state, state.stored_record[pending.stored]);
  };
  const size_t count = state.pending.size();
  for (size_t i = 0; i < kPrefetchAhead && i < count; ++i) {
    prefetch_slot(state, pending_key_hash(state.pending[i]));
  }
  for (size_t i = 0; i < count; ++i) {
    const Pending& pending = state.pending[i];
    if (i + kPrefetchAhead < count) {
      prefetch_slot(state, pending_key_hash(state.pending[i + kPrefetchAhead]));
    }
    const TableKey key = key_at(state.plan, state.stored_record[pending.stored]);
    const uint64_t hashed_key = pending_key_hash(pending);
    Entry& key_entry = key_slot(state, key, hashed_key);
    if (key_entry.stored == kNone) {
      key_entry = Entry{pending.stored, kKeyEntry | fingerprint(hashed_key)};
      continue;
    }
    // A table whose hash cannot be afforded is never a candidate.
    const uint64_t length = key.length;
    if (!(key_entry.check & kHashedKey)) {
      // A second stored table with this key: from now on the key's tables
      // are told apart by their content hashes.
      if (!afford(state, length)) continue;
      uint64_t first_hash = 0;
      if (auto failure = hash_stored(state, key_entry.stored, first_hash)) return failure;
      key_entry.check |= kHashedKey;
      add_content(state, key, first_hash, key_entry.stored);
    }
    uint64_t hash = pending.hash;
    if (!pending.hashed) {
      if (!afford(state, length)) continue;
      if (auto failure = hash_stored(state, pending.stored, hash)) return failure;
    }
    add_content(state, key, hash, pending.stored);
  }
  state.pending.clear();
  return std::nullopt;
}

}  // namespace quorvane
