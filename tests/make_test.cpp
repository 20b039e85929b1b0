// Make mode, run as a program: the collection's bytes, the report, the exit
// statuses and what is left on disk.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <map>

#include "fixtures.h"

using namespace fixtures;

namespace {

// Runs the tool with the temporary folder as its working directory, so the tests can pass bare
// file names. Whatever cwd the caller's options hold is overwritten; the other options, such as
// umask or max_open_files, go through as given.
RunResult make(const TempDir& dir, const std::vector<std::string>& args, RunOptions options = {}) {
  options.cwd = dir.path;
  return run(tool_path(), args, options);
}

}  // namespace

// Pins the whole file format at once: header, directories, sharing, fill and table order. A change
// to any of these in the tool shows up here as a byte difference, even if the members would still
// read back correctly.
TEST(MakeMode, WorkedExampleByteForByte) {
  TempDir dir;
  const Bytes cmap = pattern(70, 1);
  const Bytes a = build_font({{"cmap", cmap}, {"glyf", pattern(300, 2)}, {"head", pattern(54, 3)}});
  const Bytes b = build_font({{"cmap", cmap}, {"glyf", pattern(200, 4)}, {"head", pattern(54, 5)}});
  write_file(dir / "a.ttf", a);
  write_file(dir / "b.ttf", b);

  const RunResult result = make(dir, {"fonts.ttc", "a.ttf", "b.ttf"});
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(result.err, "");
  // The copy that is stored counts as unique, even though a later font uses it too: "cmap" is
  // unique under a.ttf and shared under b.ttf.
  EXPECT_EQ(after_banner(result.out),
            "a.ttf:\tcmap(unique)\tglyf(unique)\thead(unique)\t\n\n"
            "b.ttf:\tcmap(shared)\tglyf(unique)\thead(unique)\t\n\n"
            "fonts.ttc:\tOk.\n\n");

  // The layout of the worked example, written out independently.
  Image expected;
  // The header takes 12 bytes plus a 4-byte offset per font, 20 for two fonts. A directory of
  // three tables takes 12 + 3 * 16 = 60 bytes, so the directories start at 20 and 80, and table
  // data starts at 140.
  expected.put(0, std::string("ttcf"));
  expected.put32(4, 0x00010000);
  expected.put32(8, 2);
  expected.put32(12, 20);
  expected.put32(16, 80);
  // The directories are copied whole first and their offsets patched afterwards. Tags, checksums
  // and lengths must therefore come through unchanged from the fonts, and the patching below has
  // to follow these two copies.
  expected.put(20, Bytes(a.begin(), a.begin() + 60));
  expected.put(80, Bytes(b.begin(), b.begin() + 60));
  // Pairs of a record's position and its table's new offset. Lengths are rounded up to 4: cmap at
  // 140 takes 72 for its 70 bytes, so glyf lies at 212, and its 300 bytes put head at 512. Both
  // cmap records, at 32 and 92, point to 140.
  const std::vector<std::pair<size_t, uint32_t>> offsets = {{32, 140}, {48, 212},  {64, 512},
                                                            {92, 140}, {108, 568}, {124, 768}};
  // The offset field lies 8 bytes into a 16-byte record, after the tag and the checksum.
  for (auto [field, value] : offsets) expected.put32(field + 8, value);
  expected.put(140, cmap);
  expected.put(212, pattern(300, 2));
  expected.put(512, pattern(54, 3));
  expected.put(568, pattern(200, 4));
  expected.put(768, pattern(54, 5));
  // The last table has 54 bytes from 768 and ends at 822; two zero bytes bring the file to a
  // multiple of 4, like the tables before it.
  expected.bytes.resize(824, 0);
  EXPECT_EQ(read_file(dir / "fonts.ttc"), expected.bytes);
}

// Which tables are shared, and that every member still reads back its own
// font's data. Tables are given as (tag, data, checksum override).
struct SharingCase {
  // Also becomes the suffix of the test's name through the generator at the end of the
  // instantiation, so it must be unique in the suite and made of letters, digits and underscores.
  const char* name;
  std::vector<std::vector<Table>> fonts;
  // Indexed like fonts: shared[f][t] belongs to table t of font f, so both need the same shape. A
  // font without tables needs an empty inner list.
  std::vector<std::vector<bool>> shared;
  // Sum of the lengths of the tables not shared, each rounded up to 4. For example, tables of 5
  // and 8 bytes give 8 + 8 = 16.
  size_t stored_bytes;  // table data stored, fill included
};

// GoogleTest finds this overload by argument-dependent lookup and prints the case's name in its
// messages, in place of a dump of the object's bytes.
void PrintTo(const SharingCase& c, std::ostream* os) {
  *os << c.name;
}

// Holds no state of its own; it ties the test body to its parameter type. What a case needs is set
// up in the body.
class Sharing : public testing::TestWithParam<SharingCase> {};

// Checks each case from three sides: the report says which tables were shared, the file size shows
// that shared ones take no space, and the read-back shows that the records lead to the right data.
TEST_P(Sharing, SharesOnlyIdenticalTables) {
  const SharingCase& c = GetParam();
  TempDir dir;
  std::vector<std::string> args = {"out.ttc"};
  std::vector<Bytes> fonts;
  std::string expected;
  // Grows to the size of everything but table data: the header with its offset array here, then 12
  // + 16 per table for each font in the loop. Two fonts of one table each give 20 + 2 * 28 = 76.
  size_t directories = 12 + 4 * c.fonts.size();
  for (size_t f = 0; f < c.fonts.size(); ++f) {
    const std::string name = name_of("f%zu.ttf", f);
    fonts.push_back(build_font(c.fonts[f]));
    write_file(dir / name, fonts.back());
    args.push_back(name);
    std::vector<std::pair<std::string, bool>> line;
    for (size_t t = 0; t < c.fonts[f].size(); ++t)
      line.emplace_back(c.fonts[f][t].tag, c.shared[f][t]);
    // Report lines are expected in the order of the arguments, and within a line in the order of
    // the font's own directory.
    expected += report_line(name, line);
    directories += 12 + 16 * c.fonts[f].size();
  }
  const RunResult result = make(dir, args);
  ASSERT_EQ(result.status, 0) << result.err;
  EXPECT_EQ(after_banner(result.out), expected + "out.ttc:\tOk.\n\n");
  const Bytes collection = read_file(dir / "out.ttc");
  // An exact size catches a table stored twice as well as missing or surplus fill, which the
  // read-back below need not notice.
  EXPECT_EQ(collection.size(), directories + c.stored_bytes);
  expect_members_match(collection, fonts);
}

// Two tables of 8 bytes whose 32-bit words are swapped have the same
// checksum but not the same bytes.
const Bytes kWordsAB = {1, 0, 0, 0, 0, 0, 0, 1};
// As big-endian words, both arrays add up to 0x01000001, so the checksum alone cannot tell them
// apart and the tool has to compare bytes.
const Bytes kWordsBA = {0, 0, 0, 1, 1, 0, 0, 0};

// The cases show that tag, checksum, length and bytes must all agree before a table is shared, and
// that the match must come from an earlier font: twins within one font are both stored. Even an
// empty table is reported as shared when an earlier font has its equal, though it adds no bytes
// either way.
INSTANTIATE_TEST_SUITE_P(
    MakeMode, Sharing,
    testing::Values(
        SharingCase{"single_font",
                    {{{"cmap", pattern(5, 1)}, {"glyf", pattern(8, 2)}}},
                    {{false, false}},
                    16},
        SharingCase{"same_checksum_different_bytes",
                    {{{"glyf", kWordsAB}}, {{"glyf", kWordsBA}}},
                    {{false}, {false}},
                    16},
        SharingCase{"same_tag_length_other_checksum",
                    {{{"glyf", pattern(8, 1), 7}}, {{"glyf", pattern(8, 1), 8}}},
                    {{false}, {false}},
                    16},
        SharingCase{"same_tag_checksum_other_length",
                    {{{"glyf", Bytes(8, 0)}}, {{"glyf", Bytes(12, 0)}}},
                    {{false}, {false}},
                    20},
        SharingCase{"same_bytes_other_tag",
                    {{{"fpgm", pattern(8, 1)}}, {{"prep", pattern(8, 1)}}},
                    {{false}, {false}},
                    16},
        SharingCase{
            "common_to_three_stored_once",
            {{{"cmap", pattern(6, 1)}}, {{"cmap", pattern(6, 1)}}, {{"cmap", pattern(6, 1)}}},
            {{false}, {true}, {true}},
            8},
        SharingCase{"twins_in_first_font_both_stored",
                    {{{"cvt ", pattern(4, 1)}, {"cvt ", pattern(4, 1)}}, {{"cvt ", pattern(4, 1)}}},
                    {{false, false}, {true}},
                    8},
        SharingCase{"twins_in_later_font_without_match_both_stored",
                    {{{"head", pattern(4, 9)}}, {{"cvt ", pattern(4, 1)}, {"cvt ", pattern(4, 1)}}},
                    {{false}, {false, false}},
                    12},
        // The first table with the key differs in its bytes; the second one
        // is identical and is the one shared.
        SharingCase{"second_candidate_with_key_is_identical",
                    {{{"glyf", kWordsAB}}, {{"glyf", kWordsBA}}, {{"glyf", kWordsBA}}},
                    {{false}, {false}, {true}},
                    16},
        // A small stored table keeps a copy of its bytes when it is compared
        // a second time (here with a table of other bytes); the fourth font
        // is compared with that copy, the fifth with the table stored third.
        SharingCase{"small_table_compared_through_its_copy",
                    {{{"glyf", kWordsAB}},
                     {{"glyf", kWordsAB}},
                     {{"glyf", kWordsBA}},
                     {{"glyf", kWordsAB}},
                     {{"glyf", kWordsBA}}},
                    {{false}, {true}, {false}, {true}, {true}},
                    16},
        SharingCase{
            "zero_length_tables",
            {{{"DSIG", {}}, {"name", pattern(3, 1)}}, {{"DSIG", {}}, {"name", pattern(3, 2)}}},
            {{false, false}, {true, false}},
            8},
        SharingCase{"font_without_tables", {{}, {{"head", pattern(4, 1)}}}, {{}, {false}}, 4},
        SharingCase{"tag_of_four_ff_bytes_is_an_ordinary_tag",
                    {{{"\xFF\xFF\xFF\xFF", pattern(4, 1)}, {"post", pattern(4, 2)}},
                     {{"\xFF\xFF\xFF\xFF", pattern(4, 1)}, {"post", pattern(4, 3)}}},
                    {{false, false}, {true, false}},
                    12}),
    [](const testing::TestParamInfo<SharingCase>& info) { return std::string(info.param.name); });

// An input may be named more than once; it becomes a separate member each time, with its own
// directory but no table data of its own.
TEST(MakeMode, SameFileTwiceSharesEverything) {
  TempDir dir;
  const Bytes font = build_font({{"cmap", pattern(10, 1)}, {"glyf", pattern(40, 2)}});
  write_file(dir / "a.ttf", font);
  const RunResult result = make(dir, {"out.ttc", "a.ttf", "a.ttf"});
  ASSERT_EQ(result.status, 0);
  EXPECT_EQ(after_banner(result.out), report_line("a.ttf", {{"cmap", false}, {"glyf", false}}) +
                                          report_line("a.ttf", {{"cmap", true}, {"glyf", true}}) +
                                          "out.ttc:\tOk.\n\n");
  const Bytes collection = read_file(dir / "out.ttc");
  // Header 20, two directories of 12 + 2 * 16 = 44, then one copy of each table: cmap's 10 bytes
  // rounded up to 12, and glyf's 40.
  EXPECT_EQ(collection.size(), 20u + 2 * 44 + 12 + 40);
  expect_members_match(collection, {font, font});
  // The directories start at 20 and 64; 12 bytes on is the first record, and 8 further its offset
  // field. Equal values mean that both members point to the same stored cmap.
  EXPECT_EQ(get32(collection, 20 + 12 + 8), get32(collection, 64 + 12 + 8));
}

// The input has no fill after its last table, so the tool has to supply the three zero bytes
// itself and must not treat the font as cut short.
TEST(MakeMode, LastTableEndingAtEndOfFileGetsZeroFill) {
  TempDir dir;
  Bytes font = build_font({{"head", pattern(4, 1)}, {"name", pattern(5, 2)}});
  font.resize(font.size() - 3);  // the file ends right after the 5 bytes of "name"
  write_file(dir / "a.ttf", font);
  const RunResult result = make(dir, {"out.ttc", "a.ttf"});
  ASSERT_EQ(result.status, 0) << result.err;
  const Bytes collection = read_file(dir / "out.ttc");
  // Header 16, directory 44, head 4, and name's 5 bytes rounded up to 8.
  ASSERT_EQ(collection.size(), 16u + 44 + 4 + 8);
  EXPECT_EQ(Bytes(collection.end() - 3, collection.end()), Bytes(3, 0));
  // The directory starts at 16 and its second record 28 bytes later, at 44; the length is the last
  // field, 12 bytes into the record. Storing the rounded 8 here would add the fill to the table's
  // data.
  EXPECT_EQ(get32(collection, 16 + 28 + 12), 5u) << "the length keeps its unrounded value";
}

// Fonts refused before anything is reported: the message, status -2, only
// the banner on standard output, and no collection.
struct RefusedFont {
  const char* name;
  Bytes file;
  // The text expected after "bad.ttf: ", without the final newline. Where the tool prints a second
  // line, that line's own "bad.ttf: " prefix is part of this text.
  std::string reason;
};

void PrintTo(const RefusedFont& c, std::ostream* os) {
  *os << c.name;
}

class Refused : public testing::TestWithParam<RefusedFont> {};

// Shortens the file without touching the table count, so the directory promises more records than
// the file holds.
Bytes with_records_cut(Bytes font, size_t keep) {
  font.resize(keep);
  return font;
}

// Rewrites the offset and length in one record, counted from 0; the table's data stays where it is
// and the file keeps its size. This lets a record point past the end of an otherwise sound font.
Bytes with_table_moved(Bytes font, uint32_t record, uint32_t offset, uint32_t length) {
  Image image{font};
  image.put32(12 + 16 * record + 8, offset);
  image.put32(12 + 16 * record + 12, length);
  return image.bytes;
}

// The sound font comes first on purpose: that its report line is missing too shows that the inputs
// are checked before the first line is printed, not one by one along the way.
TEST_P(Refused, BeforeAnyReport) {
  const RefusedFont& c = GetParam();
  TempDir dir;
  write_file(dir / "good.ttf", build_font({{"head", pattern(4, 1)}}));
  write_file(dir / "bad.ttf", c.file);
  write_file(dir / "out.ttc", kOldCollection);
  const RunResult result = make(dir, {"out.ttc", "good.ttf", "bad.ttf"});
  EXPECT_EQ(result.status, -2);
  EXPECT_EQ(after_banner(result.out), "");
  EXPECT_EQ(result.err, "bad.ttf: " + c.reason + "\n");
  EXPECT_EQ(read_file(dir / "out.ttc"), kOldCollection)
      << "an existing collection is left as it was";
  EXPECT_EQ(list_dir(dir.path), (std::vector<std::string>{"bad.ttf", "good.ttf", "out.ttc"}));
}

// The directory takes 44 bytes, head lies at 44 and glyf at 52, and the file ends at 72. The
// refused cases below count on these positions, and reports expect head before glyf.
const Bytes kFont = build_font({{"head", pattern(8, 1)}, {"glyf", pattern(20, 2)}});

// The limits are probed closely: glyf moved to 52 with length 21 ends at 73, one byte past the
// file. An offset of 0xFFFFFFF0 plus 0x20 would wrap to 0x10 in 32 bits and look valid, so the sum
// has to be taken in a wider type. A count of 65535 would need over 1 MB of records.
INSTANTIATE_TEST_SUITE_P(
    MakeMode, Refused,
    testing::Values(
        RefusedFont{"empty_file", {}, "Not a TTF file"},
        RefusedFont{"three_bytes", {0, 1, 0}, "Not a TTF file"},
        RefusedFont{"cff_font", build_font({{"CFF ", pattern(8, 1)}}, 0x4F54544F),
                    "Not a TTF file\nbad.ttf: has CFF outlines: a collection whose name ends in "
                    ".otc takes it"},
        RefusedFont{"damaged_collection",
                    {'t', 't', 'c', 'f', 0, 1, 0, 0, 0, 0, 0, 1},
                    "damaged collection: offset array extends beyond the end of the file"},
        RefusedFont{"offset_table_cut",
                    {0, 1, 0, 0, 0, 1, 0},
                    "offset table extends beyond the end of the file"},
        RefusedFont{"records_cut", with_records_cut(kFont, 12 + 16 + 8),
                    "table records extend beyond the end of the file"},
        RefusedFont{"table_count_65535_in_small_file",
                    {0, 1, 0, 0, 0xFF, 0xFF, 0, 0, 0, 0, 0, 0},
                    "table records extend beyond the end of the file"},
        RefusedFont{"table_past_end", with_table_moved(kFont, 1, 44 + 8, 21),
                    "table 'glyf' extends beyond the end of the file"},
        RefusedFont{"offset_past_4_gib", with_table_moved(kFont, 0, 0xFFFFFFF0, 8),
                    "table 'head' extends beyond the end of the file"},
        RefusedFont{"offset_plus_length_past_32_bits", with_table_moved(kFont, 1, 0xFFFFFFF0, 0x20),
                    "table 'glyf' extends beyond the end of the file"},
        RefusedFont{"unprintable_tag",
                    with_table_moved(build_font({{std::string("a\x01\x7F\\", 4), pattern(4, 1)}}),
                                     0, 28, 5),
                    // A backslash stands for itself where nothing ambiguous follows.
                    "table 'a\\x01\\x7F\\' extends beyond the end of the file"}),
    [](const testing::TestParamInfo<RefusedFont>& info) { return std::string(info.param.name); });

TEST(MakeMode, MissingFontIsReportedAndLaterOnesAreNotOpened) {
  TempDir dir;
  write_file(dir / "a.ttf", kFont);
  // A font name with a wildcard is a name like any other; as no such file
  // exists (a shell that matched nothing, or cmd, which expands nothing),
  // the error says what to do.
  const RunResult result = make(dir, {"out.ttc", "a.ttf", "*.ttf", "missing.ttf"});
  // Trouble with an input gives -2; trouble with the collection to be written gives -3, as the
  // tests further down expect.
  EXPECT_EQ(result.status, -2);
  EXPECT_EQ(after_banner(result.out), "");
  // The whole error output is compared: missing.ttf does not exist either, so a message about it
  // would show that the tool went on after the first failure.
  EXPECT_EQ(result.err,
            "*.ttf: No such file or directory\n*.ttf: the tool expands no wildcards: name the "
            "files (allquorvane joins every .ttf file of its folder)\n");
  EXPECT_FALSE(exists(dir / "out.ttc"));
}

// On Linux, opening a directory for reading succeeds and only the read fails, so the tool must
// report an error that comes after the open as well.
TEST(MakeMode, DirectoryGivenAsFont) {
  TempDir dir;
  ASSERT_EQ(::mkdir((dir / "x.ttf").c_str(), 0755), 0);
  const RunResult result = make(dir, {"out.ttc", "x.ttf"});
  EXPECT_EQ(result.status, -2);
  EXPECT_EQ(result.err, "x.ttf: Is a directory\n");
  EXPECT_FALSE(exists(dir / "out.ttc"));
}

TEST(MakeMode, CollectionInMissingFolder) {
  TempDir dir;
  write_file(dir / "a.ttf", kFont);
  const RunResult result = make(dir, {"no/such/out.ttc", "a.ttf"});
  EXPECT_EQ(result.status, -3);
  // The fonts are sound, so their lines are already printed when creating the collection fails.
  // The collection's own line is ended without "Ok.", so that the error message starts on a fresh
  // line.
  EXPECT_EQ(after_banner(result.out),
            report_line("a.ttf", {{"head", false}, {"glyf", false}}) + "no/such/out.ttc:\t\n");
  EXPECT_EQ(result.err, "no/such/out.ttc: No such file or directory\n");
}

// Replacing such a target by renaming a finished file over it would put a regular file where the
// device was, so these names have to be opened and written directly.
TEST(MakeMode, DevicesAsTargetAreWrittenInPlace) {
  TempDir dir;
  write_file(dir / "a.ttf", kFont);
  const RunResult full = make(dir, {"/dev/full", "a.ttf"});
  EXPECT_EQ(full.status, -3);
  EXPECT_EQ(full.err, "/dev/full: No space left on device\n");
  // /dev/full refuses every write with "No space left on device"; the report must not claim
  // success for it.
  EXPECT_EQ(full.out.find("Ok."), std::string::npos);

  const RunResult null = make(dir, {"/dev/null", "a.ttf"});
  EXPECT_EQ(null.status, 0) << null.err;
  EXPECT_NE(null.out.find("/dev/null:\tOk.\n\n"), std::string::npos);

  // A pipe named through /dev/fd/N, as a shell's process substitution names
  // one, and through /dev/stdout: the system's link leads to the pipe, which
  // is written where it is.
  ASSERT_EQ(make(dir, {"c.ttc", "a.ttf"}).status, 0);
  const Bytes collection = read_file(dir / "c.ttc");
  const std::string tool = tool_path();
  // Redirections apply from left to right: 3>&1 first makes descriptor 3 the pipe, then the report
  // is sent to /dev/null. In the other order the collection would be lost as well. The pipeline's
  // status is that of cat, so the comparison of bytes below is what proves the tool's part.
  RunResult piped =
      run("/bin/sh", {"-c", shell_quoted(tool) + " /dev/fd/3 a.ttf 3>&1 >/dev/null | cat > fd.ttc"},
          RunOptions{.cwd = dir.path});
  EXPECT_EQ(piped.status, 0) << piped.err;
  EXPECT_EQ(read_file(dir / "fd.ttc"), collection);
  piped = run("/bin/sh", {"-c", shell_quoted(tool) + " /dev/stdout a.ttf | cat > out.txt"},
              RunOptions{.cwd = dir.path});
  EXPECT_EQ(piped.status, 0) << piped.err;
  const Bytes out = read_file(dir / "out.txt");
  // Report and collection both go to standard output here, so the file holds more than the
  // collection. The search asks for the collection's bytes as one unbroken run, with no report
  // text in between.
  EXPECT_NE(std::search(out.begin(), out.end(), collection.begin(), collection.end()), out.end());
  EXPECT_EQ(piped.err, "");
}

// The collection is written under a temporary guise first, and files made by calls such as mkstemp
// get mode 0600. The result must still have the mode a plain create would give: 0644 for mask 022,
// 0600 for 077, 0666 for 0.
TEST(MakeMode, NewCollectionGetsPermissionsOfPlainCreate) {
  TempDir dir;
  write_file(dir / "a.ttf", kFont);
  for (unsigned mask : {022u, 077u, 0u}) {
    // The mask is printed in decimal (022 gives out18.ttc), which keeps the names distinct, so
    // that each run creates a new file and does not replace an earlier one.
    const std::string name = name_of("out%u.ttc", mask);
    ASSERT_EQ(make(dir, {name, "a.ttf"}, RunOptions{.umask = mask}).status, 0);
    struct stat st;
    ASSERT_EQ(::stat((dir / name).c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0666 & ~mask) << "umask " << mask;
  }
}

TEST(MakeMode, ReplacesExistingCollectionAndLeavesNoTemporaryFile) {
  TempDir dir;
  write_file(dir / "a.ttf", kFont);
  // A header alone, whose single offset points to the end of the file. Its tag makes it a
  // collection and so replaceable, although it has no usable member.
  write_file(dir / "out.ttc", collection_header(1, {16}).bytes);
  ASSERT_EQ(make(dir, {"out.ttc", "a.ttf"}).status, 0);
  expect_members_match(read_file(dir / "out.ttc"), {kFont});
  EXPECT_EQ(list_dir(dir.path), (std::vector<std::string>{"a.ttf", "out.ttc"}));
}

// `quorvane *.ttf` names a font where the collection belongs: the font is
// kept, whatever kind of font it is.
TEST(MakeMode, FontIsNeverReplacedByACollection) {
  // The first name is the target. The second case also names it as an input, and the third reaches
  // the font through a symbolic link, which the check has to follow.
  const std::vector<std::vector<std::string>> cases = {
      {"a.ttf", "b.ttf"}, {"a.ttf", "a.ttf", "b.ttf"}, {"link.ttf", "b.ttf"}};
  for (const auto& args : cases) {
    SCOPED_TRACE(args[0] + " " + args[1]);
    TempDir dir;
    write_file(dir / "a.ttf", kFont);
    write_file(dir / "b.ttf", kFont);
    // The link's target is relative, so it is resolved from the folder that holds the link.
    ASSERT_EQ(::symlink("a.ttf", (dir / "link.ttf").c_str()), 0);
    const RunResult result = make(dir, args);
    EXPECT_EQ(result.status, -3);
    EXPECT_EQ(after_banner(result.out), "");
    // The message uses the name as it was given: link.ttf, not the a.ttf it leads to.
    EXPECT_EQ(result.err, args[0] + ": is a TrueType font, not replaced by a collection\n");
    EXPECT_EQ(read_file(dir / "a.ttf"), kFont);
    EXPECT_EQ(list_dir(dir.path), (std::vector<std::string>{"a.ttf", "b.ttf", "link.ttf"}));
  }
  // Only a collection or an empty file is replaced: anything else most
  // likely stands there by mistake (`quorvane *` puts a licence sorted
  // before the fonts where the collection belongs).
  struct Kind {
    const char* name;
    Bytes start;         // the first bytes of the existing file
    const char* reason;  // why it is refused, or nullptr: replaced
  };
  const char* const font_file = "is a font file, not replaced by a collection";
  const char* const other_file = "is not a font collection, not replaced";
  // A few leading bytes are enough for the verdict, so the samples are not complete fonts. Three
  // bytes "ttc" fall short of the four-byte tag "ttcf" and are refused, while a header with no
  // members still counts as a collection.
  const std::vector<Kind> kinds = {
      {"cff_font", {'O', 'T', 'T', 'O', 0, 0}, font_file},
      {"apple_truetype", {'t', 'r', 'u', 'e', 0, 0}, font_file},
      {"type1_in_sfnt", {'t', 'y', 'p', '1', 0, 0}, font_file},
      {"woff", {'w', 'O', 'F', 'F', 0, 1}, font_file},
      {"woff2", {'w', 'O', 'F', '2', 0, 1}, font_file},
      {"licence", {'C', 'o', 'p', 'y', 'r', 'i', 'g', 'h', 't', '\n'}, other_file},
      {"three_bytes", {'t', 't', 'c'}, other_file},
      {"collection", collection_header(0, {}).bytes, nullptr},
      {"empty_file", {}, nullptr},
  };
  for (const Kind& kind : kinds) {
    SCOPED_TRACE(kind.name);
    TempDir dir;
    write_file(dir / "b.ttf", kFont);
    // The target has a font's name in every case, including the two that are replaced: the content
    // decides, not the extension.
    write_file(dir / "A.ttf", kind.start);
    const RunResult result = make(dir, {"A.ttf", "b.ttf"});
    if (!kind.reason) {
      EXPECT_EQ(result.status, 0) << result.err;
      expect_members_match(read_file(dir / "A.ttf"), {kFont});
    } else {
      EXPECT_EQ(result.status, -3);
      EXPECT_EQ(after_banner(result.out), "");
      EXPECT_EQ(result.err, std::string("A.ttf: ") + kind.reason + "\n");
      EXPECT_EQ(read_file(dir / "A.ttf"), kind.start);
      EXPECT_EQ(list_dir(dir.path), (std::vector<std::string>{"A.ttf", "b.ttf"}));
    }
  }
}

// Names and tags reach the console with their control bytes escaped: a
// crafted font cannot clear the screen, ring the bell or forge an "Ok."
// line. Printable names, UTF-8 included, stand as they are.
TEST(MakeMode, ControlBytesInTheReportAreEscaped) {
  TempDir dir;
  // Printed raw, the newline would put "Ok." at the start of a line of its own. The name on disk
  // does hold these bytes; the escaping concerns what is printed.
  const std::string font = "a\nOk.\n\x1b]0;t\x07.ttf";
  write_file(dir / font, build_font({{"\x1b[2J", pattern(4, 1)}, {"gl\x7f\x01", pattern(8, 2)}}));
  write_file(dir / "ü.ttf", kFont);
  RunResult result = make(dir, {"c\r.ttc", font, "ü.ttf"});
  ASSERT_EQ(result.status, 0) << result.err;
  EXPECT_EQ(after_banner(result.out), report_line("a\\x0AOk.\\x0A\\x1B]0;t\\x07.ttf",
                                                  {{"\\x1B[2J", false}, {"gl\\x7F\\x01", false}}) +
                                          report_line("ü.ttf", {{"head", false}, {"glyf", false}}) +
                                          "c\\x0D.ttc:\tOk.\n\n");

  result = make(dir, {"c\r.ttc", "no\nsuch.ttf"});
  // The failed run must leave the collection from the first run in place, because the split below
  // reads it.
  EXPECT_EQ(result.status, -2);
  EXPECT_EQ(result.err, "no\\x0Asuch.ttf: No such file or directory\n");

  // The members of a split are named after the collection.
  result = run(tool_path(), {"c\r.ttc"}, RunOptions{.cwd = dir.path});
  ASSERT_EQ(result.status, 0) << result.err;
  EXPECT_EQ(after_banner(result.out), "Font #1: c\\x0D001.ttf\nFont #2: c\\x0D002.ttf\nOk.\n\n");
  // The member's file name keeps the raw carriage return; just the report shows it as \x0D.
  EXPECT_TRUE(exists(dir / "c\r001.ttf"));
}

// With 500 inputs and a limit of 64 descriptors, the tool cannot keep all fonts open from reading
// their directories to copying their tables. The read-back shows that the right font is read again
// for each member.
TEST(MakeMode, MoreFontsThanOpenFilesAllowed) {
  TempDir dir;
  std::vector<std::string> args = {"out.ttc"};
  std::vector<Bytes> fonts;
  for (int i = 0; i < 500; ++i) {
    fonts.push_back(build_font({{"head", pattern(8, 7)}, {"glyf", pattern(12 + i % 5, i)}}));
    args.push_back(name_of("f%d.ttf", i));
    write_file(dir / args.back(), fonts.back());
  }
  const RunResult result = make(dir, args, RunOptions{.max_open_files = 64});
  ASSERT_EQ(result.status, 0) << result.err;
  expect_members_match(read_file(dir / "out.ttc"), fonts);
}

TEST(MakeMode, ManyTablesInOneFont) {
  TempDir dir;
  std::vector<Table> tables;
  for (int t = 0; t < 300; ++t) {
    // Room for four characters and the terminating null: with t below 300, "t%03d" gives exactly a
    // four-byte tag.
    char tag[5];
    std::snprintf(tag, sizeof tag, "t%03d", t);
    // Lengths run from 0 to 6, so empty tables and every amount of fill from 0 to 3 bytes occur
    // many times.
    tables.push_back({tag, pattern(static_cast<size_t>(t % 7), t)});
  }
  const Bytes font = build_font(tables);
  write_file(dir / "a.ttf", font);
  write_file(dir / "b.ttf", font);
  ASSERT_EQ(make(dir, {"out.ttc", "a.ttf", "b.ttf"}).status, 0);
  expect_members_match(read_file(dir / "out.ttc"), {font, font});
}

// Sparse files stand in for fonts of gigabytes: only their directories and
// a few bytes of data are ever written to disk.
namespace {
// Builds a font with a single glyf table: 12 bytes of header and one 16-byte record. The checksum
// is not computed from the data; it is stored as given and also seeds the marker bytes, so
// different checksums mean different data. The ASSERT macros end just this helper, not the calling
// test.
void write_sparse_font(const std::string& path, uint32_t table_offset, uint32_t length,
                       uint32_t checksum, uint64_t file_size) {
  Image image;
  image.put32(0, 0x00010000);
  image.put16(4, 1);
  image.put(12, std::string("glyf"));
  image.put32(16, checksum);
  image.put32(20, table_offset);
  image.put32(24, length);
  write_file(path, image.bytes);
  // Opened without O_TRUNC, so the directory written just before stays.
  const int fd = ::open(path.c_str(), O_WRONLY);
  ASSERT_GE(fd, 0);
  const Bytes marker = pattern(16, checksum);
  // Writing far past the end leaves a hole that reads as zeros and takes no disk space.
  ASSERT_EQ(::pwrite(fd, marker.data(), marker.size(), table_offset), 16);
  // Sets the final size after the marker is in place, extending the file with another hole where
  // the table is longer than the marker.
  ASSERT_EQ(::ftruncate(fd, static_cast<off_t>(file_size)), 0);
  ::close(fd);
}
}  // namespace

TEST(MakeMode, TableAtOffsetBeyond2GiB) {
  TempDir dir;
  // Just above 2 GiB: held in a signed 32-bit integer, this offset would turn negative. The table
  // ends exactly at the end of the file, so the range check is met at its limit as well.
  const uint32_t offset = 0x80000010u;
  write_sparse_font(dir / "big.ttf", offset, 16, 1, uint64_t{offset} + 16);
  const RunResult result = make(dir, {"out.ttc", "big.ttf"});
  ASSERT_EQ(result.status, 0) << result.err;
  const Bytes collection = read_file(dir / "out.ttc");
  ASSERT_EQ(collection.size(), 16u + 28 + 16);
  // Header 16 and directory 28 put the data at 44. Seed 1 is the checksum passed above, so these
  // are the marker bytes from beyond 2 GiB.
  EXPECT_EQ(Bytes(collection.begin() + 44, collection.end()), pattern(16, 1));
}

TEST(MakeMode, CollectionOver4GiBIsRefusedBeforeCreation) {
  TempDir dir;
  const uint32_t length = 0xC0000000u;  // 3 GiB each: two of them do not fit
  // The checksums 1 and 2 must differ: identical tables would be shared, and a single copy of 3
  // GiB would fit.
  write_sparse_font(dir / "a.ttf", 28, length, 1, 28 + uint64_t{length});
  write_sparse_font(dir / "b.ttf", 28, length, 2, 28 + uint64_t{length});
  write_file(dir / "out.ttc", kOldCollection);
  const RunResult result = make(dir, {"out.ttc", "a.ttf", "b.ttf"});
  EXPECT_EQ(result.status, -3);
  // Both fonts are reported before the size is refused, and the collection's line ends without
  // "Ok.".
  EXPECT_EQ(after_banner(result.out), report_line("a.ttf", {{"glyf", false}}) +
                                          report_line("b.ttf", {{"glyf", false}}) + "out.ttc:\t\n");
  EXPECT_NE(result.err.find("out.ttc: "), std::string::npos);
  EXPECT_NE(result.err.find("4 GiB"), std::string::npos);
  EXPECT_EQ(read_file(dir / "out.ttc"), kOldCollection);
  EXPECT_EQ(list_dir(dir.path).size(), 3u);
}

// A collection named .otc (any case) takes fonts with CFF outlines (OTTO)
// and Apple's TrueType tag (true) beside TrueType fonts, mixed in any order,
// with the same sharing; any other name takes TrueType fonts only.
TEST(MakeMode, OpenTypeCollections) {
  // The fonts overlap on purpose: head is the same in all three, and glyf is the same in kFont and
  // the Apple font, so tables can be shared between kinds of font.
  const Bytes cff = build_font({{"CFF ", pattern(30, 5)}, {"head", pattern(8, 1)}}, 0x4F54544F);
  const Bytes apple = build_font({{"glyf", pattern(20, 2)}, {"head", pattern(8, 1)}}, 0x74727565);
  struct Case {
    const char* collection;
    int status;
  };
  // Only the end of the name counts, and it needs the dot: "c.otc.ttc" and plain "otc" are treated
  // like any other name.
  for (const Case& c : {Case{"c.otc", 0}, Case{"C.OTC", 0}, Case{"c.oTc", 0}, Case{"c.ttc", -2},
                        Case{"c.otc.ttc", -2}, Case{"otc", -2}}) {
    SCOPED_TRACE(c.collection);
    TempDir dir;
    write_file(dir / "a.otf", cff);
    write_file(dir / "b.ttf", kFont);
    write_file(dir / "c.ttf", apple);
    const RunResult result = make(dir, {c.collection, "a.otf", "b.ttf", "c.ttf"});
    EXPECT_EQ(result.status, c.status) << result.err;
    if (c.status == 0) {
      // Only the CFF table and the first head and glyf are stored; c.ttf adds nothing but its
      // directory. Its tables are listed as glyf, head, the order in its own file, although kFont
      // has them the other way round.
      EXPECT_EQ(after_banner(result.out),
                report_line("a.otf", {{"CFF ", false}, {"head", false}}) +
                    report_line("b.ttf", {{"head", true}, {"glyf", false}}) +
                    report_line("c.ttf", {{"glyf", true}, {"head", true}}) + c.collection +
                    ":\tOk.\n\n");
      expect_members_match(read_file(dir / c.collection), {cff, kFont, apple});
    } else {
      EXPECT_EQ(result.err,
                "a.otf: Not a TTF file\na.otf: has CFF outlines: a collection whose name ends in "
                ".otc takes it\n");
      EXPECT_FALSE(exists(dir / c.collection));
    }
  }
}

// A font that cannot be joined says what it is; where that alone leaves a
// user stuck, a second line names the way out.
TEST(MakeMode, SaysWhatAnInputIs) {
  const std::string otc_way = "a collection whose name ends in .otc takes it";
  // A collection of one member: the header with its single offset takes 16 bytes, and the font is
  // placed right behind it, where the offset points.
  Image cff_inside = collection_header(1, {16});
  cff_inside.put(16, build_font({{"CFF ", pattern(8, 1)}}, 0x4F54544F));
  struct Case {
    const char* name;
    // Its ending decides which fonts are accepted, and with that the wording: "Not a TTF file" for
    // .ttc, "Not a font file" for .otc.
    const char* collection;
    Bytes file;
    std::string err;  // after "bad.otf: "
  };
  // The same file can be answered differently: WOFF gets one line under .otc, but follows "Not a
  // TTF file" as a second line under .ttc. The hint about .otc is expected only where that name
  // would really help.
  const std::vector<Case> cases = {
      {"woff_otc",
       "out.otc",
       {'w', 'O', 'F', 'F', 0, 1, 0, 0, 0, 0, 0, 0},
       "is a WOFF font, which is compressed: decompress it first"},
      {"woff2_otc",
       "out.otc",
       {'w', 'O', 'F', '2', 0, 1, 0, 0, 0, 0, 0, 0},
       "is a WOFF2 font, which is compressed: decompress it first"},
      {"type1_in_sfnt_otc", "out.otc", build_font({{"TYP1", pattern(8, 1)}}, 0x74797031),
       "Not a font file"},
      {"text_otc", "out.otc", {'h', 'e', 'l', 'l', 'o', '\n'}, "Not a font file"},
      {"empty_otc", "out.otc", {}, "Not a font file"},
      {"cff_ttc", "out.ttc", build_font({{"CFF ", pattern(8, 1)}}, 0x4F54544F),
       "Not a TTF file\nbad.otf: has CFF outlines: " + otc_way},
      {"apple_ttc", "out.ttc", build_font({{"glyf", pattern(8, 1)}}, 0x74727565),
       "Not a TTF file\nbad.otf: is an Apple TrueType font: " + otc_way},
      {"woff_ttc",
       "out.ttc",
       {'w', 'O', 'F', 'F', 0, 1, 0, 0, 0, 0, 0, 0},
       "Not a TTF file\nbad.otf: is a WOFF font, which is compressed: decompress it first"},
      {"cff_member_ttc", "out.ttc", cff_inside.bytes,
       "Not a TTF file\nbad.otf#1: has CFF outlines: " + otc_way},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    // TrueType data under an .otf name: an input is judged by its content, so this font is
    // accepted for both kinds of collection.
    write_file(dir / "good.otf", kFont);
    write_file(dir / "bad.otf", c.file);
    const RunResult result = make(dir, {c.collection, "good.otf", "bad.otf"});
    EXPECT_EQ(result.status, -2);
    EXPECT_EQ(after_banner(result.out), "");
    // A font inside a collection is named with its number, counted from 1, so the user can tell
    // which member is meant. The case is recognised by its bytes, as the table has no field for
    // the prefix.
    const std::string name = c.file == cff_inside.bytes ? "bad.otf#1: " : "bad.otf: ";
    EXPECT_EQ(result.err, name + c.err + "\n");
    EXPECT_EQ(list_dir(dir.path), (std::vector<std::string>{"bad.otf", "good.otf"}));
  }
}
