// Windows: paths are UTF-8 inside the tool and wide strings at the system's
// door; files are C runtime descriptors opened in binary mode.
#define _CRT_RAND_S
#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>
#include <windows.h>
#include <winioctl.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <vector>

#include "platform.h"
#include "window_wait.h"

namespace quorvane::platform {

// File names on Windows are sequences of UTF-16 units that need not be
// valid UTF-16 (NTFS allows a lone surrogate). Inside the tool they are
// WTF-8: UTF-8 that also encodes a lone surrogate as the three bytes of its
// code point, so every name survives the way there and back.
std::string from_wide(const std::wstring& text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    uint32_t c = static_cast<uint16_t>(text[i]);
    if (c >= 0xD800 && c < 0xDC00 && i + 1 < text.size()) {
      const uint32_t low = static_cast<uint16_t>(text[i + 1]);
      if (low >= 0xDC00 && low < 0xE000) {
        c = 0x10000 + ((c - 0xD800) << 10) + (low - 0xDC00);
        ++i;
      }
    }
    if (c < 0x80) {
      out += static_cast<char>(c);
    } else if (c < 0x800) {
      out += static_cast<char>(0xC0 | (c >> 6));
      out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
      out += static_cast<char>(0xE0 | (c >> 12));
      out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
      out += static_cast<char>(0xF0 | (c >> 18));
      out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
      out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (c & 0x3F));
    }
  }
  return out;
}

std::wstring to_wide(const std::string& text) {
  std::wstring out;
  for (size_t i = 0; i < text.size();) {
    const auto byte = static_cast<uint8_t>(text[i]);
    const size_t count = byte < 0x80    ? 1
                         : byte >= 0xF0 ? 4
                         : byte >= 0xE0 ? 3
                         : byte >= 0xC0 ? 2
                                        : 0;
    uint32_t c = count == 1   ? byte
                 : count == 2 ? byte & 0x1F
                 : count == 3 ? byte & 0x0F
                              : byte & 0x07;
    bool valid = count != 0 && i + count <= text.size();
    for (size_t k = 1; valid && k < count; ++k) {
      const auto next = static_cast<uint8_t>(text[i + k]);
      valid = (next & 0xC0) == 0x80;
      c = c << 6 | (next & 0x3F);
    }
    if (!valid) {
      out += L'\xFFFD';
      ++i;
      continue;
    }
    if (c >= 0x10000) {
      out += static_cast<wchar_t>(0xD800 + ((c - 0x10000) >> 10));
      out += static_cast<wchar_t>(0xDC00 + ((c - 0x10000) & 0x3FF));
    } else {
      out += static_cast<wchar_t>(c);
    }
    i += count;
  }
  return out;
}

namespace {

// A path for the system's wide calls. Past some 240 characters the plain
// form meets the old 260-character limit, so a long path is made absolute
// and given the "\\?\" form, which has no such limit.
std::wstring wide(const std::string& text) {
  std::wstring path = to_wide(text);
  if (path.rfind(L"\\\\?\\", 0) == 0) return path;
  // The length of the full path decides: a short relative name under a
  // deep working folder is a long path too.
  const DWORD size = GetFullPathNameW(path.c_str(), 0, nullptr, nullptr);
  if (size == 0 || size < 240) return path;
  std::wstring full(size, L'\0');
  const DWORD length = GetFullPathNameW(path.c_str(), size, full.data(), nullptr);
  if (length == 0 || length >= size) return path;
  full.resize(length);
  // Devices (\\.\NUL) keep their own form.
  if (full.rfind(L"\\\\.\\", 0) == 0) return path;
  if (full.rfind(L"\\\\", 0) == 0) return L"\\\\?\\UNC\\" + full.substr(2);
  return L"\\\\?\\" + full;
}

// The Win32 error behind the errno value set last from one, so that
// error_text() gives the system's own words for it.
thread_local DWORD g_system_error = 0;
thread_local int g_system_errno = -1;

int errno_class(DWORD error) {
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
    case ERROR_TOO_MANY_OPEN_FILES:
      return EMFILE;
    default:
      return EIO;
  }
}

// The errno that the tool's own logic tests (a name taken, descriptors run
// out) for a Win32 error, which is kept for its message.
int errno_of(DWORD error) {
  g_system_error = error;
  g_system_errno = errno_class(error);
  return g_system_errno;
}

// The system's text for a Win32 error, without its final full stop and line
// end, as the messages of the tool read elsewhere.
std::string system_text(DWORD error) {
  wchar_t* text = nullptr;
  FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, error, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
  std::wstring message = text ? text : L"";
  if (text) LocalFree(text);
  while (!message.empty() && (message.back() == L'\n' || message.back() == L'\r' ||
                              message.back() == L'.' || message.back() == L' ')) {
    message.pop_back();
  }
  return from_wide(message);
}

HANDLE handle_of(int fd) {
  return reinterpret_cast<HANDLE>(_get_osfhandle(fd));
}

int64_t ticks(const FILETIME& time) {
  return static_cast<int64_t>(uint64_t{time.dwHighDateTime} << 32 | time.dwLowDateTime) * 100;
}

bool handle_info(HANDLE handle, FileInfo& info) {
  if (handle == INVALID_HANDLE_VALUE) {
    errno = EBADF;
    return false;
  }
  // A device or a pipe (NUL, CON) has no size and no identity: read, it
  // ends at once, as /dev/null does.
  if (GetFileType(handle) != FILE_TYPE_DISK) {
    info = FileInfo{};
    return true;
  }
  BY_HANDLE_FILE_INFORMATION details;
  if (!GetFileInformationByHandle(handle, &details)) {
    errno = errno_of(GetLastError());
    return false;
  }
  info.regular = GetFileType(handle) == FILE_TYPE_DISK &&
                 !(details.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY);
  info.folder = GetFileType(handle) == FILE_TYPE_DISK &&
                (details.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
  info.size = info.regular ? (uint64_t{details.nFileSizeHigh} << 32 | details.nFileSizeLow) : 0;
  info.device = details.dwVolumeSerialNumber;
  info.inode = uint64_t{details.nFileIndexHigh} << 32 | details.nFileIndexLow;
  info.modified = ticks(details.ftLastWriteTime);
  FILE_BASIC_INFO basic;
  info.changed = GetFileInformationByHandleEx(handle, FileBasicInfo, &basic, sizeof basic)
                     ? basic.ChangeTime.QuadPart * 100
                     : info.modified;
  info.mode = (details.dwFileAttributes & FILE_ATTRIBUTE_READONLY) ? 0444 : 0666;
  return true;
}

// An existing file or device opened for looking at only.
HANDLE open_to_look(const std::string& path) {
  return CreateFileW(wide(path).c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                     nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
}

bool is_separator(char c) {
  return c == '/' || c == '\\';
}

}  // namespace

int open_read(const std::string& path) {
  // Other programs may still read, rename or delete the file meanwhile; a
  // change is caught by comparing its state before and after.
  const HANDLE handle = CreateFileW(
      wide(path).c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
      nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (handle == INVALID_HANDLE_VALUE) {
    errno = errno_of(GetLastError());
    return -1;
  }
  BY_HANDLE_FILE_INFORMATION details;
  if (GetFileInformationByHandle(handle, &details) &&
      (details.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) {
    CloseHandle(handle);
    errno = EISDIR;
    return -1;
  }
  const int fd = _open_osfhandle(reinterpret_cast<intptr_t>(handle), _O_RDONLY | _O_BINARY);
  if (fd < 0) CloseHandle(handle);
  return fd;
}

bool file_info(int fd, FileInfo& info) {
  return handle_info(handle_of(fd), info);
}

bool path_info(const std::string& path, FileInfo& info) {
  const HANDLE handle = open_to_look(path);
  if (handle == INVALID_HANDLE_VALUE) {
    errno = errno_of(GetLastError());
    return false;
  }
  const bool ok = handle_info(handle, info);
  CloseHandle(handle);
  return ok;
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

int64_t read_next(int fd, void* buffer, uint64_t length) {
  const DWORD want = length < (DWORD{1} << 30) ? static_cast<DWORD>(length) : (DWORD{1} << 30);
  DWORD got = 0;
  if (!ReadFile(handle_of(fd), buffer, want, &got, nullptr)) {
    const DWORD error = GetLastError();
    // The writer of a pipe closed it: its end.
    if (error == ERROR_HANDLE_EOF || error == ERROR_BROKEN_PIPE) return 0;
    errno = errno_of(error);
    return -1;
  }
  return got;
}

int64_t write_once(int fd, const void* data, uint64_t length) {
  // Through the system, so that a full disk is called one.
  const DWORD want = length < (DWORD{1} << 30) ? static_cast<DWORD>(length) : (DWORD{1} << 30);
  DWORD wrote = 0;
  if (!WriteFile(handle_of(fd), data, want, &wrote, nullptr)) {
    errno = errno_of(GetLastError());
    return -1;
  }
  return wrote;
}

int64_t write_at_once(int fd, uint64_t offset, const void* data, uint64_t length) {
  OVERLAPPED at{};
  at.Offset = static_cast<DWORD>(offset);
  at.OffsetHigh = static_cast<DWORD>(offset >> 32);
  const DWORD want = length < (DWORD{1} << 30) ? static_cast<DWORD>(length) : (DWORD{1} << 30);
  DWORD wrote = 0;
  if (!WriteFile(handle_of(fd), data, want, &wrote, &at)) {
    errno = errno_of(GetLastError());
    return -1;
  }
  return wrote;
}

bool close_file(int fd) {
  return _close(fd) == 0;
}

bool out_of_descriptors(int error) {
  return error == EMFILE || error == ENFILE;
}

int create_new(const Place& place, const std::string& name, bool) {
  // Made with the right to delete it and marked for deletion at once:
  // should the process end before the file is complete (Ctrl-C, a closed
  // console, taskkill /F), the system removes it as the handle goes.
  // keep_file() clears the mark once every byte is written.
  const std::wstring path = wide(place.prefix + name);
  const HANDLE handle =
      CreateFileW(path.c_str(), GENERIC_WRITE | DELETE, FILE_SHARE_READ | FILE_SHARE_DELETE,
                  nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (handle == INVALID_HANDLE_VALUE) {
    errno = errno_of(GetLastError());
    return -1;
  }
  FILE_DISPOSITION_INFO dispose{TRUE};
  const bool marked =
      SetFileInformationByHandle(handle, FileDispositionInfo, &dispose, sizeof dispose);
  const int fd =
      marked ? _open_osfhandle(reinterpret_cast<intptr_t>(handle), _O_WRONLY | _O_BINARY) : -1;
  if (fd < 0) {
    const DWORD error = marked ? ERROR_TOO_MANY_OPEN_FILES : GetLastError();
    if (!marked) DeleteFileW(path.c_str());
    CloseHandle(handle);
    errno = errno_of(error);
    return -1;
  }
  return fd;
}

// Windows marks a new file for deletion instead (see create_new()).
int create_unnamed(const Place&, bool) {
  errno = ENOSYS;
  return -1;
}

bool unnamed_unsupported(int) {
  return true;
}

bool name_file(int, const Place&, const std::string&) {
  errno = ENOSYS;
  return false;
}

bool keep_file(int fd) {
  FILE_DISPOSITION_INFO keep{FALSE};
  if (SetFileInformationByHandle(handle_of(fd), FileDispositionInfo, &keep, sizeof keep)) {
    return true;
  }
  errno = errno_of(GetLastError());
  return false;
}

void keep_attributes(int, const Place&, const FileInfo&) {
  // ReplaceFileW carries the attributes, access rules and streams over (see
  // replace()); a read-only file is never replaced, so there are no
  // permission bits to carry over.
}

int open_for_overwrite(const std::string& path) {
  const HANDLE handle =
      CreateFileW(wide(path).c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                  OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (handle == INVALID_HANDLE_VALUE) {
    errno = errno_of(GetLastError());
    return -1;
  }
  const int fd = _open_osfhandle(reinterpret_cast<intptr_t>(handle), _O_WRONLY | _O_BINARY);
  if (fd < 0) CloseHandle(handle);
  return fd;
}

bool replace(const Place& place, const std::string& name) {
  const std::wstring from = wide(place.prefix + name);
  const std::wstring to = wide(place.prefix + place.name);
  // A file replaced keeps what Windows keeps on a replacement: its
  // attributes (hidden, system), its access rules, its creation time and its
  // alternate streams. The attributes are given again afterwards, for
  // systems whose replacement does not carry them (Wine).
  const DWORD attributes = GetFileAttributesW(to.c_str());
  if (ReplaceFileW(to.c_str(), from.c_str(), nullptr,
                   REPLACEFILE_IGNORE_MERGE_ERRORS | REPLACEFILE_IGNORE_ACL_ERRORS, nullptr,
                   nullptr)) {
    constexpr DWORD kKept = FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_ARCHIVE |
                            FILE_ATTRIBUTE_NOT_CONTENT_INDEXED;
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & kKept) != 0) {
      SetFileAttributesW(to.c_str(),
                         (GetFileAttributesW(to.c_str()) & ~kKept) | (attributes & kKept));
    }
    return true;
  }
  DWORD error = GetLastError();
  // No file to replace (a new one): the temporary file takes the name.
  if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND) {
    if (MoveFileExW(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
      return true;
    }
    error = GetLastError();
  }
  errno = errno_of(error);
  return false;
}

bool sync_file(int fd) {
  const HANDLE handle = handle_of(fd);
  // Devices and pipes keep nothing to flush.
  if (GetFileType(handle) != FILE_TYPE_DISK) return true;
  if (FlushFileBuffers(handle)) return true;
  errno = errno_of(GetLastError());
  return false;
}

// Windows has no sync of a folder's entries: a move is written through
// (MOVEFILE_WRITE_THROUGH, see replace()), and NTFS journals a replacement,
// which reaches the disk with its log.
bool sync_folder(const Place&) {
  return true;
}

bool in_held_folder(const Place&) {
  return false;
}

void expect_large_heap() {}

void start_writeback(int, uint64_t, uint64_t) {}

void remove_file(const Place& place, const std::string& name) {
  _wunlink(wide(place.prefix + name).c_str());
}

void close_place(Place&) {}

bool reopen_existing(Place&, const FileInfo&) {
  return true;
}

// Windows looks an output's folder up by its path at each call: nothing is held.
void hold_output_folders(bool) {}

// The folder of a Windows path: everything up to its last separator (either
// slash), or after a drive letter ("C:fonts.ttc" lies in "C:"), or the
// whole of a UNC share ("\\server\share\" and on).
std::string folder_of(const std::string& path) {
  size_t end = std::string::npos;
  for (size_t i = path.size(); i > 0; --i) {
    if (is_separator(path[i - 1])) {
      end = i;
      break;
    }
  }
  if (end != std::string::npos) return path.substr(0, end);
  if (path.size() >= 2 && path[1] == ':' && std::isalpha(static_cast<unsigned char>(path[0]))) {
    return path.substr(0, 2);
  }
  return "";
}

namespace {

// The layout of the reparse data of a symbolic link or a junction (the
// driver kit's REPARSE_DATA_BUFFER, which the user-mode headers lack).
constexpr DWORD kSymbolicLinkTag = 0xA000000C;
constexpr DWORD kJunctionTag = 0xA0000003;
constexpr ULONG kRelativeLink = 1;
struct LinkReparseData {
  DWORD tag;
  WORD data_length;
  WORD reserved;
  WORD substitute_offset;
  WORD substitute_length;
  WORD print_offset;
  WORD print_length;
};

// Where the symbolic link or junction at `path` points (not followed any
// further), or "" when `path` is no link or cannot be read as one.
std::string link_destination(const std::string& path) {
  const HANDLE handle = CreateFileW(
      wide(path).c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
      OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return "";
  std::vector<BYTE> data(16 * 1024);
  DWORD got = 0;
  const bool read = DeviceIoControl(handle, FSCTL_GET_REPARSE_POINT, nullptr, 0, data.data(),
                                    static_cast<DWORD>(data.size()), &got, nullptr);
  CloseHandle(handle);
  if (!read || got < sizeof(LinkReparseData)) return "";
  LinkReparseData head;
  std::memcpy(&head, data.data(), sizeof head);
  size_t names = sizeof head;  // junctions: the names follow the header
  bool relative = false;
  if (head.tag == kSymbolicLinkTag) {
    ULONG flags = 0;  // symbolic links: a flags field comes first
    if (got < sizeof head + sizeof flags) return "";
    std::memcpy(&flags, data.data() + sizeof head, sizeof flags);
    relative = (flags & kRelativeLink) != 0;
    names += sizeof flags;
  } else if (head.tag != kJunctionTag) {
    return "";
  }
  const bool print = head.print_length > 0;
  const size_t offset = names + (print ? head.print_offset : head.substitute_offset);
  const size_t length = print ? head.print_length : head.substitute_length;
  if (offset + length > got) return "";
  std::wstring destination(length / sizeof(wchar_t), L'\0');
  std::memcpy(destination.data(), data.data() + offset, destination.size() * sizeof(wchar_t));
  if (!print && destination.rfind(L"\\??\\", 0) == 0) destination.erase(0, 4);
  std::string text = from_wide(destination);
  return relative ? folder_of(path) + text : text;
}

}  // namespace

namespace {

Target inspect_path(const std::string& path, std::string& final_path, FileInfo& existing,
                    int& error) {
  final_path = path;
  error = 0;
  HANDLE handle = INVALID_HANDLE_VALUE;
  // An existing file is opened through any links; a link that leads nowhere
  // is followed by hand, so that its destination is created (and the link
  // stays), as a plain create does; a loop is refused.
  for (int links = 0;; ++links) {
    handle = open_to_look(final_path);
    if (handle != INVALID_HANDLE_VALUE) break;
    if (GetLastError() == ERROR_CANT_RESOLVE_FILENAME || links == 63) {
      error = ELOOP;
      return Target::kError;
    }
    const std::string destination = link_destination(final_path);
    if (destination.empty()) return Target::kMissing;
    final_path = destination;
  }
  // Devices (NUL, CON, COM1, pipes) are told by the open handle's type, not
  // by their names: they are written where they are.
  if (GetFileType(handle) != FILE_TYPE_DISK) {
    CloseHandle(handle);
    final_path = path;
    return Target::kOther;
  }
  const bool known = handle_info(handle, existing);
  // A symbolic link or junction is followed to its final file, which is
  // the one replaced.
  std::vector<wchar_t> buffer(32768);
  const DWORD length = GetFinalPathNameByHandleW(
      handle, buffer.data(), static_cast<DWORD>(buffer.size()), FILE_NAME_NORMALIZED);
  CloseHandle(handle);
  if (!known || !existing.regular) return Target::kOther;
  if (length > 0 && length < buffer.size()) {
    final_path = from_wide(std::wstring(buffer.data(), length));
  }
  // A rename would replace even a read-only file; a plain create would not.
  if (existing.mode == 0444) error = errno_of(ERROR_ACCESS_DENIED);
  return Target::kRegular;
}

}  // namespace

Target inspect_target(const std::string& path, Place& place, FileInfo& existing, int& error) {
  std::string final_path;
  const Target target = inspect_path(path, final_path, existing, error);
  place.folder = -1;
  place.prefix = folder_of(final_path);
  place.name = final_path.substr(place.prefix.size());
  return target;
}

void random_bytes(uint8_t* bytes, size_t count) {
  for (size_t i = 0; i < count; i += sizeof(unsigned int)) {
    unsigned int value = 0;
    rand_s(&value);
    std::memcpy(bytes + i, &value, std::min(sizeof value, count - i));
  }
}

int64_t kernel_copy(int, uint64_t, int, uint64_t) {
  errno = ENOSYS;
  return -1;
}

void prefer_large_pages(void*, size_t) {}

uint64_t longest_path() {
  // 32,767 UTF-16 units (the \\?\ form of a long path), each at most three
  // bytes of WTF-8.
  return 32767 * 3;
}

uint64_t open_file_budget() {
  return 1024;
}

namespace {
UINT g_code_page_before = 0;
SRWLOCK g_publishing = SRWLOCK_INIT;

void restore_code_page() {
  if (g_code_page_before != 0) SetConsoleOutputCP(g_code_page_before);
}

// Ctrl-C, Ctrl-Break and the closing of the console window end the tool as
// an interrupt does.
BOOL WINAPI on_console_event(DWORD event) {
  switch (event) {
    case CTRL_C_EVENT:
    case CTRL_BREAK_EVENT:
    case CTRL_CLOSE_EVENT:
      // Not while a temporary file is created and not yet marked; the
      // handler ends the process, so the section is never left again. The
      // system removes a temporary file marked for deletion as the process
      // ends; nothing here takes a lock that the main thread may hold (the
      // heap, the C runtime's streams).
      AcquireSRWLockExclusive(&g_publishing);
      restore_code_page();
      TerminateProcess(GetCurrentProcess(), STATUS_CONTROL_C_EXIT);
      return TRUE;
    default:
      return FALSE;
  }
}
}  // namespace

void on_interrupt(void (*handler)(int)) {
  SetConsoleCtrlHandler(on_console_event, TRUE);
  std::signal(SIGTERM, handler);
}

void end_by_signal(int) {
  restore_code_page();
  // The status a console gives a program ended by Ctrl-C; no exit handlers,
  // which might wait for locks that the interrupted code holds.
  TerminateProcess(GetCurrentProcess(), STATUS_CONTROL_C_EXIT);
}

namespace {

// The console behind standard output or error, or null when `stream` is
// neither or goes to a file, a pipe or a device such as NUL.
HANDLE console_of(std::FILE* stream) {
  const DWORD which = stream == stdout   ? STD_OUTPUT_HANDLE
                      : stream == stderr ? STD_ERROR_HANDLE
                                         : 0;
  if (which == 0) return nullptr;
  const HANDLE console = GetStdHandle(which);
  DWORD mode = 0;
  if (console == INVALID_HANDLE_VALUE || console == nullptr || !GetConsoleMode(console, &mode)) {
    return nullptr;
  }
  return console;
}

}  // namespace

bool is_console(std::FILE* stream) {
  return console_of(stream) != nullptr;
}

ConsoleWrite write_console(std::FILE* stream, const std::string& text) {
  const HANDLE console = console_of(stream);
  if (!console) return ConsoleWrite::kNotConsole;
  // What the C runtime still holds for the stream goes first.
  std::fflush(stream);
  const std::wstring wide_text = to_wide(text);
  for (size_t done = 0; done < wide_text.size();) {
    const DWORD chunk = static_cast<DWORD>(std::min<size_t>(wide_text.size() - done, 8192));
    DWORD written = 0;
    if (!WriteConsoleW(console, wide_text.data() + done, chunk, &written, nullptr) ||
        written == 0) {
      return ConsoleWrite::kFailed;
    }
    done += written;
  }
  return ConsoleWrite::kWritten;
}

void keep_window_open() {
  window::keep_window_open();
}

void use_utf8_console() {
  g_code_page_before = GetConsoleOutputCP();
  SetConsoleOutputCP(CP_UTF8);
  std::atexit(restore_code_page);
}

void hold_signals(bool hold) {
  // Console events arrive on a thread of their own, which waits here while
  // a temporary file is being created and made known to the handler.
  if (hold) {
    AcquireSRWLockExclusive(&g_publishing);
  } else {
    ReleaseSRWLockExclusive(&g_publishing);
  }
}

void remove_in_handler(int, const char* path) {
  DeleteFileW(wide(path).c_str());
}

std::string error_text(int error) {
  // The C runtime has no words for this one.
  if (error == ELOOP) return "Too many levels of symbolic links";
  if (error == g_system_errno && g_system_error != 0) {
    const std::string text = system_text(g_system_error);
    if (!text.empty()) return text;
  }
  return std::strerror(error);
}

}  // namespace quorvane::platform
