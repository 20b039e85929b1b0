// --json: what make and break mode wrote, and listings of one or several
// collections, as one JSON document on standard output and nothing else.
// Each document is read by Python's json module (tests/json_check.py,
// which also checks the fields) and shown as the report or listing for
// people shows the same facts, which the test compares with that report.
#include "json.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cinttypes>

#include "fixtures.h"
#include "listing.h"

using namespace fixtures;

namespace {

const Bytes kHead = pattern(8, 1);
const Bytes kFontA = build_font({{"head", kHead}, {"glyf", pattern(40, 2)}});
const Bytes kFontB =
    build_font({{"head", kHead}, {"glyf", pattern(44, 3)}, {"loca", pattern(6, 4)}});

RunResult tool(const TempDir& dir, const std::vector<std::string>& args) {
  return run(tool_path(), args, RunOptions{.cwd = dir.path});
}

// What json_check.py FORM shows of `document`; fails the test when the
// document is not one whole, valid JSON document of the expected form.
std::string checked(const TempDir& dir, const std::string& form, const std::string& document) {
  static int count = 0;
  const std::string file = dir / name_of("doc%d.json", ++count);
  write_file(file, Bytes(document.begin(), document.end()));
  const RunResult result = run("/usr/bin/python3", {JSON_CHECK, form, file});
  EXPECT_EQ(result.status, 0) << form << ": " << result.err << "\n" << document.substr(0, 2000);
  return result.out;
}

// The listing's lines for people without the banner and the summary line.
std::string members_listed(const TempDir& dir, const std::string& collection) {
  const RunResult result = tool(dir, {"--list", collection});
  EXPECT_EQ(result.status, 0) << result.err;
  std::string text = after_banner(result.out);
  const size_t last = text.rfind('\n', text.size() - 2);
  return text.substr(0, last == std::string::npos ? 0 : last + 1);
}

}  // namespace

// Make mode: the report's facts and the listing of the collection written,
// whatever the target, with each member's source; a name that is not UTF-8
// still gives valid JSON, shown as the report shows it.
TEST(Json, JoinReportsWhatItWrote) {
  struct Case {
    const char* name;
    std::string target;
  };
  const std::vector<Case> cases = {
      {"file", "out.ttc"},
      // Written, never read back: /dev/null reads as empty.
      {"device", "/dev/null"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const std::string odd = "caf\xE9\x01.ttf";  // Latin-1 and a control byte
    write_file(dir / "a.ttf", kFontA);
    write_file(dir / odd, kFontB);
    ASSERT_EQ(tool(dir, {"--no-sync", "in.ttc", "a.ttf", "b.ttf"}).status, -2);  // no b.ttf
    write_file(dir / "b.ttf", kFontB);
    ASSERT_EQ(tool(dir, {"--no-sync", "in.ttc", "b.ttf", "a.ttf"}).status, 0);
    const std::vector<std::string> fonts = {"a.ttf", odd, "in.ttc"};

    std::vector<std::string> args = {"--no-sync", "--json", c.target};
    args.insert(args.end(), fonts.begin(), fonts.end());
    const RunResult json = tool(dir, args);
    ASSERT_EQ(json.status, 0) << json.err;
    EXPECT_EQ(json.err, "");
    // The same join for people, written where it can be listed.
    args = {"--no-sync", "same.ttc"};
    args.insert(args.end(), fonts.begin(), fonts.end());
    const RunResult text = tool(dir, args);
    ASSERT_EQ(text.status, 0) << text.err;
    std::string report = after_banner(text.out);
    report.replace(report.rfind("same.ttc:"), 8, c.target);
    EXPECT_EQ(checked(dir, "join", json.out), report + "source_member 1\nsource_member 2\n");
    EXPECT_EQ(checked(dir, "members", json.out), members_listed(dir, "same.ttc"));
    // The summary's figures are the listing's.
    const RunResult listing = tool(dir, {"--list", "--json", "same.ttc"});
    for (const char* field :
         {"\"records\":", "\"stored\":", "\"table_bytes\":", "\"saved_bytes\":"}) {
      const auto figure = [field](const std::string& doc) {
        const size_t at = doc.rfind(field);
        return at == std::string::npos ? std::string("none")
                                       : doc.substr(at, doc.find_first_of(",}", at) - at);
      };
      EXPECT_EQ(figure(json.out), figure(listing.out)) << field;
    }
    EXPECT_NE(json.out.find("\"source\":\"caf\\\\xE9\\\\x01.ttf\",\"source_member\":null"),
              std::string::npos)
        << json.out;
  }
}

// A join that fails writes nothing and prints nothing on standard output.
TEST(Json, FailedJoinPrintsNothing) {
  TempDir dir;
  write_file(dir / "a.ttf", kFontA);
  write_file(dir / "bad.ttf", Bytes{'n', 'o', 'n', 'e'});
  const RunResult result = tool(dir, {"--json", "--no-sync", "c.ttc", "a.ttf", "bad.ttf"});
  EXPECT_EQ(result.status, -2);
  EXPECT_EQ(result.out, "");
  EXPECT_EQ(result.err, "bad.ttf: Not a TTF file\n");
  EXPECT_FALSE(exists(dir / "c.ttc"));
}

// Break mode: each member's file, or its error (a damaged member), as the
// report for people gives them; --directory writes into another folder
// under the same names, replacing a member that stands there.
TEST(Json, SplitReportsWhatItWrote) {
  // Member 2's only table lies past the end of the file.
  const Bytes font = build_font({{"head", kHead}});
  Image image = collection_header(3, {24, 52, 80});
  image.put(24, Bytes(font.begin(), font.begin() + 28));
  image.put(52, Bytes(font.begin(), font.begin() + 28));
  image.put(80, Bytes(font.begin(), font.begin() + 28));
  image.put32(24 + 12 + 8, 108);
  image.put32(52 + 12 + 8, 4096);
  image.put32(80 + 12 + 8, 108);
  image.put(108, kHead);
  struct Case {
    const char* name;
    std::vector<std::string> options;
    std::string folder;  // where the members go
  };
  const std::vector<Case> cases = {
      {"beside", {}, ""},
      {"directory", {"--directory", "out"}, "out/"},
      {"directory_with_separator", {"-d", "out/"}, "out/"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    ASSERT_EQ(::mkdir((dir / "out").c_str(), 0755), 0);
    ASSERT_EQ(::mkdir((dir / "sub").c_str(), 0755), 0);
    write_file(dir / "sub/c.ttc", image.bytes);
    write_file(dir / (c.folder.empty() ? "sub/" : c.folder) + "c003.ttf", Bytes{'o', 'l', 'd'});
    std::vector<std::string> args = {"--no-sync"};
    args.insert(args.end(), c.options.begin(), c.options.end());
    args.push_back("sub/c.ttc");
    const RunResult text = tool(dir, args);
    const std::string folder = c.folder.empty() ? "sub/" : c.folder;
    ASSERT_EQ(text.status, -2);
    EXPECT_EQ(after_banner(text.out),
              "Font #1: " + folder + "c001.ttf\nFont #2: \nFont #3: " + folder + "c003.ttf\n");
    const std::string error = "font #2: table 'head' extends beyond the end of the file";
    EXPECT_EQ(text.err, "sub/c.ttc: " + error + "\n");

    write_file(dir / folder + "c003.ttf", Bytes{'o', 'l', 'd'});
    args.insert(args.begin(), "--json");
    const RunResult json = tool(dir, args);
    EXPECT_EQ(json.status, -2);
    EXPECT_EQ(json.err, text.err);
    EXPECT_EQ(checked(dir, "split", json.out),
              "Font #1: " + folder + "c001.ttf (TrueType)\nFont #2: error: " + error +
                  "\nFont #3: " + folder + "c003.ttf (TrueType)\nwritten 2 failed 1 of 3\n");
    EXPECT_NE(json.out.find("\"error_path\":\"sub/c.ttc\""), std::string::npos) << json.out;
    EXPECT_EQ(read_file(dir / folder + "c003.ttf").size(), 12u + 16 + 8);
    if (!c.folder.empty()) {
      EXPECT_EQ(list_dir(dir / "sub"), std::vector<std::string>{"c.ttc"});
    }
  }
}

// --directory must name an existing folder; it is refused where it means
// nothing.
TEST(Json, DirectoryRefusals) {
  TempDir dir;
  write_file(dir / "a.ttf", kFontA);
  ASSERT_EQ(tool(dir, {"--no-sync", "c.ttc", "a.ttf"}).status, 0);
  struct Case {
    const char* name;
    std::vector<std::string> args;
    int status;
    std::string err;
  };
  const std::vector<Case> cases = {
      {"missing", {"-d", "none", "c.ttc"}, -3, "none: No such file or directory\n"},
      {"a_file", {"-d", "a.ttf", "c.ttc"}, -3, "a.ttf: Not a directory\n"},
      {"json_missing", {"--json", "-d", "none", "c.ttc"}, -3, "none: No such file or directory\n"},
      {"joining",
       {"-d", ".", "x.ttc", "a.ttf"},
       -1,
       "--directory: chooses the folder of a split's members: give one collection\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const RunResult result = tool(dir, c.args);
    EXPECT_EQ(result.status, c.status);
    EXPECT_EQ(result.err, c.err);
    if (c.args[0] == "--json") {
      EXPECT_EQ(result.out, "");
    }
    EXPECT_EQ(list_dir(dir.path), (std::vector<std::string>{"a.ttf", "c.ttc"}));
  }
}

// --list of several collections: each listed in turn; with --json one
// document holding each, and an error for one that cannot be read; the
// status is the first failure's. One path keeps its document unwrapped.
TEST(Json, ListsSeveralCollections) {
  TempDir dir;
  write_file(dir / "a.ttf", kFontA);
  write_file(dir / "b.ttf", kFontB);
  ASSERT_EQ(tool(dir, {"--no-sync", "one.ttc", "a.ttf", "b.ttf"}).status, 0);
  ASSERT_EQ(tool(dir, {"--no-sync", "two.ttc", "b.ttf"}).status, 0);
  const std::vector<std::string> paths = {"one.ttc", "missing.ttc", "a.ttf", "two.ttc"};
  std::vector<std::string> args = {"--list"};
  args.insert(args.end(), paths.begin(), paths.end());
  const RunResult text = tool(dir, args);
  EXPECT_EQ(text.status, -2);
  EXPECT_EQ(text.err, "missing.ttc: No such file or directory\na.ttf: Not a TTC file\n");
  args.insert(args.begin(), "--json");
  const RunResult json = tool(dir, args);
  EXPECT_EQ(json.status, -2);
  EXPECT_EQ(json.err, text.err);
  EXPECT_EQ(json.out.rfind("{\"collections\":[", 0), 0u) << json.out;
  // The errors take the place of the listings in the document.
  std::string expected = after_banner(text.out);
  const size_t second = expected.find("Font #1", expected.find("one.ttc:"));
  expected.insert(second, "missing.ttc: No such file or directory\na.ttf: Not a TTC file\n");
  EXPECT_EQ(checked(dir, "listing", json.out), expected);

  const RunResult single = tool(dir, {"--list", "--json", "two.ttc"});
  EXPECT_EQ(single.status, 0);
  EXPECT_EQ(single.out.rfind("{\"members\":[", 0), 0u) << single.out;
  std::string listed = after_banner(tool(dir, {"--list", "two.ttc"}).out);
  listed.replace(listed.rfind("two.ttc:"), 7, "PATH");
  EXPECT_EQ(checked(dir, "listing", single.out), listed);
}

// A collection that changes while it is listed gives nothing on standard
// output but its error ("changed while read", -2): the listing reads each
// member's directory once and prints only once the collection was found
// unchanged. (Listed in two passes, a change between them once ended the
// program half way through the document.)
TEST(Json, ListingOfACollectionChangedWhileRead) {
  TempDir dir;
  write_file(dir / "a.ttf", kFontA);
  write_file(dir / "b.ttf", kFontB);
  ASSERT_EQ(tool(dir, {"--no-sync", "c.ttc", "a.ttf", "b.ttf"}).status, 0);
  ASSERT_EQ(tool(dir, {"--no-sync", "d.ttc", "b.ttf"}).status, 0);
  Bytes changed = read_file(dir / "c.ttc");
  changed[12 + 8 + 12 + 4] ^= 1;  // a byte of member 1's first checksum
  for (const bool several : {false, true}) {
    SCOPED_TRACE(several ? "several" : "one");
    // Standard output and error into files, for the time of the call.
    const std::string out_path = dir / "out", err_path = dir / "err";
    std::fflush(stdout);
    std::fflush(stderr);
    const int saved_out = ::dup(1), saved_err = ::dup(2);
    const int out = ::open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const int err = ::open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ::dup2(out, 1);
    ::dup2(err, 2);
    std::vector<std::string> paths = {dir / "c.ttc"};
    if (several) paths.push_back(dir / "d.ttc");
    const int status = quorvane::list_collections(
        paths, {}, quorvane::ListingForm::kJson, [&](const std::string& path) {
          if (path != dir / "c.ttc") return;
          ::usleep(20000);  // past the clock's resolution for file times
          write_file(path, changed);
        });
    std::fflush(stdout);
    std::fflush(stderr);
    ::dup2(saved_out, 1);
    ::dup2(saved_err, 2);
    ::close(saved_out);
    ::close(saved_err);
    ::close(out);
    ::close(err);
    EXPECT_EQ(status, -2);
    const Bytes printed = read_file(out_path);
    const std::string document(printed.begin(), printed.end());
    const Bytes errors = read_file(err_path);
    EXPECT_EQ(std::string(errors.begin(), errors.end()),
              dir / "c.ttc: file changed while it was being read\n");
    if (!several) {
      EXPECT_EQ(document, "");
    } else {
      const std::string listed = checked(dir, "listing", document);
      EXPECT_EQ(listed.rfind(dir / "c.ttc: file changed while it was being read\nFont #1:", 0), 0u)
          << listed;
    }
    write_file(dir / "c.ttc", read_file(dir / "c.ttc"));  // as it is now, for the next round
  }
}

// With --json, standard output holds one JSON document or nothing: a
// refused command line prints no banner and no usage, wherever --json
// stands among the options; the help (for people) goes to standard error;
// the version is a document.
TEST(Json, RefusedCommandLinePrintsNothing) {
  TempDir dir;
  struct Case {
    const char* name;
    std::vector<std::string> args;
    int status;
    std::string out;
    std::string err;  // its start
  };
  const std::vector<Case> cases = {
      {"member_zero",
       {"--json", "--member", "0", "c.ttc"},
       -1,
       "",
       "--member 0: expects N[,M...], member numbers from 1\n"},
      {"json_after_the_refusal",
       {"--member", "0", "--json", "c.ttc"},
       -1,
       "",
       "--member 0: expects N[,M...], member numbers from 1\n"},
      {"unknown_option", {"--bogus", "--json", "c.ttc"}, -1, "", "--bogus: unknown option\n"},
      {"list_with_fonts_from",
       {"--list", "--json", "--fonts-from", "n", "c.ttc"},
       -1,
       "",
       "--list: takes collections and no fonts\n"},
      {"json_alone",
       {"--json"},
       -1,
       "",
       "--json: describes what a mode writes or lists: give a collection\n"},
      {"members_of_several",
       {"--json", "--list", "-m", "1", "c.ttc", "d.ttc"},
       -1,
       "",
       "--member: chooses members of one collection: list one\n"},
      {"help", {"--json", "--help"}, 0, "", "make .TTC:  Quorvane"},
      {"version", {"--version", "--json"}, 0, "{\"version\":\"1.0.0\"}\n", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const RunResult result = tool(dir, c.args);
    EXPECT_EQ(result.status, c.status);
    EXPECT_EQ(result.out, c.out);
    EXPECT_EQ(result.err.substr(0, c.err.size()), c.err);
    if (c.err.empty()) {
      EXPECT_EQ(result.err, "");
    }
    EXPECT_EQ(list_dir(dir.path), std::vector<std::string>{});
  }
  // Without --json the refusal still shows the banner and the usage.
  const RunResult result = tool(dir, {"--member", "0", "c.ttc"});
  EXPECT_NE(after_banner(result.out).find("break .TTC"), std::string::npos);
}

// The listing's size per table record and per member is bounded (the
// bounds docs/usage.md states), measured on records whose every field is as
// long as it can be: tags of four control bytes, checksums of ten digits,
// members that share nothing.
TEST(Json, ListingSizePerRecord) {
  constexpr uint32_t kMembers = 50, kRecords = 40;
  const uint32_t first = 12 + 4 * kMembers;
  const uint32_t directory_size = 12 + 16 * kRecords;
  const uint32_t tables = first + kMembers * directory_size;
  std::vector<uint32_t> offsets;
  for (uint32_t m = 0; m < kMembers; ++m) offsets.push_back(first + m * directory_size);
  Image image = collection_header(kMembers, offsets);
  for (uint32_t m = 0; m < kMembers; ++m) {
    put_offset_table(image, offsets[m], kRecords);
    for (uint32_t r = 0; r < kRecords; ++r) {
      const uint32_t table = tables + 4 * (m * kRecords + r);
      const std::string tag = {'\x01', static_cast<char>(1 + r / 16), static_cast<char>(1 + r % 16),
                               '\x7F'};
      put_table_record(image, offsets[m], r, tag, table, 4);
      image.put32(offsets[m] + 12 + 16 * r + 4, 0xFFFFFFF0u - r);  // its checksum
    }
  }
  image.put(tables + 4 * kMembers * kRecords - 4, pattern(4, 1));
  TempDir dir;
  write_file(dir / "c.ttc", image.bytes);
  const RunResult result = tool(dir, {"--list", "--json", "c.ttc"});
  ASSERT_EQ(result.status, 0) << result.err;
  checked(dir, "listing", result.out);
  const uint64_t records = uint64_t{kMembers} * kRecords;
  // Offsets of 5 digits here, of up to 10 in the bound: 5 bytes a record.
  const uint64_t bound = quorvane::json::kMaxRecordBytes * records +
                         quorvane::json::kMaxMemberBytes * kMembers +
                         quorvane::json::kMaxDocumentBytes;
  EXPECT_LE(result.out.size(), bound);
  // Offsets of 5 digits, lengths of 1 and member numbers of 2 here, where
  // the bound allows 10 each: no more than that lies between the two.
  EXPECT_GE(result.out.size(), (quorvane::json::kMaxRecordBytes - 24) * records)
      << "the bound is far from what the longest fields take";
  const double per_byte = static_cast<double>(result.out.size()) / image.bytes.size();
  std::printf("JSON listing: %zu bytes, %.1f per table record, %.2f per byte of the collection\n",
              result.out.size(), static_cast<double>(result.out.size()) / records, per_byte);
}

// Members that wait to be completed with their group (synced together,
// then renamed) are listed once their group is: one whose sync fails is an
// error there, named by its file, not a file written.
TEST(Json, SplitMembersFailedAsTheirGroupIsCompleted) {
  TempDir dir;
  write_file(dir / "a.ttf", kFontA);
  write_file(dir / "b.ttf", kFontB);
  ASSERT_EQ(tool(dir, {"--no-sync", "c.ttc", "a.ttf", "b.ttf"}).status, 0);
  for (const char* fail : {"", "file"}) {
    SCOPED_TRACE(fail);
    RunOptions options{.cwd = dir.path, .preload = SYNC_PROBE_LIB};
    options.environment.push_back({"QUORVANE_PROBE_FAIL", fail});
    const RunResult result = run(tool_path(), {"--json", "c.ttc"}, options);
    const std::string listed = checked(dir, "split", result.out);
    if (std::string(fail).empty()) {
      EXPECT_EQ(result.status, 0) << result.err;
      EXPECT_EQ(listed,
                "Font #1: c001.ttf (TrueType)\nFont #2: c002.ttf (TrueType)\n"
                "written 2 failed 0 of 2\n");
      continue;
    }
    EXPECT_EQ(result.status, -3);
    EXPECT_EQ(result.err, "c001.ttf: Input/output error\nc002.ttf: Input/output error\n");
    EXPECT_EQ(listed,
              "Font #1: error: Input/output error\nFont #2: error: Input/output error\n"
              "written 0 failed 2 of 2\n");
    EXPECT_NE(result.out.find("\"error_path\":\"c002.ttf\""), std::string::npos) << result.out;
  }
}
