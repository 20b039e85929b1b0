// Checks under Windows (or Wine) that a command line built by the launcher's
// quoting arrives in a program as exactly the arguments it was built from:
// the program starts itself with hard arguments and the child compares what
// the C runtime gave it.
#include <windows.h>

#include <cstdio>
#include <string>
#include <vector>

#include "windows_command_line.h"

namespace {

const std::vector<std::wstring> kArguments = {
    L"plain.ttf",
    L"with blanks.ttf",
    L"tab\there",
    L"",
    L"\"quoted\"",
    L"back\\slash",
    L"trailing\\",
    L"trailing two\\\\",
    L"a\\\"b",
    L"\\\\\"\\\\",
    L"-starts-with-dash",
    L"ä ö ü ß 中文.ttf",
    L"a&b|c<d>e^f%g%.ttf",
    L"end with blank ",
    L"\"",
    L"\\",
};

}  // namespace

int wmain(int argc, wchar_t** argv) {
  if (argc >= 2 && std::wstring(argv[1]) == L"--child") {
    const int count = argc - 2;
    if (count != static_cast<int>(kArguments.size())) {
      std::fprintf(stderr, "child: %d arguments, expected %zu\n", count, kArguments.size());
      return 1;
    }
    for (int i = 0; i < count; ++i) {
      if (kArguments[static_cast<size_t>(i)] != argv[i + 2]) {
        std::fprintf(stderr, "child: argument %d differs\n", i);
        return 1;
      }
    }
    return 0;
  }
  wchar_t self[MAX_PATH * 4];
  GetModuleFileNameW(nullptr, self, MAX_PATH * 4);
  std::vector<std::wstring> arguments = {self, L"--child"};
  arguments.insert(arguments.end(), kArguments.begin(), kArguments.end());
  std::wstring line = launcher::command_line(arguments);
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION child{};
  if (!CreateProcessW(self, line.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup,
                      &child)) {
    std::fprintf(stderr, "cannot start the child\n");
    return 2;
  }
  WaitForSingleObject(child.hProcess, INFINITE);
  DWORD status = 1;
  GetExitCodeProcess(child.hProcess, &status);
  std::printf(
      status == 0 ? "all %zu arguments arrived unchanged\n" : "arguments changed on the way\n",
      kArguments.size());
  return static_cast<int>(status);
}
