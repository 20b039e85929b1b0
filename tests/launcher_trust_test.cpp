// Which tool the launcher runs: the one installed beside it, found however
// the launcher was started (its link in /proc, the name it was started by,
// argv[0] on PATH), whether or not that file may be read; a tool in the
// working folder only when no other user could have put it there; and
// nothing at all when asked in a way it does not know.
#include <elf.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>

#include "fixtures.h"

using namespace fixtures;

namespace {

const Bytes kFont = build_font({{"head", pattern(8, 1)}, {"glyf", pattern(9, 2)}});

// A stand-in tool that only says it was run.
void install_impostor(const std::string& path) {
  const std::string script = "#!/bin/sh\necho impostor\nexit 7\n";
  write_file(path, Bytes(script.begin(), script.end()));
  ::chmod(path.c_str(), 0755);
}

// A folder of its own holding a copy of the launcher, and the tool when
// `with_tool`, both open to everyone.
struct Installed {
  TempDir folder;
  std::string launcher, tool;
  explicit Installed(bool with_tool, unsigned tool_mode = 0755) {
    ::chmod(folder.path.c_str(), 0755);
    launcher = folder / "allquorvane";
    tool = folder / "quorvane";
    std::filesystem::copy_file(launcher_path(), launcher);
    ::chmod(launcher.c_str(), 0755);
    if (with_tool) {
      std::filesystem::copy_file(tool_path(), tool);
      ::chmod(tool.c_str(), tool_mode);
    }
  }
};

// The dynamic loader named in the launcher's program headers.
std::string interpreter_of(const std::string& program) {
  const Bytes file = read_file(program);
  if (file.size() < sizeof(Elf64_Ehdr)) return "";
  Elf64_Ehdr header;
  std::memcpy(&header, file.data(), sizeof header);
  for (unsigned i = 0; i < header.e_phnum; ++i) {
    Elf64_Phdr segment;
    const size_t at = header.e_phoff + size_t{i} * header.e_phentsize;
    if (at + sizeof segment > file.size()) break;
    std::memcpy(&segment, file.data() + at, sizeof segment);
    if (segment.p_type == PT_INTERP && segment.p_offset + segment.p_filesz <= file.size()) {
      return std::string(reinterpret_cast<const char*>(file.data() + segment.p_offset));
    }
  }
  return "";
}

bool needs_root_here() {
  if (::geteuid() == 0) return false;
  if (in_ci()) ADD_FAILURE() << "CI runs as root: files of another user are made with chown";
  std::printf("skipped: needs root to make files of another user\n");
  return true;
}

}  // namespace

// A tool in the working folder runs only when no other user could have put
// it there; otherwise it is named with the reason, and nothing is joined.
TEST(LauncherTrust, WorkingFolderToolOfAnotherUserIsNotRun) {
  if (needs_root_here()) return;
  struct Case {
    const char* name;
    unsigned folder_mode;
    uid_t folder_owner;
    unsigned tool_mode;
    uid_t tool_owner;
    const char* refused;  // the reason, or nullptr: it runs
  };
  const std::vector<Case> cases = {
      {"mine_in_my_folder", 0755, 0, 0755, 0, nullptr},
      {"of_another_user", 0755, 0, 0755, 65534, "belongs to another user, not run"},
      {"group_may_write_it", 0755, 0, 0775, 0, "may be written by other users, not run"},
      {"others_may_write_it", 0755, 0, 0757, 0, "may be written by other users, not run"},
      {"folder_open_to_all", 0777, 0, 0755, 0,
       "lies in a folder other users may write to, not run"},
      {"folder_of_group", 0775, 0, 0755, 0, "lies in a folder other users may write to, not run"},
      {"folder_of_another_user", 0755, 65534, 0755, 0,
       "lies in a folder other users may write to, not run"},
      {"sticky_folder_mine", 01777, 0, 0755, 0, nullptr},
      {"sticky_folder_of_another", 01777, 0, 0755, 65534, "belongs to another user, not run"},
      // The owner of a sticky folder may still replace any file in it.
      {"sticky_folder_owned_by_another", 01777, 65534, 0755, 0,
       "lies in a folder other users may write to, not run"},
  };
  const Installed installed(false);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    write_file(dir / "a.ttf", kFont);
    install_impostor(dir / "quorvane");
    ASSERT_EQ(::chown((dir / "quorvane").c_str(), c.tool_owner, 0), 0);
    ASSERT_EQ(::chmod((dir / "quorvane").c_str(), c.tool_mode), 0);
    ASSERT_EQ(::chown(dir.path.c_str(), c.folder_owner, 0), 0);
    ASSERT_EQ(::chmod(dir.path.c_str(), c.folder_mode), 0);
    const RunResult result = run(installed.launcher, {}, RunOptions{.cwd = dir.path});
    if (!c.refused) {
      EXPECT_EQ(result.status, 7) << result.err;
      EXPECT_EQ(result.out, "impostor\n");
      continue;
    }
    EXPECT_EQ(result.status, -1);
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err, "Error: can't exec quorvane.\n" + installed.tool +
                              ": No such file or directory\n./quorvane: " + c.refused + "\n");
    EXPECT_FALSE(exists(dir / "fonts.ttc"));
  }
}

// The installed tool runs whatever way the launcher was started, and even
// where it may be executed but not read (0711): never a tool planted in
// the font folder instead.
TEST(LauncherTrust, InstalledToolFoundHoweverStarted) {
  const Installed installed(true);
  struct Case {
    const char* name;
    std::string program;
    std::vector<std::string> args;
  };
  std::vector<Case> cases = {{"directly", installed.launcher, {}}};
  // Through the dynamic loader, /proc/self/exe names the loader: argv[0]
  // names the launcher.
  const std::string loader = interpreter_of(installed.launcher);
  ASSERT_FALSE(loader.empty()) << "the launcher names no dynamic loader";
  cases.push_back({"through_the_loader", loader, {installed.launcher}});
#if !defined(__SANITIZE_ADDRESS__)
  // With no /proc (a chroot, a container): the name it was started by.
  // (AddressSanitizer itself cannot run without /proc.)
  if (::geteuid() == 0 && ::access("/usr/bin/unshare", X_OK) == 0) {
    cases.push_back({"without_proc",
                     "/usr/bin/unshare",
                     // (Made private first, so that nothing reaches the machine's
                     // own /proc; "/" itself may be no mount point, in a chroot.)
                     {"--mount", "--propagation", "unchanged", "/bin/sh", "-c",
                      "mount --make-private /proc && mount -t tmpfs none /proc && exec \"$0\"",
                      installed.launcher}});
  } else if (in_ci()) {
    ADD_FAILURE() << "CI runs as root with util-linux's unshare";
  } else {
    std::printf("skipped without /proc: needs root and unshare\n");
  }
#endif
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    write_file(dir / "a.ttf", kFont);
    // A tool in the font folder that must not be the one run.
    install_impostor(dir / "quorvane");
    const RunResult result = run(c.program, c.args, RunOptions{.cwd = dir.path});
    EXPECT_EQ(result.status, 0) << result.out << result.err;
    EXPECT_EQ(result.out.find("impostor"), std::string::npos);
    EXPECT_TRUE(exists(dir / "fonts.ttc"));
  }
}

TEST(LauncherTrust, InstalledToolThatMayNotBeRead) {
  if (needs_root_here()) return;
  const Installed installed(true, 0711);
  TempDir dir;
  write_file(dir / "a.ttf", kFont);
  // The user's own tool in the user's own folder would be run, were the
  // installed one passed over for being unreadable.
  install_impostor(dir / "quorvane");
  ASSERT_EQ(::chown((dir / "quorvane").c_str(), 65534, 65534), 0);
  ASSERT_EQ(::chown((dir / "a.ttf").c_str(), 65534, 65534), 0);
  ASSERT_EQ(::chown(dir.path.c_str(), 65534, 65534), 0);
  ASSERT_EQ(::chmod(dir.path.c_str(), 0755), 0);
  // (Started through env, which the run copies where nobody reaches it.)
  const RunResult result =
      run("/usr/bin/env", {installed.launcher}, RunOptions{.cwd = dir.path, .as_nobody = true});
  EXPECT_EQ(result.status, 0) << result.out << result.err;
  EXPECT_EQ(result.out.find("impostor"), std::string::npos);
  EXPECT_TRUE(exists(dir / "fonts.ttc"));
}

// An argument that looks like an option and is none the launcher knows is
// refused with its usage, and the folder's collection is left as it is.
TEST(LauncherTrust, UnknownOptionsJoinNothing) {
  const Installed installed(true);
  for (const char* argument : {"--bogus", "-x", "--help=1", "-", "-?"}) {
    SCOPED_TRACE(argument);
    TempDir dir;
    write_file(dir / "a.ttf", kFont);
    write_file(dir / "fonts.ttc", kOldCollection);
    const RunResult result = run(installed.launcher, {argument}, RunOptions{.cwd = dir.path});
    EXPECT_EQ(result.status, -1);
    EXPECT_NE(result.out.find("usage: allquorvane"), std::string::npos) << result.out;
    EXPECT_EQ(result.err, std::string(argument) + ": unknown option\n");
    EXPECT_EQ(read_file(dir / "fonts.ttc"), kOldCollection);
  }
  // Other words are ignored, as they always were.
  TempDir dir;
  write_file(dir / "a.ttf", kFont);
  const RunResult result = run(installed.launcher, {"please"}, RunOptions{.cwd = dir.path});
  EXPECT_EQ(result.status, 0) << result.err;
  EXPECT_TRUE(exists(dir / "fonts.ttc"));
}
