// Which names of a folder the launcher passes to the tool, and in what order.
// Narrow names (bytes) on POSIX systems, wide ones (UTF-16) on Windows.
#pragma once

#include <algorithm>
#include <cstdint>
#include <string>
#include <type_traits>
#include <vector>

namespace launcher {

// A font file is any entry whose name ends in ".ttf", each letter in either
// case, with at least one character before it; but not a "._" companion,
// which macOS writes beside a file on a disk that cannot keep its extended
// attributes (it holds them, not a font).
template <typename Char>
bool is_font_name(const std::basic_string<Char>& name) {
  const size_t length = name.size();
  if (length < 5) return false;
  if (name[0] == '.' && name[1] == '_') return false;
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

inline uint32_t fold(uint32_t c) {
  return c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c;
}

template <typename Char>
bool is_digit(Char c) {
  return c >= '0' && c <= '9';
}

// Compares the runs of digits starting at `i` of `a` and `j` of `b` by
// their values, moving both past them: negative, zero or positive.
template <typename Char>
int compare_numbers(const std::basic_string<Char>& a, size_t& i, const std::basic_string<Char>& b,
                    size_t& j) {
  while (i + 1 < a.size() && a[i] == '0' && is_digit(a[i + 1])) ++i;
  while (j + 1 < b.size() && b[j] == '0' && is_digit(b[j + 1])) ++j;
  size_t end_a = i, end_b = j;
  while (end_a < a.size() && is_digit(a[end_a])) ++end_a;
  while (end_b < b.size() && is_digit(b[end_b])) ++end_b;
  int order = 0;
  if (end_a - i != end_b - j) {
    order = end_a - i < end_b - j ? -1 : 1;  // fewer significant digits: smaller
  } else {
    for (size_t k = 0; k < end_a - i && order == 0; ++k) {
      if (a[i + k] != b[j + k]) order = a[i + k] < b[j + k] ? -1 : 1;
    }
  }
  i = end_a;
  j = end_b;
  return order;
}

// Compares two names by code points, ASCII letters folded to upper case
// when `folded`, and runs of ASCII digits by their values when `numbers`:
// negative, zero or positive.
template <typename Char>
int compare_names(const std::basic_string<Char>& a, const std::basic_string<Char>& b, bool folded,
                  bool numbers) {
  size_t i = 0, j = 0;
  while (i < a.size() && j < b.size()) {
    if (numbers && is_digit(a[i]) && is_digit(b[j])) {
      if (const int order = compare_numbers(a, i, b, j)) return order;
      continue;
    }
    uint32_t x = next_code_point(a, i), y = next_code_point(b, j);
    if (folded) x = fold(x), y = fold(y);
    if (x != y) return x < y ? -1 : 1;
  }
  return (i < a.size()) - (j < b.size());
}

// The name without its ".ttf" (any case), which every selected name has:
// names are ordered by what comes before it, so that a name comes before
// the longer names it begins ("DejaVuSans.ttf" before
// "DejaVuSans-Bold.ttf", although "-" sorts before ".").
template <typename Char>
std::basic_string<Char> stem(const std::basic_string<Char>& name) {
  return is_font_name(name) ? name.substr(0, name.size() - 4) : name;
}

// One order on every file system and both builds, so that the members of
// fonts.ttc (and so their face indexes) do not depend on where the fonts
// lie, and the first member is the face applications show by default:
// names compared without their ".ttf"; runs of ASCII digits by their values
// ("font2" before "font10", so that fonts1000.ttf follows fonts999.ttf);
// the rest by Unicode code points with ASCII letters folded to upper case;
// names equal so are ordered by their code points as they stand (the
// extension's case last).
template <typename Char>
struct SortKey {
  std::basic_string<Char> stem;
  std::basic_string<Char> name;
};

template <typename Char>
bool listed_before(const SortKey<Char>& a, const SortKey<Char>& b) {
  if (const int natural = compare_names(a.stem, b.stem, true, true)) return natural < 0;
  if (const int folded = compare_names(a.stem, b.stem, true, false)) return folded < 0;
  if (const int exact = compare_names(a.stem, b.stem, false, false)) return exact < 0;
  return compare_names(a.name, b.name, false, false) < 0;
}

template <typename Char>
void sort_names(std::vector<std::basic_string<Char>>& names) {
  std::vector<SortKey<Char>> keys;
  keys.reserve(names.size());
  for (auto& name : names) keys.push_back(SortKey<Char>{stem(name), std::move(name)});
  std::sort(keys.begin(), keys.end(), listed_before<Char>);
  for (size_t i = 0; i < keys.size(); ++i) names[i] = std::move(keys[i].name);
}

}  // namespace launcher
