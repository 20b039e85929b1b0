// Checks under Windows (or Wine) that file names which are not valid UTF-16
// survive the tool's UTF-8 inside: a lone surrogate goes to WTF-8 and back
// unchanged, and a file so named can be created, found and read.
#include <windows.h>

#include <cstdio>
#include <string>
#include <vector>

#include "platform.h"

int wmain() {
  using namespace quorvane::platform;
  int failures = 0;
  const std::vector<std::wstring> names = {
      L"plain.ttf",
      L"\u00e4\u00f6\u00fc.ttf",
      L"\U0001F600 emoji.ttf",
      std::wstring(L"lone ") + static_cast<wchar_t>(0xD800) + L".ttf",
      std::wstring(L"low ") + static_cast<wchar_t>(0xDC00) + L" first.ttf",
      std::wstring(L"end ") + static_cast<wchar_t>(0xDBFF)};
  for (const std::wstring& name : names) {
    if (to_wide(from_wide(name)) != name) {
      std::printf("round trip changes name %zu\n", &name - names.data());
      ++failures;
    }
  }
  // A lone surrogate as WTF-8: ED A0 80.
  if (from_wide(names[3]) != "lone \xED\xA0\x80.ttf") {
    std::printf("lone surrogate is not WTF-8\n");
    ++failures;
  }
  // A file named through the WTF-8 form is created, found and read back: a
  // name outside the Basic Multilingual Plane (a surrogate pair) always; one
  // with a lone surrogate where the file system takes it (NTFS does; Wine's
  // mapping to Unix names does not, and says so).
  for (const std::wstring* name : {&names[2], &names[3]}) {
    const std::string file = from_wide(*name);
    const Place here;  // the working folder
    const int out = create_new(here, file, false);
    if (out < 0 && name == &names[3]) {
      std::printf("note: this file system does not take a lone surrogate in a name\n");
      continue;
    }
    if (out < 0 || write_once(out, "font", 4) != 4 || !keep_file(out) || !close_file(out)) {
      std::printf("cannot create the file of name %zu\n", name - names.data());
      ++failures;
      continue;
    }
    const int in = open_read(file);
    char bytes[4] = {};
    if (in < 0 || read_at_once(in, 0, bytes, 4) != 4 || std::string(bytes, 4) != "font") {
      std::printf("cannot read the file of name %zu back\n", name - names.data());
      ++failures;
    }
    if (in >= 0) close_file(in);
    remove_file(here, file);
  }
  std::printf("%s\n", failures == 0 ? "ok" : "FAILED");
  return failures == 0 ? 0 : 1;
}
