#include <fcntl.h>
#include <sys/random.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>

#include "platform.h"

namespace quorvane::platform {

namespace {

// The signals after which the temporary file of a write in progress is
// removed.
constexpr int kHandledSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGXCPU, SIGPIPE};

int64_t nanoseconds(const struct timespec& time) {
  return static_cast<int64_t>(time.tv_sec) * 1000000000 + time.tv_nsec;
}

void fill(const struct stat& st, FileInfo& info) {
  info.regular = S_ISREG(st.st_mode);
  info.size = info.regular ? static_cast<uint64_t>(st.st_size) : 0;
  info.device = static_cast<uint64_t>(st.st_dev);
  info.inode = static_cast<uint64_t>(st.st_ino);
  info.modified = nanoseconds(st.st_mtim);
  info.changed = nanoseconds(st.st_ctim);
  info.mode = static_cast<uint32_t>(st.st_mode & 07777);
  info.owner = static_cast<uint32_t>(st.st_uid);
  info.group = static_cast<uint32_t>(st.st_gid);
}

}  // namespace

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
  fill(st, info);
  return true;
}

bool path_info(const std::string& path, FileInfo& info) {
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) return false;
  fill(st, info);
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

bool out_of_descriptors(int error) {
  return error == EMFILE || error == ENFILE;
}

int create_new(const std::string& path, bool private_mode) {
  return ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, private_mode ? 0600 : 0666);
}

void keep_owner_and_mode(int fd, const FileInfo& old) {
  mode_t mode = static_cast<mode_t>(old.mode);
  // Owner first: a change of owner may clear the set-id bits. A file that
  // cannot get its old owner does not get set-id bits for the new one.
  if (::fchown(fd, static_cast<uid_t>(old.owner), static_cast<gid_t>(old.group)) != 0) {
    (void)::fchown(fd, static_cast<uid_t>(-1), static_cast<gid_t>(old.group));
    mode &= ~static_cast<mode_t>(S_ISUID | S_ISGID);
  }
  (void)::fchmod(fd, mode);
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

std::string folder_of(const std::string& path) {
  const size_t slash = path.rfind('/');
  if (slash == std::string::npos) return "";
  return path.substr(0, slash + 1);
}

Target inspect_target(const std::string& path, std::string& final_path, FileInfo& existing,
                      int& error) {
  error = 0;
  final_path = path;
  struct stat st;
  // Follow a chain of links one by one, as the system does on a create, so
  // that a dangling link gets its destination created and a loop is refused.
  for (int links = 0;; ++links) {
    if (::lstat(final_path.c_str(), &st) != 0) return Target::kMissing;
    if (!S_ISLNK(st.st_mode)) break;
    if (links == 40) {  // the system's own limit on Linux
      error = ELOOP;
      return Target::kError;
    }
    std::string destination(static_cast<size_t>(st.st_size > 0 ? st.st_size : 255) + 1, '\0');
    const ssize_t length = ::readlink(final_path.c_str(), destination.data(), destination.size());
    if (length < 0 || static_cast<size_t>(length) >= destination.size()) {
      error = length < 0 ? errno : ENAMETOOLONG;
      return Target::kError;
    }
    destination.resize(static_cast<size_t>(length));
    final_path = destination[0] == '/' ? destination : folder_of(final_path) + destination;
  }
  if (!S_ISREG(st.st_mode)) return Target::kOther;
  fill(st, existing);
  // A rename would replace even a read-only file; a plain create would not.
  if (::faccessat(AT_FDCWD, final_path.c_str(), W_OK, AT_EACCESS) != 0) error = errno;
  return Target::kRegular;
}

std::string random_name_part() {
  unsigned char bytes[8] = {};
  size_t have = 0;
  while (have < sizeof bytes) {
    const ssize_t got = ::getrandom(bytes + have, sizeof bytes - have, 0);
    if (got > 0) {
      have += static_cast<size_t>(got);
    } else if (errno != EINTR) {
      break;
    }
  }
  if (have < sizeof bytes) {
    // A system without getrandom: the same source through its device.
    const int fd = open_read("/dev/urandom");
    if (fd >= 0) {
      (void)read_at_once(fd, 0, bytes, sizeof bytes);
      ::close(fd);
    }
  }
  char text[2 * sizeof bytes + 1];
  for (size_t i = 0; i < sizeof bytes; ++i) std::snprintf(text + 2 * i, 3, "%02x", bytes[i]);
  return text;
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
  // Room for the standard streams, the output and the files opened one at a
  // time. Descriptors inherited from the parent are not counted here: an open
  // that finds no descriptor left releases the kept ones and tries again.
  return soft <= 128 ? soft / 2 : soft - 64;
}

void on_interrupt(void (*handler)(int)) {
  struct sigaction action {};
  action.sa_handler = handler;
  action.sa_flags = SA_RESETHAND;
  sigemptyset(&action.sa_mask);
  for (int signal_number : kHandledSignals) sigaddset(&action.sa_mask, signal_number);
  for (int signal_number : kHandledSignals) {
    struct sigaction old {};
    // A signal ignored by whoever started us (nohup, a background job)
    // stays ignored.
    if (::sigaction(signal_number, nullptr, &old) == 0 && old.sa_handler == SIG_IGN) continue;
    ::sigaction(signal_number, &action, nullptr);
  }
  // Past a file-size limit a write fails with EFBIG ("File too large") and is
  // reported like any other write error.
  std::signal(SIGXFSZ, SIG_IGN);
}

void end_by_signal(int signal_number) {
  ::raise(signal_number);
}

void hold_signals(bool hold) {
  static sigset_t before;
  if (hold) {
    sigset_t handled;
    sigemptyset(&handled);
    for (int signal_number : kHandledSignals) sigaddset(&handled, signal_number);
    ::sigprocmask(SIG_BLOCK, &handled, &before);
  } else {
    ::sigprocmask(SIG_SETMASK, &before, nullptr);
  }
}

void remove_in_handler(const char* path) {
  ::unlink(path);
}

std::string error_text(int error) {
  return std::strerror(error);
}

}  // namespace quorvane::platform
