// quorvane: joins TrueType fonts into a TrueType Collection (two or more
// arguments: the collection, then the fonts) and splits a collection into
// font files (one argument: the collection).
#include <cstdio>
#include <string>
#include <vector>

#include "make.h"
#include "report.h"
#include "split.h"

int main(int argc, char** argv) {
  using namespace quorvane;
  install_cleanup_handlers();
  print_banner();

  if (argc == 2) {
    const std::string path = argv[1];
    const std::string filename_b = derive_base_name(path);
    InputFile collection;
    std::string why;
    if (!open_input(path, collection, why)) {
      report_error(path, why);
      return kStatusInput;
    }
    const int status = dividettc(path, filename_b, collection);
    close_input(collection);
    return status;
  }
  if (argc > 2) {
    return make_collection(argv[1], std::vector<std::string>(argv + 2, argv + argc));
  }
  print_usage();
  std::fflush(stdout);
  return -1;
}
