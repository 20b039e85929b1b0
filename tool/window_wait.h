// Windows only: whether a program should keep its console window open at its
// end, waiting for a key, and the wait. Header-only, so that the launcher
// shares it without linking any of the tool.
//
// A program started by a double-click in Explorer gets a console of its own
// that closes the moment it ends, taking the report with it: then, and only
// then, it asks for a key. Never where no one can see or answer the window:
// a console shared with another process (cmd, PowerShell, the launcher, a
// script), a hidden console, a redirected stream, a program started by
// anything but Explorer (a scheduled task, a service, another program); and
// never when QUORVANE_NO_PAUSE is set (to anything but "" or "0").
#pragma once

#ifdef _WIN32
#include <tlhelp32.h>
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <iterator>

namespace quorvane::window {

// Whether the process that started this one is Explorer.
inline bool started_by_explorer() {
  const HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
  if (snapshot == INVALID_HANDLE_VALUE) return false;
  const DWORD self = GetCurrentProcessId();
  DWORD parent = 0;
  PROCESSENTRY32W entry{};
  entry.dwSize = sizeof entry;
  for (BOOL more = Process32FirstW(snapshot, &entry); more;
       more = Process32NextW(snapshot, &entry)) {
    if (entry.th32ProcessID == self) parent = entry.th32ParentProcessID;
  }
  bool explorer = false;
  entry.dwSize = sizeof entry;
  for (BOOL more = Process32FirstW(snapshot, &entry); more && parent != 0;
       more = Process32NextW(snapshot, &entry)) {
    if (entry.th32ProcessID == parent) explorer = _wcsicmp(entry.szExeFile, L"explorer.exe") == 0;
  }
  CloseHandle(snapshot);
  return explorer;
}

inline bool should_wait() {
  if (const char* no_pause = std::getenv("QUORVANE_NO_PAUSE")) {
    if (*no_pause != '\0' && std::strcmp(no_pause, "0") != 0) return false;
  }
  DWORD processes[2];
  if (GetConsoleProcessList(processes, 2) != 1) return false;
  const HWND window = GetConsoleWindow();
  if (!window || !IsWindowVisible(window)) return false;
  const HANDLE in = GetStdHandle(STD_INPUT_HANDLE);
  const HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE);
  const HANDLE err = GetStdHandle(STD_ERROR_HANDLE);
  DWORD mode = 0;
  if (!GetConsoleMode(in, &mode) || !GetConsoleMode(out, &mode) || !GetConsoleMode(err, &mode)) {
    return false;
  }
  return started_by_explorer();
}

// Waits for a key where should_wait() says so.
inline void keep_window_open() {
  if (!should_wait()) return;
  std::fflush(stdout);
  const HANDLE in = GetStdHandle(STD_INPUT_HANDLE);
  const HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE);
  static const wchar_t kPrompt[] = L"Press a key to close this window.";
  DWORD written = 0;
  WriteConsoleW(out, kPrompt, static_cast<DWORD>(std::size(kPrompt) - 1), &written, nullptr);
  FlushConsoleInputBuffer(in);
  INPUT_RECORD record;
  DWORD read = 0;
  while (ReadConsoleInputW(in, &record, 1, &read) && read == 1) {
    if (record.EventType == KEY_EVENT && record.Event.KeyEvent.bKeyDown) break;
  }
}

}  // namespace quorvane::window
#endif
