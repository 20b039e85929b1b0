// allquorvane: joins every TrueType font file of the working directory into
// "fonts.ttc" by starting the collection tool found in that directory.
//
// The tool is started with an argument vector, never through a shell, so no
// byte of a file name is interpreted, and names of any number and length
// reach it whole (on Windows: a command line quoted so that the C runtime
// splits it back into the same arguments). The launcher ends with the tool's
// exit status.
#include <cstdio>
#include <string>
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

int cannot_exec() {
  std::fputs("Error: can't exec quorvane.\n", stdout);
  std::fflush(stdout);
  return -1;
}

}  // namespace

#ifdef _WIN32
#include "windows_main.inc"
#else
#include <dirent.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

extern char** environ;

namespace {

// The names the tool file may have in the working directory, in order of
// preference. "quorvane" is the usual name of the program outside Windows.
const char* const kToolNames[] = {"quorvane64.exe", "quorvane.exe", "quorvane"};
const char* const kCollection = "fonts.ttc";

bool can_open(const char* name) {
  const int fd = ::open(name, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  ::close(fd);
  return true;
}

}  // namespace

int main() {
  DIR* listing = ::opendir(".");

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

  // The tool file of the working directory, never one found on PATH.
  const std::string program = std::string("./") + tool;
  std::vector<std::string> arguments = {program, kCollection};
  if (listing) {
    while (const dirent* entry = ::readdir(listing)) {
      std::string name = entry->d_name;
      if (is_font_name(name)) arguments.push_back(std::move(name));
    }
    ::closedir(listing);
  }

  std::vector<char*> argv;
  argv.reserve(arguments.size() + 1);
  for (std::string& argument : arguments) argv.push_back(argument.data());
  argv.push_back(nullptr);

  std::fflush(stdout);
  pid_t child;
  if (::posix_spawn(&child, program.c_str(), nullptr, nullptr, argv.data(), environ) != 0) {
    return cannot_exec();
  }
  int status = 0;
  while (::waitpid(child, &status, 0) < 0) {
    if (errno != EINTR) return cannot_exec();
  }
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return 1;
}
#endif
