// Console output shared by both modes: progress on standard output, errors on
// standard error as "path: reason".
#pragma once

#include <cstdio>
#include <string>

#include "failure.h"

namespace quorvane {

// "PATH: REASON" on standard error: the path escaped (escape.h); the reason
// is the program's own text, in which whatever came from outside is escaped
// already. Standard output is flushed first so that a console shows the lines in the
// order in which they were produced.
void report_error(const std::string& path, const std::string& reason);
void report_failure(const Failure& failure);

// Writes report text (UTF-8) to standard output or error: as it stands or,
// where the stream is a console that takes wide text (Windows), through the
// console's own interface, so that names in any script show as they are.
void write_text(std::FILE* stream, const std::string& text);

// Writes part of a JSON document (--json) to standard output: no report
// line is left open by it, so that an error meanwhile (on standard error)
// adds nothing to the document.
void write_document(const std::string& text);

// Ends the report's line on standard output, unless it is ended already.
// An error ends it first, so that on a console the error stands on a line
// of its own rather than after a name.
void end_report_line();

// Flushes standard output, remembering a failure to write it.
void flush_report();
// At the end of a run: when the report could not be written in full, says so
// on standard error and turns a success into an output failure (-3).
int finish_report(int status);

// For an input that cannot be opened: when its name holds a wildcard, the
// way out (cmd and PowerShell pass `*.ttf` to a program as it stands, and a
// POSIX shell does when nothing matches); "" otherwise.
std::string wildcard_hint(const std::string& path);

void print_banner();
void print_usage(std::FILE* stream = stdout);
// The usage with a line on each option, for --help.
void print_help(std::FILE* stream = stdout);
// "quorvane VERSION", for --version; {"version":"VERSION"} with --json.
void print_version(bool json = false);

}  // namespace quorvane
