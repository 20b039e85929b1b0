#include "writer.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "escape.h"
#include "font_checksums.h"
#include "output_batch.h"
#include "platform.h"
#include "temp_file.h"

namespace quorvane {

namespace {

// Pieces at least this long are copied by the kernel straight from the input
// file to the output file; shorter ones are read through a window and
// gathered in the buffer, so that a font of many small tables costs a few
// system calls, not two per table. The buffer is no larger than the windows
// that the sharing search gave back before the write: it takes their
// memory rather than pages new to the process.
constexpr uint64_t kDirectCopyThreshold = kBlockSize;
constexpr size_t kBufferSize = kBlockSize;
// A font file whose checksums are summed has every byte pass through the
// buffer, long tables too: a larger one reads and writes them in fewer
// calls.
constexpr size_t kSummedBufferSize = 4 * kBlockSize;

// While an output that is to be synced is written, the system is asked to
// start writing it back every this many bytes, so that the sync at the end
// finds little left to do and the disk works while the tool reads.
// (bench/choices.sh builds the tool without it, QUORVANE_NO_WRITEBACK, to
// measure it.)
#ifdef QUORVANE_NO_WRITEBACK
constexpr bool kStartWriteback = false;
#else
constexpr bool kStartWriteback = true;
#endif
constexpr uint64_t kWritebackStep = uint64_t{8} << 20;

struct Output {
  int fd = -1;
  std::string path;  // the name the user gave: the one every output error names
  std::vector<uint8_t> buffer;
  size_t used = 0;
  bool kernel_copy = true;
  bool sync = false;
  uint64_t written = 0;       // bytes written so far
  uint64_t written_back = 0;  // of which the system was asked to write back
  // A font file's checksums, summed as its bytes pass (Plan::font_checksums).
  bool summing = false;
  FontSums sums;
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

void count_written(Output& out, uint64_t bytes) {
  out.written += bytes;
  if (kStartWriteback && out.sync && out.written - out.written_back >= kWritebackStep) {
    platform::start_writeback(out.fd, out.written_back, out.written - out.written_back);
    out.written_back = out.written;
  }
}

bool write_all(Output& out, const uint8_t* data, size_t length) {
  while (length > 0) {
    const int64_t wrote = platform::write_once(out.fd, data, length);
    if (wrote == 0) errno = EIO;  // a device that takes nothing would stall us forever
    if (wrote <= 0) return fail_output(out, errno);
    data += wrote;
    length -= static_cast<size_t>(wrote);
    count_written(out, static_cast<uint64_t>(wrote));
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
    if (out.summing)
      add_written(out.sums, out.written + out.used, out.buffer.data() + out.used, count);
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
    count_written(out, static_cast<uint64_t>(copied));
  }
  return true;
}

// Where a window for the small piece `index` best lies: over the small
// pieces of the same file that follow it in the plan, as far as one window
// holds them. Pieces made in memory between them (a glyph set's records
// rewritten among those copied) read no file and do not end the run.
Span window_span_for(const Plan& plan, size_t index) {
  constexpr size_t kLookAhead = 64;
  const Piece& piece = plan.pieces[index];
  return window_span(piece.offset, piece.length, [&](size_t i, uint64_t& offset, uint64_t& length) {
    const size_t next = index + 1 + i;
    if (i >= kLookAhead || next >= plan.pieces.size()) return false;
    const Piece& later = plan.pieces[next];
    if (later.source != piece.source && later.source != kNone) return false;
    // A long piece is copied by the kernel, not read here.
    const bool small = later.source != kNone && later.length < kDirectCopyThreshold;
    offset = small ? later.offset : piece.offset;
    length = small ? later.length : piece.length;
    return true;
  });
}

// Writes `length` bytes of `data` at `position` of the output, which lie
// before what the buffer holds: once the buffer is flushed.
bool write_back(Output& out, uint64_t position, const uint8_t* data, size_t length) {
  while (length > 0) {
    const int64_t wrote = platform::write_at_once(out.fd, position, data, length);
    if (wrote == 0) errno = EIO;
    if (wrote <= 0) return fail_output(out, errno);
    position += static_cast<uint64_t>(wrote);
    data += wrote;
    length -= static_cast<size_t>(wrote);
  }
  return true;
}

// A part of the file whose bytes are known only once the rest was written.
struct Patch {
  uint64_t position;
  const uint8_t* data;
  size_t length;
};

// Puts `patch` into the buffer as far as the buffer holds its place; what
// was written already stays in `patch`, for write_back() after the flush.
void patch_buffer(Output& out, Patch& patch) {
  const uint64_t buffered = out.written;  // the file position of the buffer's first byte
  const uint64_t end = patch.position + patch.length;
  if (end > buffered) {
    const uint64_t from = std::max(patch.position, buffered);
    std::memcpy(out.buffer.data() + (from - buffered), patch.data + (from - patch.position),
                static_cast<size_t>(end - from));
    patch.length = static_cast<size_t>(from - patch.position);
  }
}

// Ends a font file whose checksums were summed as it was written: its
// records' checksums and head's adjustment are set where they stand, in
// the buffer when it still holds them, else written over once the rest is
// out (a directory and four bytes: for a font whose values were right
// already, nothing).
bool finish_font(Output& out, Plan& plan) {
  const FontPatch fix = finish_font_sums(plan, out.sums);
  Patch patches[2] = {{0, plan.bytes.data(), fix.directory_changed ? plan.pieces[0].length : 0u},
                      {out.sums.adjustment_at, fix.adjustment, fix.adjustment_changed ? 4u : 0u}};
  for (Patch& patch : patches) {
    if (patch.length > 0) patch_buffer(out, patch);
  }
  if (!flush(out)) return false;
  for (const Patch& patch : patches) {
    if (patch.length > 0 && !write_back(out, patch.position, patch.data, patch.length)) {
      return false;
    }
  }
  return true;
}

bool write_pieces(Output& out, Reader& reader) {
  Plan& plan = *reader.plan;
  bool ok = true;
  for (size_t index = 0; index < plan.pieces.size(); ++index) {
    const Piece& piece = plan.pieces[index];
    out.sums.current = 0;
    if (piece.source == kNone) {
      ok = append(out, plan.bytes.data() + piece.offset, piece.length);
    } else if (const auto& kept = plan.sources[piece.source].bytes) {
      // A small font read whole: its tables are in memory.
      ok = uint64_t{piece.offset} + piece.length <= kept->size
               ? append(out, kept->data + piece.offset, piece.length)
               : fail(out, read_failure(plan.sources[piece.source], false));
    } else if (!select_source(reader, piece.source, out)) {
      ok = false;
    } else if (piece.length >= kDirectCopyThreshold) {
      ok = copy_range(out, plan.sources[piece.source], reader.fd, piece.offset, piece.length);
    } else {
      // Small tables of one font usually lie close together: one read of a
      // window serves many of them.
      const uint8_t* data = nullptr;
      const Source& source = plan.sources[piece.source];
      const bool exact = window_holds(reader.window, piece.source, piece.offset, piece.length) ||
                         !window_may_read(reader.window, kBlockSize);
      const Span span = exact ? Span{piece.offset, uint64_t{piece.offset} + piece.length}
                              : window_span_for(plan, index);
      const WindowRead result = window_at(reader.window, piece.source, reader.fd, source.info.size,
                                          piece.offset, piece.length, data, span);
      ok = result == WindowRead::kOk
               ? append(out, data, piece.length)
               : fail(out, read_failure(source, result == WindowRead::kError));
    }
    ok = ok && append_zeros(out, zero_fill(piece));
    if (!ok) break;
    if (out.summing) out.sums.sums[index] = out.sums.current;
  }
  release(reader);
  if (ok && out.summing) return finish_font(out, plan);
  return ok && flush(out);
}

// Everything the write of a plan needs in memory, taken before any file is
// created, so that a lack of memory cannot strand a half-written file.
void prepare(Output& out, Reader& reader, Plan& plan, const std::string& target,
             const WriteRules& rules) {
  out.path = target;
  out.sync = rules.sync;
  out.buffer.resize(plan.font_checksums ? kSummedBufferSize : kBufferSize);
  reader.plan = &plan;
  if (plan.font_checksums) {
    // Every byte passes through the buffer, where it is summed: none is
    // copied by the kernel.
    out.summing = true;
    out.kernel_copy = false;
    start_font_sums(plan, out.sums);
  }
  uint64_t input_bytes = 0;
  for (const Source& source : plan.sources) input_bytes += source.info.size;
  reader.window.read_limit = window_read_limit(input_bytes);
}

// Writes a device or a pipe where it is. `look_again` is set when the
// target is a regular file by now (it was replaced meanwhile, or the
// create that opens it made one).
std::optional<Failure> write_in_place(const std::string& target, Plan& plan,
                                      const WriteRules& rules, bool& look_again) {
  Output out;
  Reader reader;
  prepare(out, reader, plan, target, rules);
  out.fd = platform::open_for_overwrite(target);
  look_again = out.fd < 0 && errno == EAGAIN;
  if (out.fd < 0) return Failure{target, platform::error_text(errno), kStatusOutput};
  bool ok = write_pieces(out, reader);
  if (ok && rules.sync && !platform::sync_file(out.fd)) ok = fail_output(out, errno);
  if (!platform::close_file(out.fd) && ok) ok = fail_output(out, errno);
  if (ok) out.failure = check_unchanged(plan.sources);
  return out.failure;
}

// An output that is one of the inputs would destroy what is being read: a
// member file named like a link to its collection, a collection that is
// one of its own fonts under another name.
std::optional<Failure> same_file_as_input(const std::string& target,
                                          const platform::FileInfo& existing,
                                          const std::vector<Source>& sources) {
  for (const Source& source : sources) {
    if (source.info.device == existing.device && source.info.inode == existing.inode) {
      return Failure{
          target, "is the same file as the input " + escape::text(source.path) + ", not replaced",
          kStatusOutput};
    }
  }
  return std::nullopt;
}

// Why the temporary file could not be made. A file that may itself be
// written is replaced through a new file beside it: when the folder refuses
// that, the folder is named, not the file.
Failure creation_failure(const std::string& target, bool replacing, int error) {
  if (replacing && (error == EACCES || error == EPERM)) {
    return Failure{folder_name(target),
                   platform::error_text(error) + " (a new file is made here, then renamed over " +
                       escape::text(target.substr(platform::folder_of(target).size())) + ")",
                   kStatusOutput};
  }
  return Failure{target, platform::error_text(error), kStatusOutput};
}

// Makes the new name in `place`'s folder durable.
std::optional<Failure> sync_folder_of(const std::string& target, const platform::Place& place,
                                      std::vector<Source>& sources) {
  bool synced = platform::sync_folder(place);
  if (!synced && release_when_out_of_descriptors(sources, kNone)) {
    synced = platform::sync_folder(place);
  }
  if (synced) return std::nullopt;
  return Failure{target, platform::error_text(errno), kStatusOutput};
}

std::optional<Failure> write_to_place(const std::string& target, Plan& plan, platform::Place& place,
                                      bool replacing, const platform::FileInfo& existing,
                                      const WriteRules& rules, OutputBatch* batch) {
  Output out;
  Reader reader;
  prepare(out, reader, plan, target, rules);
  TempFile temp;
  if (!create_temp(place, replacing, temp, plan.sources)) {
    return creation_failure(target, replacing, errno);
  }
  out.fd = temp.fd;
  bool ok = false;
  const bool waits = batch && batch->takes(place);
  try {
    ok = write_pieces(out, reader);
    // The mode after the last byte: a write by a process that is not
    // privileged clears the set-user-ID and set-group-ID bits.
    if (ok && replacing) {
      if (!platform::reopen_existing(place, existing) && platform::out_of_descriptors(errno) &&
          release_when_out_of_descriptors(plan.sources, kNone)) {
        platform::reopen_existing(place, existing);
      }
      platform::keep_attributes(out.fd, place, existing);
    }
    // The bytes reach the disk before the file takes the target's name: a
    // crash then leaves the old file or the new one, never a short one. (An
    // output that waits in a batch is synced with its group.)
    if (ok && !waits && rules.sync && !platform::sync_file(out.fd)) ok = fail_output(out, errno);
    if (ok && !waits && (out.failure = check_unchanged(plan.sources))) ok = false;
  } catch (...) {
    // Out of memory on the way: the temporary file goes, the caller reports.
    discard_temp(place, temp);
    throw;
  }
  if (ok && waits) {
    // It waits for its group, its write-back started now, while the next
    // outputs are made. From here on the batch owns it.
    if (kStartWriteback) {
      platform::start_writeback(out.fd, out.written_back, out.written - out.written_back);
    }
    platform::Place waiting;
    waiting.folder = place.folder;
    waiting.prefix = place.prefix;
    waiting.name = place.name;  // the file to be replaced is the caller's to close
    batch->add(PendingOutput{target, waiting, temp, plan.sources});
    return std::nullopt;
  }
  if (!ok) {
    discard_temp(place, temp);
    return out.failure;
  }
  if (!put_in_place(place, temp))
    return Failure{target, platform::error_text(errno), kStatusOutput};
  if (rules.sync) return sync_folder_of(target, place, plan.sources);
  return std::nullopt;
}

// Writes to the place that `target` was resolved to.
std::optional<Failure> write_resolved(const std::string& target, Plan& plan, platform::Target kind,
                                      platform::Place& place, const platform::FileInfo& existing,
                                      int error, const WriteRules& rules, OutputBatch* batch,
                                      bool& look_again) {
  look_again = false;
  if (kind == platform::Target::kOther) {
    if (!rules.in_place)
      return Failure{target, "is not a regular file, not replaced", kStatusOutput};
    return write_in_place(target, plan, rules, look_again);
  }
  if (error != 0) return Failure{target, platform::error_text(error), kStatusOutput};
  const bool replacing = kind == platform::Target::kRegular;
  if (replacing) {
    if (auto failure = same_file_as_input(target, existing, plan.sources)) return failure;
  }
  return write_to_place(target, plan, place, replacing, existing, rules, batch);
}

}  // namespace

std::optional<Failure> write_plan(const std::string& target, Plan& plan, const WriteRules& rules,
                                  OutputBatch* batch) {
  std::optional<Failure> failure;
  // A target that turned into a regular file while it was to be written in
  // place is looked at again, once.
  for (int attempt = 0; attempt < 2; ++attempt) {
    platform::Place place;
    platform::FileInfo existing;
    int error = 0;
    platform::Target kind = platform::inspect_target(target, place, existing, error);
    // Looking up the folder, or opening an existing target to ask the
    // system whether it may be replaced, may need a descriptor: the fonts
    // kept open give theirs back, as for every other open.
    if (error != 0 && platform::out_of_descriptors(error)) {
      errno = error;
      if (release_when_out_of_descriptors(plan.sources, kNone)) {
        platform::close_place(place);
        kind = platform::inspect_target(target, place, existing, error);
      }
    }
    bool look_again = false;
    try {
      failure =
          write_resolved(target, plan, kind, place, existing, error, rules, batch, look_again);
    } catch (...) {
      platform::close_place(place);
      throw;
    }
    platform::close_place(place);
    if (!look_again) break;
  }
  return failure;
}

}  // namespace quorvane
