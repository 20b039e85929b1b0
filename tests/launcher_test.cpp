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
#include <functional>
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

// A copy of the launcher in a folder of its own, with no tool beside it: it
// falls back to the tool of the working directory.
std::string launcher_alone() {
  static TempDir folder;
  const std::string copy = folder / "allquorvane";
  if (!exists(copy)) std::filesystem::copy_file(launcher_path(), copy);
  return copy;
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

// A name comes before the longer names it begins, whatever follows it
// ("-" sorts before "."): the regular face is the collection's first member,
// the one applications show by default.
TEST(Launcher, NameBeforeTheLongerNamesItBegins) {
  TempDir dir;
  install_tool(dir, "quorvane");
  const std::vector<std::string> order = {"DejaVuSans.ttf",
                                          "DejaVuSans-Bold.ttf",
                                          "DejaVuSans-BoldOblique.ttf",
                                          "DejaVuSans-Oblique.ttf",
                                          "DejaVuSansMono.ttf",
                                          "DejaVuSansMono-Bold.ttf",
                                          "Font 2.ttf",
                                          "Font 2 Bold.ttf",
                                          "Font 10.ttf",
                                          "Tlwg.TTF",
                                          "Tlwg_Bold.ttf"};
  for (const auto& name : order) write_file(dir / name, kFont);
  const RunResult result = launch(dir);
  ASSERT_EQ(result.status, 0) << result.err;
  EXPECT_EQ(reported_fonts(after_banner(result.out)), order);
}

// Selected: regular files (a link to one counting) whose names end in .ttf
// in any case; ordered by name (without the .ttf), runs of digits by their
// values, the rest by Unicode code points with ASCII letters folded to upper
// case, ties by the names as they stand, whatever order this file system
// lists them in. Not selected: folders, FIFOs, dangling links and macOS's
// "._" companions named like fonts.
TEST(Launcher, SelectsNamesEndingInTtfInFolderOrder) {
  TempDir dir;
  install_tool(dir, "quorvane");
  const std::vector<std::string> selected = {"-starts-with-dash.ttf",
                                             "A.TTF",
                                             "a.ttf",
                                             "b.tTf",
                                             "C2.ttf",
                                             "c10.ttf",
                                             "Ca.ttf",
                                             "c_.ttf",
                                             "f9.ttf",
                                             "f009x.ttf",
                                             "f9x.ttf",
                                             "f10.ttf",
                                             "f99.ttf",
                                             "f100.ttf",
                                             "link to a.ttf",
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
  for (const auto& name : selected) {
    if (name != "link to a.ttf") write_file(dir / name, kFont);
  }
  ASSERT_EQ(::symlink("a.ttf", (dir / "link to a.ttf").c_str()), 0);
  for (const auto& name : ignored) write_file(dir / name, kFont);
  // Named like fonts, but none: a folder, a FIFO (whose open would wait), a
  // dangling link, an AppleDouble companion.
  ASSERT_EQ(::mkdir((dir / "folder.ttf").c_str(), 0755), 0);
  ASSERT_EQ(::mkfifo((dir / "fifo.ttf").c_str(), 0644), 0);
  ASSERT_EQ(::symlink("nowhere", (dir / "dangling.ttf").c_str()), 0);
  write_file(dir / "._a.ttf", Bytes{0, 5, 0x16, 7, 0, 2, 0, 0});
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

// A split of more than 999 members is joined again in the same order:
// fonts1000.ttf comes after fonts999.ttf, not between fonts100.ttf and
// fonts101.ttf, so that no face changes its index.
TEST(Launcher, SplitOfMoreThan999MembersJoinsAgainInOrder) {
  TempDir dir;
  std::vector<std::string> args = {"fonts.ttc"};
  for (int i = 0; i < 1001; ++i) {
    args.push_back(name_of("f%d.ttf", i));
    write_file(dir / args.back(), build_font({{"head", pattern(8, 1)},
                                              {"glyf", pattern(8, static_cast<uint32_t>(i))}}));
  }
  ASSERT_EQ(run(tool_path(), args, RunOptions{.cwd = dir.path, .stdout_path = "/dev/null"}).status,
            0);
  const Bytes original = read_file(dir / "fonts.ttc");
  for (size_t i = 1; i < args.size(); ++i) std::filesystem::remove(dir / args[i]);

  RunResult result = launch(dir);  // splits fonts.ttc
  ASSERT_EQ(result.status, 0) << result.err;
  EXPECT_TRUE(exists(dir / "fonts1001.ttf"));
  std::filesystem::remove(dir / "fonts.ttc");
  result = launch(dir);  // joins the members again
  ASSERT_EQ(result.status, 0) << result.err;
  EXPECT_EQ(read_file(dir / "fonts.ttc"), original);
}

// The tool installed beside the launcher (as cmake --install and the Debian
// package put them) runs, wherever the launcher is started: files in the
// font folder named like the tool are never started in its place. Without
// one beside it, the working folder's tool runs; outside Windows never a
// ".exe", which a folder of fonts may hold for anything.
TEST(Launcher, ChoosesTheToolFile) {
  TempDir bin;
  const std::string installed = bin / "allquorvane";
  std::filesystem::copy_file(launcher_path(), installed);
  std::filesystem::copy_file(tool_path(), bin / "quorvane");
  struct Case {
    const char* name;
    std::string launcher;
    std::vector<std::string> real;       // copies of the tool in the font folder
    std::vector<std::string> impostors;  // scripts that must not run
    bool runs;
  };
  const std::vector<Case> cases = {
      {"installed_beside", installed, {}, {"quorvane", "quorvane64.exe", "quorvane.exe"}, true},
      {"working_folder", launcher_alone(), {"quorvane"}, {"quorvane64.exe", "quorvane.exe"}, true},
      {"never_an_exe", launcher_alone(), {}, {"quorvane64.exe", "quorvane.exe"}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    for (const auto& name : c.real) install_tool(dir, name);
    for (const auto& name : c.impostors) install_impostor(dir, name);
    write_file(dir / "a.ttf", kFont);
    const RunResult result =
        run(c.launcher, {"ignored.ttc", "arguments"}, RunOptions{.cwd = dir.path});
    EXPECT_EQ(result.out.find("impostor"), std::string::npos) << result.out;
    if (c.runs) {
      EXPECT_EQ(result.status, 0) << result.out << result.err;
      EXPECT_EQ(reported_fonts(after_banner(result.out)), std::vector<std::string>{"a.ttf"});
      EXPECT_TRUE(exists(dir / "fonts.ttc"));
    } else {
      EXPECT_EQ(result.status, -1);
      EXPECT_FALSE(exists(dir / "fonts.ttc"));
    }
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
    const char* reason;
  };
  const std::vector<Case> cases = {
      {"no_tool_file", [](const TempDir&) {}, "No such file or directory"},
      {"not_executable",
       [](const TempDir& dir) {
         install_tool(dir, "quorvane");
         ::chmod((dir / "quorvane").c_str(), 0644);
       },
       "Permission denied"},
      {"not_a_program",
       [](const TempDir& dir) {
         write_file(dir / "quorvane", Bytes{'M', 'Z', 0, 0});
         ::chmod((dir / "quorvane").c_str(), 0755);
       },
       "Exec format error"},
      {"a_folder",
       [](const TempDir& dir) { ASSERT_EQ(::mkdir((dir / "quorvane").c_str(), 0755), 0); },
       "is not a regular file"},
      // The file is there: what is missing is what starts it.
      {"interpreter_missing",
       [](const TempDir& dir) {
         write_file(dir / "quorvane", Bytes{'#', '!', '/', 'n', 'o', 'n', 'e', '\n'});
         ::chmod((dir / "quorvane").c_str(), 0755);
       },
       "No such file or directory (its interpreter or dynamic loader is missing)"},
  };
  const std::string alone = launcher_alone();
  const std::string beside = alone.substr(0, alone.rfind('/') + 1) + "quorvane";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    c.prepare(dir);
    write_file(dir / "a.ttf", kFont);
    const auto before = list_dir(dir.path);
    const RunResult result = run(alone, {}, RunOptions{.cwd = dir.path});
    EXPECT_EQ(result.status, -1);
    // Each place looked at, with why it was of no use, on standard error.
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err, "Error: can't exec quorvane.\n" + beside +
                              ": No such file or directory\n./quorvane: " + c.reason + "\n");
    EXPECT_EQ(list_dir(dir.path), before);
  }
}

TEST(Launcher, HelpAndVersion) {
  TempDir dir;
  write_file(dir / "a.ttf", kFont);
  for (const char* help : {"--help", "-h"}) {
    const RunResult result = launch(dir, {help});
    EXPECT_EQ(result.status, 0);
    EXPECT_NE(result.out.find("usage: allquorvane"), std::string::npos) << result.out;
  }
  const RunResult result = launch(dir, {"--version"});
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(result.out, "allquorvane 1.0.0\n");
  EXPECT_EQ(list_dir(dir.path), std::vector<std::string>{"a.ttf"});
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
  EXPECT_EQ(result.err, "Error: can't list " + dir.path + ": Permission denied.\n");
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
  EXPECT_EQ(result.err, "Error: can't list " + dir.path + ": Input/output error.\n");
  EXPECT_EQ(read_file(dir / "fonts.ttc"), collection_header(0, {}).bytes);
}

// More names than one command line can pass (20,000 names of 200 bytes,
// 4 MB, where the usual stack limit of 8 MiB leaves 2 MiB for arguments):
// they reach the tool through a pipe, and every font is joined, in order.
// Started with no standard input, the launcher's pipe takes descriptor 0
// itself, and the tool still reads it.
TEST(Launcher, MoreFontsThanOneCommandLineCanPass) {
  struct Case {
    const char* name;
    int count;
    unsigned long stack;  // a quarter of it holds the arguments
    bool stdin_closed;
  };
  const std::vector<Case> cases = {{"usual stack", 20000, 8ul << 20, false},
                                   {"no standard input", 2000, 1ul << 20, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    install_tool(dir, "quorvane");
    const std::string padding(190, 'x');
    for (int i = 0; i < c.count; ++i) {
      write_file(
          dir / name_of("%s%05d.ttf", padding.c_str(), c.count - 1 - i),
          build_font({{"head", pattern(8, 1)}, {"glyf", pattern(4, static_cast<uint32_t>(i))}}));
    }
    const RunResult result =
        run(launcher_path(), {},
            RunOptions{.cwd = dir.path, .max_stack = c.stack, .stdin_closed = c.stdin_closed});
    ASSERT_EQ(result.status, 0) << result.err;
    const Bytes collection = read_file(dir / "fonts.ttc");
    ASSERT_EQ(get32(collection, 8), static_cast<uint32_t>(c.count));
    // Name order: the font named 00000 (written last) is the first member.
    const auto first = tables_at(collection, get32(collection, 12));
    ASSERT_EQ(first.size(), 2u);
    EXPECT_EQ(first[1].data, pattern(4, static_cast<uint32_t>(c.count - 1)));
    EXPECT_NE(result.out.find(padding + name_of("%05d.ttf:", c.count - 1)), std::string::npos);
  }
}

// A launcher that ends while it hands the names over (SIGKILL, or a signal
// it does not pass on) leaves a list cut short, which the tool refuses: the
// names are counted (--fonts-count), so the part that arrived is never
// joined as if it were all, and the existing collection stays. The tool
// beside the launcher is a script that stops itself before it runs the
// real tool, so that the launcher is surely part way: the pipe holds 64 KiB
// of the 512 KB of names, 256 whole names of 255 bytes and their NULs.
TEST(Launcher, EndedWhileHandingTheNamesOver) {
  TempDir bin;
  std::filesystem::copy_file(launcher_path(), bin / "allquorvane");
  const std::string script =
      "#!/bin/sh\n"
      "echo $$ >" +
      shell_quoted(bin / "pid.new") + " && mv " + shell_quoted(bin / "pid.new") + " " +
      shell_quoted(bin / "pid") + "\nkill -STOP $$\n" + shell_quoted(tool_path()) + " \"$@\" 2>" +
      shell_quoted(bin / "err") + "\necho $? >" + shell_quoted(bin / "status.new") + " && mv " +
      shell_quoted(bin / "status.new") + " " + shell_quoted(bin / "status") + "\n";
  write_file(bin / "quorvane", Bytes(script.begin(), script.end()));
  ::chmod((bin / "quorvane").c_str(), 0755);
  const auto wait_for = [](const std::function<bool()>& done) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!done()) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
  };
  for (const int signal_number : {SIGKILL, SIGUSR1, SIGALRM}) {
    SCOPED_TRACE(strsignal(signal_number));
    for (const char* name : {"pid", "status", "err"}) std::filesystem::remove(bin / name);
    TempDir dir;
    const std::string padding(246, 'x');
    for (int i = 0; i < 2000; ++i) {
      write_file(dir / name_of("%s%05d.ttf", padding.c_str(), i), kFont);
    }
    write_file(dir / "fonts.ttc", kOldCollection);
    // 1 MiB of stack leaves 256 KiB for arguments: the names go through the pipe.
    Started started =
        start(bin / "allquorvane", {}, RunOptions{.cwd = dir.path, .max_stack = 1ul << 20});
    pid_t tool = 0;
    ASSERT_TRUE(wait_for([&] {
      if (!exists(bin / "pid")) return false;
      const Bytes pid = read_file(bin / "pid");
      tool = std::stoi(std::string(pid.begin(), pid.end()));
      const Bytes stat = read_file("/proc/" + std::to_string(tool) + "/stat");
      const std::string text(stat.begin(), stat.end());
      const size_t state = text.rfind(") ");
      return state != std::string::npos && text[state + 2] == 'T';
    })) << "the tool never stopped";
    ::kill(started.pid, signal_number);
    const RunResult launched = finish(started);
    EXPECT_EQ(launched.status, 1000 + signal_number);
    ::kill(tool, SIGCONT);
    ASSERT_TRUE(wait_for([&] { return exists(bin / "status"); })) << "the tool never ended";
    const Bytes status = read_file(bin / "status");
    EXPECT_EQ(std::string(status.begin(), status.end()), "254\n");
    const Bytes err = read_file(bin / "err");
    const std::string text(err.begin(), err.end());
    EXPECT_EQ(text.rfind("standard input: the list of fonts ends after ", 0), 0u) << text;
    EXPECT_NE(text.find(" of 2000 names\n"), std::string::npos) << text;
    EXPECT_EQ(read_file(dir / "fonts.ttc"), kOldCollection);
    EXPECT_FALSE(has_temporary_file(dir.path));
  }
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
