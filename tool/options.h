// The tool's command line: options first, then the collection and the fonts.
//
// An argument is an option only while it starts with "--" (or is one of the
// short forms listed in options.cpp) and comes before the collection; "--"
// ends the options. Everything after that is a file name exactly as given,
// so with no option every argument means what it always meant, and a file
// whose name starts with "--" is given as "./--name".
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
  bool help = false;                 // --help, -h
  bool version = false;              // --version
  bool list = false;                 // --list, -l: describe the collection, write nothing
  std::vector<ShareRequest> shares;  // --share, -s (make mode)
  std::vector<uint32_t> members;     // --member, -m (break mode): numbers from 1, sorted, once each
  // The collection, then the fonts: what is left after the options.
  std::vector<std::string> arguments;
};

// Parses `arguments` (the program's name not included) into `options`, and
// checks that the options suit the mode the other arguments choose.
// Returns why a command line is refused ("--bad: unknown option"), after
// which the usage is shown and the tool ends with -1.
std::optional<Failure> parse_options(std::vector<std::string> arguments, Options& options);

}  // namespace quorvane
