// The glyphs of a set found by their hash. The hashes are the run's keyed
// hash of each glyph's record and metrics, spread evenly whatever the
// fonts hold, so they choose their slot themselves: open addressing over
// one array of slots, probed in turn, at most three quarters full (a miss
// reads some eight slots, one cache line or two). A slot is eight
// bytes (the hash's upper half, to pass over other hashes without reading
// their buckets, and the bucket's number), so that a look-up mostly reads
// one cache line, and the index of a large set stays small: every page
// of memory first touched costs a fault.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "chunked_vector.h"

namespace quorvane {

class GlyphIndex {
 public:
  // The glyphs of one hash: a list through DistinctGlyph::next.
  struct Bucket {
    uint64_t hash = 0;
    uint32_t first = UINT32_MAX;
    uint32_t last = UINT32_MAX;
    uint32_t cursor = UINT32_MAX;  // where the current attempt looks next
    uint32_t attempt = 0;
  };

  // The bucket of `hash`, or null.
  Bucket* find(uint64_t hash);
  const Bucket* find(uint64_t hash) const;
  // The bucket of `hash`, made empty where there is none.
  Bucket& at(uint64_t hash);
  // Makes room for `count` hashes in all, so that adding them grows the
  // slots at most once.
  void reserve(size_t count);
  size_t size() const { return buckets_.size(); }

 private:
  struct Slot {
    uint32_t tag = 0;     // the hash's upper 32 bits
    uint32_t bucket = 0;  // its bucket's number + 1; 0: empty
  };
  size_t slot_of(uint64_t hash) const;
  void grow_to(size_t slots);

  std::vector<Slot> slots_;  // a power of two of them
  ChunkedVector<Bucket> buckets_;
};

}  // namespace quorvane
