// The glyphs of a set found by their hash. The hashes are the run's keyed
// hash of each glyph's record and metrics, spread evenly whatever the
// fonts hold, so they choose their slot themselves: open addressing over
// one array of slots, probed in turn, at most half full. A look-up reads
// one slot or a few neighbours, where a node-based table follows a pointer
// to a node for every glyph.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace quorvane {

class GlyphIndex {
 public:
  // The glyphs of one hash: a list through DistinctGlyph::next.
  struct Bucket {
    uint32_t first = UINT32_MAX;
    uint32_t last = UINT32_MAX;
    uint32_t cursor = UINT32_MAX;  // where the current attempt looks next
    uint32_t attempt = 0;
  };

  // The bucket of `hash`, or null.
  Bucket* find(uint64_t hash);
  // The bucket of `hash`, made empty where there is none.
  Bucket& at(uint64_t hash);
  size_t size() const { return buckets_.size(); }

 private:
  static constexpr uint32_t kEmpty = UINT32_MAX;
  struct Slot {
    uint64_t hash = 0;
    uint32_t bucket = kEmpty;
  };
  size_t slot_of(uint64_t hash) const;
  void grow();

  std::vector<Slot> slots_;  // a power of two of them
  std::vector<Bucket> buckets_;
};

}  // namespace quorvane
