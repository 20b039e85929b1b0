// What the launcher itself says, on standard output (the tool's report
// shares the console). Texts are UTF-8; control bytes of names are escaped
// (\xHH), so that a crafted folder name cannot drive the terminal.
#pragma once

#include <cstdio>
#include <string>
#include <utility>
#include <vector>

namespace launcher {

inline std::string printable(const std::string& text) {
  std::string out;
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte >= 0x20 && byte != 0x7F) {
      out += c;
    } else {
      char escaped[5];
      std::snprintf(escaped, sizeof escaped, "\\x%02X", byte);
      out += escaped;
    }
  }
  return out;
}

inline int say(const std::string& text) {
  std::fputs(text.c_str(), stdout);
  std::fflush(stdout);
  return -1;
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

// -h, --help (and /? on Windows), --version: said, and the launcher ends
// with 0. Any other argument is ignored, as it always was.
enum class Asked { kWork, kHelp, kVersion };
inline Asked asked_for(const std::vector<std::string>& arguments) {
  if (arguments.empty()) return Asked::kWork;
  const std::string& first = arguments.front();
  if (first == "--help" || first == "-h") return Asked::kHelp;
#ifdef _WIN32
  if (first == "/?") return Asked::kHelp;
#endif
  if (first == "--version") return Asked::kVersion;
  return Asked::kWork;
}

inline int answer(Asked asked) {
  if (asked == Asked::kVersion) {
    say("allquorvane " QUORVANE_VERSION "\n");
  } else {
    say("allquorvane: joins every .ttf file of the working folder into fonts.ttc, in name\n"
        "order (numbers by their values), by running quorvane: the one installed beside\n"
        "allquorvane, else the one in the working folder. A folder without fonts gets its\n"
        "fonts.ttc split instead.\n"
        "\n"
        "usage: allquorvane         (other arguments are ignored)\n"
        "  -h, --help    show this help\n"
        "  --version     show the version\n");
  }
  return 0;
}

}  // namespace launcher
