#include "font_list.h"

#include <cerrno>
#include <cstring>
#include <memory>

#include "inputs.h"
#include "platform.h"

namespace quorvane {

std::optional<Failure> read_font_list(const std::string& path, bool null_separated,
                                      std::vector<std::string>& names) {
  const bool standard_input = path == "-";
  const std::string shown = standard_input ? "standard input" : path;
  const int fd = standard_input ? 0 : platform::open_read(path);
  if (fd < 0) return Failure{path, platform::error_text(errno), kStatusInput};
  const char separator = null_separated ? '\0' : '\n';
  const auto add = [&](std::string& name) -> std::optional<Failure> {
    if (!null_separated && !name.empty() && name.back() == '\r') name.pop_back();
    if (name.empty()) return std::nullopt;
    if (!null_separated && name.find('\0') != std::string::npos) {
      return Failure{shown, "a name holds a NUL byte: separate the names with NUL (--null)",
                     kStatusInput};
    }
    names.push_back(std::move(name));
    name.clear();
    return std::nullopt;
  };
  const auto block = std::make_unique_for_overwrite<char[]>(kBlockSize);
  std::string name;
  std::optional<Failure> failure;
  for (;;) {
    const int64_t got = platform::read_next(fd, block.get(), kBlockSize);
    if (got < 0) {
      failure = Failure{shown, platform::error_text(errno), kStatusInput};
      break;
    }
    if (got == 0) {
      failure = add(name);
      break;
    }
    const char* at = block.get();
    const char* const end = at + got;
    while (at < end && !failure) {
      const char* stop = static_cast<const char*>(std::memchr(at, separator, end - at));
      if (!stop) {
        name.append(at, end);
        break;
      }
      name.append(at, stop);
      failure = add(name);
      at = stop + 1;
    }
    if (failure) break;
  }
  if (!standard_input) platform::close_file(fd);
  return failure;
}

}  // namespace quorvane
