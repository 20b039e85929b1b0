// The plan of an output file and the one writer that carries it out.
//
// Both modes describe the file they produce as a list of pieces, each taken
// from bytes made in memory (a collection header, a font directory) or from a
// byte range of an input file. Every piece is followed by zero bytes up to the
// next multiple of 4, as the format aligns every table. The writer then
// produces the file in one pass, never holding more than a small buffer of
// it, and replaces the target only once every byte was written and no input
// changed meanwhile.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "inputs.h"

namespace quorvane {

class OutputBatch;

// Every offset and length in a font or collection is 32-bit, and so is every
// position in a plan: a file that would need more is refused before it is
// planned in full.
struct Piece {
  uint32_t offset;  // in the source file, or in Plan::bytes when there is no source
  uint32_t length;  // bytes taken from the source
  uint32_t source;  // index into Plan::sources, or kNone: bytes made in memory
};

// The zero bytes written after a piece: up to the next multiple of 4.
constexpr uint32_t zero_fill(const Piece& piece) {
  return (4 - (piece.length & 3)) & 3;
}

struct Plan {
  std::vector<Source> sources;
  std::vector<uint8_t> bytes;
  std::vector<Piece> pieces;
  // A font file (a split's member): piece 0 is its directory, at the start
  // of `bytes`, whose records hold the file's offsets. The writer gives
  // every record the checksum of its table as written and head's
  // checkSumAdjustment the value that makes the file sum right, computed
  // from the bytes as they pass (see font_checksums.h).
  bool font_checksums = false;
};

// How the outputs of a run are written.
struct WriteRules {
  // Each output's bytes reach stable storage before it takes its name, and
  // its name before success is reported; off for throwaway outputs.
  bool sync = true;
  // A target that exists and is not a regular file (a device, a pipe) is
  // written where it is; otherwise it is refused, and nothing waits on it.
  bool in_place = true;
};

// Writes `plan` to `target`. The target's links are followed as a plain
// create of it would follow them (a link the system would not follow for
// this process is refused as such a create is), and the folder reached is
// held, so that nothing done to the path meanwhile can divert the write.
// A target that is one of the plan's sources is refused. A regular file (or
// a new one) is written to a temporary file beside it, which is renamed over
// the target only after it was written and closed without error and every
// source was found unchanged, and (with `rules.sync`) its bytes were synced;
// then the folder is synced, so that after a crash the target holds its old
// bytes or the new ones, complete. A new file gets the permissions a plain
// create would give, a replacement those (and, where allowed, the owner) of
// the file it replaces, and its extended attributes. A target that exists
// and is not a regular file (a device, a pipe) is written in place where
// `rules.in_place` allows it.
//
// With a `batch` (a split's) whose folder the output lies in, the output
// is written and left to the batch, which completes it with its group.
std::optional<Failure> write_plan(const std::string& target, Plan& plan,
                                  const WriteRules& rules = {}, OutputBatch* batch = nullptr);

}  // namespace quorvane
