// The process under outside pressure: signals, resource limits, a report that
// cannot be written, few descriptors, little memory. Whatever ends the run,
// no temporary file stays behind and an existing collection is unchanged.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstring>

#include "fixtures.h"
#include "make.h"
#include "platform.h"

using namespace fixtures;

namespace {

const Bytes kFont = build_font({{"head", pattern(8, 1)}, {"glyf", pattern(200000, 2)}});

}  // namespace

// Each of these signals, arriving while the collection is written, ends the
// tool by that signal and leaves no temporary file: every signal whose
// default action ends a process, and on Linux, where the file has no name
// until it is complete, even SIGKILL (the OOM killer's). A signal ignored
// when the tool starts (nohup, a background job) stays ignored.
TEST(Limits, SignalsWhileWriting) {
  struct Case {
    int signal_number;
    bool ignored;
  };
  std::vector<Case> cases = {{SIGINT, false},  {SIGTERM, false},   {SIGHUP, false},
                             {SIGQUIT, false}, {SIGXCPU, false},   {SIGPIPE, false},
                             {SIGALRM, false}, {SIGUSR1, false},   {SIGUSR2, false},
                             {SIGPROF, false}, {SIGVTALRM, false}, {SIGRTMIN + 2, false},
                             {SIGHUP, true},   {SIGTERM, true},    {SIGUSR1, true}};
#ifndef QUORVANE_PORTABLE_POSIX
  cases.push_back({SIGKILL, false});
#endif
  TempDir dir;
  write_long_font(dir / "long.ttf");
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(strsignal(c.signal_number)) + (c.ignored ? " (ignored)" : ""));
    write_file(dir / "out.ttc", kOldCollection);
    RunOptions options{.cwd = dir.path};
    if (c.ignored) options.ignored_signals = {c.signal_number};
    Started started = start(tool_path(), {"out.ttc", "long.ttf"}, options);
    ASSERT_TRUE(wait_for_temporary_file(dir.path)) << "the tool never started writing";
    ::kill(started.pid, c.signal_number);
    const RunResult result = finish(started);
    if (c.ignored) {
      EXPECT_EQ(result.status, 0) << result.err;
      EXPECT_EQ(::truncate((dir / "out.ttc").c_str(), 0), 0);  // spare the disk
    } else {
      EXPECT_EQ(result.status, 1000 + c.signal_number) << result.err;
      EXPECT_EQ(read_file(dir / "out.ttc"), kOldCollection);
    }
    EXPECT_EQ(list_dir(dir.path), (std::vector<std::string>{"long.ttf", "out.ttc"}));
  }
}

// While the temporary file is being created or renamed the signals are held
// back: one that comes then, even twice, is acted on as soon as they are let
// through, never lost and never ending the process before that.
namespace {
int g_report_fd = -1;
void note_and_end(int signal_number) {
  const char handled = 'h';
  (void)!::write(g_report_fd, &handled, 1);
  quorvane::platform::end_by_signal(signal_number);
}
}  // namespace

TEST(Limits, SignalWhileHeldIsActedOnWhenLetThrough) {
  for (const int signal_number : {SIGINT, SIGTERM, SIGPIPE}) {
    SCOPED_TRACE(strsignal(signal_number));
    int report[2];
    ASSERT_EQ(::pipe(report), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      ::close(report[0]);
      g_report_fd = report[1];
      quorvane::platform::on_interrupt(note_and_end);
      quorvane::platform::hold_signals(true);
      ::raise(signal_number);
      ::raise(signal_number);
      const char held = 'w';  // still here, with both signals noted
      (void)!::write(report[1], &held, 1);
      quorvane::platform::hold_signals(false);
      ::_exit(0);
    }
    ::close(report[1]);
    std::string seen;
    char c;
    while (::read(report[0], &c, 1) == 1) seen += c;
    ::close(report[0]);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_EQ(seen, "wh");
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == signal_number) << status;
  }
}

// Past a file-size limit a write fails like any other: a message, status -3,
// no temporary file, in both modes.
TEST(Limits, FileSizeLimit) {
  TempDir dir;
  write_file(dir / "a.ttf", kFont);
  write_file(dir / "out.ttc", kOldCollection);
  const RunOptions limited{.cwd = dir.path, .max_file_size = 64 * 1024};
  RunResult result = run(tool_path(), {"out.ttc", "a.ttf"}, limited);
  EXPECT_EQ(result.status, -3);
  EXPECT_EQ(result.err, "out.ttc: File too large\n");
  EXPECT_EQ(read_file(dir / "out.ttc"), kOldCollection);

  ASSERT_EQ(run(tool_path(), {"c.ttc", "a.ttf"}, RunOptions{.cwd = dir.path}).status, 0);
  result = run(tool_path(), {"c.ttc"}, limited);
  EXPECT_EQ(result.status, -3);
  EXPECT_EQ(result.err, "c001.ttf: File too large\n");
  EXPECT_EQ(list_dir(dir.path), (std::vector<std::string>{"a.ttf", "c.ttc", "out.ttc"}));
}

// A report that cannot be written is an error; a closed pipe may end the
// tool by SIGPIPE, as it ends other console tools.
TEST(Limits, ReportThatCannotBeWritten) {
  TempDir dir;
  write_file(dir / "a.ttf", kFont);
  RunResult result = run(tool_path(), {"out.ttc", "a.ttf"},
                         RunOptions{.cwd = dir.path, .stdout_path = "/dev/full"});
  EXPECT_EQ(result.status, -3);
  EXPECT_EQ(result.err, "standard output: No space left on device\n");

  ASSERT_EQ(run(tool_path(), {"c.ttc", "a.ttf"}, RunOptions{.cwd = dir.path}).status, 0);
  result = run(tool_path(), {"c.ttc"}, RunOptions{.cwd = dir.path, .stdout_path = "/dev/full"});
  EXPECT_EQ(result.status, -3);
  EXPECT_EQ(result.err, "standard output: No space left on device\n");

  result = run(tool_path(), {"pipe.ttc", "a.ttf"},
               RunOptions{.cwd = dir.path, .stdout_closed_pipe = true});
  EXPECT_EQ(result.status, 1000 + SIGPIPE);
  result =
      run(tool_path(), {"pipe.ttc", "a.ttf"},
          RunOptions{.cwd = dir.path, .ignored_signals = {SIGPIPE}, .stdout_closed_pipe = true});
  EXPECT_EQ(result.status, -3);
  EXPECT_EQ(result.err, "standard output: Broken pipe\n");
  EXPECT_FALSE(has_temporary_file(dir.path));
}

// A run needs only a few descriptors at once: the standard streams, the
// output and two inputs, whatever the number of fonts and whatever the
// parent left open.
TEST(Limits, FewDescriptors) {
  struct Case {
    const char* name;
    unsigned limit;
    unsigned inherited;
    int fonts;
  };
  const std::vector<Case> cases = {{"limit_of_six", 6, 0, 10},
                                   {"limit_of_seven", 7, 0, 10},
                                   {"many_inherited", 256, 200, 300},
                                   // The fonts kept open fill the table exactly, so that the
                                   // output's folder finds none left.
                                   {"kept_fonts_fill_the_table", 20, 10, 7}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    std::vector<std::string> args = {"out.ttc"};
    for (int i = 0; i < c.fonts; ++i) {
      args.push_back(name_of("f%d.ttf", i));
      write_file(dir / args.back(),
                 build_font({{"head", pattern(8, 7)}, {"glyf", pattern(12 + i % 5, i % 7)}}));
    }
    const RunOptions options{
        .cwd = dir.path, .max_open_files = c.limit, .inherited_descriptors = c.inherited};
    RunResult result = run(tool_path(), args, options);
    ASSERT_EQ(result.status, 0) << result.err;
    result = run(tool_path(), {"out.ttc"}, options);
    ASSERT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(read_file(dir / "out002.ttf"), read_file(dir / "f1.ttf"));
  }
}

namespace {

size_t open_descriptors() {
  return list_dir("/proc/self/fd").size();
}

}  // namespace

// Make mode run in this process: the fonts' descriptors are all closed at
// the end, unless the caller leaves them to the process's end (the program
// does, being about to end), when those of the fonts are still open.
TEST(Limits, FontsAreClosedUnlessLeftToTheProcessEnd) {
  TempDir dir;
  std::vector<std::string> fonts;
  for (int i = 0; i < 5; ++i) {
    fonts.push_back(dir / name_of("f%d.ttf", i));
    write_file(fonts.back(), build_font({{"head", pattern(8, 7)}, {"glyf", pattern(40, i)}}));
  }
  const size_t before = open_descriptors();
  ASSERT_EQ(quorvane::make_collection(dir / "closed.ttc", fonts), 0);
  EXPECT_EQ(open_descriptors(), before);
  ASSERT_EQ(quorvane::make_collection(dir / "left.ttc", fonts, {}, {},
                                      quorvane::InputsAtEnd::kLeftToExit),
            0);
  EXPECT_EQ(open_descriptors(), before + fonts.size());
  EXPECT_EQ(read_file(dir / "left.ttc"), read_file(dir / "closed.ttc"));
  // This process goes on: what the run left open is closed here.
  for (const std::string& fd : list_dir("/proc/self/fd")) {
    char target[4096] = {};
    const std::string link = "/proc/self/fd/" + fd;
    const ssize_t length = readlink(link.c_str(), target, sizeof target - 1);
    if (length > 0 && std::string(target).rfind(dir.path, 0) == 0) close(std::stoi(fd));
  }
  EXPECT_EQ(open_descriptors(), before);
}

#if !defined(__SANITIZE_ADDRESS__)
namespace {

// A font of 65535 empty tables (1 MiB of directory), and the arguments that
// join it `times` times into out.ttc.
std::vector<std::string> font_of_65535_empty_tables(const TempDir& dir, int times) {
  std::vector<Table> tables;
  for (int t = 0; t < 65535; ++t) tables.push_back({name_of("t%03x", t), {}});
  write_file(dir / "many.ttf", build_font(tables));
  std::vector<std::string> args = {"out.ttc"};
  for (int i = 0; i < times; ++i) args.push_back("many.ttf");
  return args;
}

}  // namespace

// Out of memory: a message naming what could not be done, status -3, no
// file left. Directories that alone pass 4 GiB (4,200 fonts of 1 MiB of
// directory each) are refused while they are read: the 4 GiB message, not a
// lack of memory, within memory in proportion to what a collection can
// hold. (The sanitizers reserve more address space than any limit that
// would show this allows, so only the plain build runs it.)
TEST(Limits, MemoryLimits) {
  struct Case {
    const char* name;
    int times;  // the font of 65535 empty tables named this often
    unsigned long address_space;
    const char* error;
  };
  const std::vector<Case> cases = {
      {"out_of_memory", 300, 256ul << 20, "out.ttc: not enough memory to make the collection\n"},
      {"directories_past_4_gib", 4200, 8ul << 30,
       "out.ttc: collection would be larger than 4 GiB, more than its 32-bit offsets can "
       "address\n"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const std::vector<std::string> args = font_of_65535_empty_tables(dir, c.times);
    const RunResult result =
        run(tool_path(), args, RunOptions{.cwd = dir.path, .max_address_space = c.address_space});
    EXPECT_EQ(result.status, -3);
    EXPECT_EQ(result.err, c.error);
    EXPECT_EQ(after_banner(result.out), "");
    EXPECT_EQ(list_dir(dir.path), std::vector<std::string>{"many.ttf"});
  }
}
#endif

// Every count of descriptors the parent leaves open, up to the limit: a
// replaced output needs no more of them than a new one (the file to be
// replaced is not held open while the new one is written), for a collection
// and for a split's members. A split's write needs three at once (the
// output's folder, the new file and the collection); a join of small fonts,
// which are read whole and kept, two (the folder and the new file); with
// fewer, the failure is the system's, and nothing is left behind.
//
// In the sanitized build the sanitizers need descriptors of their own
// (UndefinedBehaviorSanitizer's check of an object's type probes memory
// through a pipe, and reports a fault when it cannot make one): within one
// of what the program needs, a run may end with their report instead of
// the system's refusal or of success; it still fails or succeeds whole,
// and leaves nothing behind.
#if defined(__SANITIZE_ADDRESS__)
constexpr unsigned kSanitizerDescriptors = 1;
#else
constexpr unsigned kSanitizerDescriptors = 0;
#endif
TEST(Limits, EveryCountOfInheritedDescriptors) {
  constexpr unsigned kLimit = 12;
  // (With none free at all, the system cannot even load the program.)
  for (unsigned inherited = 0; inherited + 4 <= kLimit; ++inherited) {
    const unsigned free = kLimit - 3 - inherited;
    SCOPED_TRACE(name_of("%u inherited, %u free", inherited, free));
    TempDir dir;
    std::vector<std::string> args = {"out.ttc"};
    for (int i = 0; i < 5; ++i) {
      args.push_back(name_of("f%d.ttf", i));
      write_file(dir / args.back(),
                 build_font({{"head", pattern(8, 7)}, {"glyf", pattern(12, i)}}));
    }
    const RunOptions options{
        .cwd = dir.path, .max_open_files = kLimit, .inherited_descriptors = inherited};
    const RunOptions roomy{.cwd = dir.path};
    // Made new, then replaced; split into new members, then into the same.
    const RunResult made = run(tool_path(), args, options);
    if (made.status != 0) {
      ASSERT_EQ(run(tool_path(), args, roomy).status, 0);
    }
    const RunResult replaced = run(tool_path(), args, options);
    const RunResult split = run(tool_path(), {"out.ttc"}, options);
    if (split.status != 0) {
      ASSERT_EQ(run(tool_path(), {"out.ttc"}, roomy).status, 0);
    }
    const RunResult split_again = run(tool_path(), {"out.ttc"}, options);
    struct Run {
      const char* what;
      const RunResult* result;
      unsigned needed;  // descriptors at once
    };
    const Run runs[] = {{"made", &made, 2},
                        {"replaced", &replaced, 2},
                        {"split", &split, 3},
                        {"split again", &split_again, 3}};
    for (const auto& [what, result, needed] : runs) {
      SCOPED_TRACE(what);
      if (free < needed) {
        EXPECT_NE(result->status, 0);
        if (free + kSanitizerDescriptors < needed) {
          EXPECT_NE(result->err.find("Too many open files"), std::string::npos) << result->err;
        }
      } else if (free >= needed + kSanitizerDescriptors) {
        EXPECT_EQ(result->status, 0) << result->err;
      }
    }
    EXPECT_FALSE(has_temporary_file(dir.path));
    EXPECT_EQ(read_file(dir / "out005.ttf"), read_file(dir / "f4.ttf"));
  }
}
