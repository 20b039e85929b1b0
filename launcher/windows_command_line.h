// Building a Windows command line that the C runtime splits back into
// exactly the given arguments. Windows hands a program one string; the
// runtime's rules for splitting it: blanks and tabs separate arguments unless
// inside double quotes; backslashes are literal unless they precede a double
// quote, where 2n backslashes give n and open or close quoting, and 2n + 1
// give n and a literal double quote.
#pragma once

#include <string>
#include <vector>

namespace launcher {

inline std::wstring quote_argument(const std::wstring& argument) {
  if (!argument.empty() && argument.find_first_of(L" \t\n\v\"") == std::wstring::npos)
    return argument;
  std::wstring quoted = L"\"";
  size_t backslashes = 0;
  for (wchar_t c : argument) {
    if (c == L'\\') {
      ++backslashes;
      continue;
    }
    if (c == L'"') {
      quoted.append(2 * backslashes + 1, L'\\');
    } else {
      quoted.append(backslashes, L'\\');
    }
    backslashes = 0;
    quoted += c;
  }
  // Backslashes before the closing quote are doubled so that it stays one.
  quoted.append(2 * backslashes, L'\\');
  quoted += L'"';
  return quoted;
}

inline std::wstring command_line(const std::vector<std::wstring>& arguments) {
  std::wstring line;
  for (const std::wstring& argument : arguments) {
    if (!line.empty()) line += L' ';
    line += quote_argument(argument);
  }
  return line;
}

}  // namespace launcher
