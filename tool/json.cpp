#include "json.h"

#include <algorithm>

#include "escape.h"
#include "report.h"

namespace quorvane::json {

namespace {

// Written out once the buffer holds this much; the room reserved holds a
// chunk and the largest piece appended before the next check (a path, at
// most a few times the system's longest, reserves more as it needs).
constexpr size_t kChunk = 64 * 1024;

void append_escaped_byte(std::string& out, const char* form, uint8_t byte) {
  static const char kDigits[] = "0123456789abcdef";
  out += form;
  out += kDigits[byte >> 4];
  out += kDigits[byte & 15];
}

}  // namespace

void append_string(std::string& out, std::string_view shown) {
  const auto* bytes = reinterpret_cast<const uint8_t*>(shown.data());
  out += '"';
  for (size_t i = 0; i < shown.size();) {
    uint32_t code_point = 0;
    const size_t sequence = escape::detail::utf8_sequence(bytes + i, shown.size() - i, code_point);
    if (sequence == 0) {
      // Not UTF-8 (the program's own words never are): shown as escape.h
      // shows such a byte, the backslash escaped for JSON.
      append_escaped_byte(out, "\\\\x", bytes[i]);
      ++i;
      continue;
    }
    if (code_point == '"' || code_point == '\\') {
      out += '\\';
      out += static_cast<char>(code_point);
    } else if (code_point < 0x20) {
      append_escaped_byte(out, "\\u00", static_cast<uint8_t>(code_point));
    } else {
      out.append(shown.data() + i, sequence);
    }
    i += sequence;
  }
  out += '"';
}

void append_name(std::string& out, const std::string& name) {
  append_string(out, escape::text(name));
}

void append_tag(std::string& out, const uint8_t* tag) {
  // Shown in the room `out` has (at most 16 characters), then quoted: no
  // allocation of its own.
  const size_t start = out.size();
  escape::append_tag(out, tag);
  char shown[16];
  const size_t length = std::min(out.size() - start, sizeof shown);
  out.copy(shown, length, start);
  out.resize(start);
  append_string(out, std::string_view(shown, length));
}

Writer::Writer() {
  buffer_.reserve(2 * kChunk);
}

void Writer::flush_if_full() {
  if (buffer_.size() >= kChunk) flush();
}

void Writer::flush() {
  if (buffer_.empty()) return;
  write_document(buffer_);
  buffer_.clear();
}

}  // namespace quorvane::json
