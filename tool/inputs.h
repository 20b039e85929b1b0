// The files the tool reads: opened once and looked at, read in ranges and
// through small windows, kept open between reads only while descriptors
// are plentiful, opened again by name when they were closed, and checked
// at the end to be the files they were when first read.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "failure.h"
#include "platform.h"

namespace quorvane {

// "No index": no source, no stored table, no window contents.
constexpr uint32_t kNone = 0xFFFFFFFFu;

// The unit of every bounded read: a window, a block of a long comparison or
// hash, the writer's gathering of small pieces.
constexpr uint64_t kBlockSize = 64 * 1024;

// An open file being read, with what it was when it was opened: a later look
// at the same path must find the same file in the same state.
struct InputFile {
  int fd = -1;
  platform::FileInfo info;
};

// Opens `path` for reading. On failure returns false with the system's text.
bool open_input(const std::string& path, InputFile& file, std::string& why);
void close_input(InputFile& file);

// Reads exactly `length` bytes at `offset`, retrying short reads. Returns the
// number of bytes read, less than `length` only at the end of the file, or -1
// with errno set on a read error.
int64_t read_at(int fd, uint64_t offset, void* buffer, uint64_t length);

// Room for bytes about to be read: allocated but not filled in advance, so
// that only the pages a read reaches are ever touched. (The first touch of a
// page can cost as much as several reads; a window mostly holds a few small
// tables.)
class ReadBuffer {
 public:
  // At least `size` bytes; what they held is kept unless the room grows.
  uint8_t* room(size_t size) {
    if (size > capacity_) {
      bytes_ = std::make_unique_for_overwrite<uint8_t[]>(size);
      capacity_ = size;
    }
    return bytes_.get();
  }
  const uint8_t* data() const { return bytes_.get(); }

 private:
  std::unique_ptr<uint8_t[]> bytes_;
  size_t capacity_ = 0;
};

// A window on one input file, so that small reads near each other cost one
// system call: the tables of a small font, or the small tables of a font that
// later fonts share.
struct Window {
  uint32_t source = kNone;  // whose bytes it holds, as the caller numbers its files
  uint64_t start = 0;
  uint64_t filled = 0;
  ReadBuffer bytes;
  // Reading more than asked is a bet that the neighbours are asked for
  // next; a layout that makes the bet lose every time (tiny tables far
  // apart, listed in turn) must not multiply the bytes read. So a window
  // reads ahead only while all it read stays within `read_limit`, which its
  // owner sets in proportion to the input (window_read_limit()); past that
  // it reads just what is asked.
  uint64_t read = 0;
  uint64_t read_limit = 0;
};

// The read limit of a window over files of `input_bytes` bytes in all: a
// few times the input, so that ordinary fonts, whose windows serve most of
// what they read, never meet it.
constexpr uint64_t window_read_limit(uint64_t input_bytes) {
  return input_bytes + 4 * kBlockSize;
}

// Whether a read of `span_length` bytes fits the window's read limit
// (callers skip placing a wider span when even a full window would not).
inline bool window_may_read(const Window& window, uint64_t span_length) {
  return window.read + span_length <= window.read_limit;
}

enum class WindowRead { kOk, kError, kShort };

inline bool window_holds(const Window& window, uint32_t source, uint64_t offset, uint64_t length) {
  return window.source == source && offset >= window.start &&
         offset + length <= window.start + window.filled;
}

// The part of a file a window is read over.
struct Span {
  uint64_t start;
  uint64_t until;
};

// Where a window for `length` bytes at `offset` best lies, given what is
// read next from the same file: `next(i, offset, length)` sets the i-th
// range read next and returns false when there is none. The window takes
// in as many of them as one window holds, those before `offset` too: a font
// lists its tables by tag but may store them in another order.
template <typename Next>
Span window_span(uint64_t offset, uint64_t length, Next next) {
  Span span{offset, offset + length};
  uint64_t at = 0, size = 0;
  for (size_t i = 0; next(i, at, size); ++i) {
    const uint64_t start = at < span.start ? at : span.start;
    const uint64_t until = at + size > span.until ? at + size : span.until;
    if (until - start <= kBlockSize) span = Span{start, until};
  }
  return span;
}

// Sets `data` to the `length` (at most kBlockSize) bytes at `offset` of the
// file `fd` of `file_size` bytes, reading a new window over `span` when they
// are not in it (a span that does not hold them, or is larger than a
// window, is not used: then just them).
// kShort: the file ends before them; kError: errno tells.
WindowRead window_at(Window& window, uint32_t source, int fd, uint64_t file_size, uint64_t offset,
                     uint64_t length, const uint8_t*& data, Span span);
inline WindowRead window_at(Window& window, uint32_t source, int fd, uint64_t file_size,
                            uint64_t offset, uint64_t length, const uint8_t*& data) {
  return window_at(window, source, fd, file_size, offset, length, data,
                   Span{offset, offset + length});
}

// A whole file read at once and kept: `size` bytes at `data`, in a block
// of memory that it shares with the files kept before and after it.
struct KeptBytes {
  std::shared_ptr<uint8_t[]> block;
  const uint8_t* data = nullptr;
  uint64_t size = 0;
};

// A file a plan reads from, with what it was when it was first read. When
// `fd` is open the file is read through it; otherwise it is opened again by
// name and must still be the same file in the same state. `owned`
// descriptors belong to the plan and may be closed whenever descriptors run
// short; others belong to the caller.
struct Source {
  Source() = default;
  Source(std::string path_, int fd_, bool owned_, const platform::FileInfo& info_,
         std::shared_ptr<const KeptBytes> bytes_ = nullptr)
      : path(std::move(path_)), fd(fd_), owned(owned_), info(info_), bytes(std::move(bytes_)) {}
  std::string path;
  int fd = -1;
  bool owned = false;
  platform::FileInfo info;
  // The whole file, when it was read at once and kept (a small font, see
  // join_inputs.h): every later read of it is served from here.
  std::shared_ptr<const KeptBytes> bytes;
};

// Sets `data` to the `length` bytes at `offset` of source `index` (open as
// `fd`): from its kept bytes, else through `window` as window_at() reads.
inline WindowRead source_at(const Source& source, Window& window, uint32_t index, int fd,
                            uint64_t offset, uint64_t length, const uint8_t*& data, Span span) {
  if (source.bytes) {
    if (offset + length > source.bytes->size) return WindowRead::kShort;
    data = source.bytes->data + offset;
    return WindowRead::kOk;
  }
  return window_at(window, index, fd, source.info.size, offset, length, data, span);
}

// A read of `source` that failed: with the system's text when `error` (errno
// tells which), else because the file ended early, which means it changed
// after it was planned from.
Failure read_failure(const Source& source, bool error);

// Reads `length` bytes at `offset` of `source` (open as `fd`) a block at a
// time, handing each block to `use(bytes, count)`; stops early when `use`
// returns false. The block buffer is the caller's.
template <typename Use>
std::optional<Failure> read_blocks(const Source& source, int fd, uint64_t offset, uint64_t length,
                                   ReadBuffer& block, Use use) {
  uint8_t* const bytes = block.room(kBlockSize);
  while (length > 0) {
    const size_t take = length < kBlockSize ? static_cast<size_t>(length) : kBlockSize;
    const int64_t got = read_at(fd, offset, bytes, take);
    if (got < 0 || static_cast<size_t>(got) < take) return read_failure(source, got < 0);
    if (!use(bytes, take)) break;
    offset += take;
    length -= take;
  }
  return std::nullopt;
}

// Opens `path` for reading. When the process has no descriptor left, the
// descriptors kept open by `sources` (but that of source `busy`) are closed,
// no more are kept from then on, and the open is tried again.
bool open_input_file(const std::string& path, InputFile& file, std::string& why,
                     std::vector<Source>& sources, uint32_t busy);

// After an open or a create failed (errno tells why): when the process ran
// out of descriptors, releases those kept by `sources` and returns whether
// any was, so that the call is worth trying again.
bool release_when_out_of_descriptors(std::vector<Source>& sources, uint32_t busy);

// Adds the file just read as a source, keeping its descriptor open while that
// leaves the process well below its open-file limit (which saves opening it
// again later); otherwise it is closed. Returns the source's index.
uint32_t add_source(std::vector<Source>& sources, std::string path, InputFile& file,
                    std::shared_ptr<const KeptBytes> bytes = nullptr);

// A descriptor to read source `index` through: the one kept open with it, or
// a new one, opened by name and checked to be the same file in the same
// state, which is then kept with the source when there is room, or else
// handed to the caller to close (`opened`).
std::optional<Failure> open_source(std::vector<Source>& sources, uint32_t index, uint32_t busy,
                                   int& fd, bool& opened);

// Closes the descriptors the plan owns.
void close_sources(std::vector<Source>& sources);

// Checks that every source is, by its name, still the file that was first
// read, with the same size and times.
std::optional<Failure> check_unchanged(const std::vector<Source>& sources);

}  // namespace quorvane
