// Console output shared by both modes: progress on standard output, errors on
// standard error as "path: reason".
#pragma once

#include <string>

#include "writer.h"

namespace quorvane {

// Standard output is flushed first so that a console shows the lines in the
// order in which they were produced.
void report_error(const std::string& path, const std::string& reason);
void report_failure(const Failure& failure);

void print_banner();
void print_usage();

}  // namespace quorvane
