// Linux, and the other POSIX systems (macOS): every call that only Linux
// has is chosen here, at compile time, with a POSIX fallback that keeps the
// same guarantees. QUORVANE_PORTABLE_POSIX builds the fallbacks on Linux
// too, so that the tests run them.
#if defined(__linux__) && !defined(QUORVANE_PORTABLE_POSIX)
#define QUORVANE_LINUX 1
#else
#define QUORVANE_LINUX 0
#endif

#include <fcntl.h>
#if defined(__GLIBC__)
#include <malloc.h>  // mallopt
#endif
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>
#if defined(__APPLE__)
#include <copyfile.h>
#else
#include <sys/xattr.h>
#endif
#include <sys/random.h>  // getrandom (Linux), getentropy (macOS)

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "platform.h"

namespace quorvane::platform {

namespace {

// The signals after which the temporary file of a write in progress is
// removed: every one whose default action ends the process (but SIGKILL,
// which cannot be caught, and SIGXFSZ, which is ignored so that a write past
// a file-size limit fails instead). The real-time signals are added at run
// time.
constexpr int kHandledSignals[] = {
    SIGHUP,    SIGINT,  SIGQUIT, SIGILL,  SIGTRAP, SIGABRT, SIGBUS,    SIGFPE,  SIGUSR1,
    SIGSEGV,   SIGUSR2, SIGPIPE, SIGALRM, SIGTERM, SIGXCPU, SIGVTALRM, SIGPROF, SIGSYS,
#ifdef SIGSTKFLT
    SIGSTKFLT,
#endif
#ifdef SIGIO
    SIGIO,
#endif
#ifdef SIGPWR
    SIGPWR,
#endif
#ifdef SIGEMT
    SIGEMT,
#endif
};

template <typename Use>
void for_each_handled_signal(Use use) {
  for (int signal_number : kHandledSignals) use(signal_number);
#ifdef SIGRTMIN
  for (int signal_number = SIGRTMIN; signal_number <= SIGRTMAX; ++signal_number) use(signal_number);
#endif
}

int64_t nanoseconds(const struct timespec& time) {
  return static_cast<int64_t>(time.tv_sec) * 1000000000 + time.tv_nsec;
}

void fill(const struct stat& st, FileInfo& info) {
  info.regular = S_ISREG(st.st_mode);
  info.folder = S_ISDIR(st.st_mode);
  info.size = info.regular ? static_cast<uint64_t>(st.st_size) : 0;
  info.device = static_cast<uint64_t>(st.st_dev);
  info.inode = static_cast<uint64_t>(st.st_ino);
#ifdef __APPLE__
  info.modified = nanoseconds(st.st_mtimespec);
  info.changed = nanoseconds(st.st_ctimespec);
#else
  info.modified = nanoseconds(st.st_mtim);
  info.changed = nanoseconds(st.st_ctim);
#endif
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

int64_t read_next(int fd, void* buffer, uint64_t length) {
  ssize_t got;
  do {
    got = ::read(fd, buffer, static_cast<size_t>(std::min<uint64_t>(length, 1u << 30)));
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

int64_t write_at_once(int fd, uint64_t offset, const void* data, uint64_t length) {
  ssize_t wrote;
  do {
    wrote = ::pwrite(fd, data, static_cast<size_t>(length), static_cast<off_t>(offset));
  } while (wrote < 0 && errno == EINTR);
  return wrote;
}

bool close_file(int fd) {
  return ::close(fd) == 0;
}

bool out_of_descriptors(int error) {
  return error == EMFILE || error == ENFILE;
}

int create_new(const Place& place, const std::string& name, bool private_mode) {
  return ::openat(place.folder, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC,
                  private_mode ? 0600 : 0666);
}

int create_unnamed(const Place& place, bool private_mode) {
#if QUORVANE_LINUX
  // A file without a name leaves nothing behind should the process end while
  // it is written (SIGKILL, the OOM killer, a power cut): it takes a name
  // only once it is complete, just before it is renamed over the target (a
  // SIGKILL in that instant alone leaves it). Naming it goes through /proc,
  // which must be there.
  static const bool can_name = ::access("/proc/self/fd", X_OK) == 0;
  if (can_name) {
    return ::openat(place.folder, ".", O_TMPFILE | O_WRONLY | O_CLOEXEC,
                    private_mode ? 0600 : 0666);
  }
#else
  (void)place, (void)private_mode;
#endif
  errno = EOPNOTSUPP;
  return -1;
}

bool unnamed_unsupported(int error) {
  // Refused by a file system without unnamed files (EOPNOTSUPP), or by a
  // kernel without the flag, which takes it for a plain open of the folder.
  return error == EOPNOTSUPP || error == EISDIR || error == EINVAL;
}

bool name_file(int fd, const Place& place, const std::string& name) {
#if QUORVANE_LINUX
  char path[64];
  std::snprintf(path, sizeof path, "/proc/self/fd/%d", fd);
  return ::linkat(AT_FDCWD, path, place.folder, name.c_str(), AT_SYMLINK_FOLLOW) == 0;
#else
  (void)fd, (void)place, (void)name;
  errno = EOPNOTSUPP;
  return false;
#endif
}

bool keep_file(int) {
  return true;
}

namespace {

#if !defined(__APPLE__)
// Calls `use(name, value, length)` for each extended attribute of `fd`
// (user.*, the access control lists kept as system.posix_acl_*, security
// labels) that can be read; stops early when `use` returns false.
template <typename Use>
void for_each_extended_attribute(int fd, Use use) {
  const ssize_t size = ::flistxattr(fd, nullptr, 0);
  if (size <= 0) return;
  std::vector<char> names(static_cast<size_t>(size));
  const ssize_t listed = ::flistxattr(fd, names.data(), names.size());
  if (listed <= 0) return;
  std::vector<char> value;
  for (size_t at = 0; at < static_cast<size_t>(listed);) {
    const char* name = names.data() + at;
    at += std::strlen(name) + 1;
    const ssize_t length = ::fgetxattr(fd, name, nullptr, 0);
    if (length < 0) continue;
    value.resize(static_cast<size_t>(length));
    const ssize_t got = ::fgetxattr(fd, name, value.data(), value.size());
    if (got >= 0 && !use(name, value.data(), static_cast<size_t>(got))) return;
  }
}

// Attributes held in memory from the look at the file to be replaced up to
// this size; a file with more is opened again for them.
constexpr size_t kHeldAttributes = size_t{1} << 20;

// Takes the extended attributes of `fd` into `held` (laid out as
// Place::attributes says); false when they are more than is held.
bool hold_extended_attributes(int fd, std::vector<char>& held) {
  held.clear();
  bool fits = true;
  for_each_extended_attribute(fd, [&](const char* name, const char* value, size_t length) {
    const size_t name_length = std::strlen(name) + 1;
    fits = held.size() + name_length + 4 + length <= kHeldAttributes;
    if (!fits) return false;
    held.insert(held.end(), name, name + name_length);
    for (int shift = 24; shift >= 0; shift -= 8) {
      held.push_back(static_cast<char>((length >> shift) & 0xFF));
    }
    held.insert(held.end(), value, value + length);
    return true;
  });
  if (!fits) held.clear();
  return fits;
}

void set_held_extended_attributes(const std::vector<char>& held, int to) {
  for (size_t at = 0; at < held.size();) {
    const char* name = held.data() + at;
    at += std::strlen(name) + 1;
    size_t length = 0;
    for (int i = 0; i < 4; ++i) length = (length << 8) | static_cast<uint8_t>(held[at++]);
    (void)::fsetxattr(to, name, held.data() + at, length, 0);
    at += length;
  }
}
#endif

// Extended attributes (user.*, the access control lists kept as
// system.posix_acl_*, security labels) of the replaced file, as far as the
// process may set them, as `cp -a` keeps them.
void keep_extended_attributes(int from, int to) {
#if defined(__APPLE__)
  (void)::fcopyfile(from, to, nullptr, COPYFILE_ACL | COPYFILE_XATTR);
#else
  for_each_extended_attribute(from, [to](const char* name, const char* value, size_t length) {
    (void)::fsetxattr(to, name, value, length, 0);
    return true;
  });
#endif
}

}  // namespace

void keep_attributes(int fd, const Place& place, const FileInfo& old) {
  if (place.existing >= 0) {
    keep_extended_attributes(place.existing, fd);
  } else {
#if !defined(__APPLE__)
    set_held_extended_attributes(place.attributes, fd);
#endif
  }
  mode_t mode = static_cast<mode_t>(old.mode);
  // Owner first: a change of owner may clear the set-id bits. A file that
  // cannot get its old owner does not get set-id bits for the new one.
  if (::fchown(fd, static_cast<uid_t>(old.owner), static_cast<gid_t>(old.group)) != 0) {
    // The group alone, where the owner cannot be kept; best effort, as the
    // mode below. (A cast to void does not silence glibc's warn_unused_result.)
    [[maybe_unused]] const int group_kept =
        ::fchown(fd, static_cast<uid_t>(-1), static_cast<gid_t>(old.group));
    mode &= ~static_cast<mode_t>(S_ISUID | S_ISGID);
  }
  (void)::fchmod(fd, mode);
}

int open_for_overwrite(const std::string& path) {
  // As a plain create opens it (O_CREAT), so that the system applies its
  // rules for one (fs.protected_fifos: a FIFO of another user in a sticky
  // folder open to everyone is refused). No O_TRUNC: a device or a pipe has
  // nothing to truncate, and should the path name a regular file by now, it
  // is left as it is, and the caller looks again.
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_NOCTTY | O_CLOEXEC, 0666);
  struct stat st;
  if (fd >= 0 && (::fstat(fd, &st) != 0 || S_ISREG(st.st_mode))) {
    ::close(fd);
    errno = EAGAIN;
    return -1;
  }
  return fd;
}

bool replace(const Place& place, const std::string& name) {
  return ::renameat(place.folder, name.c_str(), place.folder, place.name.c_str()) == 0;
}

void remove_file(const Place& place, const std::string& name) {
  ::unlinkat(place.folder, name.c_str(), 0);
}

std::string folder_of(const std::string& path) {
  const size_t slash = path.rfind('/');
  if (slash == std::string::npos) return "";
  return path.substr(0, slash + 1);
}

namespace {

// The last part of a path; "." for a path that ends in a slash (a folder,
// which a create of it calls one).
std::string name_part(const std::string& path) {
  const std::string name = path.substr(folder_of(path).size());
  return name.empty() ? "." : name;
}

// How a folder is held: for lookups only where the system can (O_PATH),
// which needs no permission to read it; elsewhere opened for reading.
#if QUORVANE_LINUX
constexpr int kFolderFlags = O_PATH;
#else
constexpr int kFolderFlags = O_RDONLY;
#endif

// The folder of `path`, looked up from the folder `at`, held open.
int open_folder(int at, const std::string& path) {
  const std::string folder = folder_of(path);
  int fd;
  do {
    fd =
        ::openat(at, folder.empty() ? "." : folder.c_str(), kFolderFlags | O_DIRECTORY | O_CLOEXEC);
#if !QUORVANE_LINUX && defined(O_SEARCH)
    // A folder that may be searched but not read.
    if (fd < 0 && errno == EACCES) {
      fd = ::openat(at, folder.empty() ? "." : folder.c_str(), O_SEARCH | O_DIRECTORY | O_CLOEXEC);
    }
#endif
  } while (fd < 0 && errno == EINTR);
  return fd;
}

// While output folders are held (a split: every member goes into the same
// folder), the folder last looked up for the folder part of an output path
// is kept, so that it is looked up once, not once a member, and a folder put
// in its place part way does not divide the members between two folders.
struct HeldFolder {
  bool holding = false;
  std::string path;
  int fd = -1;
};
HeldFolder g_held_folder;

void release_folder(int fd) {
  if (fd >= 0 && fd != g_held_folder.fd) ::close(fd);
}

// The folder of the output path `path`, held open.
int output_folder(const std::string& path) {
  const std::string folder = folder_of(path);
  if (g_held_folder.fd >= 0 && g_held_folder.path == folder) return g_held_folder.fd;
  const int fd = open_folder(AT_FDCWD, path);
  if (fd < 0 || !g_held_folder.holding) return fd;
  if (g_held_folder.fd >= 0) ::close(g_held_folder.fd);
  g_held_folder.path = folder;
  g_held_folder.fd = fd;
  return fd;
}

// Moves `place` to `path`, looked up from its current folder.
bool move_place(Place& place, const std::string& path) {
  const int folder = open_folder(place.folder, path);
  if (folder < 0) return false;
  release_folder(place.folder);
  place.folder = folder;
  place.name = name_part(path);
  return true;
}

std::string link_text(const Place& place, size_t size_hint, int& error) {
  std::string text(std::max<size_t>(size_hint, 255) + 1, '\0');
  const ssize_t length = ::readlinkat(place.folder, place.name.c_str(), text.data(), text.size());
  if (length < 0 || static_cast<size_t>(length) >= text.size()) {
    error = length < 0 ? errno : ENAMETOOLONG;
    return "";
  }
  text.resize(static_cast<size_t>(length));
  return text;
}

// One look at the path; kError with EAGAIN when the path changed under it.
Target inspect_once(const std::string& path, Place& place, FileInfo& existing, int& error) {
  close_place(place);
  place.folder = output_folder(path);
  if (place.folder < 0) {
    error = errno;
    return Target::kError;
  }
  place.name = name_part(path);
  struct stat st;
  if (::fstatat(place.folder, place.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
    if (errno == ENOENT) return Target::kMissing;
    error = errno;
    return Target::kError;
  }
  if (S_ISLNK(st.st_mode)) {
    // The system itself follows the link first, with the protections it
    // applies to a create (fs.protected_symlinks: in a sticky folder open
    // to everyone, a link of another user is not followed); its refusal is
    // the refusal of the create, and a loop is refused too.
    struct stat end;
    const bool end_exists = ::fstatat(place.folder, place.name.c_str(), &end, 0) == 0;
    if (!end_exists && errno != ENOENT) {
      error = errno;
      return Target::kError;
    }
    // What is not a regular file is written where it is, through the path,
    // which the system follows: also the links of /dev/stdout and /dev/fd/N
    // to a pipe, which name no file that could be reached by hand.
    if (end_exists && S_ISDIR(end.st_mode)) {
      error = EISDIR;
      return Target::kError;
    }
    if (end_exists && !S_ISREG(end.st_mode)) return Target::kOther;
    // Then the links are followed one by one, each from the folder held
    // before it, so that a dangling link gets its destination created (and
    // stays a link), and the folder of the end is held.
    for (int links = 0; S_ISLNK(st.st_mode); ++links) {
      if (links == 40) {  // the system's own limit on Linux
        error = ELOOP;
        return Target::kError;
      }
      const std::string destination = link_text(place, static_cast<size_t>(st.st_size), error);
      if (destination.empty()) return Target::kError;
      if (!move_place(place, destination)) {
        error = errno;
        return Target::kError;
      }
      if (::fstatat(place.folder, place.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
        if (errno == ENOENT && !end_exists) return Target::kMissing;
        error = errno == ENOENT ? EAGAIN : errno;
        return Target::kError;
      }
    }
    // The file reached by hand must be the one the system reached.
    if (!end_exists || st.st_dev != end.st_dev || st.st_ino != end.st_ino) {
      error = EAGAIN;
      return Target::kError;
    }
  }
  if (S_ISDIR(st.st_mode)) {
    error = EISDIR;
    return Target::kError;
  }
  if (!S_ISREG(st.st_mode)) return Target::kOther;
  fill(st, existing);
  // A rename would replace any file; the file is replaced only where a plain
  // create of it would be allowed, and the system is asked just that: the
  // file is opened as a create would open it (without truncating it), so
  // that the system applies its own rules: the permission bits (a read-only
  // file), and fs.protected_regular (a file of another user in a sticky
  // folder open to everyone). Its extended attributes, which it gives the
  // new file once that is written, are taken now, and it is closed, so
  // that replacing a file needs no more descriptors than making one, and
  // opens it once (on macOS, whose call copies them from file to file, and
  // for a file with more than is held, it is opened again for them).
  place.existing =
      ::openat(place.folder, place.name.c_str(),
               O_WRONLY | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0666);
  if (place.existing < 0) {
    // A link or a pipe by now: the path changed under us.
    error = errno == ELOOP || errno == ENXIO ? EAGAIN : errno;
    return error == EAGAIN ? Target::kError : Target::kRegular;
  }
  struct stat opened;
  const bool same = ::fstat(place.existing, &opened) == 0 && opened.st_dev == st.st_dev &&
                    opened.st_ino == st.st_ino;
#if defined(__APPLE__)
  const bool held = false;
#else
  const bool held = same && hold_extended_attributes(place.existing, place.attributes);
#endif
  ::close(place.existing);
  place.existing = held ? -1 : kExistingClosed;
  if (!same) {
    error = EAGAIN;
    return Target::kError;
  }
  return Target::kRegular;
}

}  // namespace

Target inspect_target(const std::string& path, Place& place, FileInfo& existing, int& error) {
  Target target = Target::kError;
  // A link changed while it was followed is followed again, a few times.
  for (int attempt = 0; attempt < 4; ++attempt) {
    error = 0;
    target = inspect_once(path, place, existing, error);
    if (!(target == Target::kError && error == EAGAIN)) break;
  }
  return target;
}

void close_place(Place& place) {
  release_folder(place.folder);
  place.folder = -1;
  place.attributes.clear();
  if (place.existing >= 0) ::close(place.existing);
  place.existing = -1;
}

bool reopen_existing(Place& place, const FileInfo& old) {
  if (place.existing != kExistingClosed) return true;
  // For writing, as the system allowed when it was asked (a file that may
  // be written but not read keeps its attributes too); nothing is written.
  const int fd = ::openat(place.folder, place.name.c_str(),
                          O_WRONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return false;
  struct stat st;
  if (::fstat(fd, &st) != 0 || st.st_dev != static_cast<dev_t>(old.device) ||
      st.st_ino != static_cast<ino_t>(old.inode)) {
    // Another file by now: it passes nothing on (the rename replaces
    // whatever stands there, as it would have).
    ::close(fd);
    place.existing = -1;
    return true;
  }
  place.existing = fd;
  return true;
}

void hold_output_folders(bool hold) {
  if (!hold && g_held_folder.fd >= 0) ::close(g_held_folder.fd);
  g_held_folder = HeldFolder{hold, "", -1};
}

namespace {

// Errors of a sync that say the object cannot be synced at all (a pipe, a
// terminal, a file system without the call), rather than that it failed.
bool cannot_be_synced(int error) {
  return error == EINVAL || error == ENOTSUP || error == EOPNOTSUPP || error == ENOSYS;
}

int sync_descriptor(int fd) {
#ifdef F_FULLFSYNC
  // macOS: fsync hands the data to the drive, whose cache may still lose it
  // at a power cut; F_FULLFSYNC asks the drive to write its cache out too.
  // File systems that do not know it (network ones) get a plain fsync; any
  // other failure is the sync's.
  if (::fcntl(fd, F_FULLFSYNC) == 0) return 0;
  if (!cannot_be_synced(errno)) return -1;
#endif
  int result;
  do {
    result = ::fsync(fd);
  } while (result != 0 && errno == EINTR);
  return result;
}

}  // namespace

bool sync_file(int fd) {
  if (sync_descriptor(fd) == 0) return true;
  // A pipe or a terminal has nothing to sync; a regular file that cannot be
  // synced would be reported written without being on the disk: a failure.
  const int error = errno;
  struct stat st;
  const bool regular = ::fstat(fd, &st) != 0 || S_ISREG(st.st_mode);
  errno = error;
  return !regular && cannot_be_synced(error);
}

bool sync_folder(const Place& place) {
  // A folder held for lookups only (O_PATH, or O_SEARCH) cannot be synced:
  // it is opened again for reading.
  if (!QUORVANE_LINUX) {
    if (sync_descriptor(place.folder) == 0 || cannot_be_synced(errno)) return true;
    if (errno != EBADF) return false;
  }
  int fd;
  do {
    fd = ::openat(place.folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) {
    if (errno != EACCES) return false;
    // A folder that may be written but not read: only a sync of everything
    // reaches its entries (Linux waits for it to finish).
    ::sync();
    return true;
  }
  const bool synced = sync_descriptor(fd) == 0 || cannot_be_synced(errno);
  const int error = errno;
  ::close(fd);
  errno = error;
  return synced;
}

bool in_held_folder(const Place& place) {
  return place.folder >= 0 && place.folder == g_held_folder.fd;
}

#if QUORVANE_LINUX && defined(__GLIBC__) && defined(MADV_HUGEPAGE)
namespace {

// The block that keeps the heap's room before its large pages (never used).
void* volatile g_before_large_pages = nullptr;

// The system's large page where it gives them for the asking (transparent
// huge pages not switched off), else 0.
uintptr_t large_page() {
  const auto text = [](const char* path) {
    char bytes[256] = {};
    const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return std::string();
    const int64_t got = read_next(fd, bytes, sizeof bytes - 1);
    ::close(fd);
    return got > 0 ? std::string(bytes, static_cast<size_t>(got)) : std::string();
  };
  const std::string mode = text("/sys/kernel/mm/transparent_hugepage/enabled");
  if (mode.empty() || mode.find("[never]") != std::string::npos) return 0;
  const uintptr_t size = std::strtoull(
      text("/sys/kernel/mm/transparent_hugepage/hpage_pmd_size").c_str(), nullptr, 10);
  // A power of two the heap's steps hold many of (not the 512 MiB of
  // systems with 64 KiB pages).
  const bool usable =
      size >= (uintptr_t{64} << 10) && size <= (uintptr_t{4} << 20) && (size & (size - 1)) == 0;
  return usable ? size : 0;
}

}  // namespace
#endif

void expect_large_heap() {
#if QUORVANE_LINUX && defined(__GLIBC__) && defined(MADV_HUGEPAGE)
  static bool done = false;
  if (done) return;
  done = true;
  const uintptr_t large = large_page();
  if (large == 0) return;
  // Address space only: a page of it is backed once it is touched.
  constexpr size_t kStep = size_t{64} << 20;
  // Blocks of up to 32 MiB (the most the C library takes) come from the
  // heap rather than from mappings of their own, and room freed stays in
  // it for the next: the advice is the heap's, and a heap given back and
  // grown again would come without it.
  (void)::mallopt(M_MMAP_THRESHOLD, 32 << 20);
  (void)::mallopt(M_TRIM_THRESHOLD, INT_MAX);
  (void)::mallopt(M_TOP_PAD, static_cast<int>(kStep));
  // Grows the heap by a step now, and advises what it grew by from the
  // first large page's boundary past the block that grew it: a large page
  // comes only where no page of its span was touched before the advice,
  // and the headers before and after the block were.
  const auto before = reinterpret_cast<uintptr_t>(::sbrk(0));
  void* volatile grown = ::malloc(large);  // kept: a block never used may be left out
  const auto block = reinterpret_cast<uintptr_t>(grown);
  ::free(grown);
  const auto after = reinterpret_cast<uintptr_t>(::sbrk(0));
  const uintptr_t start = (block + 2 * large) & ~(large - 1);
  if (block == 0 || before == static_cast<uintptr_t>(-1) || after <= start) return;
  if (::madvise(reinterpret_cast<void*>(start), after - start, MADV_HUGEPAGE) != 0) return;
  // The room before that boundary, where the heap's top now starts (the
  // block was given back to it), is taken by a block never used: address
  // space only, its pages never touched, so that what comes next is laid
  // in large pages. It stays taken for the run.
  g_before_large_pages = ::malloc(start - block);
#endif
}

void start_writeback(int fd, uint64_t offset, uint64_t length) {
#if QUORVANE_LINUX
  (void)::sync_file_range(fd, static_cast<off_t>(offset), static_cast<off_t>(length),
                          SYNC_FILE_RANGE_WRITE);
#else
  (void)fd, (void)offset, (void)length;
#endif
}

void random_bytes(uint8_t* bytes, size_t count) {
  size_t have = 0;
  while (have < count) {
#if QUORVANE_LINUX
    const ssize_t got = ::getrandom(bytes + have, count - have, 0);
#else
    // POSIX's getentropy (macOS and the BSDs too): at most 256 bytes a call.
    const size_t chunk = std::min<size_t>(count - have, 256);
    const ssize_t got = ::getentropy(bytes + have, chunk) == 0 ? static_cast<ssize_t>(chunk) : -1;
#endif
    if (got > 0) {
      have += static_cast<size_t>(got);
    } else if (errno != EINTR) {
      break;
    }
  }
  if (have < count) {
    // A system without either call: the same source through its device.
    const int fd = open_read("/dev/urandom");
    if (fd >= 0) {
      (void)read_at_once(fd, 0, bytes + have, count - have);
      ::close(fd);
    }
  }
}

int64_t kernel_copy(int in, uint64_t offset, int out, uint64_t length) {
#if QUORVANE_LINUX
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

void prefer_large_pages(void* data, size_t bytes) {
#ifdef MADV_HUGEPAGE
  constexpr uintptr_t kLarge = uintptr_t{2} << 20;
  const auto begin = (reinterpret_cast<uintptr_t>(data) + kLarge - 1) & ~(kLarge - 1);
  const auto end = (reinterpret_cast<uintptr_t>(data) + bytes) & ~(kLarge - 1);
  if (end > begin) (void)::madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);
#else
  (void)data, (void)bytes;
#endif
}

uint64_t longest_path() {
  // PATH_MAX counts the terminating NUL (4096 on Linux, 1024 on macOS).
#ifdef PATH_MAX
  return PATH_MAX - 1;
#else
  return 4095;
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

namespace {

// Signals are held back in user space, not with the signal mask: a hold
// costs no system call, and a run that writes many files holds them twice
// a file. A signal that comes while they are held is noted by the handler
// and acted on when they are let through.
void (*g_interrupt_handler)(int) = nullptr;
struct sigaction g_handled_action {};
volatile sig_atomic_t g_holding = 0;
volatile sig_atomic_t g_held_signal = 0;

extern "C" void on_handled_signal(int signal_number) {
  if (g_holding) {
    g_held_signal = signal_number;
    // Taken up again (its action was reset on entry), so that a repeat of
    // it while held is noted too rather than ending the process at once.
    ::sigaction(signal_number, &g_handled_action, nullptr);
    return;
  }
  g_interrupt_handler(signal_number);
}

}  // namespace

void on_interrupt(void (*handler)(int)) {
  g_interrupt_handler = handler;
  struct sigaction& action = g_handled_action;
  action.sa_handler = on_handled_signal;
  action.sa_flags = SA_RESETHAND;
  sigemptyset(&action.sa_mask);
  for_each_handled_signal(
      [](int signal_number) { sigaddset(&g_handled_action.sa_mask, signal_number); });
  for_each_handled_signal([](int signal_number) {
    struct sigaction old {};
    // A signal ignored by whoever started us (nohup, a background job)
    // stays ignored; one that a runtime already handles (a sanitizer's
    // report of a crash) keeps its handler.
    if (::sigaction(signal_number, nullptr, &old) != 0 || (old.sa_flags & SA_SIGINFO) ||
        old.sa_handler != SIG_DFL) {
      return;
    }
    ::sigaction(signal_number, &g_handled_action, nullptr);
  });
  // Past a file-size limit a write fails with EFBIG ("File too large") and is
  // reported like any other write error.
  std::signal(SIGXFSZ, SIG_IGN);
}

void end_by_signal(int signal_number) {
  struct sigaction action {};
  action.sa_handler = SIG_DFL;
  sigemptyset(&action.sa_mask);
  ::sigaction(signal_number, &action, nullptr);
  ::raise(signal_number);
}

void hold_signals(bool hold) {
  std::atomic_signal_fence(std::memory_order_seq_cst);
  g_holding = hold ? 1 : 0;
  std::atomic_signal_fence(std::memory_order_seq_cst);
  if (!hold && g_held_signal != 0 && g_interrupt_handler) g_interrupt_handler(g_held_signal);
}

void remove_in_handler(int folder, const char* name) {
  ::unlinkat(folder, name, 0);
}

bool is_console(std::FILE* stream) {
  return ::isatty(::fileno(stream)) == 1;
}

ConsoleWrite write_console(std::FILE*, const std::string&) {
  return ConsoleWrite::kNotConsole;
}

std::string error_text(int error) {
  return std::strerror(error);
}

}  // namespace quorvane::platform
