// The checksums of a font file that the writer makes from a plan (a split's
// member): every table record's checksum and head's checkSumAdjustment, as
// the format defines them for the file that is written, computed from its
// bytes as they pass on their way out, so that each byte is read once.
//
// A collection does not keep a member's values right for a file of its
// own: the adjustment is made for a whole file, and its directory's offsets
// change with the file; collections made elsewhere also carry record
// checksums that are wrong. So a font split from a collection gets both
// computed; where they were right already (a font joined here and split
// again), nothing changes.
#pragma once

#include <cstdint>
#include <vector>

#include "writer.h"

namespace quorvane {

constexpr uint64_t kNoAdjustment = ~uint64_t{0};

struct FontSums {
  std::vector<uint64_t> starts;  // where each piece of the plan starts in the file
  std::vector<uint32_t> sums;    // each piece's checksum, its fill included
  uint32_t current = 0;          // of the piece being written
  // Where head's checkSumAdjustment stands in the file, and the bytes that
  // were written there (counted as 0 in every sum).
  uint64_t adjustment_at = kNoAdjustment;
  uint8_t written_adjustment[4] = {};
};

// Lays out the sums of `plan`, whose piece 0 is the font's directory (at
// the start of Plan::bytes, its records holding the offsets of the file).
void start_font_sums(const Plan& plan, FontSums& sums);

// Adds `length` bytes written at `position` of the file to the current
// piece's sum.
void add_written(FontSums& sums, uint64_t position, const uint8_t* bytes, size_t length);

// What the file needs once every piece was written: the directory in
// Plan::bytes, given each record's checksum (changed when any was), and
// head's adjustment (changed when it differs from what was written).
struct FontPatch {
  bool directory_changed = false;
  bool adjustment_changed = false;
  uint8_t adjustment[4] = {};
};
FontPatch finish_font_sums(Plan& plan, const FontSums& sums);

}  // namespace quorvane
