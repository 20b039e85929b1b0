// The plan of an output file and the one writer that carries it out.
//
// Both modes describe the file they produce as a list of pieces, each taken
// from bytes made in memory (a collection header, a font directory) or from a
// byte range of an input file, and each followed by a few zero bytes of fill.
// The writer then produces the file in one pass, never holding more than a
// small buffer of it, and replaces the target only once every byte was
// written.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "sfnt.h"

namespace quorvane {

// A file the plan reads from. When `fd` is open the writer reads through it;
// otherwise it opens `path` itself when the first piece needs it, checks that
// it is still the file that was planned from, and closes it once the pieces
// move on to another source. `owned` descriptors are closed by
// close_sources(); others belong to the caller.
struct Source {
  std::string path;
  int fd = -1;
  bool owned = false;
  uint64_t size = 0;
  uint64_t device = 0;
  uint64_t inode = 0;
};

Source source_of(const std::string& path, const InputFile& file, bool keep_fd);

// Input files may stay open from the reading of their directory to the
// writing of the output, which saves opening each one up to three times, as
// long as that leaves the process well below its open-file limit. Returns
// true (and counts the file) while there is room for one more.
bool may_keep_open();
void close_sources(std::vector<Source>& sources);

constexpr uint32_t kFromMemory = 0xFFFFFFFFu;

struct Piece {
  uint64_t offset;     // in the source file, or in Plan::bytes for kFromMemory
  uint64_t length;     // bytes taken from the source
  uint32_t source;     // index into Plan::sources, or kFromMemory
  uint32_t zero_fill;  // zero bytes written after them
};

struct Plan {
  std::vector<Source> sources;
  std::vector<uint8_t> bytes;
  std::vector<Piece> pieces;
};

uint64_t planned_size(const Plan& plan);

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

// A descriptor to read `source` through: the one kept open with it (checked
// to still have the planned size), or a new one, opened by name and checked
// to be the same file, which `opened` says the caller must close.
std::optional<Failure> open_source(const Source& source, int& fd, bool& opened);

// Writes `plan` to `target`. A regular file (or a new one) is written to a
// temporary file beside it, which is renamed over the target only after it
// was written and closed without error; it gets the permissions a plain
// create would give. A target that exists and is not a regular file (a
// device, a pipe) is written in place.
std::optional<Failure> write_plan(const std::string& target, const Plan& plan);

// Removes the temporary file of a write in progress when the process is
// interrupted or terminated. Call once at start.
void install_cleanup_handlers();

}  // namespace quorvane
