// The command line: options come before the collection, and there every
// argument that starts with "-" must be an option exactly; "--" ends them;
// with no option every argument is a file name, as it always was.
#include "options.h"

#include <gtest/gtest.h>

#include "fixtures.h"

using namespace fixtures;

// Each row goes through parse_options without running the tool. A row with a refused argument must
// come back as a failure with that text, and a row without one must leave exactly the listed
// arguments. The checks after the loop look at the values stored in Options, which the table does
// not cover.
TEST(Options, Parsing) {
  // Trailing fields may be left out of a row: an accepted row stops after positional, and refused
  // then stays nullptr, which is what the loop branches on.
  struct Case {
    const char* name;
    // What follows the program name; the name itself is not included, so the first element is
    // already an option or a file.
    std::vector<std::string> arguments;
    std::vector<std::string> positional;  // what is left for the mode
    // The text is the parser's own form of the argument, not always what was typed. A short option
    // is reported by its long name, so -s CFF becomes "--share CFF", and --directory=b becomes
    // "--directory b". An empty value leaves the trailing space in "--directory ". When the fault
    // lies in how options are combined, the name stands without a value.
    const char* refused = nullptr;        // the argument refused, or nullptr
    std::string reason = {};
  };
  // A refused row keeps an empty positional list as a placeholder, because the loop does not
  // compare it. Some rows mark edges. In after_the_collection, --no-sync comes after c.ttc and so
  // stays a plain argument. In fonts_count_not_a_number, -1 is consumed as the option's value and
  // refused as a number, not as an unknown option. 4294967296 is 2^32, one more than 32 bits can
  // hold. A count of 0 with --fonts-from is accepted, even with a font named on the command line.
  const std::vector<Case> cases = {
      {"none", {"c.ttc", "a.ttf"}, {"c.ttc", "a.ttf"}},
      {"no_sync", {"--no-sync", "c.ttc", "a.ttf"}, {"c.ttc", "a.ttf"}},
      {"after_the_collection", {"c.ttc", "--no-sync"}, {"c.ttc", "--no-sync"}},
      {"double_dash_ends", {"--", "--no-sync"}, {"--no-sync"}},
      {"double_dash_after_option", {"--no-sync", "--", "--x.ttc", "a.ttf"}, {"--x.ttc", "a.ttf"}},
      {"dash_name_after_double_dash", {"--", "-x.ttc", "a.ttf"}, {"-x.ttc", "a.ttf"}},
      {"list_of_some_members", {"--list", "-m", "2", "c.ttc"}, {"c.ttc"}},
      {"json_listing", {"--list", "--json", "c.ttc"}, {"c.ttc"}},
      {"fonts_from", {"--fonts-from", "names.txt", "c.ttc"}, {"c.ttc"}},
      {"fonts_from_null_and_fonts", {"-0", "--fonts-from=-", "c.ttc", "a.ttf"}, {"c.ttc", "a.ttf"}},
      {"fonts_counted", {"--fonts-count", "3", "--fonts-from", "-", "c.ttc"}, {"c.ttc"}},
      {"fonts_counted_none",
       {"--fonts-count=0", "--fonts-from", "-", "c.ttc", "a"},
       {"c.ttc", "a"}},
      {"fonts_count_without_list",
       {"--fonts-count", "2", "c.ttc", "a.ttf", "b.ttf"},
       {},
       "--fonts-count",
       "counts the names of --fonts-from FILE"},
      {"fonts_count_twice",
       {"--fonts-count", "2", "--fonts-count", "2", "--fonts-from", "-", "c.ttc"},
       {},
       "--fonts-count 2",
       "is given twice"},
      {"fonts_count_not_a_number",
       {"--fonts-count", "-1", "--fonts-from", "-", "c.ttc"},
       {},
       "--fonts-count -1",
       "expects N, the number of names in the list"},
      {"fonts_count_too_large",
       {"--fonts-count", "4294967296", "--fonts-from", "-", "c.ttc"},
       {},
       "--fonts-count 4294967296",
       "expects N, the number of names in the list"},
      // Spellings that look like options but are none: refused, never taken
      // for the name of a file to write.
      {"dash_name", {"-x.ttc", "a.ttf"}, {}, "-x.ttc", "unknown option"},
      {"lone_dash", {"-", "a.ttf"}, {}, "-", "unknown option"},
      {"short_with_equals", {"-m=2", "c.ttc"}, {}, "-m=2", "unknown option"},
      {"short_list_with_equals", {"-l=1", "c.ttc"}, {}, "-l=1", "unknown option"},
      {"short_share_with_equals", {"-s=CFF=1", "c", "a"}, {}, "-s=CFF=1", "unknown option"},
      {"short_glued_value", {"-m2", "c.ttc"}, {}, "-m2", "unknown option"},
      {"short_flags_together", {"-lm", "2", "c.ttc"}, {}, "-lm", "unknown option"},
      {"long_prefix", {"--mem", "2", "c.ttc"}, {}, "--mem", "unknown option"},
      {"long_with_suffix", {"--listing", "c.ttc"}, {}, "--listing", "unknown option"},
      {"single_dash_long", {"-list", "c.ttc"}, {}, "-list", "unknown option"},
      {"json_split", {"--json", "c.ttc"}, {"c.ttc"}},
      {"json_join", {"--json", "c.ttc", "a.ttf"}, {"c.ttc", "a.ttf"}},
      {"json_alone",
       {"--json"},
       {},
       "--json",
       "describes what a mode writes or lists: give a collection"},
      {"list_of_several",
       {"--list", "--json", "c.ttc", "d.ttc", "e.ttc"},
       {"c.ttc", "d.ttc", "e.ttc"}},
      {"list_alone", {"--list"}, {}, "--list", "takes collections and no fonts"},
      {"members_of_several_listed",
       {"--list", "-m", "1", "c.ttc", "d.ttc"},
       {},
       "--member",
       "chooses members of one collection: list one"},
      {"directory", {"--directory", "out", "c.ttc"}, {"c.ttc"}},
      {"directory_short", {"-d", "out", "--json", "c.ttc"}, {"c.ttc"}},
      {"directory_twice",
       {"-d", "a", "--directory=b", "c.ttc"},
       {},
       "--directory b",
       "is given twice"},
      {"directory_empty", {"--directory=", "c.ttc"}, {}, "--directory ", "expects a folder"},
      {"directory_when_joining",
       {"-d", "out", "c.ttc", "a.ttf"},
       {},
       "--directory",
       "chooses the folder of a split's members: give one collection"},
      {"directory_when_listing",
       {"-d", "out", "--list", "c.ttc"},
       {},
       "--directory",
       "chooses the folder of a split's members: give one collection"},
      {"null_without_list_file",
       {"--null", "c.ttc", "a.ttf"},
       {},
       "--null",
       "separates the names of --fonts-from FILE"},
      {"fonts_from_twice",
       {"--fonts-from", "a", "--fonts-from", "b", "c.ttc"},
       {},
       "--fonts-from b",
       "is given twice"},
      {"fonts_from_without_collection",
       {"--fonts-from", "names.txt"},
       {},
       "--fonts-from",
       "gives the fonts: give the collection too"},
      {"fonts_from_with_list",
       {"--list", "--fonts-from", "n", "c.ttc"},
       {},
       "--list",
       "takes collections and no fonts"},
      {"member_with_fonts_from",
       {"-m", "1", "--fonts-from", "n", "c.ttc"},
       {},
       "--member",
       "chooses members of the collection split, with no fonts"},
      {"list", {"-l", "c.ttc"}, {"c.ttc"}},
      {"share_forms",
       {"--share", "CFF=1", "--share=glyf=2", "-s", "GSUB=1", "c.ttc", "a.ttf", "b.ttf"},
       {"c.ttc", "a.ttf", "b.ttf"}},
      {"members", {"--member", "3,1", "-m", "2", "--member=3", "c.ttc"}, {"c.ttc"}},
      {"unknown", {"--frobnicate", "c.ttc"}, {}, "--frobnicate", "unknown option"},
      {"unknown_after_known", {"--no-sync", "--no-syn", "c.ttc"}, {}, "--no-syn", "unknown option"},
      {"flag_with_a_value", {"--no-sync=yes", "c.ttc"}, {}, "--no-sync=yes", "takes no value"},
      {"missing_value", {"--share"}, {}, "--share", "needs a value"},
      {"share_without_number",
       {"--share", "CFF", "c.ttc", "a.ttf"},
       {},
       "--share CFF",
       "expects TAG=N"},
      {"share_long_tag",
       {"-s", "CFFXX=1", "c.ttc", "a.ttf"},
       {},
       "--share CFFXX=1",
       "expects TAG=N"},
      {"share_font_zero",
       {"-s", "CFF=0", "c.ttc", "a.ttf"},
       {},
       "--share CFF=0",
       "expects TAG=N, N a font's number from 1"},
      {"share_twice",
       {"-s", "CFF=1", "-s", "CFF=2", "c.ttc", "a.ttf"},
       {},
       "--share CFF=2",
       "shares the table of two fonts (CFF=1)"},
      {"member_zero",
       {"-m", "0", "c.ttc"},
       {},
       "--member 0",
       "expects N[,M...], member numbers from 1"},
      {"member_list_cut",
       {"-m", "1,", "c.ttc"},
       {},
       "--member 1,",
       "expects N[,M...], member numbers from 1"},
      {"list_of_two", {"--list", "c.ttc", "d.ttc"}, {"c.ttc", "d.ttc"}},
      {"member_when_joining",
       {"-m", "1", "c.ttc", "a.ttf"},
       {},
       "--member",
       "chooses members of the collection split, with no fonts"},
      {"share_when_splitting",
       {"-s", "CFF=1", "c.ttc"},
       {},
       "--share",
       "joins fonts: give the collection and the fonts"},
  };
  for (const Case& c : cases) {
    // Adds the row's name to any failure message below, since the line numbers are the same for
    // all rows.
    SCOPED_TRACE(c.name);
    // A new object for each row, so that nothing set by one row can reach the next.
    quorvane::Options options;
    const auto refused = quorvane::parse_options(c.arguments, options);
    if (c.refused) {
      // Must be an ASSERT, as the lines below dereference the result. It returns from the whole
      // test, so the rows after a failing one are not run.
      ASSERT_TRUE(refused.has_value());
      EXPECT_EQ(refused->path, c.refused);
      EXPECT_EQ(refused->reason, c.reason);
      EXPECT_EQ(refused->status, -1);
      // A refusal is checked only by its path, reason and status; what the parser had put in
      // options by then is left open.
      continue;
    }
    // The message dereferences refused, which is sound because it is evaluated only when the
    // assertion fails, that is, when a value is present.
    ASSERT_FALSE(refused.has_value()) << refused->path << ": " << refused->reason;
    EXPECT_EQ(options.arguments, c.positional);
  }
  // What the forms set.
  quorvane::Options options;
  // An empty result means the arguments were accepted.
  ASSERT_FALSE(quorvane::parse_options({"--no-sync", "-l", "c.ttc"}, options));
  EXPECT_FALSE(options.sync);
  EXPECT_TRUE(options.list);
  // Clears the values of the previous call, so that the next checks see only what their own
  // arguments set.
  options = {};
  ASSERT_FALSE(quorvane::parse_options({"-m", "3,1", "-m", "2", "--member=3", "c.ttc"}, options));
  // Repeated -m options add up, and the result is sorted with duplicates dropped: 3,1 then 2 then
  // 3 gives 1, 2, 3.
  EXPECT_EQ(options.members, (std::vector<uint32_t>{1, 2, 3}));
  options = {};
  ASSERT_FALSE(quorvane::parse_options({"-s", "CFF=2", "--share=glyf=1", "c", "a", "b"}, options));
  // Stops here on a wrong size, because the next lines index both elements.
  ASSERT_EQ(options.shares.size(), 2u);
  // A tag shorter than four characters is padded with spaces, so CFF is stored as "CFF " while
  // glyf fills all four.
  EXPECT_EQ(std::string(options.shares[0].tag.begin(), options.shares[0].tag.end()), "CFF ");
  // The font number is kept as typed, counting from 1, and the shares stay in the order given.
  EXPECT_EQ(options.shares[0].font, 2u);
  EXPECT_EQ(std::string(options.shares[1].tag.begin(), options.shares[1].tag.end()), "glyf");
  EXPECT_EQ(options.shares[1].font, 1u);
  options = {};
  ASSERT_FALSE(quorvane::parse_options({"--fonts-count=20000", "--fonts-from", "-", "c"}, options));
  EXPECT_EQ(options.fonts_count, 20000u);
}

// What a user sees: help and version with status 0, an unknown option with
// the usage and -1, and a file named like an option reached through "--".
TEST(Options, AsTheUserSeesThem) {
  // Each run uses this folder as its working directory, so relative names resolve here and
  // list_dir shows what the runs left behind.
  TempDir dir;
  const std::string usage =
      "make .TTC:  Quorvane [.ttc] [1.ttf] [2.ttf] ...\nbreak .TTC: Quorvane [.ttc]\n\n";
  for (const char* help : {"--help", "-h"}) {
    const RunResult result = run(tool_path(), {help}, RunOptions{.cwd = dir.path});
    EXPECT_EQ(result.status, 0) << help;
    EXPECT_EQ(result.err, "") << help;
    const std::string text = after_banner(result.out);
    // Searching backwards from position 0 can match only at the start, so this tests that the text
    // begins with the usage; help goes on after it.
    EXPECT_EQ(text.rfind(usage, 0), 0u) << text;
    // The usage does not contain --no-sync, so a match must come from the text that follows it.
    EXPECT_NE(text.find("--no-sync"), std::string::npos) << text;
  }
  RunResult result = run(tool_path(), {"--version"}, RunOptions{.cwd = dir.path});
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(after_banner(result.out), "quorvane 1.0.0\n");

  result = run(tool_path(), {"--bogus", "c.ttc"}, RunOptions{.cwd = dir.path});
  EXPECT_EQ(result.status, -1);
  // The whole output is compared here: a refused option prints the usage alone, without the
  // further text of the help, and the reason goes to the error stream.
  EXPECT_EQ(after_banner(result.out), usage);
  EXPECT_EQ(result.err, "--bogus: unknown option\n");
  // There is no c.ttc in the folder, yet the error names the option, and the run leaves no file
  // behind.
  EXPECT_EQ(list_dir(dir.path), std::vector<std::string>{});

  // A collection whose name starts with "--", given after "--" or as ./--name.
  write_file(dir / "a.ttf", build_font({{"head", pattern(8, 1)}}));
  // Two names after "--" join a.ttf into a new collection, which the next run needs as its input.
  result = run(tool_path(), {"--", "--odd.ttc", "a.ttf"}, RunOptions{.cwd = dir.path});
  EXPECT_EQ(result.status, 0) << result.err;
  // A single name splits the collection. The leading "./" means the argument does not start with
  // "-", so no "--" is needed.
  result = run(tool_path(), {"./--odd.ttc"}, RunOptions{.cwd = dir.path});
  EXPECT_EQ(result.status, 0) << result.err;
  // The member's name is the collection's stem plus a three-digit number, here --odd and 001. The
  // expected names are in byte order, where "." comes before "0" and "-" before "a".
  EXPECT_EQ(list_dir(dir.path), (std::vector<std::string>{"--odd.ttc", "--odd001.ttf", "a.ttf"}));
}
