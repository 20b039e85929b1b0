#include "writer.h"

#include <atomic>
#include <cerrno>
#include <cstring>

#include "platform.h"

namespace quorvane {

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

void close_kept(Source& source) {
  if (source.owned && source.fd >= 0) {
    platform::close_file(source.fd);
    ++keep_room();
  }
  source.fd = -1;
  source.owned = false;
}

// Closes every kept descriptor but that of `busy`. Returns whether any was.
bool release_kept(std::vector<Source>& sources, uint32_t busy) {
  bool released = false;
  for (uint32_t i = 0; i < sources.size(); ++i) {
    if (i == busy || !sources[i].owned || sources[i].fd < 0) continue;
    close_kept(sources[i]);
    released = true;
  }
  return released;
}

// After running out of descriptors once, the run keeps none open: it needs
// only the few it uses at a time.
bool ran_out_of_descriptors(std::vector<Source>& sources, uint32_t busy) {
  if (!platform::out_of_descriptors(errno)) return false;
  const int saved = errno;
  const bool released = release_kept(sources, busy);
  keep_room() = 0;
  errno = saved;
  return released;
}

const char* const kChanged = "file changed while it was being read";

}  // namespace

Failure read_failure(const Source& source, bool error) {
  return Failure{source.path, error ? platform::error_text(errno) : kChanged, kStatusInput};
}

bool open_input_file(const std::string& path, InputFile& file, std::string& why,
                     std::vector<Source>& sources, uint32_t busy) {
  if (open_input(path, file, why)) return true;
  return ran_out_of_descriptors(sources, busy) && open_input(path, file, why);
}

uint32_t add_source(std::vector<Source>& sources, const std::string& path, InputFile& file) {
  Source source;
  source.path = path;
  source.info = file.info;
  if (!keep(source, file.fd)) close_input(file);
  file.fd = -1;
  sources.push_back(std::move(source));
  return static_cast<uint32_t>(sources.size() - 1);
}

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
  opened = !keep(source, file.fd);
  return std::nullopt;
}

void close_sources(std::vector<Source>& sources) {
  for (Source& source : sources) close_kept(source);
}

std::optional<Failure> check_unchanged(const std::vector<Source>& sources) {
  for (const Source& source : sources) {
    platform::FileInfo now;
    if (!platform::path_info(source.path, now) || !platform::same_state(now, source.info)) {
      return read_failure(source, false);
    }
  }
  return std::nullopt;
}

namespace {

// Pieces at least this long are copied by the kernel straight from the input
// file to the output file; shorter ones are read through a window and
// gathered in the buffer, so that a font of many small tables costs a few
// system calls, not two per table.
constexpr uint64_t kDirectCopyThreshold = 64 * 1024;
constexpr size_t kBufferSize = 256 * 1024;

// The temporary file of the write in progress, for the signal handler: its
// name is made before it is published, so the handler never allocates.
std::string g_temp_storage;
std::atomic<const char*> g_temp_path{nullptr};

void remove_temp_on_signal(int signal_number) {
  if (const char* path = g_temp_path.load()) platform::remove_in_handler(path);
  platform::end_by_signal(signal_number);
}

struct Output {
  int fd = -1;
  std::string path;  // the name the user gave: the one every output error names
  std::vector<uint8_t> buffer;
  size_t used = 0;
  bool kernel_copy = true;
  std::optional<Failure> failure;
};

struct Reader {
  Plan* plan = nullptr;
  uint32_t current = kNone;
  int fd = -1;
  bool opened = false;  // fd was opened for this reader and is closed by it
  Window window;
};

bool fail(Output& out, const Failure& failure) {
  if (!out.failure) out.failure = failure;
  return false;
}

bool fail_output(Output& out, int error) {
  return fail(out, Failure{out.path, platform::error_text(error), kStatusOutput});
}

bool write_all(Output& out, const uint8_t* data, size_t length) {
  while (length > 0) {
    const int64_t wrote = platform::write_once(out.fd, data, length);
    if (wrote == 0) errno = EIO;  // a device that takes nothing would stall us forever
    if (wrote <= 0) return fail_output(out, errno);
    data += wrote;
    length -= static_cast<size_t>(wrote);
  }
  return true;
}

bool flush(Output& out) {
  const size_t used = out.used;
  out.used = 0;
  return write_all(out, out.buffer.data(), used);
}

// Puts `length` bytes into the buffer, flushing it whenever it is full;
// `take(destination, count)` supplies the next `count` of them.
template <typename Take>
bool buffer_bytes(Output& out, uint64_t length, Take take) {
  while (length > 0) {
    if (out.used == out.buffer.size() && !flush(out)) return false;
    const size_t room = out.buffer.size() - out.used;
    const size_t count = length < room ? static_cast<size_t>(length) : room;
    if (!take(out.buffer.data() + out.used, count)) return false;
    out.used += count;
    length -= count;
  }
  return true;
}

bool append(Output& out, const uint8_t* data, uint64_t length) {
  return buffer_bytes(out, length, [&data](uint8_t* to, size_t count) {
    std::memcpy(to, data, count);
    data += count;
    return true;
  });
}

bool append_zeros(Output& out, uint64_t length) {
  return buffer_bytes(out, length, [](uint8_t* to, size_t count) {
    std::memset(to, 0, count);
    return true;
  });
}

bool read_into_buffer(Output& out, const Source& source, int fd, uint64_t offset, uint64_t length) {
  return buffer_bytes(out, length, [&](uint8_t* to, size_t count) {
    const int64_t got = read_at(fd, offset, to, count);
    if (got < 0 || static_cast<size_t>(got) < count) {
      return fail(out, read_failure(source, got < 0));
    }
    offset += count;
    return true;
  });
}

void release(Reader& reader) {
  if (reader.opened) platform::close_file(reader.fd);
  reader.fd = -1;
  reader.opened = false;
  reader.current = kNone;
}

// Makes `reader` read from source `index`.
bool select_source(Reader& reader, uint32_t index, Output& out) {
  if (reader.current == index) return true;
  release(reader);
  if (auto failure = open_source(reader.plan->sources, index, kNone, reader.fd, reader.opened)) {
    return fail(out, *failure);
  }
  reader.current = index;
  return true;
}

// Copies a long range inside the kernel. Where the kernel cannot (another
// file system type, a device as output) the rest goes through the buffer,
// which also tells a read error from a write error.
bool copy_range(Output& out, const Source& source, int fd, uint64_t offset, uint64_t length) {
  if (length < kDirectCopyThreshold || !out.kernel_copy) {
    return read_into_buffer(out, source, fd, offset, length);
  }
  if (!flush(out)) return false;
  while (length > 0) {
    const uint64_t chunk = length < (uint64_t{1} << 30) ? length : (uint64_t{1} << 30);
    const int64_t copied = platform::kernel_copy(fd, offset, out.fd, chunk);
    if (copied < 0) {
      out.kernel_copy = false;
      return read_into_buffer(out, source, fd, offset, length);
    }
    if (copied == 0) return fail(out, read_failure(source, false));
    offset += static_cast<uint64_t>(copied);
    length -= static_cast<uint64_t>(copied);
  }
  return true;
}

// Where a window for the small piece `index` best starts: early enough to
// take in the small pieces of the same file that follow it in the plan and
// lie before it in the file, as far as one window holds them. A font's tables
// are listed by tag but stored in another order, so a window that started
// at each piece would be read again and again.
uint64_t window_start(const Plan& plan, size_t index) {
  constexpr size_t kLookAhead = 64;
  const Piece& piece = plan.pieces[index];
  const uint64_t end = uint64_t{piece.offset} + piece.length;
  uint64_t start = piece.offset;
  for (size_t next = index + 1; next < plan.pieces.size() && next <= index + kLookAhead; ++next) {
    const Piece& later = plan.pieces[next];
    if (later.source != piece.source) break;
    if (later.length < kDirectCopyThreshold && later.offset < start &&
        end - later.offset <= kWindowSize) {
      start = later.offset;
    }
  }
  return start;
}

bool write_pieces(Output& out, Reader& reader) {
  Plan& plan = *reader.plan;
  bool ok = true;
  for (size_t index = 0; index < plan.pieces.size(); ++index) {
    const Piece& piece = plan.pieces[index];
    if (piece.source == kNone) {
      ok = append(out, plan.bytes.data() + piece.offset, piece.length);
    } else if (!select_source(reader, piece.source, out)) {
      ok = false;
    } else if (piece.length >= kDirectCopyThreshold) {
      ok = copy_range(out, plan.sources[piece.source], reader.fd, piece.offset, piece.length);
    } else {
      // Small tables of one font usually lie close together: one read of a
      // window serves many of them.
      const uint8_t* data = nullptr;
      const Source& source = plan.sources[piece.source];
      const uint64_t start = window_holds(reader.window, piece.source, piece.offset, piece.length)
                                 ? piece.offset
                                 : window_start(plan, index);
      const WindowRead result = window_at(reader.window, piece.source, reader.fd, source.info.size,
                                          piece.offset, piece.length, data, start);
      ok = result == WindowRead::kOk
               ? append(out, data, piece.length)
               : fail(out, read_failure(source, result == WindowRead::kError));
    }
    ok = ok && append_zeros(out, piece.zero_fill);
    if (!ok) break;
  }
  release(reader);
  return ok && flush(out);
}

// Everything the write of a plan needs in memory, taken before any file is
// created, so that a lack of memory cannot strand a half-written file.
void prepare(Output& out, Reader& reader, Plan& plan, const std::string& target) {
  out.path = target;
  out.buffer.resize(kBufferSize);
  reader.plan = &plan;
  reader.window.bytes.resize(kWindowSize);
}

// Creates a new file beside `final_path` under a name no one can foresee,
// trying other names while the one drawn exists.
int create_temp(const std::string& final_path, bool private_mode, std::string& temp_path,
                std::vector<Source>& sources) {
  const std::string prefix = platform::folder_of(final_path) + ".quorvane-";
  for (int attempt = 0; attempt < 100; ++attempt) {
    temp_path = prefix + platform::random_name_part() + ".tmp";
    int fd = platform::create_new(temp_path, private_mode);
    if (fd < 0 && ran_out_of_descriptors(sources, kNone)) {
      fd = platform::create_new(temp_path, private_mode);
    }
    if (fd >= 0 || errno != EEXIST) return fd;
  }
  errno = EEXIST;
  return -1;
}

std::optional<Failure> write_in_place(const std::string& target, Plan& plan) {
  Output out;
  Reader reader;
  prepare(out, reader, plan, target);
  out.fd = platform::open_for_overwrite(target);
  if (out.fd < 0) return Failure{target, platform::error_text(errno), kStatusOutput};
  bool ok = write_pieces(out, reader);
  if (!platform::close_file(out.fd) && ok) ok = fail_output(out, errno);
  if (ok) out.failure = check_unchanged(plan.sources);
  return out.failure;
}

// Publishes (or withdraws, with "") the temporary file for the signal
// handler, with the handled signals held back, so that no signal finds a
// file that the handler does not know of.
void publish_temp(const std::string& temp_path) {
  g_temp_path.store(nullptr);
  g_temp_storage = temp_path;
  if (!temp_path.empty()) g_temp_path.store(g_temp_storage.c_str());
}

}  // namespace

void install_cleanup_handlers() {
  platform::on_interrupt(remove_temp_on_signal);
}

std::optional<Failure> write_plan(const std::string& target, Plan& plan) {
  std::string final_path;
  platform::FileInfo existing;
  int error = 0;
  const platform::Target kind = platform::inspect_target(target, final_path, existing, error);
  if (kind == platform::Target::kOther) return write_in_place(target, plan);
  if (error != 0) return Failure{target, platform::error_text(error), kStatusOutput};
  const bool replacing = kind == platform::Target::kRegular;

  Output out;
  Reader reader;
  prepare(out, reader, plan, target);
  std::string temp_path;
  platform::hold_signals(true);
  out.fd = create_temp(final_path, replacing, temp_path, plan.sources);
  const int create_error = errno;
  if (out.fd >= 0) publish_temp(temp_path);
  platform::hold_signals(false);
  if (out.fd < 0) return Failure{target, platform::error_text(create_error), kStatusOutput};

  bool ok = false;
  try {
    if (replacing) platform::keep_owner_and_mode(out.fd, existing);
    ok = write_pieces(out, reader);
    if (!platform::close_file(out.fd) && ok) ok = fail_output(out, errno);
    if (ok && (out.failure = check_unchanged(plan.sources))) ok = false;
  } catch (...) {
    // Out of memory on the way: the temporary file goes, the caller reports.
    platform::hold_signals(true);
    platform::remove_file(temp_path);
    publish_temp("");
    platform::hold_signals(false);
    throw;
  }
  platform::hold_signals(true);
  if (ok && !platform::replace(temp_path, final_path)) ok = fail_output(out, errno);
  if (!ok) platform::remove_file(temp_path);
  publish_temp("");
  platform::hold_signals(false);
  return out.failure;
}

}  // namespace quorvane
