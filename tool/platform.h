// The few services of the operating system that the tool uses, for POSIX
// systems and for Windows. Files are named by UTF-8 paths and handled
// through C runtime descriptors; every failure leaves errno set, so that
// error_text() gives the system's words for it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace quorvane::platform {

struct FileInfo {
  uint64_t size = 0;
  uint64_t device = 0;  // with `inode`: which file it is
  uint64_t inode = 0;
  // Modification and status-change times in nanoseconds, as finely as the
  // system keeps them: with size and identity, they tell whether a file
  // changed between two looks at it.
  int64_t modified = 0;
  int64_t changed = 0;
  uint32_t mode = 0;  // permission bits
  uint32_t owner = 0;
  uint32_t group = 0;
  bool regular = false;
  bool folder = false;  // a directory
};

// True when both describe the same file in the same state.
inline bool same_state(const FileInfo& a, const FileInfo& b) {
  return a.device == b.device && a.inode == b.inode && a.size == b.size &&
         a.modified == b.modified && a.changed == b.changed;
}

int open_read(const std::string& path);
bool file_info(int fd, FileInfo& info);
// The file a path names, symbolic links followed.
bool path_info(const std::string& path, FileInfo& info);
// One read of up to `length` bytes at `offset`: the count read (0 at the
// end of the file) or -1.
int64_t read_at_once(int fd, uint64_t offset, void* buffer, uint64_t length);
int64_t write_once(int fd, const void* data, uint64_t length);
// One write of up to `length` bytes at `offset`, over what the file holds
// there: the count written or -1. Made after every other write of the
// file: on Windows it leaves the file's position after what it wrote.
int64_t write_at_once(int fd, uint64_t offset, const void* data, uint64_t length);
// One read of up to `length` bytes from where the file (or pipe) stands:
// the count read (0 at its end) or -1. Descriptor 0 is standard input.
int64_t read_next(int fd, void* buffer, uint64_t length);
bool close_file(int fd);
// True for the errors of an open that ran out of descriptors.
bool out_of_descriptors(int error);

// Where an output file goes: the folder that holds it and its name there.
// Outside Windows the folder is held open (`folder`), so that every later
// step (creating the temporary file, renaming it over the target, removing
// it) happens in the folder that was resolved, whatever is done to the path
// meanwhile. On Windows `folder` is -1 and `prefix` is the folder's path.
struct Place {
  int folder = -1;
  std::string prefix;
  std::string name;
  // Outside Windows: the regular file to be replaced, open, for what it
  // passes on to the new file; -1 when there is none, kExistingClosed while
  // it is not open (see reopen_existing()).
  int existing = -1;
  // Outside Windows and macOS: the extended attributes of the file to be
  // replaced, taken while it was open to be asked about (names and values,
  // each name ended by a zero byte, then its value's length in 4 bytes and
  // the value), so that it need not be opened again.
  std::vector<char> attributes;
};
constexpr int kExistingClosed = -2;

enum class Target { kMissing, kRegular, kOther, kError };
// What stands at an output path, symbolic links followed as a plain create
// of it follows them: a link that the system would not follow for this
// process (a link planted in a sticky, world-writable folder, where the
// kernel protects against them) gives the error such a create meets.
// `place` is where the file is created or replaced (for a link, the file it
// finally points to, which may not exist yet); `existing` describes a
// regular file found there; `error` is the errno with which a plain create
// would fail (for kError, and for a regular file that may not be written:
// the system is asked, so that its protections apply). A target that is not
// a regular file, links followed by the system, is kOther.
Target inspect_target(const std::string& path, Place& place, FileInfo& existing, int& error);
void close_place(Place& place);
// Opens the file to be replaced again (by its name in the folder held,
// and only while it is still the file `old` describes), for what it passes
// on to the new file: inspect_target() does not keep it open, so that
// replacing a file needs no more descriptors than making one. False, with
// errno, when it cannot be opened.
bool reopen_existing(Place& place, const FileInfo& old);
// Between hold_output_folders(true) and (false), the folder looked up for
// the outputs' folder part is kept and used again while that part is the
// same: for the outputs of one run, which all go into one folder.
void hold_output_folders(bool hold);

// A new file in `place`'s folder that must not exist yet: with the
// permissions a plain create gives (0666 less the umask), or, when
// `private_mode`, readable and writable by the owner only until
// keep_owner_and_mode() gives it its final ones.
int create_new(const Place& place, const std::string& name, bool private_mode);
// A new file in `place`'s folder that has no name yet (Linux's O_TMPFILE),
// so that nothing is left should the process end before it is complete,
// however it ends (SIGKILL included); name_file() names it. -1 with errno where the system
// or the file system has no such files (unnamed_unsupported(errno)): then
// the caller makes a named one with create_new().
int create_unnamed(const Place& place, bool private_mode);
bool unnamed_unsupported(int error);
// Gives the file made by create_unnamed() the new name `name` in `place`'s
// folder (EEXIST when the name is taken).
bool name_file(int fd, const Place& place, const std::string& name);
// The file made by create_new() is complete and is to stay. On Windows a new
// file is marked for deletion as it is made, so that the system removes it
// should the process end first (also when it is killed); this clears the
// mark. Nothing to do elsewhere, where the signal handler removes it.
bool keep_file(int fd);
// Renames `name` of `place`'s folder over the target, `place.name`.
bool replace(const Place& place, const std::string& name);
void remove_file(const Place& place, const std::string& name);
// Gives a new file the extended attributes (access control lists among
// them) of the file it replaces, `place.existing`, and its owner, group
// and permission bits (`old`), as far as the process may set them. Called
// after the last byte is written, since a write by a process that is not
// privileged clears set-user-ID and set-group-ID bits and file capabilities.
void keep_attributes(int fd, const Place& place, const FileInfo& old);
// Forces a file's data and attributes to stable storage (on macOS through
// the drive's own cache too). A file that by its nature cannot be synced (a
// pipe, a terminal) counts as synced; a regular file never does.
bool sync_file(int fd);
// Forces the entries of `place`'s folder to stable storage, so that a file
// renamed there keeps its name after a crash (nothing to do on Windows, which
// writes the replacement through).
bool sync_folder(const Place& place);
// Whether `place` lies in the folder held by hold_output_folders(), which
// stays open until they are let go: its sync may wait for the last output.
bool in_held_folder(const Place& place);
// Readies the heap for a run that builds large tables in memory (a glyph
// set's records and index): it grows in large steps of address space, kept
// when freed, and is backed by large pages where the system gives them
// only when asked (Linux's transparent huge pages in their "madvise" mode),
// so that its memory comes in a few faults rather than one each 4 KiB: the
// first touch of a page costs as much as several reads, and more under a
// hypervisor (Linux with the GNU C library; nothing elsewhere).
void expect_large_heap();

// Starts writing `length` bytes at `offset` of `fd` back to the disk without
// waiting for them, so that a later sync finds little left to do (Linux;
// nothing elsewhere).
void start_writeback(int fd, uint64_t offset, uint64_t length);

// An existing file that is not a regular one (a device, a pipe), to be
// written where it is; links are followed by the system. Fails (EAGAIN)
// when it is a regular file by now.
int open_for_overwrite(const std::string& path);

// The folder part of a path, with its separator ("" for a bare name).
std::string folder_of(const std::string& path);

// Bytes from the system's random source.
void random_bytes(uint8_t* bytes, size_t count);

// Copies inside the kernel from `in` at `offset` to the current position of
// `out`: the count copied, or -1 (also where the system has no such copy).
int64_t kernel_copy(int in, uint64_t offset, int out, uint64_t length);

// Asks the system to back memory that is touched at random with large pages
// where it can (nothing happens where it cannot).
void prefer_large_pages(void* data, size_t bytes);

// How many input files may stay open at once with room to spare.
uint64_t open_file_budget();

// The longest path the system takes, in bytes of the tool's names (UTF-8 on
// Windows): a longer name names no file.
uint64_t longest_path();

// Calls `handler` (with the signal's number) on an interrupt, a hang-up, a
// termination, a quit, a closed pipe or an exhausted CPU limit, once; the
// handler ends with end_by_signal(). Signals ignored at start stay ignored.
// A file-size limit makes a write fail (EFBIG) instead of ending the process.
void on_interrupt(void (*handler)(int));
void end_by_signal(int signal_number);
// Holds those signals back (true) or lets them through again (false), so that
// a temporary file cannot be created without being known to the handler.
void hold_signals(bool hold);
// Removes a file from a signal handler: `name` of the held `folder`
// (outside Windows) or the whole path (on Windows), in fixed storage.
void remove_in_handler(int folder, const char* name);

std::string error_text(int error);

// Writes UTF-8 `text` to standard output or error when that is a console
// that takes wide text (Windows: converted, through the console's own
// interface); kNotConsole elsewhere, where the caller writes the bytes.
enum class ConsoleWrite { kNotConsole, kWritten, kFailed };
ConsoleWrite write_console(std::FILE* stream, const std::string& text);
// Whether `stream` is a terminal or console, where someone watches the
// report as it comes.
bool is_console(std::FILE* stream);

#ifdef _WIN32
// Wide names and the UTF-8 (WTF-8, for names that are not valid UTF-16) used
// inside the tool.
std::string from_wide(const std::wstring& text);
std::wstring to_wide(const std::string& text);
// Paths are printed in UTF-8: the console's output code page is set to it,
// and restored to what it was on every way out.
void use_utf8_console();
// Started from Explorer (a double-click, or files dropped on the program),
// the process owns a console that closes with it: the report stays on
// screen until a key is pressed (window_wait.h says when exactly, and how
// QUORVANE_NO_PAUSE turns it off).
void keep_window_open();
#endif

}  // namespace quorvane::platform
