// Which tool the launcher runs: the one installed beside it, found however
// the launcher was started (its link in /proc, the name it was started by,
// argv[0] on PATH), whether or not that file may be read; a tool in the
// working folder only when no other user could have put it there; and
// nothing at all when asked in a way it does not know.
#include <elf.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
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

// A shell script that an attacker leaves as fonts.ttc: a shell started as
// the tool (`sh fonts.ttc a.ttf`) would run it.
const std::string kPlantedScript = "echo planted >ran.txt\n";

// Ways another user may plant "quorvane" in a folder they may write to,
// pointing at a program of root's (a shell), and ways a file may not be a
// program at all. `plant(folder, spare)` makes `folder`/quorvane; `spare`
// is a folder of root's on the same file system.
struct Planting {
  const char* name;
  void (*plant)(const std::string& folder, const std::string& spare);
  const char* reason;
};

void link_to_shell(const std::string& folder, const std::string&) {
  const std::string tool = folder + "/quorvane";
  ASSERT_EQ(::symlink("/bin/sh", tool.c_str()), 0);
  ASSERT_EQ(::lchown(tool.c_str(), 65534, 65534), 0);
}

// A copy of root's shell, and another name for it in `folder`, made by the
// owner `owner` of the copy (a hard link needs no rights to the file where
// the system does not protect hard links: macOS, or fs.protected_hardlinks=0).
void hard_link_to_shell(const std::string& folder, const std::string& spare, uid_t owner) {
  const std::string copy = spare + "/sh";
  if (!exists(copy)) std::filesystem::copy_file("/bin/sh", copy);
  ASSERT_EQ(::chown(copy.c_str(), owner, owner), 0);
  ASSERT_EQ(::chmod(copy.c_str(), 0755), 0);
  ASSERT_EQ(::link(copy.c_str(), (folder + "/quorvane").c_str()), 0);
}

const std::vector<Planting> kPlantings = {
    {"link_to_a_shell", link_to_shell, "is a symbolic link, not run"},
    {"hard_link_to_roots_shell",
     [](const std::string& folder, const std::string& spare) {
       hard_link_to_shell(folder, spare, 0);
     },
     "has other names (hard links), not run"},
    {"hard_link_to_another_users_program",
     [](const std::string& folder, const std::string& spare) {
       hard_link_to_shell(folder, spare, 65534);
     },
     "belongs to another user, not run"},
    {"fifo",
     [](const std::string& folder, const std::string&) {
       ASSERT_EQ(::mkfifo((folder + "/quorvane").c_str(), 0755), 0);
     },
     "is not a regular file"},
    {"device",
     [](const std::string& folder, const std::string&) {
       ASSERT_EQ(::mknod((folder + "/quorvane").c_str(), S_IFCHR | 0755, makedev(1, 3)), 0);
     },
     "is not a regular file"},
};

}  // namespace

// A tool planted in a folder that other users may write to is never run:
// not through a link (the folder here is sticky and open to a group, which
// the kernel's protection of links in sticky folders open to everyone does
// not cover), not as another name of root's shell, not a FIFO (whose open
// would wait) or a device. The working folder's tool is never run through a
// link, even in the caller's own folder.
TEST(LauncherTrust, PlantedWorkingFolderToolIsNotRun) {
  if (needs_root_here()) return;
  const Installed installed(false);
  TempDir spare;
  struct Folder {
    const char* name;
    unsigned mode;
  };
  for (const Folder folder : {Folder{"sticky_group_folder", 01775}, Folder{"own_folder", 0755}}) {
    for (const Planting& planting : kPlantings) {
      // A hard link in the caller's own folder is the caller's doing.
      if (folder.mode == 0755 && std::string(planting.name) == "hard_link_to_roots_shell") continue;
      SCOPED_TRACE(std::string(folder.name) + ": " + planting.name);
      TempDir dir;
      write_file(dir / "a.ttf", kFont);
      const std::string script = kPlantedScript;
      write_file(dir / "fonts.ttc", Bytes(script.begin(), script.end()));
      planting.plant(dir.path, spare.path);
      ASSERT_EQ(::chmod(dir.path.c_str(), folder.mode), 0);
      const RunResult result = run(installed.launcher, {}, RunOptions{.cwd = dir.path});
      EXPECT_EQ(result.status, -1) << result.out;
      EXPECT_EQ(result.out, "");
      EXPECT_EQ(result.err, "Error: can't exec quorvane.\n" + installed.tool +
                                ": No such file or directory\n./quorvane: " + planting.reason +
                                "\n");
      EXPECT_FALSE(exists(dir / "ran.txt"));
      EXPECT_EQ(read_file(dir / "fonts.ttc"), Bytes(script.begin(), script.end()));
    }
  }
}

// The tool beside the launcher, where other users may write to the
// launcher's folder (a sticky shared folder, a folder of a group): the same
// rule as the working folder's tool. Where no one else may write to it
// (/usr/bin), a link is followed (Debian's alternatives are links).
TEST(LauncherTrust, ToolBesideTheLauncherInASharedFolder) {
  if (needs_root_here()) return;
  TempDir spare;
  struct Case {
    const char* name;
    unsigned folder_mode;
    void (*plant)(const std::string& folder, const std::string& spare);
    const char* refused;  // the reason, or nullptr: the tool runs
  };
  const auto real_tool = [](const std::string& folder, const std::string&) {
    std::filesystem::copy_file(tool_path(), folder + "/quorvane");
    ASSERT_EQ(::chmod((folder + "/quorvane").c_str(), 0755), 0);
  };
  std::vector<Case> cases = {
      {"mine_in_a_sticky_folder", 01777, real_tool, nullptr},
      {"another_users", 01777,
       [](const std::string& folder, const std::string&) {
         install_impostor(folder + "/quorvane");
         ASSERT_EQ(::chown((folder + "/quorvane").c_str(), 65534, 65534), 0);
       },
       "belongs to another user, not run"},
      {"others_may_write_it", 01777,
       [](const std::string& folder, const std::string&) {
         install_impostor(folder + "/quorvane");
         ASSERT_EQ(::chmod((folder + "/quorvane").c_str(), 0777), 0);
       },
       "may be written by other users, not run"},
      {"link_in_the_caller_s_folder", 0755,
       [](const std::string& folder, const std::string& spare) {
         std::filesystem::copy_file(tool_path(), spare + "/quorvane");
         ASSERT_EQ(::symlink((spare + "/quorvane").c_str(), (folder + "/quorvane").c_str()), 0);
       },
       nullptr},
#ifdef QUORVANE_PORTABLE_POSIX
      // Started by its path (as on macOS), a tool in a folder where others
      // may replace it before it starts is not run.
      {"mine_in_a_group_folder", 0775, real_tool,
       "lies in a folder other users may write to, not run"},
#else
      // Started from the descriptor that was checked: nothing put in its
      // place after the check is run.
      {"mine_in_a_group_folder", 0775, real_tool, nullptr},
#endif
  };
  for (const Planting& planting : kPlantings) {
    if (std::string(planting.name) == "device") continue;  // a folder of programs
    cases.push_back({planting.name, 01775, planting.plant, planting.reason});
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Installed installed(false);
    c.plant(installed.folder.path, spare.path);
    ASSERT_EQ(::chmod(installed.folder.path.c_str(), c.folder_mode), 0);
    TempDir dir;
    write_file(dir / "a.ttf", kFont);
    // The planted script, where a refusal is expected: a shell started as
    // the tool would run it.
    const std::string script = kPlantedScript;
    if (c.refused) write_file(dir / "fonts.ttc", Bytes(script.begin(), script.end()));
    const RunResult result = run(installed.launcher, {}, RunOptions{.cwd = dir.path});
    EXPECT_EQ(result.out.find("impostor"), std::string::npos) << result.out;
    EXPECT_FALSE(exists(dir / "ran.txt"));
    if (!c.refused) {
      EXPECT_EQ(result.status, 0) << result.out << result.err;
      EXPECT_TRUE(exists(dir / "fonts.ttc"));
      continue;
    }
    EXPECT_EQ(result.status, -1);
    EXPECT_EQ(result.err, "Error: can't exec quorvane.\n" + installed.tool + ": " + c.refused +
                              "\n./quorvane: No such file or directory\n");
    EXPECT_EQ(read_file(dir / "fonts.ttc"), Bytes(script.begin(), script.end()));
  }
}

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
