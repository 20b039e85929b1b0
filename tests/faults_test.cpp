// Output failures: whatever goes wrong while a file is written, an existing
// file survives unchanged, no temporary file remains, and the error names
// the file.
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "fixtures.h"

using namespace fixtures;

namespace {

// A file system of 64 KiB, mounted for the test when it runs as root.
struct SmallFileSystem {
  TempDir dir;
  bool mounted = false;
  SmallFileSystem() {
    if (::geteuid() == 0) mounted = ::mount("tmpfs", dir.path.c_str(), "tmpfs", 0, "size=64k") == 0;
  }
  ~SmallFileSystem() {
    if (mounted) ::umount(dir.path.c_str());
  }
};

}  // namespace

TEST(Faults, FullFileSystemKeepsExistingCollection) {
  SmallFileSystem fs;
  if (!fs.mounted) SKIP_OR_FAIL_IN_CI("needs root to mount a small tmpfs");
  TempDir fonts;
  const Bytes small = build_font({{"head", pattern(8, 1)}});
  const Bytes large = build_font({{"glyf", pattern(200000, 2)}});
  write_file(fonts / "small.ttf", small);
  write_file(fonts / "large.ttf", large);
  const std::string target = fs.dir / "fonts.ttc";

  ASSERT_EQ(run(tool_path(), {target, fonts / "small.ttf"}).status, 0);
  const Bytes before = read_file(target);

  const RunResult result = run(tool_path(), {target, fonts / "large.ttf"});
  EXPECT_EQ(result.status, -3);
  EXPECT_EQ(result.err, target + ": No space left on device\n");
  EXPECT_EQ(result.out.find("Ok."), std::string::npos);
  EXPECT_EQ(read_file(target), before);
  EXPECT_EQ(list_dir(fs.dir.path), std::vector<std::string>{"fonts.ttc"});
}

TEST(Faults, FullFileSystemWhileSplitting) {
  SmallFileSystem fs;
  if (!fs.mounted) SKIP_OR_FAIL_IN_CI("needs root to mount a small tmpfs");
  TempDir work;
  const Bytes first = build_font({{"glyf", pattern(40000, 1)}});
  const Bytes second = build_font({{"glyf", pattern(40000, 2)}});
  write_file(work / "a.ttf", first);
  write_file(work / "b.ttf", second);
  ASSERT_EQ(run(tool_path(), {work / "c.ttc", work / "a.ttf", work / "b.ttf"}).status, 0);
  // The collection lives elsewhere; its base name points into the small file system.
  ASSERT_EQ(::symlink((work / "c.ttc").c_str(), (fs.dir / "c.ttc").c_str()), 0);
  write_file(fs.dir / "c002.ttf", Bytes{'o', 'l', 'd'});

  const RunResult result = run(tool_path(), {fs.dir / "c.ttc"});
  EXPECT_EQ(result.status, -3);
  EXPECT_EQ(read_file(fs.dir / "c001.ttf"), first);
  EXPECT_EQ(result.err, fs.dir / "c002.ttf: No space left on device\n");
  EXPECT_EQ(read_file(fs.dir / "c002.ttf"), (Bytes{'o', 'l', 'd'}));
  EXPECT_EQ(list_dir(fs.dir.path), (std::vector<std::string>{"c.ttc", "c001.ttf", "c002.ttf"}));
}

// Permission bits stop nothing for root, so as root the tool runs as nobody.
TEST(Faults, PermissionsAreRespected) {
  TempDir dir;
  ASSERT_EQ(::chmod(dir.path.c_str(), 0755), 0);
  const Bytes font = build_font({{"head", pattern(8, 1)}});
  write_file(dir / "a.ttf", font);
  ASSERT_EQ(::mkdir((dir / "locked").c_str(), 0555), 0);
  ASSERT_EQ(::mkdir((dir / "open").c_str(), 0777), 0);
  write_file(dir / "open/readonly.ttc", kOldCollection);
  ASSERT_EQ(::chmod((dir / "open/readonly.ttc").c_str(), 0444), 0);
  const RunOptions nobody{.as_nobody = true};

  RunResult result = run(tool_path(), {dir / "locked/out.ttc", dir / "a.ttf"}, nobody);
  EXPECT_EQ(result.status, -3);
  EXPECT_EQ(result.err, dir / "locked/out.ttc: Permission denied\n");
  EXPECT_EQ(list_dir(dir / "locked"), std::vector<std::string>{});

  // A read-only collection is not replaced behind its owner's back.
  result = run(tool_path(), {dir / "open/readonly.ttc", dir / "a.ttf"}, nobody);
  EXPECT_EQ(result.status, -3);
  EXPECT_EQ(result.err, dir / "open/readonly.ttc: Permission denied\n");
  EXPECT_EQ(read_file(dir / "open/readonly.ttc"), kOldCollection);
  EXPECT_EQ(list_dir(dir / "open"), std::vector<std::string>{"readonly.ttc"});

  // A collection that may be written, in a folder that may not: it is
  // replaced through a new file beside it, which the folder refuses.
  ASSERT_EQ(::mkdir((dir / "shut").c_str(), 0777), 0);
  write_file(dir / "shut/shared.ttc", kOldCollection);
  ASSERT_EQ(::chmod((dir / "shut/shared.ttc").c_str(), 0666), 0);
  ASSERT_EQ(::chmod((dir / "shut").c_str(), 0555), 0);
  result = run(tool_path(), {dir / "shut/shared.ttc", dir / "a.ttf"}, nobody);
  EXPECT_EQ(result.status, -3);
  EXPECT_EQ(result.err, dir /
                            "shut: Permission denied (a new file is made here, then renamed "
                            "over shared.ttc)\n");
  EXPECT_EQ(read_file(dir / "shut/shared.ttc"), kOldCollection);

  // An unreadable font.
  ASSERT_EQ(::chmod((dir / "a.ttf").c_str(), 0), 0);
  result = run(tool_path(), {dir / "open/new.ttc", dir / "a.ttf"}, nobody);
  EXPECT_EQ(result.status, -2);
  EXPECT_EQ(result.err, dir / "a.ttf: Permission denied\n");
}

// A replacement keeps the permission bits of the file it replaces and, where
// the process may set them (always as root), its owner and group; a new file
// gets those of a plain create.
TEST(Faults, ReplacementKeepsModeAndOwner) {
  TempDir dir;
  const Bytes font = build_font({{"head", pattern(8, 1)}});
  write_file(dir / "a.ttf", font);
  ASSERT_EQ(run(tool_path(), {dir / "c.ttc", dir / "a.ttf"}).status, 0);
  const bool root = ::geteuid() == 0;
  const uid_t owner = root ? 65534 : ::geteuid();
  const gid_t group = root ? 65534 : ::getegid();
  for (const std::string name : {"out.ttc", "c001.ttf"}) {
    write_file(dir / name, kOldCollection);
    ASSERT_EQ(::chown((dir / name).c_str(), owner, group), 0);
    ASSERT_EQ(::chmod((dir / name).c_str(), 0640), 0);
  }
  ASSERT_EQ(run(tool_path(), {dir / "out.ttc", dir / "a.ttf"}).status, 0);
  ASSERT_EQ(run(tool_path(), {dir / "c.ttc"}).status, 0);
  for (const std::string name : {"out.ttc", "c001.ttf"}) {
    SCOPED_TRACE(name);
    struct stat st;
    ASSERT_EQ(::stat((dir / name).c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0640u);
    EXPECT_EQ(st.st_uid, owner);
    EXPECT_EQ(st.st_gid, group);
    EXPECT_NE(read_file(dir / name), kOldCollection);
  }
}

// A replacement keeps the extended attributes of the file it replaces, an
// access control list among them (kept as system.posix_acl_access), as
// `cp -a` does: in both modes.
TEST(Faults, ReplacementKeepsExtendedAttributes) {
  TempDir dir;
  write_file(dir / "a.ttf", build_font({{"head", pattern(8, 1)}}));
  ASSERT_EQ(run(tool_path(), {dir / "c.ttc", dir / "a.ttf"}).status, 0);
  // user::rw-, user 65534:r--, group::r--, mask::r--, other::---
  Image acl;
  acl.bytes = {2, 0, 0, 0};  // version 2, little-endian like the entries
  const auto entry = [&acl](uint16_t tag, uint16_t permissions, uint32_t id) {
    for (int i = 0; i < 2; ++i) acl.bytes.push_back(static_cast<uint8_t>(tag >> (8 * i)));
    for (int i = 0; i < 2; ++i) acl.bytes.push_back(static_cast<uint8_t>(permissions >> (8 * i)));
    for (int i = 0; i < 4; ++i) acl.bytes.push_back(static_cast<uint8_t>(id >> (8 * i)));
  };
  entry(0x01, 6, 0xFFFFFFFF);
  entry(0x02, 4, 65534);
  entry(0x04, 4, 0xFFFFFFFF);
  entry(0x10, 4, 0xFFFFFFFF);
  entry(0x20, 0, 0xFFFFFFFF);
  const std::string note = "made by the foundry";
  for (const std::string name : {"out.ttc", "c001.ttf"}) {
    write_file(dir / name, kOldCollection);
    if (::setxattr((dir / name).c_str(), "user.foundry", note.data(), note.size(), 0) != 0) {
      SKIP_OR_FAIL_IN_CI("this file system keeps no user extended attributes");
    }
    ASSERT_EQ(::setxattr((dir / name).c_str(), "system.posix_acl_access", acl.bytes.data(),
                         acl.bytes.size(), 0),
              0)
        << std::strerror(errno);
  }
  ASSERT_EQ(run(tool_path(), {dir / "out.ttc", dir / "a.ttf"}).status, 0);
  ASSERT_EQ(run(tool_path(), {dir / "c.ttc"}).status, 0);
  for (const std::string name : {"out.ttc", "c001.ttf"}) {
    SCOPED_TRACE(name);
    EXPECT_NE(read_file(dir / name), kOldCollection);
    char value[256];
    const ssize_t length = ::getxattr((dir / name).c_str(), "user.foundry", value, sizeof value);
    ASSERT_GE(length, 0) << std::strerror(errno);
    EXPECT_EQ(std::string(value, static_cast<size_t>(length)), note);
    uint8_t kept[256];
    const ssize_t acl_length =
        ::getxattr((dir / name).c_str(), "system.posix_acl_access", kept, sizeof kept);
    ASSERT_GE(acl_length, 0) << std::strerror(errno);
    EXPECT_EQ(Bytes(kept, kept + acl_length), acl.bytes);
  }
}

// The set-user-ID and set-group-ID bits of a replaced file are kept for a
// user who is not root too, whose writes to a file clear them: the mode is
// given after the last byte. (As root the tool runs as nobody here.)
TEST(Faults, ReplacementKeepsSetIdBitsForAnyUser) {
  TempDir dir;
  ASSERT_EQ(::chmod(dir.path.c_str(), 0777), 0);
  write_file(dir / "a.ttf", build_font({{"head", pattern(8, 1)}}));
  ASSERT_EQ(run(tool_path(), {dir / "c.ttc", dir / "a.ttf"}).status, 0);
  const bool root = ::geteuid() == 0;
  for (const std::string name : {"out.ttc", "c001.ttf"}) {
    write_file(dir / name, kOldCollection);
    if (root) {
      ASSERT_EQ(::chown((dir / name).c_str(), 65534, 65534), 0);
    }
    ASSERT_EQ(::chmod((dir / name).c_str(), 06750), 0);
  }
  const RunOptions options{.cwd = dir.path, .as_nobody = true};
  RunResult result = run(tool_path(), {"out.ttc", "a.ttf"}, options);
  ASSERT_EQ(result.status, 0) << result.err;
  result = run(tool_path(), {"c.ttc"}, options);
  ASSERT_EQ(result.status, 0) << result.err;
  for (const std::string name : {"out.ttc", "c001.ttf"}) {
    SCOPED_TRACE(name);
    struct stat st;
    ASSERT_EQ(::stat((dir / name).c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 06750u);
    EXPECT_NE(read_file(dir / name), kOldCollection);
  }
}

// A symbolic link as the target is followed as a plain create follows it: a
// dangling link gets its destination created and stays a link; a loop is an
// error and changes nothing. Alike for the member files of break mode.
TEST(Faults, SymbolicLinksAsTargets) {
  TempDir dir;
  const Bytes font = build_font({{"head", pattern(8, 1)}});
  write_file(dir / "a.ttf", font);
  ASSERT_EQ(run(tool_path(), {dir / "c.ttc", dir / "a.ttf"}).status, 0);
  ASSERT_EQ(::mkdir((dir / "real").c_str(), 0755), 0);
  // out.ttc -> hop -> real/out.ttc (missing); c001.ttf -> real/c001.ttf (missing)
  ASSERT_EQ(::symlink("hop", (dir / "out.ttc").c_str()), 0);
  ASSERT_EQ(::symlink("real/out.ttc", (dir / "hop").c_str()), 0);
  ASSERT_EQ(::symlink("real/c001.ttf", (dir / "c001.ttf").c_str()), 0);

  RunResult result = run(tool_path(), {dir / "out.ttc", dir / "a.ttf"});
  EXPECT_EQ(result.status, 0) << result.err;
  result = run(tool_path(), {dir / "c.ttc"});
  EXPECT_EQ(result.status, 0) << result.err;
  for (const std::string link : {"out.ttc", "hop", "c001.ttf"}) {
    struct stat st;
    ASSERT_EQ(::lstat((dir / link).c_str(), &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode)) << link << " is no longer a link";
  }
  EXPECT_EQ(read_file(dir / "real/c001.ttf"), font);
  EXPECT_EQ(read_file(dir / "real/out.ttc"), read_file(dir / "c.ttc"));

  ASSERT_EQ(::symlink("loop.ttc", (dir / "loop.ttc").c_str()), 0);
  result = run(tool_path(), {dir / "loop.ttc", dir / "a.ttf"});
  EXPECT_EQ(result.status, -3);
  EXPECT_EQ(result.err, dir / "loop.ttc: Too many levels of symbolic links\n");
  ASSERT_EQ(::symlink("loop.ttc001.ttf", (dir / "loop.ttc001.ttf").c_str()), 0);
  ASSERT_EQ(::symlink("c.ttc", (dir / "loop.ttc.ttc").c_str()), 0);
  result = run(tool_path(), {dir / "loop.ttc.ttc"});
  EXPECT_EQ(result.status, -3);
  EXPECT_EQ(result.err, dir / "loop.ttc001.ttf: Too many levels of symbolic links\n");
  EXPECT_EQ(list_dir(dir.path),
            (std::vector<std::string>{"a.ttf", "c.ttc", "c001.ttf", "hop", "loop.ttc",
                                      "loop.ttc.ttc", "loop.ttc001.ttf", "out.ttc", "real"}));
}

// The temporary file's name cannot be foreseen: names drawn in advance from
// what a process can know of another (its id, the time, a counter) do not
// stop the tool.
TEST(Faults, TemporaryNamesCannotBeForeseen) {
  TempDir dir;
  write_file(dir / "a.ttf", build_font({{"head", pattern(8, 1)}}));
  const auto occupy = [&](pid_t pid) {
    const unsigned long now = static_cast<unsigned long>(::time(nullptr));
    for (unsigned long second = now - 1; second <= now + 3; ++second) {
      for (unsigned long counter = 1; counter <= 100; ++counter) {
        const unsigned long stamp =
            (static_cast<unsigned long>(pid) * 1000003ul ^ second ^ (counter * 7919ul)) &
            0xFFFFFFFFul;
        write_file(dir / name_of(".quorvane-%08lx.tmp", stamp), Bytes{});
      }
    }
  };
  const RunResult result =
      run(tool_path(), {"out.ttc", "a.ttf"}, RunOptions{.cwd = dir.path, .before_start = occupy});
  EXPECT_EQ(result.status, 0) << result.err;
  EXPECT_TRUE(exists(dir / "out.ttc"));
}
