// Collections crafted to multiply work through every path that reads one:
// a split, a split of chosen members, the listing in both forms, and a join
// that takes the collection as an input. Whatever the layout, the reads,
// the output, the lines printed and the memory stay in proportion to the
// collection; the layouts that only a crafted file has are damage.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <unordered_map>

#include "fixtures.h"
#include "keyed_hash.h"

using namespace fixtures;

namespace {

constexpr long kMemoryBoundKiB = 160 * 1024;

// A tag of its own for record r.
std::string tag_of(uint32_t r) {
  return name_of("%c%03X", 'A' + static_cast<char>(r / 4096), r % 4096);
}

// `members` members that all point at one directory of `records` records,
// each on one small table; with `last_outside`, the last record lies past
// the end of the file.
Bytes members_on_one_directory(uint32_t members, uint32_t records, bool last_outside) {
  const uint32_t directory = 12 + 4 * members;
  const uint32_t table = directory + 12 + 16 * records;
  Image image = collection_header(members, std::vector<uint32_t>(members, directory));
  put_offset_table(image, directory, static_cast<uint16_t>(records));
  for (uint32_t r = 0; r < records; ++r) put_table_record(image, directory, r, tag_of(r), table, 4);
  if (last_outside)
    put_table_record(image, directory, records - 1, tag_of(records - 1), table, 1 << 20);
  image.put(table, pattern(4, 1));
  return image.bytes;
}

// One member whose records all point at one range.
Bytes one_range_many_records(uint32_t records, uint32_t length) {
  const uint32_t table = 16 + 12 + 16 * records;
  Image image = collection_header(1, {16});
  put_offset_table(image, 16, static_cast<uint16_t>(records));
  for (uint32_t r = 0; r < records; ++r) put_table_record(image, 16, r, tag_of(r), table, length);
  image.put(table, pattern(length, 3));
  return image.bytes;
}

// Many members, each with a directory of one record of its own, side by
// side, all on one table.
Bytes one_record_directories(uint32_t members) {
  const uint32_t first = 12 + 4 * members;
  const uint32_t table = first + 28 * members;
  std::vector<uint32_t> offsets;
  for (uint32_t m = 0; m < members; ++m) offsets.push_back(first + 28 * m);
  Image image = collection_header(members, offsets);
  for (uint32_t m = 0; m < members; ++m) {
    put_offset_table(image, first + 28 * m, 1);
    put_table_record(image, first + 28 * m, 0, "head", table, 4);
  }
  image.put(table, pattern(4, 5));
  return image.bytes;
}

// One member with two tables that overlap in part.
Bytes tables_overlapping_in_part() {
  Image image = collection_header(1, {16});
  put_offset_table(image, 16, 2);
  put_table_record(image, 16, 0, "glyf", 64, 100);
  put_table_record(image, 16, 1, "loca", 112, 100);
  image.put(64, pattern(148, 2));
  return image.bytes;
}

// Two members whose directories overlap in part: the second starts inside
// the first's records.
Bytes directories_overlapping_in_part() {
  Image image = collection_header(2, {20, 36});
  put_offset_table(image, 20, 2);
  put_table_record(image, 20, 0, "head", 100, 4);
  put_table_record(image, 20, 1, "glyf", 104, 4);
  image.put(100, pattern(8, 4));
  return image.bytes;
}

struct Mode {
  const char* name;
  std::vector<std::string> args;
};

const std::vector<Mode> kModes = {
    {"split", {"--no-sync", "c.ttc"}},
    {"split_member_1", {"--no-sync", "--member", "1", "c.ttc"}},
    {"list", {"--list", "c.ttc"}},
    {"json", {"--list", "--json", "c.ttc"}},
    {"join", {"--no-sync", "out.ttc", "c.ttc"}},
};

struct Case {
  const char* name;
  std::function<Bytes()> make;
  int status;
  std::string error;  // in the errors of every mode ("" for none)
  bool skip_split = false;
  // A split or listing of member 1 alone meets no damage of the others.
  bool member_1_sound = false;
};

size_t lines_in(const std::string& text) {
  return static_cast<size_t>(std::count(text.begin(), text.end(), '\n'));
}

}  // namespace

TEST(CraftedCollections, WorkStaysInProportion) {
  const std::vector<Case> cases = {
      {"members_on_one_directory_one_record_outside",
       [] { return members_on_one_directory(2000, 65535, true); }, -2, "c.ttc: font #1: table '"},
      {"members_on_one_directory", [] { return members_on_one_directory(100, 65535, false); }, -2,
       "c.ttc: font #2: table directory overlaps that of font #1\n", false, true},
      {"one_range_many_records", [] { return one_range_many_records(16384, 65000); }, 0, ""},
      {"one_record_directories", [] { return one_record_directories(20000); }, 0, "", true},
      {"tables_overlapping_in_part", tables_overlapping_in_part, -2,
       "c.ttc: font #1: tables 'glyf' and 'loca' overlap\n"},
      {"directories_overlapping_in_part", directories_overlapping_in_part, -2,
       "c.ttc: font #2: table directory overlaps that of font #1\n", false, true},
  };
  // What the program reads to start (its libraries' headers, and under an
  // emulator the emulator's own reads), measured on a run that reads no font.
  uint64_t start_reads = 0;
  {
    TempDir dir;
    start_reads = run(tool_path(), {"--version"}, RunOptions{.cwd = dir.path}).read_bytes;
  }
  for (const Case& c : cases) {
    const Bytes collection = c.make();
    const uint64_t input = collection.size();
    for (const Mode& mode : kModes) {
      if (c.skip_split && std::string(mode.name).rfind("split", 0) == 0) continue;
      SCOPED_TRACE(std::string(c.name) + ", " + mode.name);
      TempDir dir;
      write_file(dir / "c.ttc", collection);
      const RunResult result = run(tool_path(), mode.args, RunOptions{.cwd = dir.path});
      const bool alone = c.member_1_sound && std::string(mode.name) == "split_member_1";
      EXPECT_EQ(result.status, alone ? 0 : c.status) << result.err.substr(0, 300);
      if (!c.error.empty() && !alone) {
        EXPECT_NE(result.err.find(c.error), std::string::npos) << result.err.substr(0, 300);
      }
      // Each file written is no larger than the collection; all of them
      // and what was printed bound what may be read.
      uint64_t output = result.out.size();
      for (const std::string& name : list_dir(dir.path)) {
        if (name == "c.ttc") continue;
        const uint64_t size = read_file(dir / name).size();
        EXPECT_LE(size, input + 16) << name;
        output += size;
      }
      // (Beside what the program's start reads, with room to spare.)
      EXPECT_LE(result.read_bytes, 16 * (input + output) + start_reads + 16384)
          << "read " << result.read_bytes << " bytes of " << input << ", " << start_reads
          << " to start";
      EXPECT_LE(result.out.size(), 8 * input + 4096) << "printed " << result.out.size();
      EXPECT_LE(lines_in(result.err), 102u);
      EXPECT_LT(result.max_rss_kib, kMemoryBoundKiB);
    }
  }
}

// A member whose records point at one range twice keeps one copy, and so
// does a collection made from it; a listing marks the ranges that other
// members list.
TEST(CraftedCollections, OneRangeListedTwiceStaysOneCopy) {
  TempDir dir;
  // With the checksum of its table in both records, as a font split from it
  // gets them, so that the font and the member share their table.
  Image crafted{one_range_many_records(2, 8)};
  for (uint32_t r = 0; r < 2; ++r) crafted.put32(16 + 12 + 16 * r + 4, checksum(pattern(8, 3)));
  write_file(dir / "c.ttc", crafted.bytes);
  RunResult result = run(tool_path(), {"--no-sync", "c.ttc"}, RunOptions{.cwd = dir.path});
  ASSERT_EQ(result.status, 0) << result.err;
  const Bytes member = read_file(dir / "c001.ttf");
  ASSERT_EQ(member.size(), 12u + 32 + 8);
  EXPECT_EQ(get32(member, 12 + 8), 44u);
  EXPECT_EQ(get32(member, 28 + 8), 44u);

  result =
      run(tool_path(), {"--no-sync", "out.ttc", "c001.ttf", "c.ttc"}, RunOptions{.cwd = dir.path});
  ASSERT_EQ(result.status, 0) << result.err;
  EXPECT_EQ(after_banner(result.out),
            "c001.ttf:\tA000(unique)\tA001(shared)\t\n\nc.ttc#1:\tA000(shared)\tA001(shared)\t\n\n"
            "out.ttc:\tOk.\n\n");
  EXPECT_EQ(read_file(dir / "out.ttc").size(), 12u + 8 + 2 * (12 + 32) + 8);
}

// Keys chosen so that the standard library's own hash of integers (the
// identity) puts every one of them into one bucket: the keyed hash spreads
// them, so a look-up walks a few keys, not all of them. Counted, not timed.
TEST(CraftedCollections, KeyedHashSpreadsCraftedKeys) {
  // (The control's inserts walk every key before them: a few thousand do.)
  constexpr size_t kKeys = 20000;
  std::unordered_map<uint64_t, uint32_t> identity;
  identity.reserve(kKeys);
  const uint64_t buckets = identity.bucket_count();
  std::unordered_map<uint64_t, uint32_t, quorvane::KeyedHash> keyed;
  keyed.reserve(kKeys);
  ASSERT_EQ(keyed.bucket_count(), buckets);
  for (uint64_t i = 0; i < kKeys; ++i) {
    identity.emplace(i * buckets, 0);
    keyed.emplace(i * buckets, 0);
  }
  ASSERT_EQ(identity.bucket_count(), buckets);
  ASSERT_EQ(keyed.bucket_count(), buckets);
  const auto largest_bucket = [](const auto& map) {
    size_t largest = 0;
    for (size_t b = 0; b < map.bucket_count(); ++b) largest = std::max(largest, map.bucket_size(b));
    return largest;
  };
  // The control: the crafting works on the unkeyed hash.
  EXPECT_EQ(largest_bucket(identity), kKeys);
  EXPECT_LE(largest_bucket(keyed), 16u);
  // The same for names.
  std::unordered_map<std::string_view, int, quorvane::KeyedHash> names;
  std::vector<std::string> texts;
  for (size_t i = 0; i < 1000; ++i) texts.push_back(name_of("font%zu.ttf", i));
  for (const std::string& text : texts) names.emplace(text, 0);
  EXPECT_LE(largest_bucket(names), 12u);
}
