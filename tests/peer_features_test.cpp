// What users of the other collection tools expect: a listing of a
// collection, forced sharing of a table, chosen members of a split, and
// collections among the inputs of a join.
#include <gtest/gtest.h>

#include <algorithm>
#include <cinttypes>
#include <filesystem>

#include "fixtures.h"

using namespace fixtures;

namespace {

const Bytes kHead = pattern(8, 1);
const Bytes kFontA = build_font({{"head", kHead}, {"glyf", pattern(40, 2)}});
const Bytes kFontB = build_font({{"head", kHead}, {"glyf", pattern(44, 3)}});

std::string repeated(const std::string& text, size_t times) {
  std::string out;
  for (size_t i = 0; i < times; ++i) out += text;
  return out;
}

RunResult tool(const TempDir& dir, const std::vector<std::string>& args) {
  return run(tool_path(), args, RunOptions{.cwd = dir.path});
}

std::string listed(const std::string& tag, uint32_t offset, const Bytes& data,
                   const std::string& shared = "") {
  char numbers[96];
  std::snprintf(numbers, sizeof numbers, "\toffset %u\tlength %zu\tchecksum %08" PRIX32, offset,
                data.size(), checksum(data));
  return "\t" + tag + numbers + (shared.empty() ? "" : "\tshared with " + shared) + "\n";
}

// A CFF font whose CFF table is `cff`.
Bytes cff_font(const Bytes& cff, const Bytes& head) {
  return build_font({{"CFF ", cff}, {"head", head}}, 0x4F54544F);
}

}  // namespace

// --list: every member's tables as the collection stores them, which
// member first stored a table that a later one shares, and what sharing
// saves; nothing is written.
TEST(List, DescribesTheCollection) {
  TempDir dir;
  write_file(dir / "a.ttf", kFontA);
  write_file(dir / "b.ttf", kFontB);
  write_file(dir / "x.otf", cff_font(pattern(12, 4), kHead));
  ASSERT_EQ(tool(dir, {"c.otc", "a.ttf", "b.ttf", "x.otf"}).status, 0);
  const auto before = list_dir(dir.path);

  RunResult result = tool(dir, {"--list", "c.otc"});
  EXPECT_EQ(result.status, 0) << result.err;
  EXPECT_EQ(result.err, "");
  // Header 12 + 3 * 4; directories of 44, 44 and 44 bytes; then the tables.
  EXPECT_EQ(after_banner(result.out),
            "Font #1: TrueType (00010000), 2 tables\n" + listed("head", 156, kHead) +
                listed("glyf", 164, pattern(40, 2)) + "Font #2: TrueType (00010000), 2 tables\n" +
                listed("head", 156, kHead, "font #1") + listed("glyf", 204, pattern(44, 3)) +
                "Font #3: CFF ('OTTO'), 2 tables\n" + listed("CFF ", 248, pattern(12, 4)) +
                listed("head", 156, kHead, "font #1") +
                "c.otc: 3 members, 6 table records, 4 tables stored, 104 bytes of table data, 16 "
                "bytes saved by sharing\n");
  EXPECT_EQ(list_dir(dir.path), before);

  // A damaged member is reported, the others listed; status -2 as in a split.
  Image damaged = collection_header(2, {20, 4});
  damaged.put(20, kFontA);
  write_file(dir / "damaged.ttc", damaged.bytes);
  result = tool(dir, {"-l", "damaged.ttc"});
  EXPECT_EQ(result.status, -2);
  EXPECT_EQ(result.err, "damaged.ttc: font #2: offset table lies inside the collection header\n");
  EXPECT_EQ(after_banner(result.out).rfind("Font #1: TrueType (00010000), 2 tables\n", 0), 0u);
  EXPECT_NE(after_banner(result.out).find("damaged.ttc: 2 members, 2 table records"),
            std::string::npos);

  result = tool(dir, {"--list", "a.ttf"});
  EXPECT_EQ(result.status, -2);
  EXPECT_EQ(result.err, "a.ttf: Not a TTC file\n");
  result = tool(dir, {"--list", "missing.ttc"});
  EXPECT_EQ(result.status, -2);
  EXPECT_EQ(result.err, "missing.ttc: No such file or directory\n");
}

// --list --member: only the members named, the summary counting them alone.
TEST(List, ChosenMembers) {
  TempDir dir;
  write_file(dir / "a.ttf", kFontA);
  write_file(dir / "b.ttf", kFontB);
  write_file(dir / "x.otf", cff_font(pattern(12, 4), kHead));
  ASSERT_EQ(tool(dir, {"c.otc", "a.ttf", "b.ttf", "x.otf"}).status, 0);
  RunResult result = tool(dir, {"--list", "--member", "3,2", "c.otc"});
  EXPECT_EQ(result.status, 0) << result.err;
  // The head table's first listed member is now font #2.
  EXPECT_EQ(after_banner(result.out),
            "Font #2: TrueType (00010000), 2 tables\n" + listed("head", 156, kHead) +
                listed("glyf", 204, pattern(44, 3)) + "Font #3: CFF ('OTTO'), 2 tables\n" +
                listed("CFF ", 248, pattern(12, 4)) + listed("head", 156, kHead, "font #2") +
                "c.otc: 2 of 3 members, 4 table records, 3 tables stored, 64 bytes of table "
                "data, 8 bytes saved by sharing\n");
  result = tool(dir, {"--list", "--member", "4", "c.otc"});
  EXPECT_EQ(result.status, -2);
  EXPECT_EQ(result.err, "c.otc: there is no font #4: the collection holds 3\n");
}

// --fonts-from FILE: the fonts' names from a file or standard input, as
// they stand, after those given as arguments.
TEST(FontsFrom, NamesFromAFile) {
  struct Case {
    const char* name;
    std::vector<std::string> args;
    std::string list;
    int status;
    std::string err_or_fonts;  // the error, or the fonts reported, one a line
  };
  const std::vector<Case> cases = {
      {"lines", {"--fonts-from", "list", "c.ttc"}, "a.ttf\nb c.ttf\n", 0, "a.ttf\nb c.ttf\n"},
      {"crlf_and_empty_lines",
       {"--fonts-from", "list", "c.ttc"},
       "\na.ttf\r\n\r\nb c.ttf",
       0,
       "a.ttf\nb c.ttf\n"},
      {"after_arguments",
       {"--fonts-from", "list", "c.ttc", "b c.ttf"},
       "a.ttf\n",
       0,
       "b c.ttf\na.ttf\n"},
      {"null_separated",
       {"--null", "--fonts-from", "list", "c.ttc"},
       std::string("a.ttf\0line\nfeed.ttf\0", 20),
       0,
       "a.ttf\nline\\x0Afeed.ttf\n"},
      {"nul_in_a_line",
       {"--fonts-from", "list", "c.ttc"},
       std::string("a.ttf\0x\n", 8),
       -2,
       "list: a name holds a NUL byte: separate the names with NUL (--null)\n"},
      {"no_font", {"--fonts-from", "list", "c.ttc"}, "\n\n", -2, "list: names no font\n"},
      {"missing_list",
       {"--fonts-from", "nothing", "c.ttc"},
       "",
       -2,
       "nothing: No such file or directory\n"},
      {"missing_font",
       {"--fonts-from", "list", "c.ttc"},
       "a.ttf\nmissing.ttf\n",
       -2,
       "missing.ttf: No such file or directory\n"},
      // --fonts-count N: exactly N names, each ended, or nothing is joined.
      {"counted_whole",
       {"--fonts-count", "2", "--null", "--fonts-from", "list", "c.ttc"},
       std::string("a.ttf\0b c.ttf\0", 14),
       0,
       "a.ttf\nb c.ttf\n"},
      {"counted_lines",
       {"--fonts-count=2", "--fonts-from", "list", "c.ttc"},
       "a.ttf\r\n\nb c.ttf\n",
       0,
       "a.ttf\nb c.ttf\n"},
      {"counted_none_with_arguments",
       {"--fonts-count", "0", "--null", "--fonts-from", "list", "c.ttc", "a.ttf"},
       "",
       0,
       "a.ttf\n"},
      {"counted_cut_between_names",
       {"--fonts-count", "3", "--null", "--fonts-from", "list", "c.ttc"},
       std::string("a.ttf\0b c.ttf\0", 14),
       -2,
       "list: the list of fonts ends after 2 of 3 names\n"},
      {"counted_cut_inside_a_name",
       {"--fonts-count", "2", "--null", "--fonts-from", "list", "c.ttc"},
       std::string("a.ttf\0b c.tt", 12),
       -2,
       "list: the list of fonts ends after 1 of 2 names\n"},
      {"counted_last_line_unended",
       {"--fonts-count", "2", "--fonts-from", "list", "c.ttc"},
       "a.ttf\nb c.ttf",
       -2,
       "list: the list of fonts ends after 1 of 2 names\n"},
      {"counted_longer",
       {"--fonts-count", "1", "--null", "--fonts-from", "list", "c.ttc"},
       std::string("a.ttf\0b c.ttf\0", 14),
       -2,
       "list: the list of fonts holds more than 1 name\n"},
      // Bytes that no name can hold, refused as they are read.
      {"empty_name_between_nuls",
       {"--null", "--fonts-from", "list", "c.ttc"},
       std::string("a.ttf\0\0b c.ttf\0", 15),
       -2,
       "list: an empty name: two NUL bytes in a row, or one first\n"},
      {"name_longer_than_a_path",
       {"--fonts-from", "list", "c.ttc"},
       repeated("a/", 2048) + "\n",
       -2,
       "list: a name is longer than the longest path the system takes (4095 bytes)\n"},
      {"part_longer_than_a_file_name",
       {"--null", "--fonts-from", "list", "c.ttc"},
       "d/" + std::string(766, 'x') + std::string(1, '\0'),
       -2,
       "list: a name holds a part longer than any file name can be (765 bytes)\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    write_file(dir / "a.ttf", kFontA);
    write_file(dir / "b c.ttf", kFontB);
    write_file(dir / "line\nfeed.ttf", kFontB);
    write_file(dir / "list", Bytes(c.list.begin(), c.list.end()));
    const RunResult result = tool(dir, c.args);
    EXPECT_EQ(result.status, c.status) << result.err;
    if (c.status != 0) {
      EXPECT_EQ(result.err, c.err_or_fonts);
      EXPECT_FALSE(exists(dir / "c.ttc"));
      continue;
    }
    std::string fonts;
    for (const std::string& line : {after_banner(result.out)}) {
      size_t at = 0;
      while ((at = line.find(":\t", at)) != std::string::npos) {
        const size_t start = line.rfind("\n\n", at);
        const std::string name = line.substr(start == std::string::npos ? 0 : start + 2,
                                             at - (start == std::string::npos ? 0 : start + 2));
        if (name != "c.ttc") fonts += name + "\n";
        at += 2;
      }
    }
    EXPECT_EQ(fonts, c.err_or_fonts);
  }
  // Standard input.
  TempDir dir;
  write_file(dir / "a.ttf", kFontA);
  write_file(dir / "list", Bytes{'a', '.', 't', 't', 'f', '\n'});
  const RunResult result =
      run("/bin/sh", {"-c", shell_quoted(tool_path()) + " --fonts-from - c.ttc < list"},
          RunOptions{.cwd = dir.path});
  EXPECT_EQ(result.status, 0) << result.err;
  EXPECT_EQ(get32(read_file(dir / "c.ttc"), 8), 1u);
}

// Endless streams as lists: refused at the first byte no name can hold (a
// NUL in a line, a second NUL in a row, the 766th byte of a part of a
// name), with no more memory than one name's. 256 MiB of random bytes
// through a pipe would take some 300 MiB if the names were gathered.
TEST(FontsFrom, EndlessStreamsRefusedAtOnce) {
  const std::string quorvane = shell_quoted(tool_path());
  struct Case {
    const char* name;
    std::string command;
    std::vector<std::string> errors;  // the one expected, or those that may come
  };
  const std::vector<Case> cases = {
      {"zeros_as_lines",
       quorvane + " --fonts-from /dev/zero c.ttc",
       {"/dev/zero: a name holds a NUL byte: separate the names with NUL (--null)\n"}},
      {"zeros_as_nul_ended_names",
       quorvane + " --null --fonts-from /dev/zero c.ttc",
       {"/dev/zero: an empty name: two NUL bytes in a row, or one first\n"}},
      // Random names end at an empty one or at a part too long, whichever
      // comes first (both within some kilobytes, almost surely).
      {"random_bytes_through_a_pipe",
       "head -c 268435456 /dev/urandom | " + quorvane + " --null --fonts-from - c.ttc",
       {"standard input: an empty name: two NUL bytes in a row, or one first\n",
        "standard input: a name holds a part longer than any file name can be (765 bytes)\n"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    write_file(dir / "c.ttc", Bytes{'o', 'l', 'd'});
    RunOptions options{.cwd = dir.path};
#if !defined(__SANITIZE_ADDRESS__)
    // A tool that gathered the stream ends here rather than taking the
    // machine's memory (the sanitizers reserve more than any such limit).
    options.max_address_space = 1ul << 30;
#endif
    // The tool's standard error alone, as standard output of the shell.
    const RunResult result = run("/bin/sh", {"-c", "exec 2>&1 >/dev/null; " + c.command}, options);
    EXPECT_EQ(result.status, -2) << result.out;
    EXPECT_NE(std::find(c.errors.begin(), c.errors.end(), result.out), c.errors.end())
        << result.out;
    // Far below the few hundred MiB the random names would take if they
    // were gathered; room for the sanitizers' own use, and for what the
    // child had before its exec (the peak is kept across it).
    EXPECT_LT(result.max_rss_kib, 160 * 1024);
    EXPECT_EQ(read_file(dir / "c.ttc"), (Bytes{'o', 'l', 'd'}));
  }
}

// --share TAG=N: every font with that table gets font N's, stored once,
// its record with font N's checksum and length; fonts without it keep
// theirs. The report calls font N's table unique and the others shared.
TEST(Share, EveryFontWithTheTagGetsFontNsTable) {
  TempDir dir;
  const Bytes cff1 = pattern(30, 5), cff2 = pattern(26, 6);
  write_file(dir / "a.otf", cff_font(cff1, kHead));
  write_file(dir / "b.otf", cff_font(cff2, pattern(8, 7)));
  write_file(dir / "c.ttf", kFontA);
  const RunResult result = tool(dir, {"--share", "CFF=2", "out.otc", "a.otf", "b.otf", "c.ttf"});
  ASSERT_EQ(result.status, 0) << result.err;
  EXPECT_EQ(after_banner(result.out), report_line("a.otf", {{"CFF ", true}, {"head", false}}) +
                                          report_line("b.otf", {{"CFF ", false}, {"head", false}}) +
                                          report_line("c.ttf", {{"head", true}, {"glyf", false}}) +
                                          "out.otc:\tOk.\n\n");
  const Bytes collection = read_file(dir / "out.otc");
  const auto a = tables_at(collection, get32(collection, 12));
  const auto b = tables_at(collection, get32(collection, 16));
  ASSERT_EQ(a.size(), 2u);
  EXPECT_EQ(a[0].offset, b[0].offset);
  EXPECT_EQ(a[0].data, cff2);
  EXPECT_EQ(a[0].length, cff2.size());
  EXPECT_EQ(a[0].checksum, checksum(cff2));
  EXPECT_EQ(a[1].data, kHead);
  expect_members_match(collection, {cff_font(cff2, kHead), cff_font(cff2, pattern(8, 7)), kFontA});
  // The listing shows the forced table shared.
  const RunResult list = tool(dir, {"--list", "out.otc"});
  EXPECT_NE(list.out.find("\tshared with font #1"), std::string::npos) << list.out;
}

TEST(Share, Refused) {
  struct Case {
    const char* name;
    std::vector<std::string> args;
    std::string err;
    int status;
  };
  const std::vector<Case> cases = {
      {"no_such_table",
       {"-s", "GSUB=1", "out.ttc", "a.ttf", "b.ttf"},
       "GSUB: font 1 has no such table\n",
       -2},
      {"no_such_font",
       {"-s", "glyf=3", "out.ttc", "a.ttf", "b.ttf"},
       "glyf: there is no font 3 (2 fonts given)\n",
       -2},
      {"bad_form",
       {"-s", "glyf", "out.ttc", "a.ttf", "b.ttf"},
       "--share glyf: expects TAG=N\n",
       -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    write_file(dir / "a.ttf", kFontA);
    write_file(dir / "b.ttf", kFontB);
    const RunResult result = tool(dir, c.args);
    EXPECT_EQ(result.status, c.status);
    EXPECT_EQ(result.err, c.err);
    EXPECT_EQ(list_dir(dir.path), (std::vector<std::string>{"a.ttf", "b.ttf"}));
  }
}

// --member N[,M...]: only those members are written, under the names they
// would have had; a number past the last member is refused before anything
// is written.
TEST(Member, OnlyTheNamedMembersAreWritten) {
  TempDir dir;
  const Bytes third = build_font({{"head", pattern(8, 9)}});
  write_file(dir / "a.ttf", kFontA);
  write_file(dir / "b.ttf", kFontB);
  write_file(dir / "t.ttf", third);
  ASSERT_EQ(tool(dir, {"c.ttc", "a.ttf", "b.ttf", "t.ttf"}).status, 0);
  RunResult result = tool(dir, {"--member", "3,1", "c.ttc"});
  ASSERT_EQ(result.status, 0) << result.err;
  EXPECT_EQ(after_banner(result.out), "Font #1: c001.ttf\nFont #3: c003.ttf\nOk.\n\n");
  EXPECT_EQ(read_file(dir / "c001.ttf"), kFontA);
  EXPECT_EQ(read_file(dir / "c003.ttf"), third);
  EXPECT_FALSE(exists(dir / "c002.ttf"));

  std::filesystem::remove(dir / "c001.ttf");
  std::filesystem::remove(dir / "c003.ttf");
  result = tool(dir, {"-m", "2,4", "c.ttc"});
  EXPECT_EQ(result.status, -2);
  EXPECT_EQ(result.err, "c.ttc: there is no font #4: the collection holds 3\n");
  EXPECT_EQ(after_banner(result.out), "");
  EXPECT_EQ(list_dir(dir.path), (std::vector<std::string>{"a.ttf", "b.ttf", "c.ttc", "t.ttf"}));
}

// A collection among the inputs gives its members, in their order, each
// named PATH#N in the report; a table its members share there is found
// identical and shared again. A damaged collection is refused as a split
// refuses it, and an empty one adds nothing.
TEST(CollectionInputs, GiveTheirMembers) {
  TempDir dir;
  const Bytes third = build_font({{"head", pattern(8, 9)}, {"glyf", pattern(40, 2)}});
  write_file(dir / "a.ttf", kFontA);
  write_file(dir / "b.ttf", kFontB);
  write_file(dir / "t.ttf", third);
  ASSERT_EQ(tool(dir, {"ab.ttc", "a.ttf", "b.ttf"}).status, 0);
  write_file(dir / "empty.ttc", collection_header(0, {}).bytes);

  RunResult result = tool(dir, {"all.ttc", "t.ttf", "ab.ttc", "empty.ttc", "b.ttf"});
  ASSERT_EQ(result.status, 0) << result.err;
  EXPECT_EQ(after_banner(result.out),
            report_line("t.ttf", {{"head", false}, {"glyf", false}}) +
                report_line("ab.ttc#1", {{"head", false}, {"glyf", true}}) +
                report_line("ab.ttc#2", {{"head", true}, {"glyf", false}}) +
                report_line("b.ttf", {{"head", true}, {"glyf", true}}) + "all.ttc:\tOk.\n\n");
  expect_members_match(read_file(dir / "all.ttc"), {third, kFontA, kFontB, kFontB});
  // The same collection joined again from its own members: the same bytes.
  result = tool(dir, {"again.ttc", "ab.ttc"});
  ASSERT_EQ(result.status, 0) << result.err;
  EXPECT_EQ(read_file(dir / "again.ttc"), read_file(dir / "ab.ttc"));

  Image damaged = collection_header(2, {20, 4});
  damaged.put(20, kFontA);
  write_file(dir / "damaged.ttc", damaged.bytes);
  const auto before = list_dir(dir.path);
  result = tool(dir, {"out.ttc", "a.ttf", "damaged.ttc"});
  EXPECT_EQ(result.status, -2);
  EXPECT_EQ(result.err, "damaged.ttc: font #2: offset table lies inside the collection header\n");
  EXPECT_EQ(after_banner(result.out), "");
  EXPECT_EQ(list_dir(dir.path), before);
}
