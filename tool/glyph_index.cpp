#include "glyph_index.h"

namespace quorvane {

size_t GlyphIndex::slot_of(uint64_t hash) const {
  const size_t mask = slots_.size() - 1;
  size_t slot = static_cast<size_t>(hash) & mask;
  while (slots_[slot].bucket != kEmpty && slots_[slot].hash != hash) slot = (slot + 1) & mask;
  return slot;
}

GlyphIndex::Bucket* GlyphIndex::find(uint64_t hash) {
  if (slots_.empty()) return nullptr;
  const Slot& slot = slots_[slot_of(hash)];
  return slot.bucket == kEmpty ? nullptr : &buckets_[slot.bucket];
}

GlyphIndex::Bucket& GlyphIndex::at(uint64_t hash) {
  if (2 * (buckets_.size() + 1) > slots_.size()) grow();
  Slot& slot = slots_[slot_of(hash)];
  if (slot.bucket == kEmpty) {
    slot.hash = hash;
    slot.bucket = static_cast<uint32_t>(buckets_.size());
    buckets_.emplace_back();
  }
  return buckets_[slot.bucket];
}

void GlyphIndex::grow() {
  std::vector<Slot> old = std::move(slots_);
  slots_.assign(old.empty() ? 64 : 2 * old.size(), Slot{});
  for (const Slot& slot : old) {
    if (slot.bucket != kEmpty) slots_[slot_of(slot.hash)] = slot;
  }
}

}  // namespace quorvane
