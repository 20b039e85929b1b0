// Preloaded into the tool by the durability tests: notes every sync, link and
// rename, in order, with the paths they concern, in the file named by
// QUORVANE_PROBE_LOG; with QUORVANE_PROBE_FAIL set to "file" or "folder",
// a sync of a regular file or of a folder fails with an I/O error, as a disk
// that reports an error only at write-back does; "file-unsupported" makes a
// regular file's sync fail as a file system without the call does (EINVAL).
#include <dlfcn.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

std::string path_of(int fd) {
  if (fd == AT_FDCWD) return ".";
  char link[64], target[4096];
  std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
  const ssize_t length = ::readlink(link, target, sizeof target - 1);
  return length < 0 ? "?" : std::string(target, static_cast<size_t>(length));
}

std::string joined(int folder, const char* name) {
  return name[0] == '/' ? name : path_of(folder) + "/" + name;
}

void note(const std::string& line) {
  const char* log = std::getenv("QUORVANE_PROBE_LOG");
  if (!log) return;
  const int saved = errno;
  const int fd = ::open(log, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  if (fd >= 0) {
    const std::string text = line + "\n";
    (void)!::write(fd, text.data(), text.size());
    ::close(fd);
  }
  errno = saved;
}

// Whether a sync of `fd` is to fail.
bool fails(int fd) {
  const char* what = std::getenv("QUORVANE_PROBE_FAIL");
  struct stat st;
  if (!what || ::fstat(fd, &st) != 0) return false;
  return ((std::strcmp(what, "file") == 0 || std::strcmp(what, "file-unsupported") == 0) &&
          S_ISREG(st.st_mode)) ||
         (std::strcmp(what, "folder") == 0 && S_ISDIR(st.st_mode));
}

template <typename Function>
Function next(const char* name) {
  return reinterpret_cast<Function>(::dlsym(RTLD_NEXT, name));
}

int synced(const char* call, int fd, int (*real)(int)) {
  const bool failing = fails(fd);
  note(std::string(call) + " " + path_of(fd) + (failing ? " (failed)" : ""));
  if (failing) {
    const char* what = std::getenv("QUORVANE_PROBE_FAIL");
    errno = std::strcmp(what, "file-unsupported") == 0 ? EINVAL : EIO;
    return -1;
  }
  return real(fd);
}

}  // namespace

extern "C" int fsync(int fd) {
  static const auto real = next<int (*)(int)>("fsync");
  return synced("sync", fd, real);
}

extern "C" int fdatasync(int fd) {
  static const auto real = next<int (*)(int)>("fdatasync");
  return synced("sync", fd, real);
}

extern "C" int renameat(int from_folder, const char* from, int to_folder, const char* to) {
  static const auto real = next<int (*)(int, const char*, int, const char*)>("renameat");
  note("rename " + joined(from_folder, from) + " " + joined(to_folder, to));
  return real(from_folder, from, to_folder, to);
}

extern "C" int rename(const char* from, const char* to) {
  static const auto real = next<int (*)(const char*, const char*)>("rename");
  note("rename " + joined(AT_FDCWD, from) + " " + joined(AT_FDCWD, to));
  return real(from, to);
}

extern "C" int linkat(int from_folder, const char* from, int to_folder, const char* to, int flags) {
  static const auto real = next<int (*)(int, const char*, int, const char*, int)>("linkat");
  note("link " + joined(to_folder, to));
  return real(from_folder, from, to_folder, to, flags);
}
