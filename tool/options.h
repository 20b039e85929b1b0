// The tool's command line: options first, then the collection and the fonts.
//
// Before the collection, every argument that starts with "-" is an option,
// and must be one of those listed in options.cpp exactly (with its value);
// "--" ends the options. Everything after that is a file name exactly as
// given, so with no option every argument means what it always meant, and a
// file whose name starts with "-" is given as "./-name" or after "--".
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "failure.h"

namespace quorvane {

// --share TAG=N: every font that has a table TAG gets font N's instead
// (fonts counted from 1, as the report counts them).
struct ShareRequest {
  std::array<uint8_t, 4> tag;  // padded with blanks to four bytes
  uint32_t font;
  std::string text;  // as given, for messages
};

struct Options {
  // Every output reaches stable storage before it is reported written
  // (--no-sync: off, for throwaway outputs).
  bool sync = true;
  bool help = false;     // --help, -h
  bool version = false;  // --version
  bool list = false;     // --list, -l: describe the collection, write nothing
  // --json: standard output holds one JSON document (what a join or a split
  // wrote, or the listing) or nothing.
  bool json = false;
  std::vector<ShareRequest> shares;  // --share, -s (make mode)
  // --share-glyphs (make mode): members store the glyphs they hold alike once.
  bool share_glyphs = false;
  // --member, -m (break mode, or --list): numbers from 1, sorted, once each
  std::vector<uint32_t> members;
  // --fonts-from FILE (make mode): the fonts' names are read from FILE ("-":
  // standard input) and follow any given as arguments; one a line, or
  // separated by NUL bytes with --null.
  std::optional<std::string> fonts_from;
  bool null_separated = false;
  // --directory DIR, -d DIR (break mode): the members are written into DIR,
  // an existing folder, under the names they would have had.
  std::optional<std::string> directory;
  // --fonts-count N (with --fonts-from): the list holds exactly N names,
  // each ended by its separator, so that a list cut short (its writer ended
  // part way) is refused rather than joined as if it were whole.
  std::optional<uint64_t> fonts_count;
  // The collection, then the fonts: what is left after the options.
  std::vector<std::string> arguments;
};

// Parses `arguments` (the program's name not included) into `options`, and
// checks that the options suit the mode the other arguments choose.
// Returns why a command line is refused ("--bad: unknown option"), after
// which the usage is shown and the tool ends with -1.
std::optional<Failure> parse_options(std::vector<std::string> arguments, Options& options);

}  // namespace quorvane
