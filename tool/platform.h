// The few services of the operating system that the tool uses, for POSIX
// systems and for Windows. Files are named by UTF-8 paths and handled
// through C runtime descriptors; every failure leaves errno set, so that
// error_text() gives the system's words for it.
#pragma once

#include <cstdint>
#include <string>

namespace quorvane::platform {

struct FileInfo {
  uint64_t size = 0;
  uint64_t device = 0;  // with `inode`: tells whether two opens found the same file
  uint64_t inode = 0;
  bool regular = false;
};

int open_read(const std::string& path);
bool file_info(int fd, FileInfo& info);
// One read of up to `length` bytes at `offset`: the count read (0 at the
// end of the file) or -1.
int64_t read_at_once(int fd, uint64_t offset, void* buffer, uint64_t length);
int64_t write_once(int fd, const void* data, uint64_t length);
bool close_file(int fd);

// A new file that must not exist yet, with the permissions a plain create
// gives (0666 less the umask).
int create_new(const std::string& path);
// An existing file that is not a regular one (a device, a pipe), to be
// written where it is.
int open_for_overwrite(const std::string& path);
bool replace(const std::string& from, const std::string& to);
void remove_file(const std::string& path);

enum class Target { kMissing, kRegular, kOther };
// What stands at an output path. `final_path` is where a regular file is
// replaced (the file a symbolic link points to); `write_error` is the errno
// with which a plain create would fail on an existing file (0: none).
Target inspect_target(const std::string& path, std::string& final_path, int& write_error);

// Copies inside the kernel from `in` at `offset` to the current position of
// `out`: the count copied, or -1 (also where the system has no such copy).
int64_t kernel_copy(int in, uint64_t offset, int out, uint64_t length);

// How many input files may stay open at once with room to spare.
uint64_t open_file_budget();

// Calls `handler` (with the signal's number) on an interrupt or termination,
// once; the handler ends with end_by_signal().
void on_interrupt(void (*handler)(int));
void end_by_signal(int signal_number);
// Removes a file from a signal handler: `path` is in fixed storage.
void remove_in_handler(const char* path);

std::string error_text(int error);
uint64_t process_id();

}  // namespace quorvane::platform
