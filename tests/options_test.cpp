// The command line: options come before the collection and start with "--"
// (or are a listed short form); "--" ends them; with no option every
// argument is a file name, as it always was.
#include "options.h"

#include <gtest/gtest.h>

#include "fixtures.h"

using namespace fixtures;

TEST(Options, Parsing) {
  struct Case {
    const char* name;
    std::vector<std::string> arguments;
    std::vector<std::string> positional;  // what is left for the mode
    bool sync;
    const char* refused;  // the argument refused, or nullptr
  };
  const std::vector<Case> cases = {
      {"none", {"c.ttc", "a.ttf"}, {"c.ttc", "a.ttf"}, true, nullptr},
      {"no_sync", {"--no-sync", "c.ttc", "a.ttf"}, {"c.ttc", "a.ttf"}, false, nullptr},
      {"after_the_collection", {"c.ttc", "--no-sync"}, {"c.ttc", "--no-sync"}, true, nullptr},
      {"double_dash_ends", {"--", "--no-sync"}, {"--no-sync"}, true, nullptr},
      {"double_dash_after_option",
       {"--no-sync", "--", "--x.ttc", "a.ttf"},
       {"--x.ttc", "a.ttf"},
       false,
       nullptr},
      {"single_dash_is_a_name", {"-x.ttc", "a.ttf"}, {"-x.ttc", "a.ttf"}, true, nullptr},
      {"unknown", {"--frobnicate", "c.ttc"}, {}, true, "--frobnicate"},
      {"unknown_after_known", {"--no-sync", "--no-syn", "c.ttc"}, {}, false, "--no-syn"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    quorvane::Options options;
    const auto refused = quorvane::parse_options(c.arguments, options);
    if (c.refused) {
      ASSERT_TRUE(refused.has_value());
      EXPECT_EQ(refused->path, c.refused);
      EXPECT_EQ(refused->reason, "unknown option");
      EXPECT_EQ(refused->status, -1);
      continue;
    }
    ASSERT_FALSE(refused.has_value()) << refused->path;
    EXPECT_EQ(options.arguments, c.positional);
    EXPECT_EQ(options.sync, c.sync);
  }
}

// What a user sees: help and version with status 0, an unknown option with
// the usage and -1, and a file named like an option reached through "--".
TEST(Options, AsTheUserSeesThem) {
  TempDir dir;
  const std::string usage =
      "make .TTC:  Quorvane [.ttc] [1.ttf] [2.ttf] ...\nbreak .TTC: Quorvane [.ttc]\n\n";
  for (const char* help : {"--help", "-h"}) {
    const RunResult result = run(tool_path(), {help}, RunOptions{.cwd = dir.path});
    EXPECT_EQ(result.status, 0) << help;
    EXPECT_EQ(result.err, "") << help;
    const std::string text = after_banner(result.out);
    EXPECT_EQ(text.rfind(usage, 0), 0u) << text;
    EXPECT_NE(text.find("--no-sync"), std::string::npos) << text;
  }
  RunResult result = run(tool_path(), {"--version"}, RunOptions{.cwd = dir.path});
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(after_banner(result.out), "quorvane 1.0.0\n");

  result = run(tool_path(), {"--bogus", "c.ttc"}, RunOptions{.cwd = dir.path});
  EXPECT_EQ(result.status, -1);
  EXPECT_EQ(after_banner(result.out), usage);
  EXPECT_EQ(result.err, "--bogus: unknown option\n");
  EXPECT_EQ(list_dir(dir.path), std::vector<std::string>{});

  // A collection whose name starts with "--", given after "--" or as ./--name.
  write_file(dir / "a.ttf", build_font({{"head", pattern(8, 1)}}));
  result = run(tool_path(), {"--", "--odd.ttc", "a.ttf"}, RunOptions{.cwd = dir.path});
  EXPECT_EQ(result.status, 0) << result.err;
  result = run(tool_path(), {"./--odd.ttc"}, RunOptions{.cwd = dir.path});
  EXPECT_EQ(result.status, 0) << result.err;
  EXPECT_EQ(list_dir(dir.path), (std::vector<std::string>{"--odd.ttc", "--odd001.ttf", "a.ttf"}));
}
