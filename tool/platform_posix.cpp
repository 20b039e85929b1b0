#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>

#include "platform.h"

namespace quorvane::platform {

int open_read(const std::string& path) {
  int fd;
  do {
    fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

bool file_info(int fd, FileInfo& info) {
  struct stat st;
  if (::fstat(fd, &st) != 0) return false;
  info.regular = S_ISREG(st.st_mode);
  info.size = info.regular ? static_cast<uint64_t>(st.st_size) : 0;
  info.device = static_cast<uint64_t>(st.st_dev);
  info.inode = static_cast<uint64_t>(st.st_ino);
  return true;
}

int64_t read_at_once(int fd, uint64_t offset, void* buffer, uint64_t length) {
  ssize_t got;
  do {
    got = ::pread(fd, buffer, static_cast<size_t>(length), static_cast<off_t>(offset));
  } while (got < 0 && errno == EINTR);
  return got;
}

int64_t write_once(int fd, const void* data, uint64_t length) {
  ssize_t wrote;
  do {
    wrote = ::write(fd, data, static_cast<size_t>(length));
  } while (wrote < 0 && errno == EINTR);
  return wrote;
}

bool close_file(int fd) {
  return ::close(fd) == 0;
}

int create_new(const std::string& path) {
  return ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
}

int open_for_overwrite(const std::string& path) {
  return ::open(path.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
}

bool replace(const std::string& from, const std::string& to) {
  return ::rename(from.c_str(), to.c_str()) == 0;
}

void remove_file(const std::string& path) {
  ::unlink(path.c_str());
}

Target inspect_target(const std::string& path, std::string& final_path, int& write_error) {
  final_path = path;
  write_error = 0;
  struct stat st;
  if (::lstat(path.c_str(), &st) != 0) return Target::kMissing;
  if (S_ISLNK(st.st_mode)) {
    // A dangling link is replaced like a missing file.
    if (::stat(path.c_str(), &st) != 0) return Target::kMissing;
    if (!S_ISREG(st.st_mode)) return Target::kOther;
    // Replace the file the link points to, not the link, as a plain create would.
    if (char* resolved = ::realpath(path.c_str(), nullptr)) {
      final_path = resolved;
      std::free(resolved);
    }
  }
  if (!S_ISREG(st.st_mode)) return Target::kOther;
  // A rename would replace even a read-only file; a plain create would not.
  if (::faccessat(AT_FDCWD, path.c_str(), W_OK, AT_EACCESS) != 0) write_error = errno;
  return Target::kRegular;
}

int64_t kernel_copy(int in, uint64_t offset, int out, uint64_t length) {
#ifdef __linux__
  loff_t in_offset = static_cast<loff_t>(offset);
  ssize_t copied;
  do {
    copied = ::copy_file_range(in, &in_offset, out, nullptr, static_cast<size_t>(length), 0);
  } while (copied < 0 && errno == EINTR);
  return copied;
#else
  (void)in, (void)offset, (void)out, (void)length;
  errno = ENOSYS;
  return -1;
#endif
}

uint64_t open_file_budget() {
  struct rlimit limit;
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) return 0;
  // Use what the hard limit allows; many systems start with a low soft one.
  if (limit.rlim_cur < limit.rlim_max) {
    struct rlimit raised = limit;
    raised.rlim_cur =
        limit.rlim_max == RLIM_INFINITY ? 65536 : std::min<rlim_t>(limit.rlim_max, 65536);
    if (::setrlimit(RLIMIT_NOFILE, &raised) == 0) limit = raised;
  }
  const uint64_t soft = limit.rlim_cur == RLIM_INFINITY ? 65536 : limit.rlim_cur;
  // Room for the standard streams, the output and the files opened one at a time.
  return soft <= 128 ? soft / 2 : soft - 64;
}

void on_interrupt(void (*handler)(int)) {
  for (int signal_number : {SIGINT, SIGTERM, SIGHUP, SIGPIPE}) {
    struct sigaction action {};
    action.sa_handler = handler;
    action.sa_flags = SA_RESETHAND;
    sigemptyset(&action.sa_mask);
    ::sigaction(signal_number, &action, nullptr);
  }
}

void end_by_signal(int signal_number) {
  ::raise(signal_number);
}

void remove_in_handler(const char* path) {
  ::unlink(path);
}

std::string error_text(int error) {
  return std::strerror(error);
}

uint64_t process_id() {
  return static_cast<uint64_t>(::getpid());
}

}  // namespace quorvane::platform
