// "Ok." means on disk: every output's bytes are synced before it takes its
// name, and its folder after, so that a crash at any moment leaves the old
// file or the new one, complete. The order of the calls is watched by a
// preloaded probe, which can also make a sync fail as a disk that reports
// an error only at write-back does.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>

#include "fixtures.h"

using namespace fixtures;

namespace {

const Bytes kFontA = build_font({{"head", pattern(8, 1)}, {"glyf", pattern(4000, 2)}});
const Bytes kFontB = build_font({{"head", pattern(8, 1)}, {"glyf", pattern(4400, 3)}});

struct Probed {
  RunResult result;
  std::vector<std::string> calls;  // "sync PATH", "link PATH", "rename FROM TO"
};

// Runs the tool in `dir` with the probe preloaded.
Probed run_probed(const TempDir& dir, const std::vector<std::string>& args,
                  const std::string& fail = "") {
  TempDir logs;
  const std::string log = logs / "calls";
  RunOptions options{.cwd = dir.path, .preload = SYNC_PROBE_LIB};
  options.environment = {{"QUORVANE_PROBE_LOG", log}};
  if (!fail.empty()) options.environment.push_back({"QUORVANE_PROBE_FAIL", fail});
  Probed probed{run(tool_path(), args, options), {}};
  std::ifstream in(log);
  for (std::string line; std::getline(in, line);) probed.calls.push_back(line);
  return probed;
}

// The positions of the calls that start with `prefix`.
std::vector<size_t> positions(const std::vector<std::string>& calls, const std::string& prefix) {
  std::vector<size_t> found;
  for (size_t i = 0; i < calls.size(); ++i) {
    if (calls[i].rfind(prefix, 0) == 0) found.push_back(i);
  }
  return found;
}

// Two fonts, a.ttf and b.ttf, and old.ttc made of them, in `dir`.
void make_old_collection(const TempDir& dir) {
  write_file(dir / "a.ttf", kFontA);
  write_file(dir / "b.ttf", kFontB);
  ASSERT_EQ(run(tool_path(), {"old.ttc", "a.ttf", "b.ttf"}, RunOptions{.cwd = dir.path}).status, 0);
}

std::string joined(const std::vector<std::string>& calls) {
  std::string text;
  for (const auto& call : calls) text += call + "\n";
  return text;
}

}  // namespace

// Each output: its temporary file synced, then renamed over the target, then
// the folder synced; a split syncs a group of members, renames them, and
// syncs its folder once, after the last member.
// With --no-sync nothing is synced and the outputs are the same.
TEST(Durability, DataSyncedBeforeTheRenameAndTheFolderAfter) {
  struct Case {
    const char* name;
    std::vector<std::string> args;
    std::vector<std::string> outputs;
  };
  const std::vector<Case> cases = {
      {"make_new", {"new.ttc", "a.ttf", "b.ttf"}, {"new.ttc"}},
      {"make_replacing", {"old.ttc", "a.ttf", "b.ttf"}, {"old.ttc"}},
      {"split", {"old.ttc"}, {"old001.ttf", "old002.ttf"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    make_old_collection(dir);
    const std::string folder = std::filesystem::canonical(dir.path).string();

    const Probed probed = run_probed(dir, c.args);
    ASSERT_EQ(probed.result.status, 0) << probed.result.err;
    const auto& calls = probed.calls;
    SCOPED_TRACE(joined(calls));
    std::vector<size_t> folder_syncs;
    for (size_t i = 0; i < calls.size(); ++i) {
      if (calls[i] == "sync " + folder) folder_syncs.push_back(i);
    }
    ASSERT_EQ(folder_syncs.size(), 1u) << "the folder is synced once";
    for (size_t k = 0; k < c.outputs.size(); ++k) {
      const std::string& output = c.outputs[k];
      // The rename that gives the output its name.
      const auto rename = std::find_if(calls.begin(), calls.end(), [&](const std::string& call) {
        return call.rfind("rename ", 0) == 0 && call.size() > output.size() &&
               call.compare(call.size() - output.size() - 1, std::string::npos, "/" + output) == 0;
      });
      ASSERT_NE(rename, calls.end()) << output;
      const size_t at = static_cast<size_t>(rename - calls.begin());
      // Its file's bytes were synced before it: the k-th output's rename
      // comes after k + 1 syncs of files in the folder (a split syncs a
      // group of members, then renames them).
      size_t file_syncs = 0;
      for (size_t i = 0; i < at; ++i) {
        if (calls[i].rfind("sync " + folder + "/", 0) == 0) ++file_syncs;
      }
      EXPECT_GE(file_syncs, k + 1) << output;
      EXPECT_LT(at, folder_syncs[0]) << output << ": the folder is synced after its rename";
    }

    // Without syncs: the same files, no sync at all.
    const std::vector<Bytes> synced_outputs = [&] {
      std::vector<Bytes> bytes;
      for (const auto& output : c.outputs) bytes.push_back(read_file(dir / output));
      return bytes;
    }();
    std::vector<std::string> args = {"--no-sync"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const Probed unsynced = run_probed(dir, args);
    ASSERT_EQ(unsynced.result.status, 0) << unsynced.result.err;
    EXPECT_EQ(positions(unsynced.calls, "sync ").size(), 0u) << joined(unsynced.calls);
    EXPECT_EQ(unsynced.result.out, probed.result.out);
    for (size_t i = 0; i < c.outputs.size(); ++i) {
      EXPECT_EQ(read_file(dir / c.outputs[i]), synced_outputs[i]) << c.outputs[i];
    }
  }
}

// A sync that fails is a write error (also one that says the file system
// cannot sync a file). When the file's own sync fails, it is
// not published: the existing file is unchanged, no temporary file stays.
// When the folder's sync fails, the file has its name already, but the run
// is not reported a success.
TEST(Durability, FailedSyncIsAWriteError) {
  struct Case {
    const char* name;
    std::vector<std::string> args;
    const char* fail;
    std::string err;
    bool outputs_kept;  // the old collection and no member file, as before
  };
  const std::vector<Case> cases = {
      {"make_file", {"old.ttc", "b.ttf", "a.ttf"}, "file", "old.ttc: Input/output error\n", true},
      {"make_new_file",
       {"new.ttc", "b.ttf", "a.ttf"},
       "file",
       "new.ttc: Input/output error\n",
       true},
      {"split_file",
       {"old.ttc"},
       "file",
       "old001.ttf: Input/output error\nold002.ttf: Input/output error\n",
       true},
      {"make_folder",
       {"old.ttc", "b.ttf", "a.ttf"},
       "folder",
       "old.ttc: Input/output error\n",
       false},
      {"split_folder", {"old.ttc"}, "folder", ".: Input/output error\n", false},
      // A file system that cannot sync a file: its output is not on the
      // disk, so it is not reported written.
      {"make_file_unsupported",
       {"old.ttc", "b.ttf", "a.ttf"},
       "file-unsupported",
       "old.ttc: Invalid argument\n",
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    make_old_collection(dir);
    const Bytes before = read_file(dir / "old.ttc");

    const Probed probed = run_probed(dir, c.args, c.fail);
    EXPECT_EQ(probed.result.status, -3);
    EXPECT_EQ(probed.result.err, c.err);
    EXPECT_EQ(probed.result.out.find("Ok."), std::string::npos) << probed.result.out;
    EXPECT_FALSE(has_temporary_file(dir.path));
    if (c.outputs_kept) {
      EXPECT_EQ(read_file(dir / "old.ttc"), before);
      EXPECT_EQ(list_dir(dir.path), (std::vector<std::string>{"a.ttf", "b.ttf", "old.ttc"}));
    }
  }
}
