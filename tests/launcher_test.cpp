// The folder launcher, run in scratch folders that hold a copy of the built
// tool under the names it looks for.
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <set>
#include <thread>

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

}  // namespace

// Selected: names ending in .ttf in any case; ordered by Unicode code
// points with ASCII letters folded to upper case, ties by the names as they
// stand, whatever order this file system lists them in.
TEST(Launcher, SelectsNamesEndingInTtfInFolderOrder) {
  TempDir dir;
  install_tool(dir, "quorvane");
  const std::vector<std::string> selected = {"-starts-with-dash.ttf",
                                             "A.TTF",
                                             "a.ttf",
                                             "b.tTf",
                                             "C2.ttf",
                                             "Ca.ttf",
                                             "c_.ttf",
                                             "with blanks in it.TtF",
                                             "_under.ttf",
                                             "\xC3\x84"
                                             "2.ttf",  // Ä2 (U+00C4)
                                             "\xC3\xA4"
                                             "1.ttf",                  // ä1 (U+00E4)
                                             "\xC3\xA9t\xC3\xA9.ttf",  // été (U+00E9)
                                             "\xEF\xBC\xA1.ttf",       // Ａ (U+FF21)
                                             "\xF0\x9F\x98\x80.ttf"};  // 😀 (U+1F600)
  const std::vector<std::string> ignored = {".ttf",      "a.ttc", "a.otf",
                                            "a.ttf.bak", "myttf", "fonts.ttc"};
  for (const auto& name : selected) write_file(dir / name, kFont);
  for (const auto& name : ignored) write_file(dir / name, kFont);
  write_file(dir / "fonts.ttc", collection_header(0, {}).bytes);  // an earlier collection

  const RunResult result = launch(dir);
  ASSERT_EQ(result.status, 0) << result.err;
  EXPECT_EQ(reported_fonts(after_banner(result.out)), selected);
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

  const Bytes first = read_file(dir / "fonts.ttc");
  result = launch(dir);
  ASSERT_EQ(result.status, 0) << result.err;
  EXPECT_EQ(reported_fonts(after_banner(result.out)),
            (std::vector<std::string>{"fonts001.ttf", "fonts002.ttf"}));
  // The members, and so their face indexes, come back in the same order.
  EXPECT_EQ(read_file(dir / "fonts.ttc"), first);
}

TEST(Launcher, SubdirectoryNamedLikeAFont) {
  TempDir dir;
  install_tool(dir, "quorvane");
  write_file(dir / "a.ttf", kFont);
  ASSERT_EQ(::mkdir((dir / "x.ttf").c_str(), 0755), 0);
  write_file(dir / "fonts.ttc", kOldCollection);
  const RunResult result = launch(dir);
  EXPECT_EQ(result.status, -2);
  EXPECT_EQ(result.err, "x.ttf: Is a directory\n");
  EXPECT_EQ(read_file(dir / "fonts.ttc"), kOldCollection);
}

TEST(Launcher, ChoosesTheToolFile) {
  struct Case {
    const char* name;
    std::vector<std::string> real;       // copies of the tool
    std::vector<std::string> impostors;  // scripts that must not run
  };
  const std::vector<Case> cases = {
      // A folder may also hold a Windows download of the tool: the native
      // program comes first.
      {"all_three", {"quorvane"}, {"quorvane64.exe", "quorvane.exe"}},
      {"64_before_plain_exe", {"quorvane64.exe"}, {"quorvane.exe"}},
      {"exe_only", {"quorvane.exe"}, {}},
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

// A parent that ignores SIGCHLD: the tool runs, and its end and status
// still reach the launcher.
TEST(Launcher, ParentThatIgnoresChildSignals) {
  TempDir dir;
  install_tool(dir, "quorvane");
  write_file(dir / "a.ttf", kFont);
  const RunOptions options{.cwd = dir.path, .ignored_signals = {SIGCHLD}};
  RunResult result = run(launcher_path(), {}, options);
  EXPECT_EQ(result.status, 0) << result.out << result.err;
  EXPECT_NE(result.out.find("fonts.ttc:\tOk.\n\n"), std::string::npos);
  write_file(dir / "b.ttf", Bytes{'b', 'a', 'd'});
  result = run(launcher_path(), {}, options);
  EXPECT_EQ(result.status, -2) << result.out;
  EXPECT_EQ(result.err, "b.ttf: Not a TTF file\n");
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

// A folder that may be entered but not listed is no empty folder: the
// launcher says so and starts no tool, which would otherwise split fonts.ttc
// over the existing fonts001.ttf and fonts002.ttf.
TEST(Launcher, FolderThatCannotBeListed) {
  TempDir dir;
  install_tool(dir, "quorvane");
  write_file(dir / "fonts.ttc", collection_header(0, {}).bytes);
  write_file(dir / "fonts001.ttf", Bytes{'o', 'n', 'e'});
  write_file(dir / "fonts002.ttf", Bytes{'t', 'w', 'o'});
  if (::geteuid() == 0) {
    ASSERT_EQ(::chown(dir.path.c_str(), 65534, 65534), 0);
  }
  ASSERT_EQ(::chmod(dir.path.c_str(), 0300), 0);
  const RunResult result = run(launcher_path(), {}, RunOptions{.cwd = dir.path, .as_nobody = true});
  ASSERT_EQ(::chmod(dir.path.c_str(), 0700), 0);
  EXPECT_EQ(result.status, -1);
  EXPECT_EQ(result.out, "Error: can't list " + dir.path + ": Permission denied.\n");
  EXPECT_EQ(read_file(dir / "fonts001.ttf"), (Bytes{'o', 'n', 'e'}));
  EXPECT_EQ(read_file(dir / "fonts002.ttf"), (Bytes{'t', 'w', 'o'}));
}

// A listing that fails part way is no shorter folder: a collection without
// some of the fonts would replace fonts.ttc.
TEST(Launcher, ListingThatFailsPartWay) {
  TempDir dir;
  install_tool(dir, "quorvane");
  for (int i = 0; i < 10; ++i) write_file(dir / name_of("f%d.ttf", i), kFont);
  write_file(dir / "fonts.ttc", collection_header(0, {}).bytes);
  const RunResult result =
      run(launcher_path(), {}, RunOptions{.cwd = dir.path, .preload = READDIR_FAILS_LIB});
  EXPECT_EQ(result.status, -1);
  EXPECT_EQ(result.out, "Error: can't list " + dir.path + ": Input/output error.\n");
  EXPECT_EQ(read_file(dir / "fonts.ttc"), collection_header(0, {}).bytes);
}

// More names than one command line can pass: said as such, nothing started.
TEST(Launcher, MoreFontsThanOneCommandLineCanPass) {
  TempDir dir;
  install_tool(dir, "quorvane");
  const std::string padding(40, 'x');
  const int count = 45000;
  for (int i = 0; i < count; ++i) {
    const int fd = ::creat((dir / name_of("%s%05d.ttf", padding.c_str(), i)).c_str(), 0644);
    ASSERT_GE(fd, 0);
    ::close(fd);
  }
  // The usual stack limit of 8 MiB, which sets the room for arguments (2 MiB).
  const RunResult result =
      run(launcher_path(), {}, RunOptions{.cwd = dir.path, .max_stack = 8ul << 20});
  EXPECT_EQ(result.status, -1);
  EXPECT_EQ(result.out,
            "Error: the folder holds 45000 fonts, more than one command line can pass.\n");
  EXPECT_FALSE(exists(dir / "fonts.ttc"));
}

// An interrupt, a termination or a hang-up sent to the launcher alone reaches
// the tool, which removes its temporary file; the launcher ends as the tool
// did. A signal ignored when the launcher starts stays ignored by both.
TEST(Launcher, SignalsReachTheTool) {
  struct Case {
    int signal_number;
    bool ignored;
  };
  const std::vector<Case> cases = {
      {SIGINT, false}, {SIGTERM, false}, {SIGHUP, false}, {SIGHUP, true}};
  TempDir dir;
  install_tool(dir, "quorvane");
  write_long_font(dir / "long.ttf");
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(strsignal(c.signal_number)) + (c.ignored ? " (ignored)" : ""));
    write_file(dir / "fonts.ttc", collection_header(0, {}).bytes);
    RunOptions options{.cwd = dir.path};
    if (c.ignored) options.ignored_signals = {c.signal_number};
    Started started = start(launcher_path(), {}, options);
    ASSERT_TRUE(wait_for_temporary_file(dir.path)) << "the tool never started writing";
    ::kill(started.pid, c.signal_number);
    const RunResult result = finish(started);
    if (c.ignored) {
      EXPECT_EQ(result.status, 0) << result.out << result.err;
    } else {
      EXPECT_EQ(result.status, 1000 + c.signal_number) << result.out << result.err;
      EXPECT_EQ(read_file(dir / "fonts.ttc"), collection_header(0, {}).bytes);
    }
    // Give a tool that outlived the launcher the time to do harm.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_FALSE(has_temporary_file(dir.path));
    EXPECT_EQ(list_dir(dir.path), (std::vector<std::string>{"fonts.ttc", "long.ttf", "quorvane"}));
  }
}
