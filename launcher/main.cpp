// allquorvane: joins every TrueType font file of the working directory into
// "fonts.ttc" by starting the collection tool found in that directory.
//
// The tool is started with an argument vector, never through a shell, so no
// byte of a file name is interpreted, and names of any number and length
// reach it whole (on Windows: a command line quoted so that the C runtime
// splits it back into the same arguments). The launcher ends with the tool's
// exit status.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

namespace {

// A font file is any entry whose name ends in ".ttf", each letter in either
// case, with at least one character before it. Narrow names here, wide ones
// on Windows.
template <typename Char>
bool is_font_name(const std::basic_string<Char>& name) {
  const size_t length = name.size();
  if (length < 5) return false;
  const Char* end = name.c_str() + length - 4;
  return end[0] == '.' && (end[1] == 't' || end[1] == 'T') && (end[2] == 't' || end[2] == 'T') &&
         (end[3] == 'f' || end[3] == 'F');
}

// The next character of a name from position `at`, as a Unicode code point:
// UTF-16 pairs are decoded (Windows); bytes are taken one by one elsewhere,
// where UTF-8 sorts by its bytes as by its code points.
template <typename Char>
uint32_t next_code_point(const std::basic_string<Char>& name, size_t& at) {
  uint32_t c = static_cast<std::make_unsigned_t<Char>>(name[at++]);
  if constexpr (sizeof(Char) == 2) {
    if (c >= 0xD800 && c < 0xDC00 && at < name.size()) {
      const uint32_t low = static_cast<uint16_t>(name[at]);
      if (low >= 0xDC00 && low < 0xE000) {
        ++at;
        c = 0x10000 + ((c - 0xD800) << 10) + (low - 0xDC00);
      }
    }
  }
  return c;
}

uint32_t fold(uint32_t c) {
  return c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c;
}

// Compares two names by code points, ASCII letters folded to upper case
// when `folded`: negative, zero or positive.
template <typename Char>
int compare_names(const std::basic_string<Char>& a, const std::basic_string<Char>& b, bool folded) {
  size_t i = 0, j = 0;
  while (i < a.size() && j < b.size()) {
    uint32_t x = next_code_point(a, i), y = next_code_point(b, j);
    if (folded) x = fold(x), y = fold(y);
    if (x != y) return x < y ? -1 : 1;
  }
  return (i < a.size()) - (j < b.size());
}

// One order on every file system and both builds, so that the members of
// fonts.ttc (and so their face indexes) do not depend on where the fonts
// lie: Unicode code points, ASCII letters folded to upper case; names equal
// so are ordered by their code points as they stand.
template <typename Char>
bool listed_before(const std::basic_string<Char>& a, const std::basic_string<Char>& b) {
  const int folded = compare_names(a, b, true);
  return folded != 0 ? folded < 0 : compare_names(a, b, false) < 0;
}

template <typename Char>
void sort_names(std::vector<std::basic_string<Char>>& names) {
  std::sort(names.begin(), names.end(), listed_before<Char>);
}

int cannot_exec() {
  std::fputs("Error: can't exec quorvane.\n", stdout);
  std::fflush(stdout);
  return -1;
}

// The folder could not be listed to its end: a partial list of fonts would
// give a collection without some of them, and none at all would split an
// existing collection over existing files.
int cannot_list(const std::string& folder, const std::string& reason) {
  std::printf("Error: can't list %s: %s.\n", folder.c_str(), reason.c_str());
  std::fflush(stdout);
  return -1;
}

int too_many_fonts(size_t count) {
  std::printf("Error: the folder holds %zu fonts, more than one command line can pass.\n", count);
  std::fflush(stdout);
  return -1;
}

}  // namespace

#ifdef _WIN32
#include "windows_main.inc"
#else
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

extern char** environ;

namespace {

// The names the tool file may have in the working directory, in order of
// preference: the native program first, then the Windows names (a folder
// may also hold a Windows download of the tool).
const char* const kToolNames[] = {"quorvane", "quorvane64.exe", "quorvane.exe"};
const char* const kCollection = "fonts.ttc";

// Signals that end the launcher are passed on to the tool, which then ends
// (removing its temporary file), and the launcher ends as the tool did.
constexpr int kForwardedSignals[] = {SIGINT, SIGTERM, SIGHUP};
volatile sig_atomic_t g_child = 0;

void forward(int signal_number) {
  if (g_child > 0) ::kill(static_cast<pid_t>(g_child), signal_number);
}

// The tool was started, but its end cannot be learnt.
int cannot_wait(const char* reason) {
  std::printf("Error: can't wait for quorvane: %s.\n", reason);
  std::fflush(stdout);
  return -1;
}

bool can_open(const char* name) {
  const int fd = ::open(name, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  ::close(fd);
  return true;
}

std::string working_folder() {
  std::vector<char> buffer(4096);
  while (!::getcwd(buffer.data(), buffer.size())) {
    if (errno != ERANGE) return ".";
    buffer.resize(buffer.size() * 2);
  }
  return buffer.data();
}

// Whether an argument vector of this size, with the environment, fits what
// the system lets one program start with.
bool fits_command_line(const std::vector<std::string>& arguments) {
  size_t total = 0;
  for (const std::string& argument : arguments) total += argument.size() + 1 + sizeof(char*);
  for (char** variable = environ; *variable; ++variable) {
    total += std::strlen(*variable) + 1 + sizeof(char*);
  }
  const long limit = ::sysconf(_SC_ARG_MAX);
  // Some room for what the system puts beside them (the program's path, the
  // auxiliary vector).
  return limit <= 0 || total + 4096 <= static_cast<size_t>(limit);
}

}  // namespace

int main() {
  DIR* listing = ::opendir(".");
  const int open_error = errno;

  const char* tool = nullptr;
  for (const char* name : kToolNames) {
    if (can_open(name)) {
      tool = name;
      break;
    }
  }
  if (!tool) {
    if (listing) ::closedir(listing);
    return cannot_exec();
  }
  if (!listing) return cannot_list(working_folder(), std::strerror(open_error));

  std::vector<std::string> fonts;
  for (;;) {
    errno = 0;
    const dirent* entry = ::readdir(listing);
    if (!entry) break;
    std::string name = entry->d_name;
    if (is_font_name(name)) fonts.push_back(std::move(name));
  }
  const int read_error = errno;
  ::closedir(listing);
  if (read_error != 0) return cannot_list(working_folder(), std::strerror(read_error));
  sort_names(fonts);

  // The tool file of the working directory, never one found on PATH.
  const std::string program = std::string("./") + tool;
  std::vector<std::string> arguments = {program, kCollection};
  arguments.insert(arguments.end(), fonts.begin(), fonts.end());
  if (!fits_command_line(arguments)) return too_many_fonts(fonts.size());

  std::vector<char*> argv;
  argv.reserve(arguments.size() + 1);
  for (std::string& argument : arguments) argv.push_back(argument.data());
  argv.push_back(nullptr);

  // The forwarded signals are held back until the tool's process id is
  // known; the tool starts with the mask the launcher was given, and with
  // every signal that was ignored at start still ignored.
  sigset_t forwarded, before;
  sigemptyset(&forwarded);
  for (int signal_number : kForwardedSignals) sigaddset(&forwarded, signal_number);
  ::sigprocmask(SIG_BLOCK, &forwarded, &before);
  for (int signal_number : kForwardedSignals) {
    struct sigaction old {};
    if (::sigaction(signal_number, nullptr, &old) == 0 && old.sa_handler == SIG_IGN) continue;
    struct sigaction action {};
    action.sa_handler = forward;
    sigemptyset(&action.sa_mask);
    ::sigaction(signal_number, &action, nullptr);
  }
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  posix_spawnattr_setsigmask(&attributes, &before);
  sigset_t handled;
  sigemptyset(&handled);
  for (int signal_number : kForwardedSignals) {
    struct sigaction now {};
    if (::sigaction(signal_number, nullptr, &now) == 0 && now.sa_handler == forward) {
      sigaddset(&handled, signal_number);
    }
  }
  posix_spawnattr_setsigdefault(&attributes, &handled);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

  // A parent that ignores SIGCHLD would have the tool's end go unseen (the
  // system reaps it, and waiting fails): the default action comes back first.
  ::signal(SIGCHLD, SIG_DFL);
  std::fflush(stdout);
  pid_t child;
  const int spawn_error =
      ::posix_spawn(&child, program.c_str(), nullptr, &attributes, argv.data(), environ);
  posix_spawnattr_destroy(&attributes);
  if (spawn_error == E2BIG) return too_many_fonts(fonts.size());
  if (spawn_error != 0) return cannot_exec();
  g_child = child;
  ::sigprocmask(SIG_SETMASK, &before, nullptr);

  int status = 0;
  while (::waitpid(child, &status, 0) < 0) {
    if (errno != EINTR) return cannot_wait(std::strerror(errno));
  }
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  if (WIFSIGNALED(status)) {
    // End as the tool ended, so that whoever started the launcher sees it.
    const int signal_number = WTERMSIG(status);
    ::signal(signal_number, SIG_DFL);
    sigset_t just;
    sigemptyset(&just);
    sigaddset(&just, signal_number);
    ::sigprocmask(SIG_UNBLOCK, &just, nullptr);
    ::raise(signal_number);
    return 128 + signal_number;
  }
  return 1;
}
#endif
