#include "options.h"

#include <utility>

namespace quorvane {

namespace {

// What one option does to the options; a new option is one row here.
struct OptionRule {
  const char* long_name;
  const char* short_name;  // nullptr: none
  void (*apply)(Options& options);
};

const OptionRule kRules[] = {
    {"--no-sync", nullptr, [](Options& o) { o.sync = false; }},
    {"--help", "-h", [](Options& o) { o.help = true; }},
    {"--version", nullptr, [](Options& o) { o.version = true; }},
};

const OptionRule* rule_for(const std::string& argument) {
  for (const OptionRule& rule : kRules) {
    if (argument == rule.long_name || (rule.short_name && argument == rule.short_name)) {
      return &rule;
    }
  }
  return nullptr;
}

// Whether `argument`, met before the collection, is meant as an option.
bool looks_like_option(const std::string& argument) {
  return argument.rfind("--", 0) == 0 || rule_for(argument) != nullptr;
}

}  // namespace

std::optional<Failure> parse_options(std::vector<std::string> arguments, Options& options) {
  size_t next = 0;
  for (; next < arguments.size() && looks_like_option(arguments[next]); ++next) {
    const std::string& argument = arguments[next];
    if (argument == "--") {
      ++next;
      break;
    }
    const OptionRule* rule = rule_for(argument);
    if (!rule) return Failure{argument, "unknown option", kStatusUsage};
    rule->apply(options);
  }
  arguments.erase(arguments.begin(), arguments.begin() + static_cast<std::ptrdiff_t>(next));
  options.arguments = std::move(arguments);
  return std::nullopt;
}

}  // namespace quorvane
