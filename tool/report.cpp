#include "report.h"

#include <cstdio>

namespace quorvane {

void report_error(const std::string& path, const std::string& reason) {
  std::fflush(stdout);
  std::fprintf(stderr, "%s: %s\n", path.c_str(), reason.c_str());
  std::fflush(stderr);
}

void report_failure(const Failure& failure) {
  report_error(failure.path, failure.reason);
}

void print_banner() {
  std::fputs("Quorvane 1.0 - joins TrueType fonts into a collection and splits collections\n",
             stdout);
  std::fputs("\n", stdout);
}

void print_usage() {
  std::fputs("make .TTC:  Quorvane [.ttc] [1.ttf] [2.ttf] ...\n", stdout);
  std::fputs("break .TTC: Quorvane [.ttc]\n", stdout);
  std::fputs("\n", stdout);
}

}  // namespace quorvane
