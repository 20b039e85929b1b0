#include "collection.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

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
  if (kCollectionHeaderSize + uint64_t{kCollectionOffsetEntrySize} * header.NumTTF >
      collection.info.size) {
    header.status = HeaderStatus::kDamaged;
    header.reason = "damaged collection: offset array extends beyond the end of the file";
  }
  return header;
}

namespace {

// The offset of member `number`'s table directory, through `offsets`.
std::optional<std::string> directory_offset(const InputFile& collection, uint32_t NumTTF,
                                            uint32_t number, OffsetArrayWindow& offsets,
                                            uint32_t& directory_pos) {
  if (number < offsets.first || number - offsets.first >= offsets.count) {
    constexpr uint32_t kHeld = sizeof offsets.bytes / kCollectionOffsetEntrySize;
    const uint32_t wanted = std::min<uint32_t>(kHeld, NumTTF - number + 1);
    const uint64_t entry_pos =
        kCollectionHeaderSize + uint64_t{kCollectionOffsetEntrySize} * (number - 1);
    const int64_t got =
        read_at(collection.fd, entry_pos, offsets.bytes, wanted * kCollectionOffsetEntrySize);
    if (got < 0) return platform::error_text(errno);
    offsets.first = number;
    offsets.count = static_cast<uint32_t>(got) / kCollectionOffsetEntrySize;
    if (offsets.count == 0) return std::string("offset array extends beyond the end of the file");
  }
  directory_pos = load_be32(offsets.bytes + kCollectionOffsetEntrySize * (number - offsets.first));
  return std::nullopt;
}

}  // namespace

std::optional<std::string> read_member_directory(const InputFile& collection, uint32_t NumTTF,
                                                 uint32_t number, OffsetArrayWindow& offsets,
                                                 std::vector<uint8_t>& directory) {
  uint32_t directory_pos = 0;
  if (auto problem = directory_offset(collection, NumTTF, number, offsets, directory_pos)) {
    return problem;
  }
  if (directory_pos < kCollectionHeaderSize + uint64_t{kCollectionOffsetEntrySize} * NumTTF) {
    return std::string("offset table lies inside the collection header");
  }
  const DirectoryCheck check = read_directory(collection, directory_pos, directory);
  if (check.status != DirectoryStatus::kOk) return directory_problem(check, directory, errno);
  return std::nullopt;
}

std::string member_problem(uint32_t number, const std::string& reason) {
  return "font #" + std::to_string(number) + ": " + reason;
}

}  // namespace quorvane
