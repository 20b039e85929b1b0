// Output failures: whatever goes wrong while a file is written, an existing
// file survives unchanged, no temporary file remains, and the error names
// the file.
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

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
  if (!fs.mounted) GTEST_SKIP() << "needs root to mount a small tmpfs";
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
  if (!fs.mounted) GTEST_SKIP() << "needs root to mount a small tmpfs";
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

TEST(Faults, UnwritableFolder) {
  if (::geteuid() == 0) GTEST_SKIP() << "permission bits stop nothing for root";
  TempDir dir;
  write_file(dir / "a.ttf", build_font({{"head", pattern(8, 1)}}));
  ASSERT_EQ(::mkdir((dir / "locked").c_str(), 0555), 0);
  const RunResult result = run(tool_path(), {dir / "locked/out.ttc", dir / "a.ttf"});
  EXPECT_EQ(result.status, -3);
  EXPECT_EQ(result.err, dir / "locked/out.ttc: Permission denied\n");
}
