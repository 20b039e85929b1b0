// Windows: paths are UTF-8 inside the tool and wide strings at the system's
// door; files are C runtime descriptors opened in binary mode.
#include <fcntl.h>
#include <io.h>
#include <process.h>
#include <sys/stat.h>
#include <windows.h>

#include <cerrno>
#include <csignal>
#include <cstring>

#include "platform.h"

namespace quorvane::platform {

namespace {

std::wstring wide(const std::string& text) {
  if (text.empty()) return std::wstring();
  const int size =
      MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
  std::wstring result(static_cast<size_t>(size), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), result.data(), size);
  return result;
}

// The errno closest to a Win32 error, so that messages read as elsewhere.
int errno_of(DWORD error) {
  switch (error) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_NAME:
      return ENOENT;
    case ERROR_ACCESS_DENIED:
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION:
    case ERROR_WRITE_PROTECT:
      return EACCES;
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL:
      return ENOSPC;
    case ERROR_FILE_EXISTS:
    case ERROR_ALREADY_EXISTS:
      return EEXIST;
    default:
      return EIO;
  }
}

HANDLE handle_of(int fd) {
  return reinterpret_cast<HANDLE>(_get_osfhandle(fd));
}

}  // namespace

int open_read(const std::string& path) {
  return _wopen(wide(path).c_str(), _O_RDONLY | _O_BINARY | _O_NOINHERIT);
}

bool file_info(int fd, FileInfo& info) {
  BY_HANDLE_FILE_INFORMATION details;
  const HANDLE handle = handle_of(fd);
  if (handle == INVALID_HANDLE_VALUE || !GetFileInformationByHandle(handle, &details)) {
    errno = EBADF;
    return false;
  }
  info.regular = GetFileType(handle) == FILE_TYPE_DISK &&
                 !(details.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY);
  info.size = info.regular ? (uint64_t{details.nFileSizeHigh} << 32 | details.nFileSizeLow) : 0;
  info.device = details.dwVolumeSerialNumber;
  info.inode = uint64_t{details.nFileIndexHigh} << 32 | details.nFileIndexLow;
  return true;
}

int64_t read_at_once(int fd, uint64_t offset, void* buffer, uint64_t length) {
  OVERLAPPED at{};
  at.Offset = static_cast<DWORD>(offset);
  at.OffsetHigh = static_cast<DWORD>(offset >> 32);
  const DWORD want = length < (DWORD{1} << 30) ? static_cast<DWORD>(length) : (DWORD{1} << 30);
  DWORD got = 0;
  if (!ReadFile(handle_of(fd), buffer, want, &got, &at)) {
    const DWORD error = GetLastError();
    if (error == ERROR_HANDLE_EOF) return 0;
    errno = errno_of(error);
    return -1;
  }
  return got;
}

int64_t write_once(int fd, const void* data, uint64_t length) {
  const unsigned int want = length < (1u << 30) ? static_cast<unsigned int>(length) : (1u << 30);
  return _write(fd, data, want);
}

bool close_file(int fd) {
  return _close(fd) == 0;
}

int create_new(const std::string& path) {
  return _wopen(wide(path).c_str(), _O_WRONLY | _O_CREAT | _O_EXCL | _O_BINARY | _O_NOINHERIT,
                _S_IREAD | _S_IWRITE);
}

int open_for_overwrite(const std::string& path) {
  return _wopen(wide(path).c_str(), _O_WRONLY | _O_TRUNC | _O_BINARY | _O_NOINHERIT);
}

bool replace(const std::string& from, const std::string& to) {
  if (MoveFileExW(wide(from).c_str(), wide(to).c_str(), MOVEFILE_REPLACE_EXISTING)) return true;
  errno = errno_of(GetLastError());
  return false;
}

void remove_file(const std::string& path) {
  _wunlink(wide(path).c_str());
}

Target inspect_target(const std::string& path, std::string& final_path, int& write_error) {
  final_path = path;
  write_error = 0;
  const DWORD attributes = GetFileAttributesW(wide(path).c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) return Target::kMissing;
  if (attributes & FILE_ATTRIBUTE_DIRECTORY) return Target::kOther;
  if (attributes & FILE_ATTRIBUTE_READONLY) write_error = EACCES;
  return Target::kRegular;
}

int64_t kernel_copy(int, uint64_t, int, uint64_t) {
  errno = ENOSYS;
  return -1;
}

uint64_t open_file_budget() {
  return 1024;
}

void on_interrupt(void (*handler)(int)) {
  std::signal(SIGINT, handler);
  std::signal(SIGTERM, handler);
}

void end_by_signal(int) {
  _exit(3);
}

void remove_in_handler(const char* path) {
  DeleteFileW(wide(path).c_str());
}

std::string error_text(int error) {
  return std::strerror(error);
}

uint64_t process_id() {
  return static_cast<uint64_t>(_getpid());
}

}  // namespace quorvane::platform
