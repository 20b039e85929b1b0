// Console output shared by both modes: progress on standard output, errors on
// standard error as "path: reason".
#pragma once

#include <string>

#include "failure.h"

namespace quorvane {

// Standard output is flushed first so that a console shows the lines in the
// order in which they were produced.
void report_error(const std::string& path, const std::string& reason);
void report_failure(const Failure& failure);

// Flushes standard output, remembering a failure to write it.
void flush_report();
// At the end of a run: when the report could not be written in full, says so
// on standard error and turns a success into an output failure (-3).
int finish_report(int status);

void print_banner();
void print_usage();

}  // namespace quorvane
