/*
 * Makes fonts and collections byte by byte, runs a program in a prepared child process and reads
 * back what it wrote. Image grows as it is written to, and the builders lay big-endian headers,
 * records and table data into it; the readers take such files apart again to compare a collection
 * with its sources. Running is in two halves: start forks a child that waits until the caller's
 * hook has run, and finish reaps it and gathers status, output and resource use. Tests that must
 * act while the program runs use the halves and the wait for its temporary file; the others call
 * run.
 */
#include "fixtures.h"

#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <thread>

namespace fixtures {

// Grows the image with zero bytes up to the position written, so fields may be put in any order
// and gaps read as zero.
void Image::put8(size_t pos, uint8_t v) {
  if (bytes.size() < pos + 1) bytes.resize(pos + 1);
  bytes[pos] = v;
}
// Big-endian, as font files are: 0x1234 becomes the bytes 12 34. put32 builds on this.
void Image::put16(size_t pos, uint16_t v) {
  put8(pos, static_cast<uint8_t>(v >> 8));
  put8(pos + 1, static_cast<uint8_t>(v));
}
void Image::put32(size_t pos, uint32_t v) {
  put16(pos, static_cast<uint16_t>(v >> 16));
  put16(pos + 2, static_cast<uint16_t>(v));
}
// Only ever grows the image: data put inside it overwrites those bytes and leaves what follows
// alone.
void Image::put(size_t pos, const Bytes& data) {
  if (bytes.size() < pos + data.size()) bytes.resize(pos + data.size());
  std::copy(data.begin(), data.end(), bytes.begin() + static_cast<std::ptrdiff_t>(pos));
}
void Image::put(size_t pos, const std::string& text) {
  put(pos, Bytes(text.begin(), text.end()));
}

// Reads with at(), so a file that is too short throws std::out_of_range and fails the test instead
// of yielding stray bytes.
uint32_t get32(const Bytes& bytes, size_t pos) {
  return uint32_t{bytes.at(pos)} << 24 | uint32_t{bytes.at(pos + 1)} << 16 |
         uint32_t{bytes.at(pos + 2)} << 8 | bytes.at(pos + 3);
}
uint16_t get16(const Bytes& bytes, size_t pos) {
  return static_cast<uint16_t>(bytes.at(pos) << 8 | bytes.at(pos + 1));
}

// Sums big-endian 32-bit words modulo 2^32, with a short last word filled up with zeros: 01 02 03
// 04 05 gives 0x01020304 + 0x05000000 = 0x06020304. Empty data gives 0.
uint32_t checksum(const Bytes& data) {
  uint32_t sum = 0;
  for (size_t i = 0; i < data.size(); i += 4) {
    uint32_t word = 0;
    for (size_t b = 0; b < 4; ++b) word = word << 8 | (i + b < data.size() ? data[i + b] : 0);
    sum += word;
  }
  return sum;
}

// Recomputes every table checksum in the directory, then the adjustment field inside head, which
// covers the whole file and so has to come last. The records must point inside the font.
Bytes with_font_checksums(Bytes font) {
  Image image{std::move(font)};
  const uint16_t count = get16(image.bytes, 4);
  // Zero can mean "none" because a real position is at least 8, being a table offset plus 8.
  size_t adjustment = 0;  // none
  for (uint16_t r = 0; r < count; ++r) {
    const size_t record = 12 + 16 * size_t{r};
    const size_t offset = get32(image.bytes, record + 8), length = get32(image.bytes, record + 12);
    Bytes table(image.bytes.begin() + static_cast<std::ptrdiff_t>(offset),
                image.bytes.begin() + static_cast<std::ptrdiff_t>(offset + length));
    const bool head = image.bytes[record] == 'h' && image.bytes[record + 1] == 'e' &&
                      image.bytes[record + 2] == 'a' && image.bytes[record + 3] == 'd';
    // Only the first head long enough to hold the field at bytes 8 to 11 is adjusted.
    if (head && length >= 12 && adjustment == 0) {
      adjustment = offset + 8;
      image.put32(adjustment, 0);
      // The copy above still holds the old adjustment; the checksum of head is defined with that
      // field as zero, so the table is copied again.
      table = Bytes(image.bytes.begin() + static_cast<std::ptrdiff_t>(offset),
                    image.bytes.begin() + static_cast<std::ptrdiff_t>(offset + length));
    }
    image.put32(record + 4, checksum(table));
  }
  // The field is zero at this point and the records are final, so putting the difference here
  // brings the sum of the whole font to the constant, given that head starts on a 4-byte boundary.
  if (adjustment != 0) image.put32(adjustment, 0xB1B0AFBAu - checksum(image.bytes));
  return image.bytes;
}

// Lays out the directory, then the tables in the order given, without sorting them. A table may
// carry its own checksum, which is written even if it is wrong; otherwise the real one is used.
// The adjustment in head is left as given, which is what with_font_checksums is for.
Bytes build_font(const std::vector<Table>& tables, uint32_t version) {
  Image image;
  const auto count = static_cast<uint16_t>(tables.size());
  uint16_t power = 1, selector = 0;
  // Finds the largest power of two not above the count, for the binary search fields. Five tables
  // give power 4 and selector 2, hence a search range of 64 and a range shift of 80 - 64 = 16.
  while (power * 2 <= count) {
    power *= 2;
    ++selector;
  }
  image.put32(0, version);
  image.put16(4, count);
  image.put16(6, static_cast<uint16_t>(count ? power * 16 : 0));
  image.put16(8, selector);
  image.put16(10, static_cast<uint16_t>(count ? count * 16 - power * 16 : 0));
  size_t data_pos = 12 + 16 * tables.size();
  for (size_t r = 0; r < tables.size(); ++r) {
    const Table& table = tables[r];
    const size_t record = 12 + 16 * r;
    image.put(record, table.tag.substr(0, 4));
    image.put32(record + 4, table.checksum.value_or(checksum(table.data)));
    image.put32(record + 8, static_cast<uint32_t>(data_pos));
    image.put32(record + 12, static_cast<uint32_t>(table.data.size()));
    image.put(data_pos, table.data);
    // Rounds up to a multiple of 4, so 5 bytes of data take 8 and the next table starts aligned.
    data_pos += (table.data.size() + 3) & ~size_t{3};
  }
  // The last table's padding has not been written by any put, so it is added here.
  image.bytes.resize(std::max(image.bytes.size(), data_pos), 0);
  return image.bytes;
}

// The count is written as given and not derived from the offsets, so a header can claim more
// members than it lists.
Image collection_header(uint32_t count, const std::vector<uint32_t>& offsets, uint32_t version) {
  Image image;
  image.put(0, std::string("ttcf"));
  image.put32(4, version);
  image.put32(8, count);
  for (size_t i = 0; i < offsets.size(); ++i) image.put32(12 + 4 * i, offsets[i]);
  return image;
}

// Writes just the version and the count; the search fields stay as they are, zero in a fresh
// image.
void put_offset_table(Image& image, size_t pos, uint16_t count) {
  image.put32(pos, 0x00010000);
  image.put16(pos + 4, count);
}

void put_table_record(Image& image, size_t pos, uint32_t r, const std::string& tag, uint32_t offset,
                      uint32_t length) {
  // Record r counts from 0: with pos 100 and r 2 the record starts at 100 + 12 + 32 = 144. Its
  // checksum field is not written.
  const size_t at = pos + 12 + 16 * r;
  image.put(at, tag);
  image.put32(at + 8, offset);
  image.put32(at + 12, length);
}

// Repeatable filler: the same seed gives the same bytes on every run, and a shorter pattern is the
// beginning of a longer one.
Bytes pattern(size_t n, uint32_t seed) {
  Bytes data(n);
  uint32_t x = seed * 2654435761u + 12345;
  for (auto& byte : data) {
    x = x * 1103515245u + 12345;
    // Takes bits 16 to 23, because the low bits of such a generator repeat after a short period.
    byte = static_cast<uint8_t>(x >> 16);
  }
  return data;
}

// Reads the directory at pos, while table offsets count from the start of the file, also for a
// member of a collection.
std::vector<FoundTable> tables_at(const Bytes& file, size_t pos) {
  std::vector<FoundTable> found;
  const uint16_t count = get16(file, pos + 4);
  for (size_t r = 0; r < count; ++r) {
    const size_t record = pos + 12 + 16 * r;
    FoundTable table;
    table.tag.assign(file.begin() + static_cast<std::ptrdiff_t>(record),
                     file.begin() + static_cast<std::ptrdiff_t>(record + 4));
    table.checksum = get32(file, record + 4);
    table.offset = get32(file, record + 8);
    table.length = get32(file, record + 12);
    // Added in 64 bits, since a 32-bit sum could wrap round and seem to fit. A table that reaches
    // past the end fails the test but is still listed, with empty data.
    EXPECT_LE(uint64_t{table.offset} + table.length, file.size()) << "table " << table.tag;
    if (uint64_t{table.offset} + table.length <= file.size()) {
      table.data.assign(file.begin() + table.offset, file.begin() + table.offset + table.length);
    }
    found.push_back(table);
  }
  return found;
}

TempDir::TempDir() {
  const char* base = std::getenv("TMPDIR");
  std::string templ = std::string(base && *base ? base : "/tmp") + "/quorvane-test-XXXXXX";
  // mkdtemp replaces the X's in place, so the string holds the real name afterwards. A constructor
  // cannot return a failure to the test, hence the abort.
  if (!::mkdtemp(templ.data())) std::abort();
  path = templ;
}
TempDir::~TempDir() {
  // The error code keeps remove_all from throwing out of a destructor.
  std::error_code ignored;
  std::filesystem::remove_all(path, ignored);
}

void write_file(const std::string& path, const Bytes& bytes) {
  // The fuzzers take the tests' small fonts and collections as seeds.
  if (const char* seeds = std::getenv("QUORVANE_FUZZ_SEEDS"); seeds && bytes.size() <= 65536) {
    // Named by a hash of the contents, so writing the same bytes again reuses one seed file.
    std::ofstream seed(
        std::string(seeds) + "/" +
            name_of("%016llx", static_cast<unsigned long long>(std::hash<std::string>{}(
                                   std::string(bytes.begin(), bytes.end())))),
        std::ios::binary);
    seed.write(reinterpret_cast<const char*>(bytes.data()),
               static_cast<std::streamsize>(bytes.size()));
  }
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
  // A failure here leaves only this function; the calling test runs on, marked as failed.
  ASSERT_TRUE(out.good()) << "cannot write " << path;
}

Bytes read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  EXPECT_TRUE(in.good()) << "cannot read " << path;
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

bool exists(const std::string& path) {
  struct stat st;
  // lstat does not follow links, so a dangling symbolic link exists too.
  return ::lstat(path.c_str(), &st) == 0;
}

std::vector<std::string> list_dir(const std::string& path) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(path)) {
    names.push_back(entry.path().filename().string());
  }
  // Directory order is unspecified; sorting lets tests compare with a fixed list.
  std::sort(names.begin(), names.end());
  return names;
}

namespace {
// The child wrote through a duplicate of this descriptor, which shares its file position, so
// reading must first go back to the start.
std::string slurp_fd(int fd) {
  std::string text;
  ::lseek(fd, 0, SEEK_SET);
  char buffer[65536];
  ssize_t got;
  while ((got = ::read(fd, buffer, sizeof buffer)) > 0)
    text.append(buffer, static_cast<size_t>(got));
  return text;
}
}  // namespace

namespace {

// Root's files often lie where user nobody may not go (a clone under /root):
// nobody runs a copy of the program, in a fresh folder open to everyone.
std::string reachable_by_nobody(const std::string& program) {
  // Both live until the test process ends, so each program is copied once and the copies go with
  // the folder.
  static std::map<std::string, std::string> copies;
  static TempDir folder;
  auto& copy = copies[program];
  if (copy.empty()) {
    ::chmod(folder.path.c_str(), 0755);
    // The entry is already in the map, so the first copy is numbered 1. The number keeps programs
    // with the same file name apart.
    copy = folder / name_of("%zu-", copies.size()) +
           std::filesystem::path(program).filename().string();
    std::filesystem::copy_file(program, copy);
    ::chmod(copy.c_str(), 0755);
  }
  return copy;
}

}  // namespace

// The caller must hand the result to finish, which reaps the child and closes both output files. A
// relative program path is looked up after the change to options.cwd. Setup failures exit with
// codes 120 to 126, which run recognises.
Started start(const std::string& program, const std::vector<std::string>& args,
              const RunOptions& options) {
  // Changing user takes root; for anyone else the option has no effect and the program runs as the
  // current user.
  const bool as_nobody = options.as_nobody && ::geteuid() == 0;
  const std::string path = as_nobody ? reachable_by_nobody(program) : program;
  // Output goes to unlinked temporary files, so a large report cannot fill a
  // pipe and stall the child.
  Started started{-1, std::tmpfile(), std::tmpfile()};
  std::vector<std::string> storage = {path};
  storage.insert(storage.end(), args.begin(), args.end());
  std::vector<char*> argv;
  // argv points into storage, so storage must not change from here on.
  for (auto& s : storage) argv.push_back(s.data());
  argv.push_back(nullptr);
  int go[2];
  if (::pipe(go) != 0) std::abort();

  std::fflush(nullptr);
  const pid_t child = ::fork();
  if (child == 0) {
    ::close(go[1]);
    char byte;
    // Waits for the parent's byte. The child's own write end is closed first, so that if the
    // parent dies the read meets the end of the pipe instead of waiting for ever.
    if (::read(go[0], &byte, 1) != 1) ::_exit(123);
    ::close(go[0]);
    if (!options.cwd.empty() && ::chdir(options.cwd.c_str()) != 0) ::_exit(120);
    if (options.umask) ::umask(*options.umask);
    const auto set_limit = [](int resource, std::optional<unsigned long> value) {
      if (!value) return;
      // Sets the soft and the hard limit alike, so the program cannot raise its own limit again
      // without privilege.
      const struct rlimit limit = {*value, *value};
      ::setrlimit(resource, &limit);
    };
    if (options.max_open_files) set_limit(RLIMIT_NOFILE, *options.max_open_files);
    set_limit(RLIMIT_FSIZE, options.max_file_size);
    set_limit(RLIMIT_STACK, options.max_stack);
    set_limit(RLIMIT_AS, options.max_address_space);
    for (int signal_number : options.ignored_signals) ::signal(signal_number, SIG_IGN);
    if (as_nobody) {
      // The order matters: once the user ID is given up, the process may no longer change its
      // groups.
      if (::setgroups(0, nullptr) != 0 || ::setgid(65534) != 0 || ::setuid(65534) != 0)
        ::_exit(122);
    }
    if (!options.stdout_path.empty()) {
      // Opened without O_CREAT, so the path must exist, and after the change of user, so that user
      // must be allowed to write there.
      const int fd = ::open(options.stdout_path.c_str(), O_WRONLY);
      if (fd < 0) ::_exit(125);
      ::dup2(fd, 1);
    } else if (options.stdout_closed_pipe) {
      // With no reader left, a write raises SIGPIPE, or fails with EPIPE if that signal is
      // ignored.
      int ends[2];
      if (::pipe(ends) != 0) ::_exit(126);
      ::dup2(ends[1], 1);
      ::close(ends[0]);
    } else {
      ::dup2(fileno(started.out), 1);
    }
    ::dup2(fileno(started.err), 2);
    // The program gets the standard streams and the descriptors asked for,
    // nothing of what the test runner happens to have open.
    ::close_range(3, ~0u, 0);
    // open takes the lowest free number, so these become 3, 4 and so on.
    for (unsigned i = 0; i < options.inherited_descriptors; ++i) {
      if (::open("/dev/null", O_RDONLY) < 0) ::_exit(124);
    }
    // Comes after the opens above, the first of which would otherwise land on descriptor 0.
    if (options.stdin_closed) ::close(0);
    for (const auto& [name, value] : options.environment) ::setenv(name.c_str(), value.c_str(), 1);
    if (!options.preload.empty()) {
      ::setenv("LD_PRELOAD", options.preload.c_str(), 1);
      // Under AddressSanitizer its runtime need not come first for this.
      ::setenv("ASAN_OPTIONS", "verify_asan_link_order=0", 1);
    }
    ::execv(path.c_str(), argv.data());
    ::_exit(121);
  }
  ::close(go[0]);
  // The child is still blocked and exec keeps its process ID, so the hook can prepare things for
  // the very process that will run the program.
  if (options.before_start) options.before_start(child);
  if (::write(go[1], "x", 1) != 1) std::abort();
  ::close(go[1]);
  started.pid = child;
  return started;
}

namespace {

// The bytes a process read through read calls, cached or not: readable while
// it is a zombie, before it is reaped.
uint64_t bytes_read_by(pid_t pid) {
  std::ifstream io("/proc/" + std::to_string(pid) + "/io");
  std::string field;
  uint64_t value = 0;
  // Each line is a name with a colon and a number. An unreadable file gives 0.
  while (io >> field >> value) {
    if (field == "rchar:") return value;
  }
  return 0;
}

}  // namespace

// WNOWAIT leaves the ended child as a zombie so that its /proc entry can still be read; wait4 then
// reaps it and delivers its resource use. Call it once for each start, as it closes the output
// files.
RunResult finish(Started& started) {
  int status = 0;
  struct rusage usage {};
  siginfo_t ended{};
  ::waitid(P_PID, static_cast<id_t>(started.pid), &ended, WEXITED | WNOWAIT);
  const uint64_t read_bytes = bytes_read_by(started.pid);
  ::wait4(started.pid, &status, 0, &usage);
  RunResult result;
  result.read_bytes = read_bytes;
  result.max_rss_kib = usage.ru_maxrss;
  // Exit codes are read as signed bytes, so a program that returns -3 shows as -3 and not 253.
  // Death by a signal is kept apart: signal 9 gives 1009.
  result.status =
      WIFEXITED(status) ? static_cast<int8_t>(WEXITSTATUS(status)) : 1000 + WTERMSIG(status);
  result.out = slurp_fd(fileno(started.out));
  result.err = slurp_fd(fileno(started.err));
  std::fclose(started.out);
  std::fclose(started.err);
  return result;
}

RunResult run(const std::string& program, const std::vector<std::string>& args,
              const RunOptions& options) {
  Started started = start(program, args, options);
  const RunResult result = finish(started);
  // A program that could not be started as asked says nothing of the program.
  EXPECT_FALSE(result.status >= 120 && result.status <= 126)
      << "the test could not start " << program << " (" << result.status << ")";
  return result;
}

// A valid directory of 12 + 16 = 28 bytes with one table of 1 GiB. truncate extends the file with
// a hole, which reads as zeros and takes up next to no disk space; the checksum left at 0 is right
// for such data.
void write_long_font(const std::string& path) {
  constexpr uint32_t kLength = 1u << 30;
  Image image;
  image.put32(0, 0x00010000);
  image.put16(4, 1);
  image.put(12, std::string("glyf"));
  image.put32(20, 28);
  image.put32(24, kLength);
  write_file(path, image.bytes);
  ASSERT_EQ(::truncate(path.c_str(), 28 + static_cast<off_t>(kLength)), 0);
}

// Sees files by name only; one that is open but has no name yet is found by temporary_file_open.
bool has_temporary_file(const std::string& folder) {
  for (const auto& name : list_dir(folder)) {
    if (name.rfind(".quorvane-", 0) == 0) return true;
  }
  return false;
}

namespace {

// Whether some process has the tool's temporary file in `folder` open: a
// named one, or one without a name yet (Linux shows it as "FOLDER/#INODE
// (deleted)").
bool temporary_file_open(const std::string& folder) {
  // /proc shows resolved paths, so the folder is resolved too. The closing slash keeps a folder
  // such as /tmp/a from matching /tmp/ab.
  const std::string prefix = std::filesystem::canonical(folder).string() + "/";
  std::error_code error;
  for (const auto& process : std::filesystem::directory_iterator("/proc", error)) {
    const std::string pid = process.path().filename().string();
    if (pid.find_first_not_of("0123456789") != std::string::npos) continue;
    // Processes may end meanwhile or belong to another user; their descriptors then cannot be
    // listed and they are passed over.
    std::error_code fd_error;
    for (const auto& fd : std::filesystem::directory_iterator(process.path() / "fd", fd_error)) {
      std::error_code link_error;
      const std::string target = std::filesystem::read_symlink(fd.path(), link_error).string();
      if (link_error || target.rfind(prefix, 0) != 0) continue;
      const std::string name = target.substr(prefix.size());
      if (name.rfind(".quorvane-", 0) == 0 ||
          (name.rfind("#", 0) == 0 && name.find(" (deleted)") != std::string::npos)) {
        return true;
      }
    }
  }
  return false;
}

}  // namespace

// Polls every half millisecond, as the file may be open only briefly, and gives up with false
// after 20 seconds.
bool wait_for_temporary_file(const std::string& folder) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (!temporary_file_open(folder)) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::microseconds(500));
  }
  return true;
}

bool in_ci() {
  const char* ci = std::getenv("CI");
  // Just the exact value "true" counts; an unset variable or "1" does not.
  return ci && std::string(ci) == "true";
}

std::string after_banner(const std::string& out) {
  EXPECT_EQ(out.rfind("Quorvane", 0), 0u) << "no banner in: " << out;
  const size_t end = out.find("\n\n");
  EXPECT_NE(end, std::string::npos) << "banner not followed by an empty line: " << out;
  // Without the empty line the whole output is returned, so a later comparison shows all of it.
  return end == std::string::npos ? out : out.substr(end + 2);
}

// Checks a collection against its sources: the header, every member's
// directory equal to its font's but for the offsets, every table's data equal
// to the source's, and every table starting on a 4-byte boundary.
void expect_members_match(const Bytes& collection, const std::vector<Bytes>& fonts) {
  ASSERT_GE(collection.size(), 12u);
  EXPECT_EQ(std::string(collection.begin(), collection.begin() + 4), "ttcf");
  EXPECT_EQ(get32(collection, 4), 0x00010000u);
  ASSERT_EQ(get32(collection, 8), fonts.size());
  EXPECT_EQ(collection.size() % 4, 0u);
  for (size_t m = 0; m < fonts.size(); ++m) {
    SCOPED_TRACE(name_of("member %zu", m + 1));
    const uint32_t pos = get32(collection, 12 + 4 * m);
    const Bytes& font = fonts[m];
    const uint16_t count = get16(font, 4);
    // The offset table and the records but for their offset fields.
    for (size_t b = 0; b < 12u + 16u * count; ++b) {
      // Skips bytes 8 to 11 of each record, the table offset, which differs in a collection: 20 to
      // 23 in the first record, 36 to 39 in the second.
      if (b >= 12 && (b - 12) % 16 >= 8 && (b - 12) % 16 < 12) continue;
      ASSERT_EQ(collection.at(pos + b), font.at(b)) << "directory byte " << b;
    }
    const auto in_collection = tables_at(collection, pos);
    const auto in_font = tables_at(font, 0);
    ASSERT_EQ(in_collection.size(), in_font.size());
    for (size_t t = 0; t < in_font.size(); ++t) {
      EXPECT_EQ(in_collection[t].data, in_font[t].data) << "table " << in_font[t].tag;
      EXPECT_EQ(in_collection[t].offset % 4, 0u);
    }
  }
}

// Builds the line expected in the program's report: a shared glyf in a.ttf gives the path, a
// colon, a tab, "glyf(shared)", a tab and two line feeds.
std::string report_line(const std::string& path,
                        const std::vector<std::pair<std::string, bool>>& tables) {
  std::string line = path + ":\t";
  for (const auto& [tag, shared] : tables) {
    // Tags are bytes: outside printable ASCII each is shown as \xHH.
    for (const char c : tag) {
      // char may be signed; without the cast a byte such as 0x9B could be negative and print as
      // more than two digits.
      const auto byte = static_cast<unsigned char>(c);
      line += byte >= 0x20 && byte < 0x7F ? std::string(1, c) : name_of("\\x%02X", byte);
    }
    line += shared ? "(shared)\t" : "(unique)\t";
  }
  return line + "\n\n";
}

// The text must hold no single quote, which would end the quoting.
std::string shell_quoted(const std::string& text) {
  std::string quoted = "'";
  quoted.append(text).append("'");
  return quoted;
}

std::string tool_path() {
  // A macro the build has to define as the program's path, as for the launcher below.
  return QUORVANE_BIN;
}
std::string launcher_path() {
  return ALLQUORVANE_BIN;
}

}  // namespace fixtures
