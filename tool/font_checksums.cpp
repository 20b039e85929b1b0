#include "font_checksums.h"

#include <algorithm>
#include <cstring>

#include "sfnt.h"

namespace quorvane {

void start_font_sums(const Plan& plan, FontSums& sums) {
  sums = FontSums{};
  sums.starts.reserve(plan.pieces.size());
  uint64_t at = 0;
  for (const Piece& piece : plan.pieces) {
    sums.starts.push_back(at);
    at += RoundUp16(piece.length);
  }
  sums.sums.assign(plan.pieces.size(), 0);
  const uint8_t* directory = plan.bytes.data();
  const uint32_t count = table_count(directory);
  for (uint32_t r = 0; r < count; ++r) {
    const TitleEntry entry = table_entry(directory, r);
    if (entry.Tag == kHeadTag && entry.Length >= kHeadCheckSumAdjustment + 4) {
      sums.adjustment_at = uint64_t{entry.Offset} + kHeadCheckSumAdjustment;
      return;
    }
  }
}

void add_written(FontSums& sums, uint64_t position, const uint8_t* bytes, size_t length) {
  sums.current = add_to_checksum(sums.current, position, bytes, length);
  if (sums.adjustment_at == kNoAdjustment) return;
  // The adjustment's bytes count as 0, and are noted.
  const uint64_t from = std::max(position, sums.adjustment_at);
  const uint64_t to = std::min(position + length, sums.adjustment_at + 4);
  for (uint64_t at = from; at < to; ++at) {
    const uint8_t byte = bytes[at - position];
    sums.written_adjustment[at - sums.adjustment_at] = byte;
    sums.current -= uint32_t{byte} << (8 * (3 - (at & 3)));
  }
}

FontPatch finish_font_sums(Plan& plan, const FontSums& sums) {
  FontPatch patch;
  uint8_t* directory = plan.bytes.data();
  const uint32_t count = table_count(directory);
  for (uint32_t r = 0; r < count; ++r) {
    const TitleEntry entry = table_entry(directory, r);
    uint32_t sum = 0;  // an empty table's
    if (entry.Length != 0) {
      // Its piece starts where its record points (records on one range
      // share it); empty tables before it start there too, so it is the
      // last piece that does. The directory is piece 0.
      const auto after =
          std::upper_bound(sums.starts.begin() + 1, sums.starts.end(), uint64_t{entry.Offset});
      const auto found = after - 1;
      if (found != sums.starts.begin() && *found == entry.Offset) {
        sum = sums.sums[static_cast<size_t>(found - sums.starts.begin())];
      }
    }
    if (sum != entry.CheckSum) {
      store_be32(directory + entry.DirOFS + kRecordCheckSum, sum);
      patch.directory_changed = true;
    }
  }
  if (sums.adjustment_at == kNoAdjustment) return patch;
  // The whole file with the adjustment as 0: the directory as it is now,
  // then every table with its fill.
  uint32_t total = add_to_checksum(0, 0, directory, plan.pieces[0].length);
  for (size_t i = 1; i < sums.sums.size(); ++i) total += sums.sums[i];
  store_be32(patch.adjustment, kFontChecksumTarget - total);
  patch.adjustment_changed = std::memcmp(patch.adjustment, sums.written_adjustment, 4) != 0;
  return patch;
}

}  // namespace quorvane
