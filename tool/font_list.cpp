#include "font_list.h"

#include <cerrno>
#include <memory>

#include "inputs.h"
#include "platform.h"

namespace quorvane {

namespace {

// The longest file name, one part of a path, that any file system keeps:
// 255 UTF-16 units (NTFS, FAT, HFS+) are at most 765 bytes of UTF-8; the
// file systems that count bytes keep 255. Both separators count, so that
// a name of any system is measured generously.
constexpr size_t kLongestPathPart = 255 * 3;

std::string names_counted(uint64_t count) {
  return std::to_string(count) + (count == 1 ? " name" : " names");
}

bool is_separator(char c) {
  return c == '/' || c == '\\';
}

// The names of one list, taken byte by byte as they arrive: each byte is
// accepted or refused at once, so that nothing but the name in progress is
// held beyond the names given.
class ListReader {
 public:
  ListReader(std::string shown, const FontListForm& form, std::vector<std::string>& names)
      : shown_(std::move(shown)), form_(form), names_(names), longest_(platform::longest_path()) {}

  std::optional<Failure> take(const char* at, const char* end) {
    const char separator = form_.null_separated ? '\0' : '\n';
    for (; at < end; ++at) {
      const char c = *at;
      if (c == separator) {
        if (auto failure = end_name()) return failure;
        continue;
      }
      if (c == '\0') {
        return refuse("a name holds a NUL byte: separate the names with NUL (--null)");
      }
      part_ = is_separator(c) ? 0 : part_ + 1;
      if (part_ > kLongestPathPart) {
        return refuse("a name holds a part longer than any file name can be (" +
                      std::to_string(kLongestPathPart) + " bytes)");
      }
      if (name_.size() == longest_) {
        return refuse("a name is longer than the longest path the system takes (" +
                      std::to_string(longest_) + " bytes)");
      }
      name_.push_back(c);
    }
    return std::nullopt;
  }

  // At the end of the list: a name not ended by its separator is the last
  // one, unless the list was counted, where it is one cut short.
  std::optional<Failure> finish() {
    if (form_.count) {
      if (given_ != *form_.count || !name_.empty()) {
        return refuse("the list of fonts ends after " + std::to_string(given_) + " of " +
                      names_counted(*form_.count));
      }
      return std::nullopt;
    }
    return name_.empty() ? std::nullopt : end_name();
  }

 private:
  std::optional<Failure> end_name() {
    if (!form_.null_separated && !name_.empty() && name_.back() == '\r') name_.pop_back();
    part_ = 0;
    if (name_.empty()) {
      if (form_.null_separated)
        return refuse("an empty name: two NUL bytes in a row, or one first");
      return std::nullopt;
    }
    if (form_.count && given_ == *form_.count) {
      return refuse("the list of fonts holds more than " + names_counted(*form_.count));
    }
    names_.push_back(std::move(name_));
    name_.clear();
    ++given_;
    return std::nullopt;
  }

  Failure refuse(const std::string& why) const { return Failure{shown_, why, kStatusInput}; }

  const std::string shown_;
  const FontListForm& form_;
  std::vector<std::string>& names_;
  const uint64_t longest_;
  std::string name_;    // the name in progress
  size_t part_ = 0;     // the length of its last part
  uint64_t given_ = 0;  // names taken from this list
};

}  // namespace

std::optional<Failure> read_font_list(const std::string& path, const FontListForm& form,
                                      std::vector<std::string>& names) {
  const bool standard_input = path == "-";
  const int fd = standard_input ? 0 : platform::open_read(path);
  if (fd < 0) return Failure{path, platform::error_text(errno), kStatusInput};
  ListReader reader(standard_input ? "standard input" : path, form, names);
  const auto block = std::make_unique_for_overwrite<char[]>(kBlockSize);
  std::optional<Failure> failure;
  for (;;) {
    const int64_t got = platform::read_next(fd, block.get(), kBlockSize);
    if (got < 0) {
      failure = Failure{standard_input ? "standard input" : path, platform::error_text(errno),
                        kStatusInput};
      break;
    }
    failure = got == 0 ? reader.finish() : reader.take(block.get(), block.get() + got);
    if (got == 0 || failure) break;
  }
  if (!standard_input) platform::close_file(fd);
  return failure;
}

}  // namespace quorvane
