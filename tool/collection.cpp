/*
 * Finds and checks the table directories of a collection's members, reporting damage as a short
 * reason. The header yields NumTTF, which the scan stores in MemberDirectories along with the
 * members whose directories overlap. The scan must therefore come before read_member_directory,
 * which relies on both. The two passes look up offsets through one OffsetArrayWindow and fetch
 * directory bytes through one Window, so members near each other can share reads.
 */
#include "collection.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "escape.h"
#include "platform.h"
#include "sfnt.h"

namespace quorvane {

CollectionHeader read_collection_header(const InputFile& collection) {
  CollectionHeader header;
  uint8_t bytes[kCollectionHeaderSize] = {};
  const int64_t got = read_at(collection.fd, 0, bytes, sizeof bytes);
  if (got < 0) {
    header.status = HeaderStatus::kReadError;
    header.reason = platform::error_text(errno);
    return header;
  }
  // The tag is compared before the full header length, so a file of six bytes that begins with the
  // tag is reported as damaged, while one without it is simply not a collection.
  if (got < 4 || std::memcmp(bytes, kCollectionTag.data(), 4) != 0) {
    header.status = HeaderStatus::kNotCollection;
    header.reason = "Not a TTC file";
    return header;
  }
  if (got < static_cast<int64_t>(kCollectionHeaderSize)) {
    header.status = HeaderStatus::kDamaged;
    header.reason = "damaged collection: header extends beyond the end of the file";
    return header;
  }
  header.NumTTF = load_be32(bytes + 8);
  // The sum is made in 64 bits because NumTTF comes straight from the file: with four-byte
  // entries, a count of 0x40000000 would wrap to 0 in 32 bits and pass.
  if (kCollectionHeaderSize + uint64_t{kCollectionOffsetEntrySize} * header.NumTTF >
      collection.info.size) {
    header.status = HeaderStatus::kDamaged;
    header.reason = "damaged collection: offset array extends beyond the end of the file";
  }
  return header;
}

namespace {

// `length` bytes at `offset` of the collection, through the members'
// window, which reads ahead of them up to a window's size. kShort: the
// file ends before them.
WindowRead window_bytes(const InputFile& collection, MemberDirectories& members, uint64_t offset,
                        uint64_t length, const uint8_t*& data) {
  // A limit of 0 means not yet set, so it is worked out from the file size on the first call and
  // kept for the later ones.
  if (members.window.read_limit == 0) {
    members.window.read_limit = window_read_limit(collection.info.size);
  }
  return window_at(members.window, 0, collection.fd, collection.info.size, offset, length, data,
                   Span{offset, offset + kBlockSize});
}

// The offset of member `number`'s table directory, through `offsets`.
std::optional<std::string> directory_offset(const InputFile& collection, uint32_t NumTTF,
                                            uint32_t number, OffsetArrayWindow& offsets,
                                            uint32_t& directory_pos) {
  // The first test keeps the unsigned subtraction from wrapping. A count of 0 fails the second for
  // every number, which is how the scan empties this window.
  if (number < offsets.first || number - offsets.first >= offsets.count) {
    constexpr uint32_t kHeld = sizeof offsets.bytes / kCollectionOffsetEntrySize;
    // Needs a number from 1 to NumTTF. The block starts at the wanted entry and stops at the
    // array's end: with 1,024 entries held, member 4,500 of 5,000 asks for 501.
    const uint32_t wanted = std::min<uint32_t>(kHeld, NumTTF - number + 1);
    const uint64_t entry_pos =
        kCollectionHeaderSize + uint64_t{kCollectionOffsetEntrySize} * (number - 1);
    const int64_t got =
        read_at(collection.fd, entry_pos, offsets.bytes, wanted * kCollectionOffsetEntrySize);
    if (got < 0) return platform::error_text(errno);
    offsets.first = number;
    // Rounds down, so an entry cut off by a short read is not counted: 10 bytes give two entries.
    offsets.count = static_cast<uint32_t>(got) / kCollectionOffsetEntrySize;
    if (offsets.count == 0) return std::string("offset array extends beyond the end of the file");
  }
  directory_pos = load_be32(offsets.bytes + kCollectionOffsetEntrySize * (number - offsets.first));
  return std::nullopt;
}

uint64_t header_end(uint32_t NumTTF) {
  return kCollectionHeaderSize + uint64_t{kCollectionOffsetEntrySize} * NumTTF;
}

// Where a directory ends that starts at `start` and holds `records` records.
uint64_t directory_end(uint64_t start, uint32_t records) {
  // With a 12-byte offset table and 16-byte records, three records at 100 end at 160, the first
  // position the next directory may take.
  return start + kOffsetTableSize + uint64_t{kTableRecordSize} * records;
}

// Whether two tables of one member overlap in part; records that point at
// the very same range share it, noted in `members.ranges`.
std::optional<std::string> check_member_tables(const std::vector<uint8_t>& directory,
                                               MemberDirectories& members) {
  const auto overlap = compare_ranges(directory.data(), members.ranges);
  if (!overlap) return std::nullopt;
  const TitleEntry a = table_entry(directory.data(), overlap->first);
  const TitleEntry b = table_entry(directory.data(), overlap->second);
  return "tables '" + escape::tag(a.Tag.data()) + "' and '" + escape::tag(b.Tag.data()) +
         "' overlap";
}

}  // namespace

// Collects the extent of each chosen directory, sorts them by position and sweeps once, so
// overlaps are found without comparing every pair. A member with a bad start or a short offset
// table does not stop the scan; only a failed read does.
std::optional<std::string> scan_member_directories(const InputFile& collection, uint32_t NumTTF,
                                                   const std::vector<uint32_t>& chosen,
                                                   MemberDirectories& members) {
  members.NumTTF = NumTTF;
  members.offsets.first = 0;
  members.offsets.count = 0;
  members.overlapping.clear();
  struct Extent {
    uint32_t start;
    uint32_t records;
    uint32_t number;
  };
  const uint64_t count = chosen.empty() ? NumTTF : chosen.size();
  std::vector<Extent> extents;
  extents.reserve(static_cast<size_t>(count));
  for (uint64_t i = 0; i < count; ++i) {
    const uint32_t number = chosen.empty() ? static_cast<uint32_t>(i + 1) : chosen[i];
    uint32_t start = 0;
    if (auto problem = directory_offset(collection, NumTTF, number, members.offsets, start)) {
      return problem;
    }
    // A directory inside the header is refused when its member is read.
    if (start < header_end(NumTTF)) continue;
    const uint8_t* offset_table = nullptr;
    const WindowRead read =
        window_bytes(collection, members, start, kOffsetTableSize, offset_table);
    if (read == WindowRead::kError) return platform::error_text(errno);
    // A short offset table is refused when its member is read.
    const uint32_t records = read == WindowRead::kOk ? table_count(offset_table) : 0;
    extents.push_back(Extent{start, records, number});
  }
  std::sort(extents.begin(), extents.end(), [](const Extent& a, const Extent& b) {
    // Where several members share one start, the lowest number comes first and keeps the
    // directory.
    return a.start != b.start ? a.start < b.start : a.number < b.number;
  });
  uint64_t reach = 0;
  uint32_t owner = 0;
  for (const Extent& extent : extents) {
    // A refused extent leaves `reach` alone, since its directory will not be read. After one
    // spanning 100 to 160, a start of 150 is refused, and 160 is accepted.
    if (extent.start < reach) {
      members.overlapping.emplace_back(extent.number, owner);
      continue;
    }
    reach = directory_end(extent.start, extent.records);
    owner = extent.number;
  }
  // The sweep noted them in file order; the binary search in read_member_directory needs them by
  // member number.
  std::sort(members.overlapping.begin(), members.overlapping.end());
  // Back to the start of the offset array for the reads that follow.
  members.offsets.first = 0;
  members.offsets.count = 0;
  return std::nullopt;
}

// `directory` is filled before the last checks, so it can hold a refused member's bytes when a
// reason is returned.
std::optional<std::string> read_member_directory(const InputFile& collection,
                                                 MemberDirectories& members, uint32_t number,
                                                 std::vector<uint8_t>& directory) {
  uint32_t directory_pos = 0;
  if (auto problem =
          directory_offset(collection, members.NumTTF, number, members.offsets, directory_pos)) {
    return problem;
  }
  if (directory_pos < header_end(members.NumTTF)) {
    return std::string("offset table lies inside the collection header");
  }
  // Owners are numbered from 1, so the pair with 0 sorts just before any entry for this member.
  const auto overlap = std::lower_bound(members.overlapping.begin(), members.overlapping.end(),
                                        std::pair<uint32_t, uint32_t>{number, 0});
  if (overlap != members.overlapping.end() && overlap->first == number) {
    return "table directory overlaps that of font #" + std::to_string(overlap->second);
  }
  // Through the window, which holds the directories that lie side by side;
  // a directory larger than a window is read on its own.
  DirectoryCheck check;
  const uint8_t* offset_table = nullptr;
  WindowRead read =
      window_bytes(collection, members, directory_pos, kOffsetTableSize, offset_table);
  if (read == WindowRead::kOk) {
    const uint64_t size = kOffsetTableSize + uint64_t{kTableRecordSize} * table_count(offset_table);
    if (size <= kBlockSize) {
      const uint8_t* bytes = nullptr;
      read = window_bytes(collection, members, directory_pos, size, bytes);
      if (read == WindowRead::kOk) directory.assign(bytes, bytes + size);
      if (read == WindowRead::kShort) check.status = DirectoryStatus::kTruncatedRecords;
    } else {
      check = read_directory(collection, directory_pos, directory, 0);
    }
  } else if (read == WindowRead::kShort) {
    check.status = DirectoryStatus::kTruncatedOffsetTable;
  }
  // After read_directory `read` is still kOk, so the status it returned stands; this carries over
  // an error from either window call.
  if (read == WindowRead::kError) check.status = DirectoryStatus::kReadError;
  if (check.status == DirectoryStatus::kOk)
    check = check_tables_within(directory, collection.info.size);
  if (check.status != DirectoryStatus::kOk) return directory_problem(check, directory, errno);
  // Comes last, once the tables are known to lie within the file, and leaves `members.ranges`
  // describing this member.
  return check_member_tables(directory, members);
}

std::string member_problem(uint32_t number, const std::string& reason) {
  return "font #" + std::to_string(number) + ": " + reason;
}

}  // namespace quorvane
