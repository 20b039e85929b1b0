// The search for tables that a collection stores once: a table of a later
// font is shared with a stored table of an earlier font when tag, length,
// checksum and every byte agree.
//
// The cost per table is bounded whatever the input: a key (tag, length,
// checksum) that one stored table has costs one comparison; once a second
// table with a key is stored, the tables of that key are told apart by a
// content hash, and a table is compared byte for byte with at most
// kCandidates stored tables of the same key and hash. A table that matches
// none of them is stored: a share missed that way costs size, never
// correctness. The hash is XXH3 under a secret drawn from the system's
// random source at every run, so that tables whose hashes agree cannot be
// prepared in advance.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>

#include "sfnt.h"
#include "writer.h"

namespace quorvane {

constexpr uint32_t kCandidates = 4;

// For tests: a content hash that is the same for every table (the worst any
// hash can do), and the count of byte-for-byte comparisons made.
struct SearchProbe {
  bool every_hash_equal = false;
  uint64_t comparisons = 0;
};

// Stored table s is piece s + 1 of the plan (piece 0 holds the collection
// header and the directories); its record in Plan::bytes names its key.
class SharingSearch {
 public:
  // `records`: every table record of the run, which bounds what is stored.
  SharingSearch(Plan& plan, uint64_t records, SearchProbe* probe = nullptr);
  ~SharingSearch();
  SharingSearch(const SharingSearch&) = delete;
  SharingSearch& operator=(const SharingSearch&) = delete;

  // The font whose tables are looked for next: its source, a descriptor to
  // read it through, and its directory in Plan::bytes, which stays in place
  // until end_font().
  void start_font(uint32_t source, int fd, uint64_t directory_pos);
  // Looks for the first stored table (in argument order, then record order)
  // of an earlier font that is identical to `entry` of the current font;
  // `found_record` receives the position of its record in Plan::bytes, or
  // kNone.
  std::optional<Failure> find(const TitleEntry& entry, uint32_t& found_record);
  // The table last looked for, whose record stands at `record` in
  // Plan::bytes, is stored as the next stored table.
  void add_stored(uint32_t record);
  // The current font's stored tables become candidates for the fonts after
  // it (never for the font itself).
  std::optional<Failure> end_font();

  struct State;  // the index, the hashes and the read windows; in sharing.cpp

 private:
  std::unique_ptr<State> state_;
};

}  // namespace quorvane
