// Test helpers: small fonts and collections built from lists of tables, files
// in scratch folders, and running the built programs.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <cstdio>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace fixtures {

using Bytes = std::vector<uint8_t>;

// A growable byte image with big-endian stores at any position.
struct Image {
  Bytes bytes;
  void put8(size_t pos, uint8_t v);
  void put16(size_t pos, uint16_t v);
  void put32(size_t pos, uint32_t v);
  void put(size_t pos, const Bytes& data);
  void put(size_t pos, const std::string& text);
};

uint32_t get32(const Bytes& bytes, size_t pos);
uint16_t get16(const Bytes& bytes, size_t pos);

// The sfnt checksum: the sum of the data as big-endian 32-bit words, the last
// one padded with zeros.
uint32_t checksum(const Bytes& data);

// `font` with every table record's checksum and head's checkSumAdjustment
// as the format defines them for the file: each table summed with zero
// fill (head's with its adjustment as 0), and the whole file summing to
// 0xB1B0AFBA.
Bytes with_font_checksums(Bytes font);

struct Table {
  std::string tag;  // four bytes
  Bytes data;
  std::optional<uint32_t> checksum = std::nullopt;  // computed when not given
};

// A font file: offset table with the usual search fields, the records in the
// given order, and the tables in the same order, each padded with zeros to a
// multiple of 4.
Bytes build_font(const std::vector<Table>& tables, uint32_t version = 0x00010000);

// The header of a collection: "ttcf", the version, the font count and the
// given offsets (which may be fewer than the count, for hostile files).
Image collection_header(uint32_t count, const std::vector<uint32_t>& offsets,
                        uint32_t version = 0x00010000);

// What stands where a collection is written before it is (re)made: a file
// that starts like a collection, which make mode replaces.
inline const Bytes kOldCollection = {'t', 't', 'c', 'f', ' ', 'o', 'l', 'd'};

// A directory's offset table at `pos` (TrueType, `count` records), and its
// record `r`, for hand-made (hostile) layouts.
void put_offset_table(Image& image, size_t pos, uint16_t count);
void put_table_record(Image& image, size_t pos, uint32_t r, const std::string& tag, uint32_t offset,
                      uint32_t length);

// `n` bytes of a simple pattern that differs with `seed`.
Bytes pattern(size_t n, uint32_t seed);

// One table as found through a directory: its record and its data.
struct FoundTable {
  std::string tag;
  uint32_t checksum, offset, length;
  Bytes data;
};
// Reads the directory at `pos` of `file` and every table it lists.
std::vector<FoundTable> tables_at(const Bytes& file, size_t pos);

// A scratch folder, removed with everything in it at the end of the test.
struct TempDir {
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  std::string path;
  std::string operator/(const std::string& name) const { return path + "/" + name; }
};

void write_file(const std::string& path, const Bytes& bytes);
Bytes read_file(const std::string& path);
bool exists(const std::string& path);
std::vector<std::string> list_dir(const std::string& path);  // sorted, without "." and ".."

struct RunResult {
  int status;  // the exit status as the program returned it (-2 for 254)
  std::string out;
  std::string err;
  long max_rss_kib;         // the child's peak resident memory
  uint64_t read_bytes = 0;  // what the child read through read calls (rchar)
};

struct RunOptions {
  std::string cwd = {};
  std::optional<unsigned> umask = std::nullopt;
  std::optional<unsigned> max_open_files = std::nullopt;
  bool as_nobody = false;  // when root: run as user and group 65534, whom permission bits stop
  unsigned inherited_descriptors = 0;  // extra open descriptors the program inherits
  std::optional<unsigned long> max_file_size = std::nullopt;      // bytes (RLIMIT_FSIZE)
  std::optional<unsigned long> max_address_space = std::nullopt;  // bytes (RLIMIT_AS)
  std::optional<unsigned long> max_stack = std::nullopt;  // bytes (RLIMIT_STACK: sets ARG_MAX)
  std::vector<int> ignored_signals = {};                  // ignored when the program starts
  std::string stdout_path = {};                           // instead of a captured file
  std::string preload = {};                               // a library to preload (LD_PRELOAD)
  std::vector<std::pair<std::string, std::string>> environment = {};  // variables set for it
  bool stdout_closed_pipe = false;  // a pipe whose reading end is closed
  bool stdin_closed = false;        // started with no standard input at all
  // Called in the parent with the child's process id before the child runs
  // the program.
  std::function<void(pid_t)> before_start = {};
};

RunResult run(const std::string& program, const std::vector<std::string>& args,
              const RunOptions& options = {});

// A program started and not yet waited for.
struct Started {
  pid_t pid;
  std::FILE* out;
  std::FILE* err;
};
Started start(const std::string& program, const std::vector<std::string>& args,
              const RunOptions& options = {});
RunResult finish(Started& started);

// A font whose one table is 1 GiB of a sparse file: copying it into a
// collection takes long enough to catch the tool while it writes.
void write_long_font(const std::string& path);
// Whether a temporary file of the tool stands in `folder`.
bool has_temporary_file(const std::string& folder);
// Waits up to 20 s for the tool to have its temporary file in `folder` open
// (named, or not yet named).
bool wait_for_temporary_file(const std::string& folder);

// Whether the tests run in CI, where a test that cannot run as designed must
// fail rather than be skipped.
bool in_ci();

// The tool's banner is its first line followed by an empty line; returns what
// comes after it, failing the test when the banner is missing.
std::string after_banner(const std::string& out);

// printf into a string, for numbered names.
template <typename... Args>
std::string name_of(const char* format, Args... args) {
  char text[256];
  std::snprintf(text, sizeof text, format, args...);
  return text;
}

// Checks a collection against its sources: the header, every member's
// directory equal to its font's but for the offsets, every table's data equal
// to the source's, and every table starting on a 4-byte boundary.
void expect_members_match(const Bytes& collection, const std::vector<Bytes>& fonts);

// A font's line of make mode's report: each table with "(shared)" or
// "(unique)", then the empty line.
std::string report_line(const std::string& path,
                        const std::vector<std::pair<std::string, bool>>& tables);

// `text` quoted for /bin/sh (single quotes; assumes it holds none).
std::string shell_quoted(const std::string& text);

std::string tool_path();
std::string launcher_path();

}  // namespace fixtures

// Skips a test that cannot run as designed here, with the reason; in CI the
// test fails instead, so that nothing passes without having run.
#define SKIP_OR_FAIL_IN_CI(reason)                             \
  do {                                                         \
    if (fixtures::in_ci()) FAIL() << "cannot run: " << reason; \
    GTEST_SKIP() << reason;                                    \
  } while (0)
