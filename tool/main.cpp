// quorvane: joins TrueType fonts into a TrueType Collection (two or more
// arguments: the collection, then the fonts) and splits a collection into
// font files (one argument: the collection).
#include <cstdio>
#include <new>
#include <string>
#include <vector>

#include "font_list.h"
#include "listing.h"
#include "make.h"
#include "options.h"
#include "report.h"
#include "split.h"
#include "temp_file.h"

#ifdef _WIN32
#include "platform.h"
#endif
#ifdef __GLIBC__
#include <malloc.h>
#endif

namespace {

#ifdef _WIN32
// The console window may wait for a key after the work: the fonts are
// closed first, so that they can be moved or deleted meanwhile.
constexpr auto kInputsAtEnd = quorvane::InputsAtEnd::kClosed;
#else
// The process ends right after the mode, and the system closes what is open.
constexpr auto kInputsAtEnd = quorvane::InputsAtEnd::kLeftToExit;
#endif

// The mode the positional arguments choose: break mode for a collection
// alone, make mode for a collection and fonts.
int run_mode(quorvane::Options& options) {
  using namespace quorvane;
  std::vector<std::string>& arguments = options.arguments;
  if (options.fonts_from) {
    const FontListForm form{.null_separated = options.null_separated, .count = options.fonts_count};
    if (auto failure = read_font_list(*options.fonts_from, form, arguments)) {
      report_failure(*failure);
      return failure->status;
    }
    if (arguments.size() < 2) {
      report_error(*options.fonts_from, "names no font");
      return kStatusInput;
    }
  }
  if (options.list) {
    return list_collections(arguments, options.members,
                            options.json ? ListingForm::kJson : ListingForm::kText);
  }
  if (arguments.size() == 1) {
    // A member is always a regular file: a pipe or a device named like one
    // is refused rather than written (or waited on).
    const WriteRules rules{.sync = options.sync, .in_place = false};
    const std::string& path = arguments[0];
    std::string filename_b = derive_base_name(path);
    if (options.directory) {
      if (auto failure = base_name_in(*options.directory, filename_b)) {
        report_failure(*failure);
        return failure->status;
      }
    }
    InputFile collection;
    std::string why;
    if (!open_input(path, collection, why)) {
      report_failure(Failure{path, why, kStatusInput, wildcard_hint(path)});
      return kStatusInput;
    }
    int status;
    try {
      status = dividettc(path, filename_b, collection, rules, options.members, options.json);
    } catch (const std::bad_alloc&) {
      report_error(path, "not enough memory to split the collection");
      status = kStatusOutput;
    }
    close_input(collection);
    return status;
  }
  if (arguments.size() > 1) {
    // The fonts' names are moved, not copied: there may be many thousands.
    const std::string collection_path = std::move(arguments[0]);
    arguments.erase(arguments.begin());
    const WriteRules rules{.sync = options.sync, .in_place = true};
    return make_collection(collection_path, std::move(arguments), rules, options.shares,
                           kInputsAtEnd, options.json, options.share_glyphs);
  }
  print_usage();
  return kStatusUsage;
}

// `arguments` holds the program's name and then its arguments, UTF-8 on
// Windows, bytes as given elsewhere. The banner comes first, but with
// --json: standard output then holds one JSON document or nothing (a
// refused command line shows no usage; the help, which is for people, goes
// to standard error; the version is a document).
int run_command(std::vector<std::string>& arguments) {
  using namespace quorvane;
#ifdef _WIN32
  // The Windows way to ask for help; no Windows file can be named so.
  if (arguments.size() == 2 && arguments[1] == "/?") arguments[1] = "--help";
#endif
  arguments.erase(arguments.begin());
  Options options;
  auto refused = parse_options(std::move(arguments), options);
  if (!options.json) print_banner();
  if (refused) {
    if (!options.json) print_usage();
    report_failure(*refused);
    return refused->status;
  }
  if (options.help) {
    print_help(options.json ? stderr : stdout);
    return 0;
  }
  if (options.version) {
    print_version(options.json);
    return 0;
  }
  return run_mode(options);
}

int run(std::vector<std::string>& arguments) {
  quorvane::install_cleanup_handlers();
  return quorvane::finish_report(run_command(arguments));
}

}  // namespace

#ifdef _WIN32
// The wide arguments, as the C runtime splits the command line, in UTF-8:
// file names in any script reach the tool whatever the console's code page.
int wmain(int argc, wchar_t** argv) {
  std::vector<std::string> arguments;
  for (int i = 0; i < argc; ++i) arguments.push_back(quorvane::platform::from_wide(argv[i]));
  quorvane::platform::use_utf8_console();
  const int status = run(arguments);
  quorvane::platform::keep_window_open();
  return status;
}
#else
int main(int argc, char** argv) {
#ifdef __GLIBC__
  // Memory that one phase gives back (the sharing search's windows) serves
  // the next (the writer's buffers), rather than pages new to the process:
  // the first touch of a page costs more than filling it, many times more
  // on some virtual machines. Blocks up to 1 MiB come from the heap, which
  // is not handed back before the end; larger ones (the lists that grow
  // with the fonts) are still given back to the system as they move.
  mallopt(M_MMAP_THRESHOLD, 1 << 20);
  mallopt(M_TRIM_THRESHOLD, 256 << 20);
#endif
  std::vector<std::string> arguments(argv, argv + argc);
  return run(arguments);
}
#endif
