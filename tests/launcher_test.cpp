// The folder launcher, run in scratch folders that hold a copy of the built
// tool under the names it looks for.
#include <dirent.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <set>

#include "fixtures.h"

using namespace fixtures;

namespace {

const Bytes kFont = build_font({{"head", pattern(8, 1)}, {"glyf", pattern(9, 2)}});

void install_tool(const TempDir& dir, const std::string& name) {
  std::filesystem::copy_file(tool_path(), dir / name);
}

// A stand-in tool that only says it was run, for telling which file started.
void install_impostor(const TempDir& dir, const std::string& name) {
  const std::string script = "#!/bin/sh\necho impostor " + name + "\nexit 7\n";
  write_file(dir / name, Bytes(script.begin(), script.end()));
  ::chmod((dir / name).c_str(), 0755);
}

RunResult launch(const TempDir& dir, const std::vector<std::string>& args = {}) {
  return run(launcher_path(), args, RunOptions{.cwd = dir.path});
}

// The names of the fonts in the tool's report, in report order.
std::vector<std::string> reported_fonts(const std::string& out) {
  std::vector<std::string> names;
  size_t pos = 0;
  while ((pos = out.find(":\t", pos)) != std::string::npos) {
    const size_t start = out.rfind('\n', pos);
    const std::string name = out.substr(start == std::string::npos ? 0 : start + 1,
                                        pos - (start == std::string::npos ? 0 : start + 1));
    if (name != "fonts.ttc") names.push_back(name);
    pos += 2;
  }
  return names;
}

// The order in which the system lists the folder, which the launcher keeps.
std::vector<std::string> listing_order(const std::string& path,
                                       const std::set<std::string>& wanted) {
  std::vector<std::string> names;
  DIR* listing = ::opendir(path.c_str());
  while (const dirent* entry = ::readdir(listing)) {
    if (wanted.count(entry->d_name)) names.emplace_back(entry->d_name);
  }
  ::closedir(listing);
  return names;
}

}  // namespace

TEST(Launcher, SelectsNamesEndingInTtfInListingOrder) {
  TempDir dir;
  install_tool(dir, "quorvane");
  const std::set<std::string> selected = {"a.ttf", "A.TTF", "b.tTf", "with blanks in it.TtF",
                                          "-starts-with-dash.ttf"};
  const std::vector<std::string> ignored = {".ttf",      "a.ttc", "a.otf",
                                            "a.ttf.bak", "myttf", "fonts.ttc"};
  for (const auto& name : selected) write_file(dir / name, kFont);
  for (const auto& name : ignored) write_file(dir / name, kFont);
  write_file(dir / "fonts.ttc", collection_header(0, {}).bytes);  // an earlier collection

  const RunResult result = launch(dir);
  ASSERT_EQ(result.status, 0) << result.err;
  EXPECT_EQ(reported_fonts(after_banner(result.out)), listing_order(dir.path, selected));
  EXPECT_NE(result.out.find("fonts.ttc:\tOk.\n\n"), std::string::npos);
  const Bytes collection = read_file(dir / "fonts.ttc");
  EXPECT_EQ(get32(collection, 8), selected.size());
}

TEST(Launcher, FolderWithoutFonts) {
  TempDir dir;
  install_tool(dir, "quorvane");
  const RunResult result = launch(dir);
  EXPECT_EQ(result.status, -2) << "the tool's status is passed on";
  EXPECT_EQ(result.err, "fonts.ttc: No such file or directory\n");
}

TEST(Launcher, SplitsALoneCollectionThenJoinsItAgain) {
  TempDir dir;
  install_tool(dir, "quorvane");
  write_file(dir / "a.ttf", kFont);
  write_file(dir / "b.ttf", build_font({{"head", pattern(8, 3)}}));
  ASSERT_EQ(run(tool_path(), {"fonts.ttc", "a.ttf", "b.ttf"}, RunOptions{.cwd = dir.path}).status,
            0);
  std::filesystem::remove(dir / "a.ttf");
  std::filesystem::remove(dir / "b.ttf");

  RunResult result = launch(dir);
  ASSERT_EQ(result.status, 0) << result.err;
  EXPECT_EQ(after_banner(result.out), "Font #1: fonts001.ttf\nFont #2: fonts002.ttf\nOk.\n\n");
  EXPECT_EQ(read_file(dir / "fonts001.ttf"), kFont);

  result = launch(dir);
  ASSERT_EQ(result.status, 0) << result.err;
  const auto joined = reported_fonts(after_banner(result.out));
  EXPECT_EQ(std::set<std::string>(joined.begin(), joined.end()),
            (std::set<std::string>{"fonts001.ttf", "fonts002.ttf"}));
}

TEST(Launcher, SubdirectoryNamedLikeAFont) {
  TempDir dir;
  install_tool(dir, "quorvane");
  write_file(dir / "a.ttf", kFont);
  ASSERT_EQ(::mkdir((dir / "x.ttf").c_str(), 0755), 0);
  write_file(dir / "fonts.ttc", Bytes{'o', 'l', 'd'});
  const RunResult result = launch(dir);
  EXPECT_EQ(result.status, -2);
  EXPECT_EQ(result.err, "x.ttf: Is a directory\n");
  EXPECT_EQ(read_file(dir / "fonts.ttc"), (Bytes{'o', 'l', 'd'}));
}

TEST(Launcher, ChoosesTheToolFile) {
  struct Case {
    const char* name;
    std::vector<std::string> real;       // copies of the tool
    std::vector<std::string> impostors;  // scripts that must not run
  };
  const std::vector<Case> cases = {
      {"all_three", {"quorvane64.exe"}, {"quorvane.exe", "quorvane"}},
      {"exe_before_plain_name", {"quorvane.exe"}, {"quorvane"}},
      {"plain_name_only", {"quorvane"}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    for (const auto& name : c.real) install_tool(dir, name);
    for (const auto& name : c.impostors) install_impostor(dir, name);
    write_file(dir / "a.ttf", kFont);
    const RunResult result = launch(dir, {"ignored.ttc", "arguments"});
    EXPECT_EQ(result.status, 0) << result.out << result.err;
    EXPECT_EQ(result.out.find("impostor"), std::string::npos);
    EXPECT_EQ(reported_fonts(after_banner(result.out)), std::vector<std::string>{"a.ttf"});
    EXPECT_TRUE(exists(dir / "fonts.ttc"));
  }
}

TEST(Launcher, NoToolThatCanBeStarted) {
  struct Case {
    const char* name;
    void (*prepare)(const TempDir&);
  };
  const std::vector<Case> cases = {
      {"no_tool_file", [](const TempDir&) {}},
      {"not_executable",
       [](const TempDir& dir) {
         install_tool(dir, "quorvane");
         ::chmod((dir / "quorvane").c_str(), 0644);
       }},
      {"not_a_program",
       [](const TempDir& dir) {
         write_file(dir / "quorvane.exe", Bytes{'M', 'Z', 0, 0});
         ::chmod((dir / "quorvane.exe").c_str(), 0755);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    c.prepare(dir);
    write_file(dir / "a.ttf", kFont);
    const auto before = list_dir(dir.path);
    const RunResult result = launch(dir);
    EXPECT_EQ(result.status, -1);
    EXPECT_EQ(result.out, "Error: can't exec quorvane.\n");
    EXPECT_EQ(list_dir(dir.path), before);
  }
}

TEST(Launcher, TwoThousandFonts) {
  TempDir dir;
  install_tool(dir, "quorvane");
  for (int i = 0; i < 2000; ++i) {
    write_file(
        dir / name_of("font with a long name number %04d.ttf", i),
        build_font({{"head", pattern(8, 1)}, {"glyf", pattern(12, static_cast<uint32_t>(i))}}));
  }
  const RunResult result = launch(dir);
  ASSERT_EQ(result.status, 0) << result.err;
  const Bytes collection = read_file(dir / "fonts.ttc");
  EXPECT_EQ(get32(collection, 8), 2000u);
  // The head table is the same in every font: stored once.
  EXPECT_EQ(collection.size(), 12 + 4 * 2000 + 2000 * (12 + 32) + 8 + 2000 * 12);
}
