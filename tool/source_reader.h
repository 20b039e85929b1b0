// The inputs' byte ranges that --share-glyphs reads: glyph records and
// tables, one descriptor at a time, records through a few windows.
// Records met in turn mostly lie near each other, in a few files at once (a
// font's own, read through in turn, and its matches in the several fonts
// that gave a set its glyphs, each met in its order), so each file read in
// turn keeps a window of its own.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "glyph_set.h"
#include "inputs.h"
#include "writer.h"

namespace quorvane {

class SourceReader final : public RecordReader {
 public:
  explicit SourceReader(Plan& plan) : plan_(plan) {}
  ~SourceReader() override { release(); }
  SourceReader(const SourceReader&) = delete;
  SourceReader& operator=(const SourceReader&) = delete;

  std::optional<std::string> read(uint32_t source, uint32_t offset, uint32_t length,
                                  std::vector<uint8_t>& buffer, const uint8_t*& data) override;

  // Lets the windows read `bytes` more than the inputs' size: what
  // comparing one font's glyphs with a set's records needs, so that the
  // windows serve each font tried in a set (which reads the set's records
  // again) and the bytes read stay in proportion to the fonts.
  void allow(uint64_t bytes);

  // The bytes into `out`, read there at once: a table, which a window
  // would read with its neighbours only to copy it again.
  std::optional<std::string> copy(uint32_t source, uint32_t offset, uint32_t length,
                                  std::vector<uint8_t>& out);

 private:
  struct Slot {
    Window window;
    uint64_t used = 0;  // when it last served a read
  };
  static constexpr size_t kWindows = 4;

  std::optional<std::string> open(uint32_t source);
  Slot& slot_for(uint32_t source, uint64_t offset);
  void start_limit();
  void release();

  Plan& plan_;
  uint32_t current_ = kNone;
  int fd_ = -1;
  bool opened_ = false;
  std::array<Slot, kWindows> slots_;
  uint64_t clock_ = 0;
  uint64_t read_ = 0;
  uint64_t read_limit_ = 0;
};

}  // namespace quorvane
