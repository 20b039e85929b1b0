/*
 * Sends the program's text to standard output and standard error, and keeps track of whether
 * standard output took it. Text passes through write_text(), which offers it to the platform's
 * console writer first and falls back on stdio. Two globals carry state between calls: the first
 * error met, and whether a line is still open. Error messages close that line and flush standard
 * output before they go out. finish_report() has to come last, because it turns whatever was
 * remembered into the exit status.
 */
#include "report.h"

#include <cerrno>
#include <cstdio>

#include "escape.h"
#include "platform.h"

namespace quorvane {

namespace {
// The first error met while writing the report, for finish_report().
int g_report_error = 0;
// Whether the last text written to standard output left its line open.
bool g_line_open = false;
}  // namespace

void write_text(std::FILE* stream, const std::string& text) {
  // Empty text leaves the flag as it was, and back() may not be called on it. After "a.ttf" the
  // line counts as open, after "a.ttf\n" as ended.
  if (stream == stdout && !text.empty()) g_line_open = text.back() != '\n';
  switch (platform::write_console(stream, text)) {
    case platform::ConsoleWrite::kNotConsole:
      // A failed fwrite() leaves its mark in the stream's error indicator, which finish_report()
      // reads with ferror().
      std::fwrite(text.data(), 1, text.size(), stream);
      break;
    case platform::ConsoleWrite::kWritten:
      break;
    case platform::ConsoleWrite::kFailed:
      // Console output bypasses stdio, so ferror() would not show this failure. The result carries
      // no error code, hence EIO. An earlier error is kept, and a failure on standard error is not
      // recorded.
      if (stream == stdout && g_report_error == 0) g_report_error = EIO;
      break;
  }
}

void write_document(const std::string& text) {
  write_text(stdout, text);
  // Must follow the write, which sets the flag anew: a part ending in "}" would otherwise count as
  // an open line, and the next error would put a newline into the document.
  g_line_open = false;
}

void end_report_line() {
  // Goes through write_text() so that the newline also clears the flag; a second call then writes
  // nothing.
  if (g_line_open) write_text(stdout, "\n");
}

void flush_report() {
  // Cleared so that a value left by an earlier call is not taken for the cause of a failed flush.
  errno = 0;
  if (std::fflush(stdout) != 0 && g_report_error == 0) g_report_error = errno != 0 ? errno : EIO;
}

int finish_report(int status) {
  flush_report();
  // ferror() catches an earlier fwrite() that failed although this last flush succeeded. No errno
  // was kept for that case, so the message is then just "write error".
  if (g_report_error == 0 && !std::ferror(stdout)) return status;
  write_text(stderr,
             std::string("standard output: ") +
                 (g_report_error != 0 ? platform::error_text(g_report_error) : "write error") +
                 "\n");
  std::fflush(stderr);
  // A status that already tells of a failure is kept; only 0 is replaced.
  return status == 0 ? kStatusOutput : status;
}

void report_error(const std::string& path, const std::string& reason) {
  end_report_line();
  flush_report();
  write_text(stderr, escape::text(path) + ": " + reason + "\n");
  std::fflush(stderr);
}

void report_failure(const Failure& failure) {
  report_error(failure.path, failure.reason);
  // The hint becomes a second line under the same path; an empty one would print a bare "path: ".
  if (!failure.hint.empty()) report_error(failure.path, failure.hint);
}

std::string wildcard_hint(const std::string& path) {
  if (path.find_first_of("*?") == std::string::npos) return "";
  return "the tool expands no wildcards: name the files (allquorvane joins every .ttf file of "
         "its folder)";
}

void print_banner() {
  write_text(stdout,
             "Quorvane 1.0 - joins TrueType fonts into a collection and splits collections\n\n");
}

void print_usage(std::FILE* stream) {
  write_text(stream,
             "make .TTC:  Quorvane [.ttc] [1.ttf] [2.ttf] ...\n"
             "break .TTC: Quorvane [.ttc]\n\n");
}

void print_help(std::FILE* stream) {
  print_usage(stream);
  write_text(stream,
             "quorvane [OPTION]... COLLECTION.ttc FONT.ttf...  join fonts into a collection\n"
             "quorvane [OPTION]... COLLECTION.otc FONT.otf...  the same, fonts with CFF outlines\n"
             "                                                 accepted too\n"
             "quorvane [OPTION]... COLLECTION.ttc              split a collection into fonts\n"
             "quorvane --list [--json] COLLECTION.ttc...       describe collections\n"
             "A collection among the fonts gives its members. Fonts and members are counted\n"
             "from 1, in the order the report lists them.\n"
             "\n"
             "Options (before the collection, where anything starting with \"-\" must be\n"
             "one; \"--\" ends them):\n"
             "  -l, --list          describe the collections (members, tables, sharing);\n"
             "                      write nothing\n"
             "  --json              print one JSON document (what a join or a split wrote,\n"
             "                      or the listing) and nothing else on standard output\n"
             "  -s, --share TAG=N   every font with table TAG gets font N's (a joint table that\n"
             "                      must suit every font: the tool does not check it)\n"
             "  --share-glyphs      store the glyphs that fonts hold alike once, each font's\n"
             "                      glyph numbers rewritten, its layout tables included\n"
             "                      (TrueType outlines)\n"
             "  -m, --member N[,M]  split (or list) only these members\n"
             "  -d, --directory DIR split into the existing folder DIR, same names\n"
             "  --fonts-from FILE   read the fonts' names from FILE (- for standard input),\n"
             "                      one a line, for more fonts than a command line holds\n"
             "  -0, --null          with --fonts-from: names ended by NUL bytes, not lines\n"
             "  --fonts-count N     with --fonts-from: the list holds exactly N names, each\n"
             "                      ended; a list cut short (or longer) is refused\n"
             "  --no-sync           do not wait for the outputs to reach the disk (faster; a\n"
             "                      crash or power cut may then leave them empty or cut)\n"
             "  -h, --help          show this help\n"
             "  --version           show the version\n\n");
}

void print_version(bool json) {
  // The version is joined in by literal concatenation, so QUORVANE_VERSION must be a string
  // literal, with no character that JSON would need escaped.
  write_text(stdout,
             json ? "{\"version\":\"" QUORVANE_VERSION "\"}\n" : "quorvane " QUORVANE_VERSION "\n");
}

}  // namespace quorvane
