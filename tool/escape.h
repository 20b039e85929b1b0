// How both programs show bytes that come from outside (file and folder
// names, table tags, option values): as they stand where they are printable
// text, as \xHH where they are not, so that no name or tag can move the
// cursor, clear the screen, forge a line or reorder what a terminal shows.
//
// Header-only, so that the launcher shares it without linking any of the
// tool.
//
// What is escaped:
// - in text (names): C0 controls, DEL, C1 controls (U+0080 to U+009F, such
//   as the one-character control-sequence introducer U+009B), the line and
//   paragraph separators and the bidirectional formatting characters (which
//   reorder what follows them on screen), each byte of their UTF-8 form;
//   and every byte that is not part of well-formed UTF-8 (a lone 0x9B
//   included);
// - in tags, which are bytes and not text: every byte outside printable
//   ASCII.
//
// What is shown reads back to exactly the bytes given: \xHH is one byte,
// "\\" is one backslash, and any other backslash stands for itself. A
// backslash is doubled only where the next thing shown begins with "x" or a
// backslash (so "C:\fonts\a.ttf" shows as it is, and a name spelled
// "\x0A" shows as "\\x0A", not like an escaped line feed).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace quorvane::escape {

namespace detail {

inline void append_hex(std::string& out, uint8_t byte) {
  static const char kDigits[] = "0123456789ABCDEF";
  const char escaped[] = {'\\', 'x', kDigits[byte >> 4], kDigits[byte & 15]};
  out.append(escaped, sizeof escaped);
}

// The length of the well-formed UTF-8 sequence at `p` (at most `left`
// bytes), with its code point; 0 when the bytes there are not one.
inline size_t utf8_sequence(const uint8_t* p, size_t left, uint32_t& code_point) {
  const uint8_t b0 = p[0];
  if (b0 < 0x80) {
    code_point = b0;
    return 1;
  }
  size_t length;
  uint8_t low = 0x80, high = 0xBF;  // the second byte's range (Unicode's table 3-7)
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    length = 2;
    code_point = b0 & 0x1F;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    length = 3;
    code_point = b0 & 0x0F;
    if (b0 == 0xE0) low = 0xA0;   // no overlong forms
    if (b0 == 0xED) high = 0x9F;  // no surrogates
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    length = 4;
    code_point = b0 & 0x07;
    if (b0 == 0xF0) low = 0x90;
    if (b0 == 0xF4) high = 0x8F;  // nothing past U+10FFFF
  } else {
    return 0;
  }
  if (left < length) return 0;
  for (size_t i = 1; i < length; ++i) {
    const uint8_t b = p[i];
    if (i == 1 ? (b < low || b > high) : (b < 0x80 || b > 0xBF)) return 0;
    code_point = (code_point << 6) | (b & 0x3F);
  }
  return length;
}

// Characters that are valid text but change how a terminal shows what
// follows them.
inline bool is_hidden_control(uint32_t c) {
  return c < 0x20 || (c >= 0x7F && c <= 0x9F) || c == 0x061C || c == 0x200E || c == 0x200F ||
         c == 0x2028 || c == 0x2029 || (c >= 0x202A && c <= 0x202E) || (c >= 0x2066 && c <= 0x2069);
}

// Appends shown pieces one at a time, holding a backslash back until what
// follows it is known.
class Writer {
 public:
  explicit Writer(std::string& out) : out_(out) {}
  ~Writer() {
    if (backslash_) out_ += '\\';
  }
  Writer(const Writer&) = delete;
  Writer& operator=(const Writer&) = delete;

  void literal(const uint8_t* bytes, size_t length) {
    settle(bytes[0] == 'x' || bytes[0] == '\\');
    if (length == 1 && bytes[0] == '\\') {
      backslash_ = true;
      return;
    }
    out_.append(reinterpret_cast<const char*>(bytes), length);
  }
  void hex(const uint8_t* bytes, size_t length) {
    settle(true);
    for (size_t i = 0; i < length; ++i) append_hex(out_, bytes[i]);
  }

 private:
  void settle(bool next_is_ambiguous) {
    if (!backslash_) return;
    out_ += next_is_ambiguous ? "\\\\" : "\\";
    backslash_ = false;
  }
  std::string& out_;
  bool backslash_ = false;
};

}  // namespace detail

// Appends a name (or any text from outside), taken as UTF-8.
inline void append_text(std::string& out, const char* data, size_t length) {
  const auto* bytes = reinterpret_cast<const uint8_t*>(data);
  detail::Writer writer(out);
  for (size_t i = 0; i < length;) {
    uint32_t code_point = 0;
    const size_t sequence = detail::utf8_sequence(bytes + i, length - i, code_point);
    if (sequence == 0) {
      writer.hex(bytes + i, 1);
      ++i;
      continue;
    }
    if (detail::is_hidden_control(code_point)) {
      writer.hex(bytes + i, sequence);
    } else {
      writer.literal(bytes + i, sequence);
    }
    i += sequence;
  }
}

inline std::string text(const std::string& name) {
  std::string out;
  out.reserve(name.size());
  append_text(out, name.data(), name.size());
  return out;
}

// Appends the bytes of a table tag: printable ASCII as it stands, every
// other byte as \xHH.
inline void append_tag(std::string& out, const uint8_t* tag, size_t length = 4) {
  detail::Writer writer(out);
  for (size_t i = 0; i < length; ++i) {
    if (tag[i] >= 0x20 && tag[i] < 0x7F) {
      writer.literal(tag + i, 1);
    } else {
      writer.hex(tag + i, 1);
    }
  }
}

inline std::string tag(const uint8_t* bytes, size_t length = 4) {
  std::string out;
  append_tag(out, bytes, length);
  return out;
}

}  // namespace quorvane::escape
