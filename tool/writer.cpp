#include "writer.h"

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "platform.h"

namespace quorvane {

Source source_of(const std::string& path, const InputFile& file, bool keep_fd) {
  Source source;
  source.path = path;
  source.fd = keep_fd ? file.fd : -1;
  source.size = file.size;
  source.device = file.device;
  source.inode = file.inode;
  return source;
}

bool may_keep_open() {
  static uint64_t room = platform::open_file_budget();
  if (room == 0) return false;
  --room;
  return true;
}

void close_sources(std::vector<Source>& sources) {
  for (Source& source : sources) {
    if (source.owned && source.fd >= 0) platform::close_file(source.fd);
    source.fd = -1;
    source.owned = false;
  }
}

Failure read_failure(const Source& source, bool error) {
  return Failure{source.path,
                 error ? platform::error_text(errno) : "file changed while it was being read",
                 kStatusInput};
}

std::optional<Failure> open_source(const Source& source, int& fd, bool& opened) {
  opened = false;
  if (source.fd >= 0) {
    platform::FileInfo info;
    if (!platform::file_info(source.fd, info)) return read_failure(source, true);
    if (info.regular && info.size != source.size) return read_failure(source, false);
    fd = source.fd;
    return std::nullopt;
  }
  InputFile file;
  std::string why;
  if (!open_input(source.path, file, why)) return Failure{source.path, why, kStatusInput};
  if (file.device != source.device || file.inode != source.inode || file.size != source.size) {
    close_input(file);
    return read_failure(source, false);
  }
  fd = file.fd;
  opened = true;
  return std::nullopt;
}

uint64_t planned_size(const Plan& plan) {
  uint64_t size = 0;
  for (const Piece& piece : plan.pieces) size += piece.length + piece.zero_fill;
  return size;
}

namespace {

// Pieces at least this long are copied by the kernel straight from the input
// file to the output file; shorter ones are read through a window and
// gathered in the buffer, so that a font of many small tables costs a few
// system calls, not two per table.
constexpr uint64_t kDirectCopyThreshold = 64 * 1024;
constexpr size_t kBufferSize = 256 * 1024;

// The temporary file of the write in progress, for the signal handler; fixed
// storage because a handler may not allocate.
char g_temp_path[4096 + 64];
std::atomic<int> g_have_temp{0};

void remove_temp_on_signal(int signal_number) {
  if (g_have_temp.load()) platform::remove_in_handler(g_temp_path);
  platform::end_by_signal(signal_number);
}

std::string system_text(int error) {
  return platform::error_text(error);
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
  const Plan* plan = nullptr;
  uint32_t current = kFromMemory;
  int fd = -1;
  bool owned = false;
  Window window;
};

bool fail(Output& out, const std::string& path, const std::string& reason, int status) {
  if (!out.failure) out.failure = Failure{path, reason, status};
  return false;
}

bool write_all(Output& out, const uint8_t* data, size_t length) {
  while (length > 0) {
    const int64_t wrote = platform::write_once(out.fd, data, length);
    if (wrote == 0) errno = EIO;  // a device that takes nothing would stall us forever
    if (wrote <= 0) return fail(out, out.path, system_text(errno), kStatusOutput);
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

bool append(Output& out, const uint8_t* data, uint64_t length) {
  while (length > 0) {
    if (out.used == out.buffer.size() && !flush(out)) return false;
    const size_t room = out.buffer.size() - out.used;
    const size_t take = length < room ? static_cast<size_t>(length) : room;
    std::memcpy(out.buffer.data() + out.used, data, take);
    out.used += take;
    data += take;
    length -= take;
  }
  return true;
}

bool append_zeros(Output& out, uint64_t length) {
  while (length > 0) {
    if (out.used == out.buffer.size() && !flush(out)) return false;
    const size_t room = out.buffer.size() - out.used;
    const size_t take = length < room ? static_cast<size_t>(length) : room;
    std::memset(out.buffer.data() + out.used, 0, take);
    out.used += take;
    length -= take;
  }
  return true;
}

void release(Reader& reader) {
  if (reader.owned && reader.fd >= 0) platform::close_file(reader.fd);
  reader.fd = -1;
  reader.owned = false;
  reader.current = kFromMemory;
  reader.window.source = kFromMemory;
}

// Makes `reader` read from source `index`.
bool select_source(Reader& reader, uint32_t index, Output& out) {
  if (reader.current == index) return true;
  release(reader);
  if (auto failure = open_source(reader.plan->sources[index], reader.fd, reader.owned)) {
    if (!out.failure) out.failure = failure;
    return false;
  }
  reader.current = index;
  return true;
}

bool read_into_buffer(Output& out, const Source& source, int fd, uint64_t offset, uint64_t length) {
  while (length > 0) {
    if (out.used == out.buffer.size() && !flush(out)) return false;
    const size_t room = out.buffer.size() - out.used;
    const size_t take = length < room ? static_cast<size_t>(length) : room;
    const int64_t got = read_at(fd, offset, out.buffer.data() + out.used, take);
    if (got < 0 || static_cast<size_t>(got) < take) {
      const Failure failure = read_failure(source, got < 0);
      return fail(out, failure.path, failure.reason, failure.status);
    }
    out.used += take;
    offset += take;
    length -= take;
  }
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
    if (copied == 0) {
      const Failure failure = read_failure(source, false);
      return fail(out, failure.path, failure.reason, failure.status);
    }
    offset += static_cast<uint64_t>(copied);
    length -= static_cast<uint64_t>(copied);
  }
  return true;
}

bool write_pieces(Output& out, const Plan& plan) {
  Reader reader;
  reader.plan = &plan;
  bool ok = true;
  for (const Piece& piece : plan.pieces) {
    if (piece.source == kFromMemory) {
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
      const WindowRead result = window_at(reader.window, piece.source, reader.fd, source.size,
                                          piece.offset, piece.length, data);
      if (result == WindowRead::kOk) {
        ok = append(out, data, piece.length);
      } else {
        const Failure failure = read_failure(source, result == WindowRead::kError);
        ok = fail(out, failure.path, failure.reason, failure.status);
      }
    }
    ok = ok && append_zeros(out, piece.zero_fill);
    if (!ok) break;
  }
  release(reader);
  return ok && flush(out);
}

std::string directory_of(const std::string& path) {
  const size_t slash = path.rfind('/');
  if (slash == std::string::npos) return "";
  return path.substr(0, slash + 1);
}

// Creates a new file beside `target` with the permissions that a plain create
// of the target would get (0666 less the umask).
int create_temp(const std::string& target, std::string& temp_path) {
  static unsigned counter = 0;
  const std::string prefix = directory_of(target) + ".quorvane-";
  for (int attempt = 0; attempt < 100; ++attempt) {
    const unsigned long stamp = static_cast<unsigned long>(platform::process_id()) * 1000003ul ^
                                static_cast<unsigned long>(std::time(nullptr)) ^
                                (++counter * 7919ul);
    char suffix[32];
    std::snprintf(suffix, sizeof suffix, "%08lx.tmp", stamp & 0xFFFFFFFFul);
    temp_path = prefix + suffix;
    const int fd = platform::create_new(temp_path);
    if (fd >= 0 || errno != EEXIST) return fd;
  }
  errno = EEXIST;
  return -1;
}

std::optional<Failure> write_in_place(const std::string& target, const Plan& plan) {
  Output out;
  out.path = target;
  out.buffer.resize(kBufferSize);
  out.fd = platform::open_for_overwrite(target);
  if (out.fd < 0) return Failure{target, system_text(errno), kStatusOutput};
  const bool written = write_pieces(out, plan);
  if (!platform::close_file(out.fd) && written)
    fail(out, target, system_text(errno), kStatusOutput);
  return out.failure;
}

}  // namespace

void install_cleanup_handlers() {
  platform::on_interrupt(remove_temp_on_signal);
}

std::optional<Failure> write_plan(const std::string& target, const Plan& plan) {
  std::string final_path;
  int write_error = 0;
  switch (platform::inspect_target(target, final_path, write_error)) {
    case platform::Target::kOther:
      return write_in_place(target, plan);
    case platform::Target::kRegular:
      if (write_error != 0) return Failure{target, system_text(write_error), kStatusOutput};
      break;
    case platform::Target::kMissing:
      break;
  }

  Output out;
  out.path = target;
  out.buffer.resize(kBufferSize);
  std::string temp_path;
  out.fd = create_temp(final_path, temp_path);
  if (out.fd < 0) return Failure{target, system_text(errno), kStatusOutput};
  if (temp_path.size() < sizeof g_temp_path) {
    std::memcpy(g_temp_path, temp_path.c_str(), temp_path.size() + 1);
    g_have_temp.store(1);
  }

  bool ok = write_pieces(out, plan);
  if (!platform::close_file(out.fd) && ok)
    ok = fail(out, target, system_text(errno), kStatusOutput);
  if (ok && !platform::replace(temp_path, final_path)) {
    ok = fail(out, target, system_text(errno), kStatusOutput);
  }
  if (!ok) platform::remove_file(temp_path);
  g_have_temp.store(0);
  return out.failure;
}

}  // namespace quorvane
