// The system calls each input and output costs, counted with strace: the
// counts are exact (the same on every run), so a change that adds calls per
// font or per member shows here as a number. Each case counts a run over N
// and over 2N files and checks the difference, so that what the program
// does once (its start, the collection's header) does not enter.
#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <map>
#include <sstream>

#include "fixtures.h"

using namespace fixtures;

namespace {

const char* const kStrace = "/usr/bin/strace";

// The calls of `args` run by the tool in `dir`, by name.
std::map<std::string, uint64_t> calls_of(const TempDir& dir, std::vector<std::string> args) {
  const std::string log = dir / "calls.txt";
  args.insert(args.begin(),
              {"-f", "-qq", "-o", log, "-e", "trace=pread64,openat,newfstatat", tool_path()});
  // LeakSanitizer cannot run under a tracer: in the sanitized build the
  // traced program checks for leaks nowhere else, and is counted the same.
  const RunResult result =
      run(kStrace, args,
          RunOptions{.cwd = dir.path,
                     .environment = {{"ASAN_OPTIONS", "detect_leaks=0:abort_on_error=1"}}});
  EXPECT_EQ(result.status, 0) << result.err;
  std::map<std::string, uint64_t> counts;
  std::ifstream in(log);
  for (std::string line; std::getline(in, line);) {
    std::istringstream words(line);
    std::string pid, call;
    words >> pid >> call;
    counts[call.substr(0, call.find('('))] += 1;
  }
  ::unlink(log.c_str());
  return counts;
}

bool strace_runs() {
  if (::access(kStrace, X_OK) != 0) return false;
  TempDir dir;
  return run(kStrace, {"-o", "/dev/null", "true"}, RunOptions{.cwd = dir.path}).status == 0;
}

// A small font of its own: three tables.
Bytes small_font(uint32_t seed) {
  return build_font({{"cmap", pattern(40, seed)},
                     {"glyf", pattern(300 + seed % 7, seed + 1)},
                     {"head", pattern(54, seed + 2)}});
}

}  // namespace

// Splitting: per member at most two opens (the new file, and the file it
// replaces, asked whether a plain create may write it) and three status
// calls (the target, the file it replaces, and the collection once the
// member is written), and at most one read: the directories and the tables
// of members that lie side by side are read through windows.
TEST(SystemCalls, SplitPerMember) {
  if (!strace_runs()) {
    if (in_ci()) FAIL() << "strace cannot run here";
    GTEST_SKIP() << "strace cannot run here";
  }
  constexpr uint32_t kMembers = 20;
  std::map<std::string, uint64_t> counts[2][2];  // [N or 2N][new or replacing]
  for (uint32_t size = 0; size < 2; ++size) {
    TempDir dir;
    std::vector<std::string> args = {"c.ttc"};
    for (uint32_t f = 0; f < kMembers * (size + 1); ++f) {
      args.push_back(name_of("f%u.ttf", f));
      write_file(dir / args.back(), small_font(f));
    }
    ASSERT_EQ(run(tool_path(), args, RunOptions{.cwd = dir.path}).status, 0);
    counts[size][0] = calls_of(dir, {"--no-sync", "c.ttc"});
    counts[size][1] = calls_of(dir, {"--no-sync", "c.ttc"});
  }
  struct Expected {
    const char* call;
    uint64_t new_member, replaced_member;  // at most, per member
  };
  for (const Expected& e :
       {Expected{"openat", 1, 2}, Expected{"newfstatat", 2, 3}, Expected{"pread64", 1, 1}}) {
    SCOPED_TRACE(e.call);
    EXPECT_LE(counts[1][0][e.call] - counts[0][0][e.call], e.new_member * kMembers);
    EXPECT_LE(counts[1][1][e.call] - counts[0][1][e.call], e.replaced_member * kMembers);
  }
}

// Joining small fonts: per font one open, two status calls (as it is
// opened, and once the collection is complete, to see that it did not
// change) and one read, of the whole font: the sharing search and the
// writer take its tables from memory.
TEST(SystemCalls, JoinPerSmallFont) {
  if (!strace_runs()) {
    if (in_ci()) FAIL() << "strace cannot run here";
    GTEST_SKIP() << "strace cannot run here";
  }
  constexpr uint32_t kFonts = 50;
  std::map<std::string, uint64_t> counts[2];  // N and 2N fonts
  for (uint32_t size = 0; size < 2; ++size) {
    TempDir dir;
    std::vector<std::string> args = {"--no-sync", "c.ttc"};
    for (uint32_t f = 0; f < kFonts * (size + 1); ++f) {
      args.push_back(name_of("f%u.ttf", f));
      // The same cmap in every font: compared, and shared.
      write_file(dir / args.back(), build_font({{"cmap", pattern(40, 1)},
                                                {"glyf", pattern(300 + f % 7, f + 1)},
                                                {"head", pattern(54, f + 2)}}));
    }
    counts[size] = calls_of(dir, args);
  }
  for (const auto& [call, per_font] :
       {std::pair<const char*, uint64_t>{"openat", 1}, {"newfstatat", 2}, {"pread64", 1}}) {
    SCOPED_TRACE(call);
    EXPECT_LE(counts[1][call] - counts[0][call], per_font * kFonts);
  }
}
