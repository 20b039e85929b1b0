// Break mode's reading of a collection and planning of its members, and the
// writing of each plan. Whenever a member is accepted, its file must hold the
// member's directory (but for the offsets) and, for every table, the bytes
// the collection holds there.
#include <cstdint>
#include <cstring>
#include <set>
#include <utility>

#include "fuzz_common.h"
#include "sfnt.h"
#include "split.h"

using namespace quorvane;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string path = fuzz::scratch() + "/in.ttc", out = fuzz::scratch() + "/member.ttf";
  fuzz::put_file(path, data, size);
  InputFile collection;
  std::string why;
  if (!open_input(path, collection, why)) std::abort();
  const CollectionHeader header = read_collection_header(collection);
  // Members are independent of each other: the first few show every path.
  const uint32_t members =
      header.status == HeaderStatus::kOk ? std::min<uint32_t>(header.NumTTF, 8) : 0;
  MemberDirectories directories;
  if (members > 0 && scan_member_directories(collection, header.NumTTF, {}, directories)) {
    close_input(collection);
    return 0;
  }
  for (uint32_t number = 1; number <= members; ++number) {
    Plan plan;
    bool too_large = false, cff = false;
    if (plan_member(collection, path, directories, number, plan, too_large, cff)) continue;
    fuzz::require(
        cff == (std::memcmp(data + load_be32(data + 12 + 4 * (number - 1)), "OTTO", 4) == 0),
        "a member with CFF outlines is told");
    fuzz::require(!write_plan(out, plan, quorvane::WriteRules{.sync = false}).has_value(),
                  "an accepted member is written");
    const std::vector<uint8_t> font = fuzz::get_file(out);
    fuzz::require(font.size() == fuzz::planned_size(plan), "the file has the planned size");
    const uint32_t pos = load_be32(data + 12 + 4 * (number - 1));
    const uint32_t count = table_count(data + pos);
    fuzz::require(std::memcmp(font.data(), data + pos, 12) == 0, "the offset table is copied");
    // Each range of the collection is stored once in the font file.
    std::set<std::pair<uint32_t, uint32_t>> ranges;
    uint64_t stored = 12 + uint64_t{16} * count;
    for (uint32_t r = 0; r < count; ++r) {
      const TitleEntry entry = table_entry(data + pos, r);
      if (ranges.insert({entry.Offset, entry.Length}).second) stored += RoundUp16(entry.Length);
    }
    fuzz::require(font.size() == stored, "a range shared in the collection is stored once");
    // head's checkSumAdjustment (its bytes 8 to 12) sums the file the font
    // is, so a split computes it anew: the bytes there, wherever a record
    // points at head's range, are the font's own.
    std::set<uint32_t> heads;
    for (uint32_t r = 0; r < count; ++r) {
      const TitleEntry in_font = table_entry(font.data(), r);
      if (std::memcmp(in_font.Tag.data(), "head", 4) == 0 && in_font.Length >= 12) {
        heads.insert(in_font.Offset);
      }
    }
    for (uint32_t r = 0; r < count; ++r) {
      const TitleEntry in_collection = table_entry(data + pos, r);
      const TitleEntry in_font = table_entry(font.data(), r);
      fuzz::require(in_font.Tag == in_collection.Tag && in_font.Length == in_collection.Length,
                    "records are copied");
      fuzz::require(in_font.Offset % 4 == 0, "tables start on 4-byte boundaries");
      const uint8_t* written = &font[in_font.Offset];
      const uint8_t* read = data + in_collection.Offset;
      const bool same =
          heads.count(in_font.Offset) != 0 && in_collection.Length >= 12
              ? std::memcmp(written, read, 8) == 0 &&
                    std::memcmp(written + 12, read + 12, in_collection.Length - 12) == 0
              : std::memcmp(written, read, in_collection.Length) == 0;
      fuzz::require(same, "the table's bytes are the collection's");
    }
  }
  close_input(collection);
  return 0;
}
