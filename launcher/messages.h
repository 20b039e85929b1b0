// What the launcher itself says: errors on standard error, as the tool's
// are (the tool's report shares the console), help and version on standard
// output. Texts are UTF-8; names from the folder are shown through the
// tool's escaping (escape.h), so that a crafted folder or file name cannot
// drive the terminal.
#pragma once

#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "../tool/escape.h"

namespace launcher {

inline std::string printable(const std::string& text) {
  return quorvane::escape::text(text);
}

// Standard output first, so that what was said before stands before the
// error on a console.
inline int say(const std::string& text) {
  std::fflush(stdout);
  std::fputs(text.c_str(), stderr);
  std::fflush(stderr);
  return -1;
}

inline int tell(const std::string& text) {
  std::fputs(text.c_str(), stdout);
  std::fflush(stdout);
  return 0;
}

// No tool could be started: each place looked at, with why it was of no use.
inline int cannot_exec(const std::vector<std::pair<std::string, std::string>>& tried) {
  std::string text = "Error: can't exec quorvane.\n";
  for (const auto& [path, reason] : tried) text += printable(path) + ": " + reason + "\n";
  return say(text);
}

// The folder could not be listed to its end: a partial list of fonts would
// give a collection without some of them, and none at all would split an
// existing collection over existing files.
inline int cannot_list(const std::string& folder, const std::string& reason) {
  return say("Error: can't list " + printable(folder) + ": " + reason + ".\n");
}

inline int too_many_fonts(size_t count) {
  return say("Error: the folder holds " + std::to_string(count) +
             " fonts, more than one command line can pass.\n");
}

// -h, --help (and /?, /h, /help and -? on Windows), --version: said, and
// the launcher ends with 0. An argument that looks like an option and is
// none of these is refused with the usage (-1) and nothing is joined, so
// that a user asking for help in a way the launcher does not know never has
// the folder's collection rewritten. Other words are ignored, as they always
// were.
enum class Asked { kWork, kHelp, kVersion, kRefused };
inline bool is_help(const std::string& argument) {
#ifdef _WIN32
  if (argument == "/?" || argument == "/h" || argument == "/help" || argument == "-?") return true;
#endif
  return argument == "--help" || argument == "-h";
}
inline bool looks_like_option(const std::string& argument) {
#ifdef _WIN32
  if (!argument.empty() && argument[0] == '/') return true;
#endif
  return !argument.empty() && argument[0] == '-';
}
inline Asked asked_for(const std::vector<std::string>& arguments, std::string& refused) {
  Asked asked = Asked::kWork;
  for (const std::string& argument : arguments) {
    if (is_help(argument)) {
      asked = Asked::kHelp;
    } else if (argument == "--version") {
      if (asked == Asked::kWork) asked = Asked::kVersion;
    } else if (looks_like_option(argument)) {
      refused = argument;
      return Asked::kRefused;
    }
  }
  return asked;
}

inline const char* usage() {
  return "usage: allquorvane         (other words are ignored)\n"
         "  -h, --help    show this help\n"
         "  --version     show the version\n";
}

inline int answer(Asked asked, const std::string& refused) {
  if (asked == Asked::kRefused) {
    tell(usage());
    say(printable(refused) + ": unknown option\n");
    return -1;
  }
  if (asked == Asked::kVersion) return tell("allquorvane " QUORVANE_VERSION "\n");
  return tell(
      std::string("allquorvane: joins every .ttf file of the working folder into fonts.ttc, in\n"
                  "name order (numbers by their values, a name before the longer names it\n"
                  "begins), by running quorvane: the one installed beside allquorvane, else a\n"
                  "safe one in the working folder. A folder without fonts gets its fonts.ttc\n"
                  "split instead.\n"
                  "\n") +
      usage());
}

}  // namespace launcher
