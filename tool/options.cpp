/*
 * Turns the command line into an Options, or into the one Failure that refuses it. parse_options()
 * walks the leading options; for each, parse_one() finds its row in kRules and either sets a flag
 * or hands the value to a setter, which returns the reason when it refuses. What follows the
 * options is kept as positional arguments, and only then can check_mode() tell which mode they
 * choose and which options do not belong to it. No file is touched here.
 */
#include "options.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include "escape.h"

namespace quorvane {

namespace {

// A positive decimal number of at most 32 bits, or nothing.
std::optional<uint32_t> number_of(const std::string& text) {
  // Ten digits are enough for 4294967295 and cannot overflow the 64-bit sum, so the range is
  // checked once at the end. The limit counts leading zeros too: "00000000001" is refused for its
  // length.
  if (text.empty() || text.size() > 10) return std::nullopt;
  uint64_t value = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<uint64_t>(c - '0');
  }
  // Zero is refused because fonts and members are numbered from 1; set_fonts_count(), where 0 has
  // a meaning, handles it before calling here.
  if (value == 0 || value > 0xFFFFFFFFu) return std::nullopt;
  return static_cast<uint32_t>(value);
}

// TAG=N, the tag of one to four characters (padded with blanks: "CFF"
// means "CFF ").
std::optional<std::string> add_share(const std::string& value, Options& options) {
  // The last "=" splits the text, so the tag may hold one itself: "a=b=2" asks for the tag "a=b "
  // from font 2. resolve_shares() cuts the kept text at the same place.
  const size_t equals = value.rfind('=');
  if (equals == std::string::npos || equals == 0 || equals > 4) return "expects TAG=N";
  const auto font = number_of(value.substr(equals + 1));
  if (!font) return "expects TAG=N, N a font's number from 1";
  ShareRequest request{{' ', ' ', ' ', ' '}, *font, value};
  std::memcpy(request.tag.data(), value.data(), equals);
  // Only a different font for the same tag is a conflict. The same request given again is added a
  // second time, and resolve_shares() skips it.
  for (const ShareRequest& other : options.shares) {
    if (other.tag == request.tag && other.font != request.font) {
      return "shares the table of two fonts (" + escape::text(other.text) + ")";
    }
  }
  options.shares.push_back(std::move(request));
  return std::nullopt;
}

// N[,M...].
std::optional<std::string> add_members(const std::string& value, Options& options) {
  size_t at = 0;
  for (;;) {
    const size_t comma = value.find(',', at);
    // Without a further comma the piece runs to the end of the text. An empty piece, as in "1,,2"
    // or after the comma of "1,", is refused by number_of().
    const auto number =
        number_of(value.substr(at, comma == std::string::npos ? comma : comma - at));
    if (!number) return "expects N[,M...], member numbers from 1";
    // Numbers are added in the order given, and a repeated --member adds to the earlier ones;
    // parse_options() sorts them and drops duplicates.
    options.members.push_back(*number);
    if (comma == std::string::npos) break;
    at = comma + 1;
  }
  return std::nullopt;
}

// FILE, once.
std::optional<std::string> set_fonts_from(const std::string& value, Options& options) {
  if (options.fonts_from) return "is given twice";
  if (value.empty()) return "expects a file name, or - for standard input";
  options.fonts_from = value;
  return std::nullopt;
}

// N, a count from 0, once.
std::optional<std::string> set_fonts_count(const std::string& value, Options& options) {
  if (options.fonts_count) return "is given twice";
  if (value == "0") {
    options.fonts_count = 0;
  } else if (const auto count = number_of(value)) {
    options.fonts_count = *count;
  } else {
    return "expects N, the number of names in the list";
  }
  return std::nullopt;
}

// DIR, once.
std::optional<std::string> set_directory(const std::string& value, Options& options) {
  if (options.directory) return "is given twice";
  if (value.empty()) return "expects a folder";
  options.directory = value;
  return std::nullopt;
}

// What one option does to the options: a flag, or a value it takes (the
// next argument, or after "=" in the long form). A new option is one row.
struct OptionRule {
  const char* long_name;
  const char* short_name;  // nullptr: none
  // Each row sets exactly one of `flag` and `value`: parse_one() calls `value` unchecked when
  // `flag` is null, and json_among() takes a null `flag` to mean that a value follows.
  void (*flag)(Options& options);
  std::optional<std::string> (*value)(const std::string& value, Options& options);
};

const OptionRule kRules[] = {
    {"--no-sync", nullptr, [](Options& o) { o.sync = false; }, nullptr},
    {"--help", "-h", [](Options& o) { o.help = true; }, nullptr},
    {"--version", nullptr, [](Options& o) { o.version = true; }, nullptr},
    {"--list", "-l", [](Options& o) { o.list = true; }, nullptr},
    {"--json", nullptr, [](Options& o) { o.json = true; }, nullptr},
    {"--share", "-s", nullptr, add_share},
    {"--share-glyphs", nullptr, [](Options& o) { o.share_glyphs = true; }, nullptr},
    {"--member", "-m", nullptr, add_members},
    {"--fonts-from", nullptr, nullptr, set_fonts_from},
    {"--fonts-count", nullptr, nullptr, set_fonts_count},
    {"--null", "-0", [](Options& o) { o.null_separated = true; }, nullptr},
    {"--directory", "-d", nullptr, set_directory},
};

// The rule for `argument`, and the value it carries after "=" (--share=X).
const OptionRule* rule_for(const std::string& argument, std::optional<std::string>& inline_value) {
  inline_value.reset();
  for (const OptionRule& rule : kRules) {
    if (argument == rule.long_name || (rule.short_name && argument == rule.short_name)) {
      return &rule;
    }
    const size_t length = std::strlen(rule.long_name);
    // The "=" must come right after the whole name, so "--share-glyphs" is not read as --share,
    // and the order of the rows does not matter. "--share=" carries an empty value, which is not
    // the same as none: the next argument is not taken in its place.
    if (argument.size() > length && argument.compare(0, length, rule.long_name) == 0 &&
        argument[length] == '=') {
      inline_value = argument.substr(length + 1);
      return &rule;
    }
  }
  return nullptr;
}

// Whether `argument`, met before the collection, is meant as an option:
// whatever starts with "-" is, so that a misspelt option ("-m=2") is
// refused rather than taken as the name of a file to write.
bool looks_like_option(const std::string& argument) {
  return !argument.empty() && argument[0] == '-';
}

Failure refused(const std::string& what, const std::string& why) {
  return Failure{what, why, kStatusUsage};
}

// The options that belong to one mode, given with the arguments of another.
std::optional<Failure> check_mode(const Options& options) {
  // Help and version win over any misuse of the other options, as no mode is run for them.
  if (options.help || options.version) return std::nullopt;
  const size_t count = options.arguments.size();
  // With --fonts-from the collection alone is enough to mean a join, since the fonts' names are
  // read from the list later, in run_mode().
  const bool joining = !options.list && (count >= 2 || options.fonts_from.has_value());
  if (options.null_separated && !options.fonts_from) {
    return refused("--null", "separates the names of --fonts-from FILE");
  }
  if (options.fonts_count && !options.fonts_from) {
    return refused("--fonts-count", "counts the names of --fonts-from FILE");
  }
  if (options.list && (count == 0 || options.fonts_from)) {
    return refused("--list", "takes collections and no fonts");
  }
  if (options.list && !options.shares.empty()) {
    return refused("--share", "joins fonts; --list writes nothing");
  }
  if (options.json && count == 0 && !options.fonts_from) {
    return refused("--json", "describes what a mode writes or lists: give a collection");
  }
  // Only the split in run_mode() reads the folder. With no arguments at all this check passes, and
  // run_mode() ends with the usage text.
  if (options.directory && (options.list || joining)) {
    return refused("--directory", "chooses the folder of a split's members: give one collection");
  }
  if (options.list && !options.members.empty() && count != 1) {
    return refused("--member", "chooses members of one collection: list one");
  }
  if (options.fonts_from && count == 0) {
    return refused("--fonts-from", "gives the fonts: give the collection too");
  }
  // A split has exactly one argument and no font list. Checking `count` alone would let
  // "--fonts-from FILE" with one collection through, which is a join.
  if (!options.members.empty() && !options.list && (count != 1 || joining)) {
    return refused("--member", "chooses members of the collection split, with no fonts");
  }
  if (!options.shares.empty() && !joining) {
    return refused("--share", "joins fonts: give the collection and the fonts");
  }
  if (options.share_glyphs && !joining) {
    return refused("--share-glyphs", "joins fonts: give the collection and the fonts");
  }
  // make_with_plan() passes forced shares to plan_tables() only; together with --share-glyphs they
  // would be dropped without a word.
  if (options.share_glyphs && !options.shares.empty()) {
    return refused("--share", "forces a table on fonts whose glyphs --share-glyphs renumbers");
  }
  return std::nullopt;
}

// After a refusal, whether the rest of the options ask for --json, so that
// the refusal too leaves standard output to JSON alone (empty).
bool json_among(const std::vector<std::string>& arguments, size_t next) {
  for (; next < arguments.size() && looks_like_option(arguments[next]); ++next) {
    const std::string& argument = arguments[next];
    if (argument == "--") break;
    if (argument == "--json") return true;
    std::optional<std::string> value;
    const OptionRule* rule = rule_for(argument, value);
    // A separate value is stepped over so that it is not taken for an option: in "--directory
    // --json" the second word is the folder's name.
    if (rule && !rule->flag && !value) ++next;  // its value
  }
  return false;
}

// The option at `next` (and its value, which `next` then points at).
std::optional<Failure> parse_one(const std::vector<std::string>& arguments, size_t& next,
                                 Options& options) {
  const std::string& argument = arguments[next];
  std::optional<std::string> value;
  const OptionRule* rule = rule_for(argument, value);
  if (!rule) return refused(argument, "unknown option");
  if (rule->flag) {
    if (value) return refused(argument, "takes no value");
    rule->flag(options);
    return std::nullopt;
  }
  if (!value) {
    // The next argument is taken whatever it looks like, which lets "--fonts-from -" name standard
    // input. `next` stays on the value, and the caller's loop moves past it.
    if (next + 1 == arguments.size()) return refused(argument, "needs a value");
    value = arguments[++next];
  }
  if (auto why = rule->value(*value, options)) {
    return refused(rule->long_name + (" " + *value), *why);
  }
  return std::nullopt;
}

}  // namespace

std::optional<Failure> parse_options(std::vector<std::string> arguments, Options& options) {
  size_t next = 0;
  // The walk stops at the first argument that does not start with "-", so "--json" written after
  // the collection is a positional argument, not an option. "--" ends the options early, for a
  // collection whose own name starts with "-".
  for (; next < arguments.size() && looks_like_option(arguments[next]); ++next) {
    if (arguments[next] == "--") {
      ++next;
      break;
    }
    if (auto failure = parse_one(arguments, next, options)) {
      // Options before the refused one have set `json` already; only those after it are still
      // unread. `next` is on the refused option, or on its value if that was taken, so the search
      // starts one further.
      if (json_among(arguments, next + 1)) options.json = true;
      return failure;
    }
  }
  arguments.erase(arguments.begin(), arguments.begin() + static_cast<std::ptrdiff_t>(next));
  options.arguments = std::move(arguments);
  // "-m 3,1,3" becomes 1, 3: list_collection() requires its numbers sorted and once each, and
  // unique() removes only neighbours, so the sort must come first.
  std::sort(options.members.begin(), options.members.end());
  options.members.erase(std::unique(options.members.begin(), options.members.end()),
                        options.members.end());
  // Last, because the checks count the positional arguments, which are in place only now.
  return check_mode(options);
}

}  // namespace quorvane
