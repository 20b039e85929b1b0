// The plan of an output file and the one writer that carries it out.
//
// Both modes describe the file they produce as a list of pieces, each taken
// from bytes made in memory (a collection header, a font directory) or from a
// byte range of an input file, and each followed by a few zero bytes of fill.
// The writer then produces the file in one pass, never holding more than a
// small buffer of it, and replaces the target only once every byte was
// written and no input changed meanwhile.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "sfnt.h"

namespace quorvane {

// A file the plan reads from, with what it was when it was first read. When
// `fd` is open the file is read through it; otherwise it is opened again by
// name and must still be the same file in the same state. `owned`
// descriptors belong to the plan and may be closed whenever descriptors run
// short; others belong to the caller.
struct Source {
  std::string path;
  int fd = -1;
  bool owned = false;
  platform::FileInfo info;
};

// Every offset and length in a font or collection is 32-bit, and so is every
// position in a plan: a file that would need more is refused before it is
// planned in full.
struct Piece {
  uint32_t offset;     // in the source file, or in Plan::bytes when there is no source
  uint32_t length;     // bytes taken from the source
  uint32_t source;     // index into Plan::sources, or kNone: bytes made in memory
  uint32_t zero_fill;  // zero bytes written after them
};

struct Plan {
  std::vector<Source> sources;
  std::vector<uint8_t> bytes;
  std::vector<Piece> pieces;
};

// What went wrong, for the message "path: reason", and the exit status that
// goes with it: -2 for an input, -3 for the output.
struct Failure {
  std::string path;
  std::string reason;
  int status;
};

constexpr int kStatusInput = -2;
constexpr int kStatusOutput = -3;

// A read of `source` that failed: with the system's text when `error` (errno
// tells which), else because the file ended early, which means it changed
// after it was planned from.
Failure read_failure(const Source& source, bool error);

// Opens `path` for reading. When the process has no descriptor left, the
// descriptors kept open by `sources` (but that of source `busy`) are closed,
// no more are kept from then on, and the open is tried again.
bool open_input_file(const std::string& path, InputFile& file, std::string& why,
                     std::vector<Source>& sources, uint32_t busy);

// Adds the file just read as a source, keeping its descriptor open while that
// leaves the process well below its open-file limit (which saves opening it
// again later); otherwise it is closed. Returns the source's index.
uint32_t add_source(std::vector<Source>& sources, const std::string& path, InputFile& file);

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

// Writes `plan` to `target`. A regular file (or a new one) is written to a
// temporary file beside it, which is renamed over the target only after it
// was written and closed without error and every source was found
// unchanged; a new file gets the permissions a plain create would give, a
// replacement those (and, where allowed, the owner) of the file it
// replaces. A target that exists and is not a regular file (a device, a
// pipe) is written in place.
std::optional<Failure> write_plan(const std::string& target, Plan& plan);

// Removes the temporary file of a write in progress when the process is
// interrupted or terminated. Call once at start.
void install_cleanup_handlers();

}  // namespace quorvane
