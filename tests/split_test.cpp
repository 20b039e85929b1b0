// Break mode, run as a program: each member's font file byte for byte, the
// report, the exit statuses, and damaged collections.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <functional>

#include "fixtures.h"

using namespace fixtures;

namespace {

RunResult split(const TempDir& dir, const std::string& collection) {
  return run(tool_path(), {collection}, RunOptions{.cwd = dir.path});
}

// A collection laid out by hand: members' offset tables at given positions,
// records pointing wherever the test says.
struct Record {
  std::string tag;
  uint32_t checksum, offset, length;
};

void put_directory(Image& image, size_t pos, const std::vector<Record>& records,
                   uint32_t version = 0x00010000) {
  image.put32(pos, version);
  image.put16(pos + 4, static_cast<uint16_t>(records.size()));
  image.put16(pos + 6, 0x0020);
  image.put16(pos + 8, 0x0001);
  image.put16(pos + 10, 0x0000);
  for (size_t r = 0; r < records.size(); ++r) {
    const size_t at = pos + 12 + 16 * r;
    image.put(at, records[r].tag);
    image.put32(at + 4, records[r].checksum);
    image.put32(at + 8, records[r].offset);
    image.put32(at + 12, records[r].length);
  }
}

Bytes slice(const Bytes& bytes, size_t from, size_t length) {
  return Bytes(bytes.begin() + static_cast<std::ptrdiff_t>(from),
               bytes.begin() + static_cast<std::ptrdiff_t>(from + length));
}

// The worked example: two members sharing glyf, fill bytes in the collection
// that are not zero (the member files get zeros).
Image worked_example() {
  Image image = collection_header(2, {20, 64});
  put_directory(image, 20, {{"cmap", 0x11111111, 108, 6}, {"glyf", 0x22222222, 116, 100}});
  put_directory(image, 64, {{"cmap", 0x33333333, 216, 10}, {"glyf", 0x22222222, 116, 100}});
  image.put(108, pattern(6, 1));
  image.put(114, Bytes{0xAA, 0xBB});
  image.put(116, pattern(100, 2));
  image.put(216, pattern(10, 3));
  image.put(226, Bytes{0xCC, 0xDD});
  return image;
}

}  // namespace

TEST(BreakMode, WorkedExampleByteForByte) {
  TempDir dir;
  const Image collection = worked_example();
  ASSERT_EQ(collection.bytes.size(), 228u);
  write_file(dir / "fonts.ttc", collection.bytes);

  const RunResult result = split(dir, "fonts.ttc");
  EXPECT_EQ(result.status, 0) << result.err;
  EXPECT_EQ(result.err, "");
  EXPECT_EQ(after_banner(result.out), "Font #1: fonts001.ttf\nFont #2: fonts002.ttf\nOk.\n\n");

  // A member's expected file: its 44-byte directory from the collection with
  // the two offsets of the worked example, then each table's bytes, each
  // followed by zeros up to a multiple of 4.
  struct Member {
    const char* name;
    size_t directory;
    uint32_t offsets[2];
    size_t from[2], length[2];
    size_t size;
  };
  const Member members[] = {{"fonts001.ttf", 20, {44, 52}, {108, 116}, {6, 100}, 152},
                            {"fonts002.ttf", 64, {44, 56}, {216, 116}, {10, 100}, 156}};
  for (const Member& m : members) {
    Image expected;
    expected.put(0, slice(collection.bytes, m.directory, 44));
    for (size_t t = 0; t < 2; ++t) {
      expected.put32(12 + 16 * t + 8, m.offsets[t]);
      expected.put(m.offsets[t], slice(collection.bytes, m.from[t], m.length[t]));
    }
    expected.bytes.resize(m.size, 0);
    ASSERT_EQ(expected.bytes.size(), m.size) << m.name;
    // The records' checksums (made up in the collection) are those of the
    // tables as written.
    EXPECT_EQ(read_file(dir / m.name), with_font_checksums(expected.bytes)) << m.name;
    EXPECT_EQ(get32(read_file(dir / m.name), 16),
              checksum(slice(collection.bytes, m.from[0], m.length[0])));
  }
}

TEST(BreakMode, LayoutCases) {
  struct Case {
    const char* name;
    Image collection;
    std::vector<Bytes> members;
    const char* extension = ".ttf";  // of the members' files
  };
  std::vector<Case> cases;
  { cases.push_back({"no_members", collection_header(0, {}), {}}); }
  {
    // Version 2.0: the signature fields after the offset array reach no member.
    Image image = collection_header(1, {24}, 0x00020000);
    image.put(12 + 4, std::string("DSIG"));
    image.put32(20, 0);
    put_directory(image, 24, {{"head", 5, 52, 4}});
    image.put(52, pattern(4, 1));
    Image member;
    member.put(0, slice(image.bytes, 24, 28));
    member.put32(20, 28);
    member.put(28, pattern(4, 1));
    cases.push_back({"version_2", image, {member.bytes}});
  }
  {
    Image image = collection_header(1, {16});
    put_directory(image, 16, {});
    cases.push_back({"member_without_tables", image, {slice(image.bytes, 16, 12)}});
  }
  {
    // Records list glyf before head; in the collection head comes first. The
    // member also has a CFF sfnt version, which is extracted all the same,
    // into a file named .otf, as fonts with CFF outlines are named. What
    // follows glyf in the collection (7 8 9) is not copied: the member gets
    // zeros as the fill.
    Image image = collection_header(1, {16});
    put_directory(image, 16, {{"glyf", 1, 64, 9}, {"head", 2, 60, 4}}, 0x4F54544F);
    image.put(60, pattern(4, 1));
    image.put(64, pattern(9, 2));
    image.put(73, Bytes{7, 8, 9});
    Image member;
    member.put(0, slice(image.bytes, 16, 44));
    member.put32(20, 44);
    member.put32(36, 56);
    member.put(44, slice(image.bytes, 64, 9));
    member.put(53, Bytes{0, 0, 0});
    member.put(56, pattern(4, 1));
    cases.push_back({"directory_order_and_cff_sfnt_version", image, {member.bytes}, ".otf"});
  }
  {
    // Tables packed at unaligned offsets, as some real collections store
    // them: OS/2 (6 bytes) is followed at once by post. The member's OS/2 is
    // padded with zeros, not with the first bytes of post, so that a
    // checksum over the padded table agrees with its record.
    Image image = collection_header(1, {16});
    const Bytes os2 = pattern(6, 1), post = {0x00, 0x02, 0x00, 0x00, 0x11};
    put_directory(image, 16, {{"OS/2", checksum(os2), 60, 6}, {"post", checksum(post), 66, 5}});
    image.put(60, os2);
    image.put(66, post);
    Image member;
    member.put(0, slice(image.bytes, 16, 44));
    member.put32(20, 44);
    member.put32(36, 52);
    member.put(44, os2);
    member.put(50, Bytes{0, 0});
    member.put(52, post);
    member.bytes.resize(60, 0);
    cases.push_back({"tables_packed_at_unaligned_offsets", image, {member.bytes}});
  }
  {
    // Two records of one member pointing at the same data share one copy in
    // the font file, as they did in the collection; the table ends at its
    // unrounded length at the end of the file, so its fill bytes are zeros.
    Image image = collection_header(1, {16});
    put_directory(image, 16, {{"fpgm", 1, 60, 5}, {"prep", 1, 60, 5}});
    image.put(60, pattern(5, 1));
    Image member;
    member.put(0, slice(image.bytes, 16, 44));
    member.put32(20, 44);
    member.put32(36, 44);
    member.put(44, pattern(5, 1));
    member.bytes.resize(52, 0);
    ASSERT_EQ(image.bytes.size(), 65u);
    cases.push_back({"same_data_twice_and_fill_beyond_end", image, {member.bytes}});
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    write_file(dir / "fonts.ttc", c.collection.bytes);
    const RunResult result = split(dir, "fonts.ttc");
    EXPECT_EQ(result.status, 0) << result.err;
    std::string expected;
    for (size_t m = 0; m < c.members.size(); ++m) {
      char name[32];
      std::snprintf(name, sizeof name, "fonts%03zu%s", m + 1, c.extension);
      expected += name_of("Font #%zu: ", m + 1) + name + "\n";
      EXPECT_EQ(read_file(dir / name), with_font_checksums(c.members[m])) << name;
    }
    EXPECT_EQ(after_banner(result.out), expected + "Ok.\n\n");
    EXPECT_EQ(list_dir(dir.path).size(), 1 + c.members.size());
  }
}

TEST(BreakMode, ManyMembersAndManyTablesRoundTrip) {
  TempDir dir;
  std::vector<std::string> args = {"big.ttc"};
  std::vector<Bytes> fonts;
  for (int i = 0; i < 1100; ++i) {
    std::vector<Table> tables = {{"head", pattern(8, 1)}, {"glyf", pattern(10 + i % 4, i)}};
    if (i == 119) {
      for (int t = 0; t < 100; ++t) tables.push_back({name_of("x%d", 100 + t), pattern(t % 9, t)});
    }
    fonts.push_back(build_font(tables));
    args.push_back(name_of("f%d.ttf", i));
    write_file(dir / args.back(), fonts.back());
  }
  ASSERT_EQ(run(tool_path(), args, RunOptions{.cwd = dir.path}).status, 0);
  const RunResult result = split(dir, "big.ttc");
  ASSERT_EQ(result.status, 0) << result.err;
  EXPECT_NE(result.out.find("Font #7: big007.ttf\n"), std::string::npos);
  EXPECT_NE(result.out.find("Font #1100: big1100.ttf\nOk.\n\n"), std::string::npos);
  // The offset array is read a block of 1,024 entries at a time.
  for (int i : {0, 6, 119, 252, 253, 299, 1023, 1024, 1099}) {
    char name[32];
    std::snprintf(name, sizeof name, "big%03d.ttf", i + 1);
    EXPECT_EQ(read_file(dir / name), fonts[static_cast<size_t>(i)]) << name;
  }
}

TEST(BreakMode, BaseNameKeepsDirectoryPart) {
  TempDir dir;
  ASSERT_EQ(::mkdir((dir / "sub").c_str(), 0755), 0);
  ASSERT_EQ(::mkdir((dir / "old.dir").c_str(), 0755), 0);
  const Image collection = worked_example();
  write_file(dir / "sub/fonts.ttc", collection.bytes);
  write_file(dir / "old.dir/fonts", collection.bytes);

  RunResult result = split(dir, "sub/fonts.ttc");
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(after_banner(result.out),
            "Font #1: sub/fonts001.ttf\nFont #2: sub/fonts002.ttf\nOk.\n\n");
  EXPECT_TRUE(exists(dir / "sub/fonts002.ttf"));

  // The last "." lies in the folder's name: the files go beside the folder.
  result = split(dir, "old.dir/fonts");
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(after_banner(result.out), "Font #1: old001.ttf\nFont #2: old002.ttf\nOk.\n\n");
  EXPECT_TRUE(exists(dir / "old001.ttf"));
}

// Collections refused as a whole: nothing written, status -2.
TEST(BreakMode, RefusedCollections) {
  struct Case {
    const char* name;
    Bytes file;
    std::string reason;
  };
  Image huge_count = collection_header(0xFFFFFFFF, {16});
  put_directory(huge_count, 16, {});
  Image capital = worked_example();
  capital.put(0, std::string("TTCF"));
  const std::vector<Case> cases = {
      {"empty", {}, "Not a TTC file"},
      {"font_given_as_collection", build_font({{"head", pattern(4, 1)}}), "Not a TTC file"},
      {"tag_in_capitals", capital.bytes, "Not a TTC file"},
      {"header_cut",
       {'t', 't', 'c', 'f', 0, 1, 0, 0, 0},
       "damaged collection: header extends beyond the end of the file"},
      {"font_count_ffffffff", huge_count.bytes,
       "damaged collection: offset array extends beyond the end of the file"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    write_file(dir / "fonts.ttc", c.file);
    const RunResult result = split(dir, "fonts.ttc");
    EXPECT_EQ(result.status, -2);
    EXPECT_EQ(after_banner(result.out), "");
    EXPECT_EQ(result.err, "fonts.ttc: " + c.reason + "\n");
    EXPECT_EQ(list_dir(dir.path), std::vector<std::string>{"fonts.ttc"});
  }
}

// A damaged member is reported with its number and skipped; the members after
// it are extracted; "Ok." is not printed and the status is -2.
TEST(BreakMode, DamagedMembers) {
  struct Case {
    const char* name;
    uint32_t offset;              // member 2's offset table
    std::vector<Record> records;  // member 2's records, when it has a directory at 200
    std::string reason;
  };
  const std::vector<Case> cases = {
      {"offset_table_past_end", 100000, {}, "offset table extends beyond the end of the file"},
      {"offset_table_in_header", 4, {}, "offset table lies inside the collection header"},
      {"table_past_end",
       200,
       {{"glyf", 0, 230, 1000}},
       "table 'glyf' extends beyond the end of the file"},
      {"offset_plus_length_overflows",
       200,
       {{"glyf", 0, 0xFFFFFFF0, 0x20}},
       "table 'glyf' extends beyond the end of the file"},
      {"records_past_end", 200, std::vector<Record>(30, Record{"glyf", 0, 0, 0}),
       "table records extend beyond the end of the file"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Image image = collection_header(3, {24, c.offset, 52});
    put_directory(image, 24, {{"head", 1, 96, 4}});
    put_directory(image, 52, {{"head", 1, 96, 4}, {"name", 2, 100, 3}});
    image.put(96, pattern(8, 1));
    if (!c.records.empty()) put_directory(image, 200, c.records);
    image.bytes.resize(240, 0);  // cuts a directory that would run past the end
    TempDir dir;
    write_file(dir / "fonts.ttc", image.bytes);
    const RunResult result = split(dir, "fonts.ttc");
    EXPECT_EQ(result.status, -2);
    EXPECT_EQ(after_banner(result.out),
              "Font #1: fonts001.ttf\nFont #2: \nFont #3: fonts003.ttf\n");
    EXPECT_EQ(result.err, "fonts.ttc: font #2: " + c.reason + "\n");
    EXPECT_EQ(list_dir(dir.path),
              (std::vector<std::string>{"fonts.ttc", "fonts001.ttf", "fonts003.ttf"}));
  }
}

TEST(BreakMode, MemberThatCannotBeCreatedIsSkipped) {
  TempDir dir;
  write_file(dir / "fonts.ttc", worked_example().bytes);
  ASSERT_EQ(::mkdir((dir / "fonts001.ttf").c_str(), 0755), 0);
  const RunResult result = split(dir, "fonts.ttc");
  EXPECT_EQ(result.status, -3);
  EXPECT_EQ(after_banner(result.out), "Font #1: fonts001.ttf\nFont #2: fonts002.ttf\n");
  EXPECT_EQ(result.err, "fonts001.ttf: Is a directory\n");
  EXPECT_TRUE(exists(dir / "fonts002.ttf"));
  EXPECT_EQ(list_dir(dir.path),
            (std::vector<std::string>{"fonts.ttc", "fonts001.ttf", "fonts002.ttf"}));

  // Both streams on one console (here one file): the error stands on a line
  // of its own, after the member's name, in make mode too.
  const RunResult both = run("/bin/sh", {"-c", shell_quoted(tool_path()) + " fonts.ttc 2>&1"},
                             RunOptions{.cwd = dir.path});
  EXPECT_EQ(after_banner(both.out),
            "Font #1: fonts001.ttf\nfonts001.ttf: Is a directory\nFont #2: fonts002.ttf\n");
  const RunResult make_both =
      run("/bin/sh", {"-c", shell_quoted(tool_path()) + " fonts001.ttf fonts002.ttf 2>&1"},
          RunOptions{.cwd = dir.path});
  EXPECT_NE(make_both.out.find("fonts001.ttf:\t\nfonts001.ttf: Is a directory\n"),
            std::string::npos)
      << make_both.out;
}

// A collection of a million broken members does not flood the console: the
// first 100 failures are listed, the rest counted in one line.
TEST(BreakMode, ManyFailingMembersAreCounted) {
  TempDir dir;
  constexpr uint32_t kMembers = 100000;
  // Every member's directory lies inside the header.
  Image image = collection_header(kMembers, std::vector<uint32_t>(kMembers, 0));
  write_file(dir / "broken.ttc", image.bytes);
  const RunResult result = split(dir, "broken.ttc");
  EXPECT_EQ(result.status, -2);
  std::string expected_err, expected_out;
  for (uint32_t m = 1; m <= 100; ++m) {
    expected_out += name_of("Font #%u: \n", m);
    expected_err +=
        name_of("broken.ttc: font #%u: offset table lies inside the collection header\n", m);
  }
  expected_err += "broken.ttc: 99900 more members failed\n";
  EXPECT_EQ(after_banner(result.out), expected_out);
  EXPECT_EQ(result.err, expected_err);
}

// A member name that exists and is not a regular file is refused: a FIFO
// with no reader would make the split wait for ever, a device or a socket
// would take a font that no one can find again. The other members are
// written.
TEST(BreakMode, MemberNameThatIsNotARegularFile) {
  struct Case {
    const char* name;
    std::function<int(const std::string&)> make;
  };
  const std::vector<Case> cases = {
      {"fifo", [](const std::string& path) { return ::mkfifo(path.c_str(), 0666); }},
      {"link_to_a_device",
       [](const std::string& path) { return ::symlink("/dev/null", path.c_str()); }},
      {"socket",
       [](const std::string& path) {
         const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
         sockaddr_un address{};
         address.sun_family = AF_UNIX;
         std::snprintf(address.sun_path, sizeof address.sun_path, "%s", path.c_str());
         const int bound = ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
         ::close(fd);
         return bound;
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    write_file(dir / "fonts.ttc", worked_example().bytes);
    ASSERT_EQ(c.make(dir / "fonts001.ttf"), 0);
    const RunResult result = split(dir, "fonts.ttc");
    EXPECT_EQ(result.status, -3);
    EXPECT_EQ(result.err, "fonts001.ttf: is not a regular file, not replaced\n");
    EXPECT_EQ(after_banner(result.out), "Font #1: fonts001.ttf\nFont #2: fonts002.ttf\n");
    EXPECT_TRUE(exists(dir / "fonts002.ttf"));
    struct stat st;
    ASSERT_EQ(::lstat((dir / "fonts001.ttf").c_str(), &st), 0);
    EXPECT_FALSE(S_ISREG(st.st_mode));
  }
}

TEST(BreakMode, MissingCollection) {
  TempDir dir;
  const RunResult result = split(dir, "fonts.ttc");
  EXPECT_EQ(result.status, -2);
  EXPECT_EQ(after_banner(result.out), "");
  EXPECT_EQ(result.err, "fonts.ttc: No such file or directory\n");
}

TEST(BreakMode, ExistingMemberFileIsReplaced) {
  TempDir dir;
  write_file(dir / "fonts.ttc", worked_example().bytes);
  write_file(dir / "fonts001.ttf", pattern(1000, 9));
  ASSERT_EQ(split(dir, "fonts.ttc").status, 0);
  EXPECT_EQ(read_file(dir / "fonts001.ttf").size(), 152u);
}

namespace {

// Whether a font file sums as the format says, checked here on its own:
// every record's checksum is its table's (head's with its adjustment as
// 0), and the whole file sums to 0xB1B0AFBA when it has a head.
std::string checksum_problems(const Bytes& font) {
  std::string problems;
  bool has_head = false;
  for (uint32_t r = 0; r < get16(font, 4); ++r) {
    const size_t record = 12 + 16 * r;
    const std::string tag(font.begin() + static_cast<std::ptrdiff_t>(record),
                          font.begin() + static_cast<std::ptrdiff_t>(record + 4));
    Bytes table = slice(font, get32(font, record + 8), get32(font, record + 12));
    if (tag == "head" && table.size() >= 12) {
      has_head = true;
      std::fill(table.begin() + 8, table.begin() + 12, 0);
    }
    if (checksum(table) != get32(font, record + 4)) problems += tag + " ";
  }
  if (has_head && checksum(font) != 0xB1B0AFBAu) problems += "whole file";
  return problems;
}

// A collection laid out as one made elsewhere may be: each member's
// directory, then its tables in record order, the records' values as the
// fonts hold them.
Bytes collection_of(const std::vector<Bytes>& fonts) {
  std::vector<uint32_t> offsets;
  size_t at = 12 + 4 * fonts.size();
  for (const Bytes& font : fonts) {
    offsets.push_back(static_cast<uint32_t>(at));
    at += 12 + 16 * get16(font, 4);
  }
  Image image = collection_header(static_cast<uint32_t>(fonts.size()), offsets);
  for (size_t f = 0; f < fonts.size(); ++f) {
    const Bytes& font = fonts[f];
    const size_t directory = 12 + 16 * get16(font, 4);
    image.put(offsets[f], slice(font, 0, directory));
    for (uint32_t r = 0; r < get16(font, 4); ++r) {
      const size_t record = 12 + 16 * r;
      image.put32(offsets[f] + record + 8, static_cast<uint32_t>(at));
      const uint32_t length = get32(font, record + 12);
      image.put(at, slice(font, get32(font, record + 8), length));
      at += (length + 3) & ~size_t{3};
    }
  }
  image.bytes.resize(at, 0);
  return image.bytes;
}

// A font whose values are right, with one of them then made wrong:
// `wrong_record` (a record's checksum, by tag) and `wrong_adjustment`.
Bytes font_with(const std::vector<Table>& tables, const std::string& wrong_record,
                bool wrong_adjustment) {
  Image font{with_font_checksums(build_font(tables))};
  for (uint32_t r = 0; r < tables.size(); ++r) {
    const size_t record = 12 + 16 * r;
    if (tables[r].tag == wrong_record) font.put32(record + 4, get32(font.bytes, record + 4) ^ 0x10);
    if (tables[r].tag == "head" && wrong_adjustment) {
      font.put32(get32(font.bytes, record + 8) + 8, 0x12345678);
    }
  }
  return font.bytes;
}

}  // namespace

// Every font split from a collection carries the checksums of the file it
// is: each record's and head's checkSumAdjustment, computed from the bytes
// written, whatever the collection held (a collection made elsewhere keeps
// an adjustment made for another file, and may carry record checksums
// copied wrong). A font whose values were right comes back byte for byte;
// --member writes the same bytes as a full split. Members larger than the
// writer's buffer have their values set over bytes written before.
TEST(BreakMode, ChecksumsOfTheFileWritten) {
  const std::vector<Table> small = {
      {"cmap", pattern(30, 1)}, {"glyf", pattern(41, 2)}, {"head", pattern(54, 3)}};
  const std::vector<Table> no_head = {{"cmap", pattern(30, 4)}, {"glyf", pattern(9, 5)}};
  const std::vector<Table> short_head = {{"glyf", pattern(9, 6)}, {"head", pattern(10, 7)}};
  // glyf beyond the writer's buffer, head after it.
  const std::vector<Table> large = {
      {"cmap", pattern(30, 8)}, {"glyf", pattern(300001, 9)}, {"head", pattern(54, 10)}};
  // A directory beyond the writer's buffer.
  std::vector<Table> many = {{"head", pattern(54, 11)}};
  for (int t = 0; t < 5000; ++t) {
    many.push_back(
        {name_of("t%03d", t), pattern(static_cast<size_t>(t % 7), static_cast<uint32_t>(t))});
  }
  struct Case {
    const char* name;
    std::vector<Bytes> fonts;
  };
  const Case cases[] = {
      {"right", {font_with(small, "", false), font_with(large, "", false)}},
      {"wrong_head_record", {font_with(small, "head", false)}},
      {"wrong_adjustment", {font_with(small, "", true), font_with(short_head, "", false)}},
      {"wrong_other_record_no_head", {font_with(no_head, "glyf", false)}},
      {"wrong_head_record_and_adjustment_large",
       {font_with(small, "", false), font_with(large, "head", true)}},
      {"wrong_records_many_tables",
       {font_with(many, "t004", true), font_with(many, "head", false)}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    write_file(dir / "c.ttc", collection_of(c.fonts));
    const RunResult result = split(dir, "c.ttc");
    ASSERT_EQ(result.status, 0) << result.err;
    for (size_t m = 0; m < c.fonts.size(); ++m) {
      const std::string name = name_of("c%03zu.ttf", m + 1);
      const Bytes member = read_file(dir / name);
      EXPECT_EQ(checksum_problems(member), "") << name;
      // Nothing but the values changes: those of the fonts that were right
      // stay as they were.
      EXPECT_EQ(member, with_font_checksums(c.fonts[m])) << name;
    }
    // --member N: the same bytes.
    TempDir alone;
    write_file(alone / "c.ttc", collection_of(c.fonts));
    const std::string last = std::to_string(c.fonts.size());
    ASSERT_EQ(run(tool_path(), {"--member", last, "c.ttc"}, RunOptions{.cwd = alone.path}).status,
              0);
    const std::string name = name_of("c%03zu.ttf", c.fonts.size());
    EXPECT_EQ(read_file(alone / name), read_file(dir / name));
  }
  // Right values survive a join here and a split byte for byte, shared
  // tables included.
  TempDir dir;
  std::vector<Table> sibling = small;
  sibling[1].data = pattern(77, 12);
  const Bytes fonts[] = {font_with(small, "", false), font_with(sibling, "", false),
                         font_with(large, "", false)};
  for (size_t f = 0; f < 3; ++f) write_file(dir / name_of("f%zu.ttf", f), fonts[f]);
  ASSERT_EQ(
      run(tool_path(), {"c.ttc", "f0.ttf", "f1.ttf", "f2.ttf"}, RunOptions{.cwd = dir.path}).status,
      0);
  ASSERT_EQ(split(dir, "c.ttc").status, 0);
  for (size_t f = 0; f < 3; ++f) {
    EXPECT_EQ(read_file(dir / name_of("c%03zu.ttf", f + 1)), fonts[f]) << f;
  }
}
