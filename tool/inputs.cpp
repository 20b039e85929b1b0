/*
 * Opens input files, reads ranges of them through a reusable window, and rations the descriptors
 * kept open between reads. A file goes through open_input_file() and add_source(), which records
 * its state and either keeps or closes its descriptor; open_source() later hands back that
 * descriptor or reopens the path and compares the state. One process-wide count, keep_room(), is
 * shared by all source lists: keeping a descriptor takes from it and closing a kept one gives
 * back. check_unchanged() compares every path with its recorded state.
 */
#include "inputs.h"

#include <algorithm>
#include <cerrno>

namespace quorvane {

bool open_input(const std::string& path, InputFile& file, std::string& why) {
  file = InputFile{};
  const int fd = platform::open_read(path);
  if (fd < 0) {
    why = platform::error_text(errno);
    return false;
  }
  if (!platform::file_info(fd, file.info)) {
    // The text is taken before the close, which may itself change errno.
    why = platform::error_text(errno);
    platform::close_file(fd);
    return false;
  }
  file.fd = fd;
  return true;
}

void close_input(InputFile& file) {
  if (file.fd >= 0) platform::close_file(file.fd);
  file.fd = -1;
}

int64_t read_at(int fd, uint64_t offset, void* buffer, uint64_t length) {
  auto* out = static_cast<uint8_t*>(buffer);
  uint64_t done = 0;
  while (done < length) {
    const int64_t got = platform::read_at_once(fd, offset + done, out + done, length - done);
    if (got < 0) return -1;
    if (got == 0) break;
    done += static_cast<uint64_t>(got);
  }
  return static_cast<int64_t>(done);
}

WindowRead window_at(Window& window, uint32_t source, int fd, uint64_t file_size, uint64_t offset,
                     uint64_t length, const uint8_t*& data, Span span) {
  if (!window_holds(window, source, offset, length)) {
    // The wider span is used only if it covers the request, fits one block and stays within the
    // read limit. A request for 100..150 with a span of 0..70000 falls back to 100..150, since
    // 70000 exceeds 65536.
    if (span.start > offset || span.until < offset + length ||
        span.until - span.start > kBlockSize || !window_may_read(window, span.until - span.start)) {
      span = Span{offset, offset + length};
    }
    // Asking for no more than the file holds saves the read that finds its end.
    if (span.until > file_size) span.until = std::max(file_size, offset + length);
    // The buffer is about to be overwritten, so the window must claim no contents until the read
    // succeeds; after kError it holds nothing.
    window.source = kNone;
    const int64_t got =
        read_at(fd, span.start, window.bytes.room(kBlockSize), span.until - span.start);
    if (got < 0) return WindowRead::kError;
    window.read += static_cast<uint64_t>(got);
    window.source = source;
    window.start = span.start;
    window.filled = static_cast<uint64_t>(got);
    if (window.start + window.filled < offset + length) return WindowRead::kShort;
  }
  // Points into the window's buffer, so it is good only until the window is read again.
  data = window.bytes.data() + (offset - window.start);
  return WindowRead::kOk;
}

namespace {

// How many more input descriptors may stay open; none once the process ran
// out of descriptors.
uint64_t& keep_room() {
  static uint64_t room = platform::open_file_budget();
  return room;
}

// Keeps `fd` open with `source` while the budget allows; false when the
// caller must close it.
bool keep(Source& source, int fd) {
  if (keep_room() == 0) return false;
  --keep_room();
  source.fd = fd;
  source.owned = true;
  return true;
}

// A descriptor that is not owned is forgotten but left open, and does not count towards the room.
// A second call changes nothing.
void close_kept(Source& source) {
  if (source.owned && source.fd >= 0) {
    platform::close_file(source.fd);
    ++keep_room();
  }
  source.fd = -1;
  source.owned = false;
}

const char* const kChanged = "file changed while it was being read";

}  // namespace

// With `error` set, errno must still be that of the failed read, so nothing that may change it can
// come between.
Failure read_failure(const Source& source, bool error) {
  return Failure{source.path, error ? platform::error_text(errno) : kChanged, kStatusInput};
}

// After running out of descriptors once, the run keeps none open: it needs
// only the few it uses at a time.
bool release_when_out_of_descriptors(std::vector<Source>& sources, uint32_t busy) {
  if (!platform::out_of_descriptors(errno)) return false;
  const int saved = errno;
  bool released = false;
  for (uint32_t i = 0; i < sources.size(); ++i) {
    if (i == busy || !sources[i].owned || sources[i].fd < 0) continue;
    close_kept(sources[i]);
    released = true;
  }
  // Must follow the loop, as each close_kept() there adds one to the room.
  keep_room() = 0;
  errno = saved;
  return released;
}

bool open_input_file(const std::string& path, InputFile& file, std::string& why,
                     std::vector<Source>& sources, uint32_t busy) {
  if (open_input(path, file, why)) return true;
  // Tried again only once, and only if a descriptor was released; otherwise `why` keeps the first
  // failure's text.
  return release_when_out_of_descriptors(sources, busy) && open_input(path, file, why);
}

uint32_t add_source(std::vector<Source>& sources, std::string path, InputFile& file,
                    std::shared_ptr<const KeptBytes> bytes) {
  Source source;
  source.path = std::move(path);
  source.info = file.info;
  source.bytes = std::move(bytes);
  if (!keep(source, file.fd)) close_input(file);
  // The descriptor now belongs to the source or is closed, so the caller's `file` must not close
  // it again.
  file.fd = -1;
  sources.push_back(std::move(source));
  return static_cast<uint32_t>(sources.size() - 1);
}

// Opening may close the kept descriptors of every source but `busy`, so an `fd` obtained earlier
// for another source may no longer be valid afterwards.
std::optional<Failure> open_source(std::vector<Source>& sources, uint32_t index, uint32_t busy,
                                   int& fd, bool& opened) {
  opened = false;
  if (sources[index].fd >= 0) {
    fd = sources[index].fd;
    return std::nullopt;
  }
  InputFile file;
  std::string why;
  if (!open_input_file(sources[index].path, file, why, sources, busy)) {
    return Failure{sources[index].path, why, kStatusInput};
  }
  Source& source = sources[index];
  if (!platform::same_state(file.info, source.info)) {
    close_input(file);
    return read_failure(source, false);
  }
  fd = file.fd;
  // When there is no room the source's own `fd` stays -1, so the next call opens the file anew.
  opened = !keep(source, file.fd);
  return std::nullopt;
}

void close_sources(std::vector<Source>& sources) {
  for (Source& source : sources) close_kept(source);
}

// Looks the path up again instead of asking the open descriptor, which would go on showing the old
// file after another took its name. Stops at the first source that differs.
std::optional<Failure> check_unchanged(const std::vector<Source>& sources) {
  for (const Source& source : sources) {
    platform::FileInfo now;
    if (!platform::path_info(source.path, now) || !platform::same_state(now, source.info)) {
      return read_failure(source, false);
    }
  }
  return std::nullopt;
}

}  // namespace quorvane
