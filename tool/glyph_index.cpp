/*
 * Finds or adds a hash's bucket by linear probing over an array of small slots that refer to the
 * buckets by number, so growing re-seats the slots and leaves the buckets where they are.
 */
#include "glyph_index.h"

#include <utility>

namespace quorvane {

// Needs a power-of-two slot count for the mask, and at least one empty slot, or probing for an
// absent hash would never end.
size_t GlyphIndex::slot_of(uint64_t hash) const {
  const size_t mask = slots_.size() - 1;
  const auto tag = static_cast<uint32_t>(hash >> 32);
  size_t slot = static_cast<size_t>(hash) & mask;
  for (;;) {
    const Slot& at = slots_[slot];
    if (at.bucket == 0 || (at.tag == tag && buckets_[at.bucket - 1].hash == hash)) return slot;
    slot = (slot + 1) & mask;
  }
}

GlyphIndex::Bucket* GlyphIndex::find(uint64_t hash) {
  return const_cast<Bucket*>(std::as_const(*this).find(hash));
}

const GlyphIndex::Bucket* GlyphIndex::find(uint64_t hash) const {
  if (slots_.empty()) return nullptr;
  const Slot& slot = slots_[slot_of(hash)];
  return slot.bucket == 0 ? nullptr : &buckets_[slot.bucket - 1];
}

GlyphIndex::Bucket& GlyphIndex::at(uint64_t hash) {
  // With 64 slots the 49th bucket (4 * 49 > 3 * 64) doubles them; this must precede taking the
  // slot reference, since growing replaces the array.
  if (4 * (buckets_.size() + 1) > 3 * slots_.size()) reserve(buckets_.size() + 1);
  Slot& slot = slots_[slot_of(hash)];
  if (slot.bucket == 0) {
    Bucket bucket;
    bucket.hash = hash;
    buckets_.push_back(bucket);
    slot.tag = static_cast<uint32_t>(hash >> 32);
    // Taken after the push, so the size is already the bucket's number plus one.
    slot.bucket = static_cast<uint32_t>(buckets_.size());
  }
  return buckets_[slot.bucket - 1];
}

void GlyphIndex::reserve(size_t count) {
  size_t slots = slots_.empty() ? 64 : slots_.size();
  while (3 * slots < 4 * count) slots *= 2;
  if (slots != slots_.size()) grow_to(slots);
}

void GlyphIndex::grow_to(size_t slots) {
  std::vector<Slot> old = std::move(slots_);
  slots_.assign(slots, Slot{});
  for (const Slot& slot : old) {
    // Each bucket's hash is distinct, so the probe stops at an empty slot.
    if (slot.bucket != 0) slots_[slot_of(buckets_[slot.bucket - 1].hash)] = slot;
  }
}

}  // namespace quorvane
