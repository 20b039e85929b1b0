// Trust against other people: a link planted in a shared folder, an output
// name that points back at an input, fonts crafted so that every hash
// agrees.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>

#include "fixtures.h"
#include "make.h"
#include "output_batch.h"
#include "platform.h"
#include "sharing.h"

using namespace fixtures;

namespace {

const Bytes kFontA = build_font({{"head", pattern(8, 1)}, {"glyf", pattern(40, 2)}});
const Bytes kFontB = build_font({{"head", pattern(8, 1)}, {"glyf", pattern(44, 3)}});

// Sets one of the kernel's fs.protected_* settings to `value` while it
// lives and puts the old value back on every way out of the test.
struct KernelSetting {
  std::string path;
  std::string before;
  bool set = false;
  KernelSetting(const std::string& name, const char* value) : path("/proc/sys/fs/" + name) {
    std::ifstream in(path);
    if (!(in >> before)) return;
    std::ofstream out(path);
    set = static_cast<bool>(out << value << "\n");
  }
  ~KernelSetting() {
    if (set) std::ofstream(path) << before << "\n";
  }
};

}  // namespace

// Another user plants a link in a sticky folder open to everyone, pointing
// at a private file of ours. The kernel refuses to follow it for us (a plain
// `echo x > link` fails), and so does the tool, in both modes: the private
// file stays as it was.
TEST(Adversary, LinkPlantedInASharedFolderIsNotFollowed) {
  if (::geteuid() != 0) {
    SKIP_OR_FAIL_IN_CI(
        "needs root to set fs.protected_symlinks and to plant a link as another user");
  }
  KernelSetting protection("protected_symlinks", "1");
  if (!protection.set) SKIP_OR_FAIL_IN_CI("cannot set fs.protected_symlinks");
  struct Case {
    const char* name;
    const char* link;  // planted in the shared folder
    bool make;         // make mode; else break mode on shared/fonts.ttc
  };
  const std::vector<Case> cases = {{"make_mode", "evil.ttc", true},
                                   {"break_mode", "fonts001.ttf", false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir shared, home;
    ASSERT_EQ(::chmod(shared.path.c_str(), 01777), 0);
    ASSERT_EQ(::chmod(home.path.c_str(), 0755), 0);
    const Bytes secret = {'s', 'e', 'c', 'r', 'e', 't'};
    write_file(home / "secret.txt", secret);
    ASSERT_EQ(::chmod((home / "secret.txt").c_str(), 0600), 0);
    write_file(home / "a.ttf", kFontA);
    write_file(home / "b.ttf", kFontB);
    ASSERT_EQ(run(tool_path(), {shared / "fonts.ttc", home / "a.ttf", home / "b.ttf"}).status, 0);
    const Bytes collection = read_file(shared / "fonts.ttc");

    const std::string link = shared / c.link;
    ASSERT_EQ(
        run("/bin/ln", {"-s", home / "secret.txt", link}, RunOptions{.as_nobody = true}).status, 0);
    // The kernel's own answer to a plain create of the path.
    const int fd = ::open(link.c_str(), O_WRONLY | O_CREAT, 0666);
    const int create_error = errno;
    if (fd >= 0) ::close(fd);
    ASSERT_LT(fd, 0);
    ASSERT_EQ(create_error, EACCES);

    const RunResult result = c.make ? run(tool_path(), {link, home / "a.ttf", home / "b.ttf"})
                                    : run(tool_path(), {shared / "fonts.ttc"});
    EXPECT_EQ(result.status, -3);
    EXPECT_EQ(result.err, link + ": Permission denied\n");
    EXPECT_EQ(read_file(home / "secret.txt"), secret);
    EXPECT_EQ(read_file(shared / "fonts.ttc"), collection);
    EXPECT_FALSE(has_temporary_file(shared.path));
    EXPECT_FALSE(has_temporary_file(home.path));
    struct stat st;
    ASSERT_EQ(::lstat(link.c_str(), &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode));
  }
}

// Another user plants a file where our output goes, in a sticky folder open
// to everyone: a regular file open to all (fs.protected_regular) or a FIFO
// (fs.protected_fifos). The kernel refuses a plain create of it for us, and
// the tool asks the kernel: nothing is written, the planted file stays as
// it was (it does not become ours, nor does our collection become the
// planter's), and no byte reaches a reader of the FIFO.
TEST(Adversary, FilePlantedInASharedFolderIsNotTaken) {
  if (::geteuid() != 0) {
    SKIP_OR_FAIL_IN_CI("needs root to set fs.protected_* and to plant a file as another user");
  }
  KernelSetting regular("protected_regular", "1");
  KernelSetting fifos("protected_fifos", "1");
  if (!regular.set || !fifos.set) SKIP_OR_FAIL_IN_CI("cannot set fs.protected_regular/fifos");
  struct Case {
    const char* name;
    const char* planted;
    bool fifo;
    bool make;  // make mode; else break mode on shared/fonts.ttc
  };
  const std::vector<Case> cases = {{"regular_make", "x.ttc", false, true},
                                   {"regular_break", "fonts001.ttf", false, false},
                                   {"fifo_make", "x.ttc", true, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir shared, home;
    ASSERT_EQ(::chmod(shared.path.c_str(), 01777), 0);
    ASSERT_EQ(::chmod(home.path.c_str(), 0755), 0);
    write_file(home / "a.ttf", kFontA);
    write_file(home / "b.ttf", kFontB);
    ASSERT_EQ(run(tool_path(), {shared / "fonts.ttc", home / "a.ttf", home / "b.ttf"}).status, 0);

    const std::string planted = shared / c.planted;
    const RunOptions as_nobody{.umask = 0, .as_nobody = true};
    if (c.fifo) {
      ASSERT_EQ(run("/usr/bin/mkfifo", {"-m", "666", planted}, as_nobody).status, 0);
    } else {
      // It looks like a collection, which make mode would replace.
      ASSERT_EQ(run("/bin/sh", {"-c", "printf ttcf > " + planted}, as_nobody).status, 0);
    }
    // A reader waits on the FIFO, so that a write to it would not block.
    const int reader = c.fifo ? ::open(planted.c_str(), O_RDONLY | O_NONBLOCK) : -1;
    // The kernel's own answer to a plain create of the path.
    const int fd = ::open(planted.c_str(), O_WRONLY | O_CREAT | O_NONBLOCK, 0666);
    const int create_error = errno;
    if (fd >= 0) ::close(fd);
    ASSERT_LT(fd, 0);
    ASSERT_EQ(create_error, EACCES);
    struct stat before;
    ASSERT_EQ(::lstat(planted.c_str(), &before), 0);

    const RunResult result = c.make ? run(tool_path(), {planted, home / "a.ttf", home / "b.ttf"})
                                    : run(tool_path(), {shared / "fonts.ttc"});
    EXPECT_EQ(result.status, -3);
    EXPECT_EQ(result.err, planted + ": Permission denied\n");
    struct stat after;
    ASSERT_EQ(::lstat(planted.c_str(), &after), 0);
    EXPECT_EQ(after.st_ino, before.st_ino);
    EXPECT_EQ(after.st_uid, 65534u);
    EXPECT_EQ(after.st_mode, before.st_mode);
    if (c.fifo) {
      char byte;
      EXPECT_LE(::read(reader, &byte, 1), 0) << "a byte reached the planter's reader";
      ::close(reader);
    } else {
      EXPECT_EQ(read_file(planted), (Bytes{'t', 't', 'c', 'f'}));
    }
    if (!c.make) {
      EXPECT_EQ(read_file(shared / "fonts002.ttf"), kFontB);
    }
    EXPECT_FALSE(has_temporary_file(shared.path));
  }
}

// A member file that is the collection under another name (a link, a hard
// link) would replace the collection while it is split: refused before
// anything is written, the collection untouched, the other members written.
TEST(Adversary, MemberFileThatIsTheCollection) {
  struct Case {
    const char* name;
    int (*make_link)(const char* existing, const char* name);
  };
  const std::vector<Case> cases = {{"symbolic_link", ::symlink}, {"hard_link", ::link}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    write_file(dir / "a.ttf", kFontA);
    write_file(dir / "b.ttf", kFontB);
    ASSERT_EQ(run(tool_path(), {"fonts.ttc", "a.ttf", "b.ttf"}, RunOptions{.cwd = dir.path}).status,
              0);
    const Bytes collection = read_file(dir / "fonts.ttc");
    ASSERT_EQ(c.make_link((dir / "fonts.ttc").c_str(), (dir / "fonts001.ttf").c_str()), 0);

    const RunResult result = run(tool_path(), {"fonts.ttc"}, RunOptions{.cwd = dir.path});
    EXPECT_EQ(result.status, -3);
    EXPECT_EQ(result.err, "fonts001.ttf: is the same file as the input fonts.ttc, not replaced\n");
    EXPECT_EQ(after_banner(result.out), "Font #1: fonts001.ttf\nFont #2: fonts002.ttf\n");
    EXPECT_EQ(read_file(dir / "fonts.ttc"), collection);
    EXPECT_EQ(read_file(dir / "fonts002.ttf"), kFontB);
  }
}

// The writer refuses an output that is one of the files its plan reads,
// whatever name leads there: here a collection named as a link to its own
// font.
TEST(Adversary, CollectionThatIsOneOfItsFonts) {
  TempDir dir;
  write_file(dir / "a.ttf", kFontA);
  ASSERT_EQ(::symlink("a.ttf", (dir / "link.ttc").c_str()), 0);
  quorvane::Plan plan;
  std::vector<quorvane::FontInput> fonts;
  bool too_large = false;
  ASSERT_FALSE(quorvane::read_fonts({dir / "a.ttf"}, false, plan, fonts, too_large));
  ASSERT_FALSE(quorvane::plan_tables(plan, fonts, nullptr, too_large));
  const auto failure = quorvane::write_plan(dir / "link.ttc", plan);
  quorvane::close_sources(plan.sources);
  ASSERT_TRUE(failure.has_value());
  EXPECT_EQ(failure->path, dir / "link.ttc");
  EXPECT_EQ(failure->reason, "is the same file as the input " + dir / "a.ttf" + ", not replaced");
  EXPECT_EQ(failure->status, -3);
  EXPECT_EQ(read_file(dir / "a.ttf"), kFontA);
  EXPECT_EQ(list_dir(dir.path), (std::vector<std::string>{"a.ttf", "link.ttc"}));
}

// Whatever the content hash does, the work per table is bounded: with a hash
// that is the same for every table, two fonts of 65,535 tables with one key
// and different bytes cost at most a few comparisons a table, not one with
// every earlier table. The collection still holds every font's own bytes.
TEST(Adversary, SharingWorkIsBoundedWhateverTheHash) {
  TempDir dir;
  std::vector<Table> first, second;
  for (uint32_t t = 0; t < 65535; ++t) {
    Image data;
    data.put32(0, t);
    data.put32(4, 0);
    first.push_back({"glyf", data.bytes, 0x12345678u});
    data.put32(4, 1);
    second.push_back({"glyf", data.bytes, 0x12345678u});
  }
  write_file(dir / "a.ttf", build_font(first));
  write_file(dir / "b.ttf", build_font(second));
  quorvane::Plan plan;
  std::vector<quorvane::FontInput> fonts;
  bool too_large = false;
  ASSERT_FALSE(quorvane::read_fonts({dir / "a.ttf", dir / "b.ttf"}, false, plan, fonts, too_large));
  quorvane::SearchProbe probe{.every_hash_equal = true};
  ASSERT_FALSE(quorvane::plan_tables(plan, fonts, nullptr, too_large, {}, &probe));
  // The second table of the key costs one comparison; every later one at
  // most kCandidates.
  EXPECT_LE(probe.comparisons, uint64_t{quorvane::kCandidates} * 2 * 65535);
  EXPECT_GT(probe.comparisons, 0u);
  ASSERT_FALSE(quorvane::write_plan(dir / "c.ttc", plan));
  quorvane::close_sources(plan.sources);
  const Bytes collection = read_file(dir / "c.ttc");
  for (size_t f = 0; f < 2; ++f) {
    const auto member = tables_at(collection, get32(collection, 12 + 4 * f));
    ASSERT_EQ(member.size(), 65535u);
    const auto& expected = f == 0 ? first : second;
    for (uint32_t t = 0; t < 65535; ++t) ASSERT_EQ(member[t].data, expected[t].data) << t;
  }
}

// During a split every member goes into the folder looked up for the first:
// a folder put in its place part way does not divide the members between
// two folders. Outside a split, each output's folder is looked up anew.
TEST(Adversary, FolderReplacedPartWayThroughASplit) {
  TempDir dir;
  ASSERT_EQ(::mkdir((dir / "out").c_str(), 0755), 0);
  quorvane::Plan plan;
  plan.bytes = {'f', 'o', 'n', 't'};
  plan.pieces.push_back(quorvane::Piece{0, 4, quorvane::kNone});
  {
    quorvane::OutputBatch held(false);
    ASSERT_FALSE(quorvane::write_plan(dir / "out/1.ttf", plan));
    ASSERT_EQ(::rename((dir / "out").c_str(), (dir / "moved").c_str()), 0);
    ASSERT_EQ(::mkdir((dir / "out").c_str(), 0755), 0);
    ASSERT_FALSE(quorvane::write_plan(dir / "out/2.ttf", plan));
  }
  ASSERT_FALSE(quorvane::write_plan(dir / "out/3.ttf", plan));
  EXPECT_EQ(list_dir(dir / "moved"), (std::vector<std::string>{"1.ttf", "2.ttf"}));
  EXPECT_EQ(list_dir(dir / "out"), (std::vector<std::string>{"3.ttf"}));
  EXPECT_EQ(read_file(dir / "out/3.ttf"), (Bytes{'f', 'o', 'n', 't'}));
}
