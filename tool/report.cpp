#include "report.h"

#include <cerrno>
#include <cstdio>

#include "platform.h"

namespace quorvane {

namespace {
// The first error met while writing the report, for finish_report().
int g_report_error = 0;
}  // namespace

void flush_report() {
  errno = 0;
  if (std::fflush(stdout) != 0 && g_report_error == 0) g_report_error = errno != 0 ? errno : EIO;
}

int finish_report(int status) {
  flush_report();
  if (g_report_error == 0 && !std::ferror(stdout)) return status;
  std::fprintf(stderr, "standard output: %s\n",
               g_report_error != 0 ? platform::error_text(g_report_error).c_str() : "write error");
  std::fflush(stderr);
  return status == 0 ? kStatusOutput : status;
}

void report_error(const std::string& path, const std::string& reason) {
  flush_report();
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
