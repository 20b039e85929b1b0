/*
 * Reads the table directory of an sfnt font, checks that its tables lie within the file, compares
 * their byte ranges and sums table data. read_directory() fetches the directory from a file and
 * directory_in() from bytes already in memory; both leave it in the caller's vector and finish
 * with check_tables_within(). directory_problem() puts the outcome into words. The functions that
 * walk the records rely on the directory holding as many as its count announces, so a truncated
 * one must not reach them.
 */
#include "sfnt.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "escape.h"
#include "platform.h"

namespace quorvane {

// The index must be below table_count(). DirOFS is counted from the start of the directory, not of
// the file: with a 12-byte offset table and 16-byte records, index 2 gives 44.
TitleEntry table_entry(const uint8_t* directory, uint32_t index) {
  const uint32_t position = kOffsetTableSize + kTableRecordSize * index;
  const uint8_t* record = directory + position;
  TitleEntry entry{};
  std::memcpy(entry.Tag.data(), record + kRecordTag, 4);
  entry.DirOFS = position;
  entry.CheckSum = load_be32(record + kRecordCheckSum);
  entry.Offset = load_be32(record + kRecordOffset);
  entry.Length = load_be32(record + kRecordLength);
  return entry;
}

// Adds one part of a table to a running sum of big-endian words, modulo 2^32. Position is where
// the part starts within the summed data, so a table may be fed in pieces cut at any byte.
uint32_t add_to_checksum(uint32_t sum, uint64_t position, const uint8_t* bytes, size_t length) {
  size_t at = 0;
  // Bytes before the next word boundary, each in its place in its word.
  for (; at < length && ((position + at) & 3) != 0; ++at) {
    // At position 5 the byte is the second of its word: 5 & 3 is 1, the shift is 16, and 0xAB adds
    // 0x00AB0000.
    sum += uint32_t{bytes[at]} << (8 * (3 - ((position + at) & 3)));
  }
  // Whole words, two sums in turn, which a processor adds side by side.
  uint32_t other = 0;
  for (; at + 8 <= length; at += 8) {
    sum += load_be32(bytes + at);
    other += load_be32(bytes + at + 4);
  }
  sum += other;
  for (; at + 4 <= length; at += 4) sum += load_be32(bytes + at);
  // The last bytes of a part: the rest of their word is zero or follows.
  for (uint32_t shift = 24; at < length; ++at, shift -= 8) sum += uint32_t{bytes[at]} << shift;
  return sum;
}

uint16_t table_count(const uint8_t* offset_table) {
  return load_be16(offset_table + kNumTablesField);
}

// Returns the first overlap in offset order as a pair of record numbers, the one reaching furthest
// first. In same_range, a record whose range repeats another's gets the lowest record number with
// that range; the others keep kNone.
std::optional<std::pair<uint32_t, uint32_t>> compare_ranges(const uint8_t* directory,
                                                            RangeCheck& check) {
  const uint32_t count = table_count(directory);
  check.same_range.assign(count, kNone);
  auto& ranges = check.scratch;
  ranges.clear();
  for (uint32_t r = 0; r < count; ++r) {
    const TitleEntry entry = table_entry(directory, r);
    // An empty table covers no bytes, so it can neither overlap nor share.
    if (entry.Length != 0) ranges.push_back({entry.Offset, entry.Length, r});
  }
  // Puts equal ranges side by side with the lowest record first, which the loop below relies on to
  // find repeats by looking at one predecessor.
  std::sort(ranges.begin(), ranges.end(), [](const auto& a, const auto& b) {
    if (a.offset != b.offset) return a.offset < b.offset;
    if (a.length != b.length) return a.length < b.length;
    return a.record < b.record;
  });
  std::optional<std::pair<uint32_t, uint32_t>> overlap;
  const RangeCheck::RecordRange* first_of_range = nullptr;  // of the range met last
  uint64_t reach = 0;                                       // the furthest end met so far
  uint32_t reach_record = kNone;                            // and whose it is
  for (const auto& range : ranges) {
    if (first_of_range && range.offset == first_of_range->offset &&
        range.length == first_of_range->length) {
      // A repeated range is sharing, not an overlap, so it skips the test below.
      check.same_range[range.record] = first_of_range->record;
      continue;
    }
    first_of_range = &range;
    // The test is against the furthest end, not the previous one: after 100-150 and 120-130, a
    // range starting at 140 still overlaps the first. One starting at 150 merely touches. The loop
    // goes on after a find, to complete same_range.
    if (range.offset < reach && !overlap) {
      overlap = std::pair<uint32_t, uint32_t>{reach_record, range.record};
    }
    const uint64_t end = uint64_t{range.offset} + range.length;
    if (end > reach) {
      reach = end;
      reach_record = range.record;
    }
  }
  return overlap;
}

DirectoryCheck read_directory(const InputFile& file, uint64_t offset,
                              std::vector<uint8_t>& directory, uint64_t read_ahead) {
  DirectoryCheck check;
  // Guards the unsigned subtraction, which would wrap for an offset past the end.
  const uint64_t rest = file.info.size > offset ? file.info.size - offset : 0;
  // Asks for at least the offset table even where less is left, so that a short read reports the
  // truncation. With read_ahead 4096 and 1000 bytes left it asks for 1000.
  const uint64_t first_read =
      std::max<uint64_t>(kOffsetTableSize, std::min<uint64_t>(rest, read_ahead));
  directory.resize(first_read);
  const int64_t head = read_at(file.fd, offset, directory.data(), first_read);
  if (head < 0) {
    directory.clear();
    check.status = DirectoryStatus::kReadError;
    return check;
  }
  if (head < kOffsetTableSize) {
    directory.resize(static_cast<size_t>(head));
    check.status = DirectoryStatus::kTruncatedOffsetTable;
    return check;
  }
  const uint32_t count = table_count(directory.data());
  const uint64_t size = kOffsetTableSize + uint64_t{kTableRecordSize} * count;
  const uint64_t have = static_cast<uint64_t>(head);
  // Drops bytes read beyond the records, or makes room for those still to come. The count has 16
  // bits, so the size stays below 1 MiB.
  directory.resize(size);
  if (size > have) {
    const int64_t got = read_at(file.fd, offset + have, directory.data() + have, size - have);
    if (got < 0) {
      check.status = DirectoryStatus::kReadError;
      return check;
    }
    if (have + static_cast<uint64_t>(got) < size) {
      check.status = DirectoryStatus::kTruncatedRecords;
      return check;
    }
  }
  // Table offsets count from the start of the file, even for a collection's member, hence the
  // whole size and not what follows offset.
  return check_tables_within(directory, file.info.size);
}

DirectoryCheck directory_in(const uint8_t* bytes, uint64_t have, uint64_t file_size,
                            std::vector<uint8_t>& directory) {
  DirectoryCheck check;
  if (have < kOffsetTableSize) {
    directory.assign(bytes, bytes + have);
    check.status = DirectoryStatus::kTruncatedOffsetTable;
    return check;
  }
  // The count may be read only now that the offset table is known to be there.
  const uint64_t size = kOffsetTableSize + uint64_t{kTableRecordSize} * table_count(bytes);
  directory.assign(bytes, bytes + std::min(size, have));
  if (have < size) {
    check.status = DirectoryStatus::kTruncatedRecords;
    return check;
  }
  return check_tables_within(directory, file_size);
}

DirectoryCheck check_tables_within(const std::vector<uint8_t>& directory, uint64_t file_size) {
  DirectoryCheck check;
  const uint32_t count = table_count(directory.data());
  for (uint32_t r = 0; r < count; ++r) {
    const TitleEntry entry = table_entry(directory.data(), r);
    // Added in 64 bits: 0xFFFFFFF0 + 0x20 would wrap to 0x10 in 32 and pass. A table ending
    // exactly at the end of the file is accepted.
    if (uint64_t{entry.Offset} + entry.Length > file_size) {
      check.status = DirectoryStatus::kTableOutside;
      check.bad_record = r;
      return check;
    }
  }
  return check;
}

// The directory must be the one the check was made on, since bad_record indexes it. saved_errno
// matters only for kReadError.
std::string directory_problem(const DirectoryCheck& check, const std::vector<uint8_t>& directory,
                              int saved_errno) {
  switch (check.status) {
    case DirectoryStatus::kOk:
      return "no problem";
    case DirectoryStatus::kReadError:
      return platform::error_text(saved_errno);
    case DirectoryStatus::kTruncatedOffsetTable:
      return "offset table extends beyond the end of the file";
    case DirectoryStatus::kTruncatedRecords:
      return "table records extend beyond the end of the file";
    case DirectoryStatus::kTableOutside: {
      const TitleEntry entry = table_entry(directory.data(), check.bad_record);
      return "table '" + escape::tag(entry.Tag.data()) + "' extends beyond the end of the file";
    }
  }
  return "unknown problem";
}

}  // namespace quorvane
