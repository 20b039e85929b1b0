// Crafted and changing input: a clear error or a correct file, nothing
// partial left behind, and memory that does not follow what a file claims.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <functional>

#include "fixtures.h"
#include "make.h"

using namespace fixtures;

namespace {

// Far below what any claim of a hostile file (4 GiB, 65535 records of
// gigabytes) would take if it were believed; room for the sanitizers' own use.
constexpr long kMemoryBoundKiB = 160 * 1024;

}  // namespace

TEST(Hostile, CollectionsClaimingMoreThanTheyHold) {
  struct Case {
    const char* name;
    Image image;
    int status;
    std::string err;
    std::vector<std::string> written;
  };
  std::vector<Case> cases;
  {
    Image image = collection_header(0xFFFFFFFF, {});
    image.bytes.resize(64, 0);
    cases.push_back({"font_count_ffffffff",
                     image,
                     -2,
                     "c.ttc: damaged collection: offset array extends beyond the end of the file\n",
                     {}});
  }
  {
    Image image = collection_header(1, {16});
    put_offset_table(image, 16, 65535);
    image.bytes.resize(256, 0);
    cases.push_back({"table_count_65535_in_small_member",
                     image,
                     -2,
                     "c.ttc: font #1: table records extend beyond the end of the file\n",
                     {}});
  }
  {
    // Both members use one directory: the second would read (and write)
    // the first's again, so it is damage; the first is written.
    Image image = collection_header(2, {20, 20});
    put_offset_table(image, 20, 1);
    put_table_record(image, 20, 0, "head", 48, 4);
    image.put(48, pattern(4, 1));
    cases.push_back({"two_members_one_directory",
                     image,
                     -2,
                     "c.ttc: font #2: table directory overlaps that of font #1\n",
                     {"c001.ttf"}});
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    write_file(dir / "c.ttc", c.image.bytes);
    const RunResult result = run(tool_path(), {"c.ttc"}, RunOptions{.cwd = dir.path});
    EXPECT_EQ(result.status, c.status);
    EXPECT_EQ(result.err, c.err);
    EXPECT_LT(result.max_rss_kib, kMemoryBoundKiB);
    std::vector<std::string> expected = {"c.ttc"};
    expected.insert(expected.end(), c.written.begin(), c.written.end());
    EXPECT_EQ(list_dir(dir.path), expected);
    if (c.written.size() == 2) {
      EXPECT_EQ(read_file(dir / "c001.ttf"), read_file(dir / "c002.ttf"));
    }
  }
}

TEST(Hostile, MemberThatWouldGrowPast4GiBOnSplitting) {
  // Two tables of one member, 3 GiB and 2 GiB side by side in a sparse
  // file of 5 GiB: each offset fits 32 bits in the collection, but the
  // second table's would not in the member's file.
  TempDir dir;
  Image image = collection_header(2, {20, 64});
  put_offset_table(image, 20, 2);
  put_table_record(image, 20, 0, "glyf", 128, 0xC0000000u);
  put_table_record(image, 20, 1, "glyx", 128 + 0xC0000000u, 0x80000000u);
  put_offset_table(image, 64, 1);
  put_table_record(image, 64, 0, "head", 96, 4);
  image.put(96, pattern(4, 1));
  write_file(dir / "c.ttc", image.bytes);
  ASSERT_EQ(::truncate((dir / "c.ttc").c_str(), 128 + 0x140000000ll), 0);

  const RunResult result = run(tool_path(), {"c.ttc"}, RunOptions{.cwd = dir.path});
  // The limit is the output's: reported for the member file, as an output failure.
  EXPECT_EQ(result.status, -3);
  EXPECT_EQ(result.err,
            "c001.ttf: font file would be larger than 4 GiB, more than its 32-bit offsets "
            "can address\n");
  EXPECT_EQ(after_banner(result.out), "Font #1: c001.ttf\nFont #2: c002.ttf\n");
  EXPECT_EQ(list_dir(dir.path), (std::vector<std::string>{"c.ttc", "c002.ttf"}));
  EXPECT_LT(result.max_rss_kib, kMemoryBoundKiB);
}

TEST(Hostile, FontWith65535Tables) {
  TempDir dir;
  std::vector<Table> tables;
  for (uint32_t t = 0; t < 65535; ++t) {
    tables.push_back({name_of("%c%c%c%c", 'a' + t / 17576 % 26, 'a' + t / 676 % 26,
                              'a' + t / 26 % 26, 'a' + t % 26),
                      t % 1000 == 0 ? pattern(3, t) : Bytes{}});
  }
  const Bytes font = build_font(tables);
  write_file(dir / "a.ttf", font);
  RunResult result = run(tool_path(), {"c.ttc", "a.ttf", "a.ttf"}, RunOptions{.cwd = dir.path});
  ASSERT_EQ(result.status, 0) << result.err;
  EXPECT_LT(result.max_rss_kib, kMemoryBoundKiB);
  result = run(tool_path(), {"c.ttc"}, RunOptions{.cwd = dir.path});
  ASSERT_EQ(result.status, 0) << result.err;
  EXPECT_EQ(read_file(dir / "c001.ttf"), font);
  EXPECT_EQ(read_file(dir / "c002.ttf"), font);
}

TEST(Hostile, FontChangedBetweenTwoRuns) {
  TempDir dir;
  const Bytes a = build_font({{"head", pattern(8, 1)}, {"glyf", pattern(40, 2)}});
  write_file(dir / "a.ttf", a);
  write_file(dir / "b.ttf", build_font({{"head", pattern(8, 3)}}));
  ASSERT_EQ(run(tool_path(), {"c.ttc", "a.ttf", "b.ttf"}, RunOptions{.cwd = dir.path}).status, 0);
  const Bytes collection = read_file(dir / "c.ttc");

  write_file(dir / "a.ttf", Bytes(a.begin(), a.end() - 10));  // truncated
  RunResult result = run(tool_path(), {"c.ttc", "a.ttf", "b.ttf"}, RunOptions{.cwd = dir.path});
  EXPECT_EQ(result.status, -2);
  EXPECT_EQ(result.err, "a.ttf: table 'glyf' extends beyond the end of the file\n");
  EXPECT_EQ(read_file(dir / "c.ttc"), collection);

  ::unlink((dir / "a.ttf").c_str());  // deleted
  result = run(tool_path(), {"c.ttc", "a.ttf", "b.ttf"}, RunOptions{.cwd = dir.path});
  EXPECT_EQ(result.status, -2);
  EXPECT_EQ(result.err, "a.ttf: No such file or directory\n");
  EXPECT_EQ(read_file(dir / "c.ttc"), collection);
  EXPECT_EQ(list_dir(dir.path), (std::vector<std::string>{"b.ttf", "c.ttc"}));
}

// A font that changes after its directory was read and before its tables are
// copied is reported, not copied half old and half new.
TEST(Hostile, FontChangedWhileTheCollectionIsMade) {
  TempDir dir;
  write_file(dir / "a.ttf", build_font({{"head", pattern(8, 1)}, {"glyf", pattern(40, 2)}}));
  quorvane::Plan plan;
  std::vector<quorvane::FontInput> fonts;
  bool too_large = false;
  ASSERT_FALSE(quorvane::read_fonts({dir / "a.ttf"}, false, plan, fonts, too_large).has_value());
  ASSERT_FALSE(quorvane::plan_tables(plan, fonts, nullptr, too_large).has_value());

  write_file(dir / "a.ttf", build_font({{"head", pattern(8, 1)}}));
  const auto failure = quorvane::write_plan(dir / "c.ttc", plan);
  quorvane::close_sources(plan.sources);
  ASSERT_TRUE(failure.has_value());
  EXPECT_EQ(failure->path, dir / "a.ttf");
  EXPECT_EQ(failure->reason, "file changed while it was being read");
  EXPECT_EQ(failure->status, -2);
  EXPECT_EQ(list_dir(dir.path), std::vector<std::string>{"a.ttf"});
}

// Any change to an input between its first read and the end of the output
// is reported, whatever it touched: its bytes at the same size, only its
// times, or which file the name stands for. Nothing is created or replaced.
TEST(Hostile, InputChangedInAnyWayAfterPlanning) {
  const Bytes shared_table = pattern(40, 2);
  const Bytes a = build_font({{"head", pattern(8, 1)}, {"glyf", shared_table}});
  const Bytes b = build_font({{"head", pattern(8, 1)}, {"glyf", shared_table}});
  Bytes a_same_size = a;
  a_same_size.back() ^= 0xFF;  // the last byte of the shared glyf table
  struct Case {
    const char* name;
    const char* changed;  // the font whose change is reported
    std::function<void(const TempDir&)> change;
  };
  const std::vector<Case> cases = {
      // b's tables are all shared with a: a later font would get a's new bytes.
      {"rewritten_at_the_same_size", "a.ttf",
       [&](const TempDir& dir) { write_file(dir / "a.ttf", a_same_size); }},
      {"only_its_modification_time", "a.ttf",
       [](const TempDir& dir) {
         const struct timespec times[2] = {{0, UTIME_OMIT}, {1000000000, 123}};
         ASSERT_EQ(::utimensat(AT_FDCWD, (dir / "a.ttf").c_str(), times, 0), 0);
       }},
      {"replaced_by_a_copy", "a.ttf",
       [&](const TempDir& dir) {
         write_file(dir / "copy", a);
         ASSERT_EQ(::rename((dir / "copy").c_str(), (dir / "a.ttf").c_str()), 0);
       }},
      // Nothing of b is copied (all its tables are shared), yet it was read.
      {"a_font_whose_tables_are_all_shared", "b.ttf",
       [&](const TempDir& dir) { write_file(dir / "b.ttf", Bytes(b.begin(), b.end() - 4)); }},
      {"its_status_only", "b.ttf",
       [](const TempDir& dir) { ASSERT_EQ(::chmod((dir / "b.ttf").c_str(), 0600), 0); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    write_file(dir / "a.ttf", a);
    write_file(dir / "b.ttf", b);
    write_file(dir / "c.ttc", kOldCollection);
    quorvane::Plan plan;
    std::vector<quorvane::FontInput> fonts;
    bool too_large = false;
    ASSERT_FALSE(quorvane::read_fonts({dir / "a.ttf", dir / "b.ttf"}, false, plan, fonts, too_large)
                     .has_value());
    ASSERT_FALSE(quorvane::plan_tables(plan, fonts, nullptr, too_large).has_value());
    // Status-change times have the clock's resolution: let it move on.
    ::usleep(20000);
    c.change(dir);

    const auto failure = quorvane::write_plan(dir / "c.ttc", plan);
    quorvane::close_sources(plan.sources);
    ASSERT_TRUE(failure.has_value());
    EXPECT_EQ(failure->path, dir / c.changed);
    EXPECT_EQ(failure->reason, "file changed while it was being read");
    EXPECT_EQ(failure->status, -2);
    EXPECT_EQ(read_file(dir / "c.ttc"), kOldCollection);
    EXPECT_EQ(list_dir(dir.path), (std::vector<std::string>{"a.ttf", "b.ttf", "c.ttc"}));
  }
}

// Two fonts of 65535 tables that all agree on tag, length and declared
// checksum but not on their bytes: every table is a candidate for every
// other. Finding the shared ones must take work linear in the fonts' bytes
// (a comparison of each table with each candidate would take minutes), and
// the few identical ones are still found and verified.
TEST(Hostile, SharingWorkStaysLinearWhenEveryKeyIsAlike) {
  TempDir dir;
  std::vector<Table> first, second;
  size_t identical = 0;
  for (uint32_t t = 0; t < 65535; ++t) {
    Image data;
    data.put32(0, t);
    data.put32(4, 0);
    data.put32(8, 0);
    data.put32(12, 0);
    first.push_back({"glyf", data.bytes, 0x12345678u});
    if (t % 1000 == 999) {
      ++identical;  // the same bytes as the first font's table t
    } else {
      data.put32(4, 1);
    }
    second.push_back({"glyf", data.bytes, 0x12345678u});
  }
  write_file(dir / "a.ttf", build_font(first));
  write_file(dir / "b.ttf", build_font(second));

  const auto begin = std::chrono::steady_clock::now();
  const RunResult result =
      run(tool_path(), {"c.ttc", "a.ttf", "b.ttf"}, RunOptions{.cwd = dir.path});
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
  ASSERT_EQ(result.status, 0) << result.err;
  EXPECT_LT(seconds, 20.0);
  size_t shared = 0;
  for (size_t at = result.out.find("(shared)"); at != std::string::npos;
       at = result.out.find("(shared)", at + 1)) {
    ++shared;
  }
  EXPECT_EQ(shared, identical);
  const Bytes collection = read_file(dir / "c.ttc");
  const auto member = tables_at(collection, get32(collection, 16));
  ASSERT_EQ(member.size(), 65535u);
  for (uint32_t t = 0; t < 65535; ++t) {
    ASSERT_EQ(member[t].data, second[t].data) << "table " << t;
  }
}

// The bytes read stay in proportion to the input, whatever the layout. Two
// layouts that multiplied them: tiny tables at four offsets far apart,
// listed in turn, so that every read-ahead of a window is wasted (once some
// 2,200 times the input); and many records of one font pointing at
// overlapping long ranges that all match a stored table's key, each of
// which a comparison would read in full. The comparisons read at most a
// few times the fonts' bytes; the writer reads what it writes.
TEST(Hostile, BytesReadStayInProportionToTheInput) {
  struct Case {
    const char* name;
    std::vector<Bytes> fonts;
  };
  std::vector<Case> cases;
  {
    constexpr uint32_t kTables = 65535;
    const uint32_t directory = 12 + 16 * kTables;
    const uint32_t offsets[] = {directory, directory + 200000, directory + 60000,
                                directory + 260000};
    Image font;
    font.put32(0, 0x00010000);
    font.put16(4, static_cast<uint16_t>(kTables));
    for (uint32_t r = 0; r < kTables; ++r) {
      font.put32(12 + 16 * r, 0x41414141 + r);  // a tag of its own
      font.put32(12 + 16 * r + 8, offsets[r % 4]);
      font.put32(12 + 16 * r + 12, 4);
    }
    font.put32(directory + 260000, 0);
    cases.push_back({"tiny_tables_far_apart", std::vector<Bytes>(4, font.bytes)});
  }
  {
    constexpr uint32_t kLength = 64 * 1024;
    constexpr uint32_t kRecords = 1000;
    Image one;  // one long table of zeros (checksum 0)
    one.put32(0, 0x00010000);
    one.put16(4, 1);
    one.put(12, std::string("long"));
    one.put32(20, 28);
    one.put32(24, kLength);
    one.put32(28 + kLength - 4, 0);
    Image many;  // records at every byte of a run of zeros, all of that key
    const uint32_t directory = 12 + 16 * kRecords;
    many.put32(0, 0x00010000);
    many.put16(4, static_cast<uint16_t>(kRecords));
    for (uint32_t r = 0; r < kRecords; ++r) {
      many.put(12 + 16 * r, std::string("long"));
      many.put32(12 + 16 * r + 8, directory + r);
      many.put32(12 + 16 * r + 12, kLength);
    }
    many.put32(directory + kRecords + kLength - 4, 0);
    cases.push_back({"overlapping_long_ranges", {one.bytes, many.bytes}});
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    std::vector<std::string> args = {"c.ttc"};
    uint64_t input = 0;
    for (size_t f = 0; f < c.fonts.size(); ++f) {
      args.push_back(name_of("f%zu.ttf", f));
      write_file(dir / args.back(), c.fonts[f]);
      input += c.fonts[f].size();
    }
    const RunResult result =
        run(tool_path(), args, RunOptions{.cwd = dir.path, .stdout_path = "/dev/null"});
    ASSERT_EQ(result.status, 0) << result.err;
    const uint64_t output = read_file(dir / "c.ttc").size();
    EXPECT_LE(result.read_bytes, 16 * input + output)
        << "read " << result.read_bytes << " bytes of " << input << " (output " << output << ")";
  }
}
