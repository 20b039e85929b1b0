// Shared by the fuzz targets: a scratch folder for the files a run reads and
// writes, and the checks that hold for every file the tool writes.
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "writer.h"

namespace fuzz {

// The length of the file a plan describes.
inline uint64_t planned_size(const quorvane::Plan& plan) {
  uint64_t size = 0;
  for (const quorvane::Piece& piece : plan.pieces)
    size += piece.length + quorvane::zero_fill(piece);
  return size;
}

inline const std::string& scratch() {
  static const std::string dir = [] {
    char templ[] = "/tmp/quorvane-fuzz-XXXXXX";
    if (!::mkdtemp(templ)) std::abort();
    static std::string made = templ;
    std::atexit([] { std::filesystem::remove_all(made); });
    return made;
  }();
  return dir;
}

inline void put_file(const std::string& path, const uint8_t* data, size_t size) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (fd < 0) std::abort();
  while (size > 0) {
    const ssize_t wrote = ::write(fd, data, size);
    if (wrote <= 0) std::abort();
    data += wrote;
    size -= static_cast<size_t>(wrote);
  }
  ::close(fd);
}

inline std::vector<uint8_t> get_file(const std::string& path) {
  std::vector<uint8_t> bytes;
  const int fd = ::open(path.c_str(), O_RDONLY);
  if (fd < 0) std::abort();
  uint8_t buffer[65536];
  ssize_t got;
  while ((got = ::read(fd, buffer, sizeof buffer)) > 0)
    bytes.insert(bytes.end(), buffer, buffer + got);
  ::close(fd);
  return bytes;
}

// Stops the run with a finding when a property of the output does not hold.
inline void require(bool condition, const char* what) {
  if (!condition) {
    std::fprintf(stderr, "property violated: %s\n", what);
    std::abort();
  }
}

}  // namespace fuzz
