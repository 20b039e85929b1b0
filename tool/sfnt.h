// The three structures of the sfnt and TrueType Collection formats that the
// tool reads and writes, the byte-order and alignment helpers, and checked
// reads of a font directory from a file.
//
// Every number in both kinds of file is big-endian. Fields are read and
// written one byte at a time, most significant first, so the tool gives the
// same bytes on any processor.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "inputs.h"

namespace quorvane {

// Collection header (TTC version 1.0): tag, version, numFonts, then one
// 32-bit offset per member (the position of its offset table).
constexpr uint32_t kCollectionHeaderSize = 12;
constexpr uint32_t kCollectionOffsetEntrySize = 4;
constexpr std::array<uint8_t, 4> kCollectionTag = {'t', 't', 'c', 'f'};
constexpr std::array<uint8_t, 4> kCollectionVersion1 = {0x00, 0x01, 0x00, 0x00};

// Offset table: sfntVersion(4) numTables(2) searchRange(2) entrySelector(2)
// rangeShift(2), followed directly by the table records.
constexpr uint32_t kOffsetTableSize = 12;
constexpr uint32_t kNumTablesField = 4;
constexpr std::array<uint8_t, 4> kTrueTypeVersion = {0x00, 0x01, 0x00, 0x00};
// Other sfnt versions: Apple's tag for TrueType outlines, CFF outlines, and
// Apple's PostScript Type 1 wrapper; and the signatures of the compressed
// WOFF and WOFF2 forms of a font.
constexpr std::array<uint8_t, 4> kAppleTrueTypeVersion = {'t', 'r', 'u', 'e'};
constexpr std::array<uint8_t, 4> kCffVersion = {'O', 'T', 'T', 'O'};
constexpr std::array<uint8_t, 4> kType1Version = {'t', 'y', 'p', '1'};
constexpr std::array<uint8_t, 4> kWoffSignature = {'w', 'O', 'F', 'F'};
constexpr std::array<uint8_t, 4> kWoff2Signature = {'w', 'O', 'F', '2'};

// Table record: tag(4) checkSum(4) offset(4) length(4).
constexpr uint32_t kTableRecordSize = 16;
constexpr uint32_t kRecordTag = 0;
constexpr uint32_t kRecordCheckSum = 4;
constexpr uint32_t kRecordOffset = 8;
constexpr uint32_t kRecordLength = 12;

// Every offset in a font or collection is 32-bit, so no file the tool writes
// may be longer than this.
constexpr uint64_t kMaxOutputSize = uint64_t{1} << 32;

// Rounds a table length up to a multiple of 4 (not 16, despite the name):
// every table starts on a 4-byte boundary. Computed in 64 bits so that the
// longest 32-bit lengths do not wrap to 0.
constexpr uint64_t RoundUp16(uint64_t length) {
  return (length + 3) & ~uint64_t{3};
}

constexpr uint16_t load_be16(const uint8_t* p) {
  return static_cast<uint16_t>((p[0] << 8) | p[1]);
}
constexpr uint32_t load_be32(const uint8_t* p) {
  return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | uint32_t{p[3]};
}
constexpr void store_be16(uint8_t* p, uint16_t value) {
  p[0] = static_cast<uint8_t>(value >> 8);
  p[1] = static_cast<uint8_t>(value);
}
constexpr void store_be32(uint8_t* p, uint32_t value) {
  p[0] = static_cast<uint8_t>(value >> 24);
  p[1] = static_cast<uint8_t>(value >> 16);
  p[2] = static_cast<uint8_t>(value >> 8);
  p[3] = static_cast<uint8_t>(value);
}
// Appends `value` to `out`, big-endian.
inline void append_be16(std::vector<uint8_t>& out, uint16_t value) {
  out.push_back(static_cast<uint8_t>(value >> 8));
  out.push_back(static_cast<uint8_t>(value));
}
inline void append_be32(std::vector<uint8_t>& out, uint32_t value) {
  append_be16(out, static_cast<uint16_t>(value >> 16));
  append_be16(out, static_cast<uint16_t>(value));
}

// The checksum the format gives a table, and a font file as a whole: the
// sum of its big-endian 32-bit words, the last one padded with zeros,
// modulo 2^32. Adds the `length` bytes that stand at `position` of a file
// (whose words start at multiples of 4) to `sum`, so that a table, which
// starts at a multiple of 4, may be summed in parts as it passes.
uint32_t add_to_checksum(uint32_t sum, uint64_t position, const uint8_t* bytes, size_t length);

// A font's 'head' table holds checkSumAdjustment at this offset: the value
// that makes the whole file sum to kFontChecksumTarget. The table's own
// checksum, and the file's sum the adjustment is made from, take it as 0.
constexpr std::array<uint8_t, 4> kHeadTag = {'h', 'e', 'a', 'd'};
constexpr uint32_t kHeadCheckSumAdjustment = 8;
constexpr uint32_t kFontChecksumTarget = 0xB1B0AFBA;

// One table record of a font's directory, as numbers.
struct TitleEntry {
  std::array<uint8_t, 4> Tag;  // raw bytes in file order
  uint32_t DirOFS;             // position of the record from the start of its offset table
  uint32_t Offset;
  uint32_t Length;
  uint32_t CheckSum;
};

// Decodes record `index` of a directory whose offset table starts at
// `directory[0]`.
TitleEntry table_entry(const uint8_t* directory, uint32_t index);

uint16_t table_count(const uint8_t* offset_table);

// How the tables of one directory lie against each other: records that
// point at the very same range (which a collection, and a font file made
// from one, store once), and tables that overlap in part (which no sound
// font has). Room reused from directory to directory.
struct RangeCheck {
  // For each record: kNone, or the index of the first record (in directory
  // order) that points at the very same range.
  std::vector<uint32_t> same_range;
  struct RecordRange {
    uint32_t offset;
    uint32_t length;
    uint32_t record;
  };
  std::vector<RecordRange> scratch;
};
// Fills `check.same_range` for the directory at `directory` (empty tables
// hold no byte and share nothing); returns the records of two tables that
// overlap in part, when there are any.
std::optional<std::pair<uint32_t, uint32_t>> compare_ranges(const uint8_t* directory,
                                                            RangeCheck& check);

// Reads a font directory (offset table and all its table records) starting at
// `offset` and checks that it and every table it lists lie within the file.
// `directory` receives the 12 + 16·numTables bytes unchanged. The first read
// takes up to `read_ahead` bytes (within the file), so that one read serves
// the whole directory of most fonts; later reads just what the offset table
// says it needs.
enum class DirectoryStatus {
  kOk,
  kReadError,
  kTruncatedOffsetTable,
  kTruncatedRecords,
  kTableOutside
};
struct DirectoryCheck {
  DirectoryStatus status = DirectoryStatus::kOk;
  uint32_t bad_record = 0;  // for kTableOutside
};
constexpr uint64_t kDirectoryReadAhead = 4096;
DirectoryCheck read_directory(const InputFile& file, uint64_t offset,
                              std::vector<uint8_t>& directory,
                              uint64_t read_ahead = kDirectoryReadAhead);

// The directory (offset table and records) at the start of `have` bytes
// read from the start of a file of `file_size` bytes, with the checks of
// read_directory().
DirectoryCheck directory_in(const uint8_t* bytes, uint64_t have, uint64_t file_size,
                            std::vector<uint8_t>& directory);

// Checks that every table a whole directory (offset table and records)
// lists lies within a file of `file_size` bytes.
DirectoryCheck check_tables_within(const std::vector<uint8_t>& directory, uint64_t file_size);

// A short reason for a failed directory read (errno is used for kReadError).
std::string directory_problem(const DirectoryCheck& check, const std::vector<uint8_t>& directory,
                              int saved_errno);

}  // namespace quorvane
