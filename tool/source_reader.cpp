#include "source_reader.h"

#include <algorithm>

#include "escape.h"
#include "platform.h"

namespace quorvane {

namespace {

// A failure as the glyph set's readers give it: "PATH: reason".
std::string as_text(const Failure& failure) {
  return escape::text(failure.path) + ": " + failure.reason;
}

std::string failed(const Source& file, bool error) {
  return as_text(read_failure(file, error));
}

}  // namespace

std::optional<std::string> SourceReader::read(uint32_t source, uint32_t offset, uint32_t length,
                                              std::vector<uint8_t>& buffer, const uint8_t*& data) {
  const Source& file = plan_.sources[source];
  if (length <= kBlockSize) {
    for (Slot& slot : slots_) {
      if (window_holds(slot.window, source, offset, length)) {
        slot.used = ++clock_;
        data = slot.window.bytes.data() + (offset - slot.window.start);
        return std::nullopt;
      }
    }
    if (auto why = open(source)) return why;
    start_limit();
    Slot& slot = slot_for(source, offset);
    slot.used = ++clock_;
    // The windows share one limit on the bytes they read.
    slot.window.read = read_;
    slot.window.read_limit = read_limit_;
    // A file read in turn gets the window from the bytes on; one read out
    // of order, the window over the block that holds them, where one
    // does: records met out of order near each other (a font whose glyphs
    // a set holds in another order) fall into the same block.
    const bool onward =
        slot.window.source == source && offset >= slot.window.start + slot.window.filled;
    const uint64_t block = uint64_t{offset} & ~(kBlockSize - 1);
    const Span span = !onward && offset + length <= block + kBlockSize
                          ? Span{block, block + kBlockSize}
                          : Span{offset, uint64_t{offset} + kBlockSize};
    const WindowRead result =
        window_at(slot.window, source, fd_, file.info.size, offset, length, data, span);
    read_ = slot.window.read;
    if (result != WindowRead::kOk) return failed(file, result == WindowRead::kError);
    return std::nullopt;
  }
  // A long range is read straight into the caller's buffer.
  if (auto why = copy(source, offset, length, buffer)) return why;
  data = buffer.data();
  return std::nullopt;
}

void SourceReader::allow(uint64_t bytes) {
  start_limit();
  read_limit_ += bytes;
}

std::optional<std::string> SourceReader::copy(uint32_t source, uint32_t offset, uint32_t length,
                                              std::vector<uint8_t>& out) {
  if (auto why = open(source)) return why;
  out.resize(length);
  const int64_t got = read_at(fd_, offset, out.data(), length);
  if (got < 0 || static_cast<uint64_t>(got) < length) {
    return failed(plan_.sources[source], got < 0);
  }
  return std::nullopt;
}

std::optional<std::string> SourceReader::open(uint32_t source) {
  if (source == current_) return std::nullopt;
  release();
  if (auto failure = open_source(plan_.sources, source, kNone, fd_, opened_)) {
    return as_text(*failure);
  }
  current_ = source;
  return std::nullopt;
}

// The window to read `offset` of `source` into: one of the same file that
// the reads have moved past (a file read in turn keeps one window), else
// the one that served a read longest ago (records met out of order keep
// the blocks they come back to).
SourceReader::Slot& SourceReader::slot_for(uint32_t source, uint64_t offset) {
  Slot* oldest = &slots_[0];
  for (Slot& slot : slots_) {
    if (slot.window.source == source && offset >= slot.window.start + slot.window.filled) {
      return slot;
    }
    if (slot.used < oldest->used) oldest = &slot;
  }
  return *oldest;
}

void SourceReader::start_limit() {
  if (read_limit_ != 0) return;
  uint64_t input_bytes = 0;
  for (const Source& each : plan_.sources) input_bytes += each.info.size;
  read_limit_ = window_read_limit(input_bytes);
}

void SourceReader::release() {
  if (opened_) platform::close_file(fd_);
  opened_ = false;
  fd_ = -1;
  current_ = kNone;
}

}  // namespace quorvane
