// The JSON documents the tool prints with --json: strings made valid JSON
// from whatever came from outside, and a document written out a bounded
// chunk at a time.
//
// Names and tags are first shown as everywhere else (escape.h: control
// bytes and bytes that are not UTF-8 become \xHH), so a name that is not
// UTF-8 still gives valid JSON, and reads back as the report shows it.
// Documents are compact (no blanks; a line end before each member and each
// table, so that they stay readable a line at a time), which keeps them to a
// small, stated size per table record.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace quorvane::json {

// Appends `shown` (text as escape.h shows it, or the program's own words)
// as a JSON string: quotes and backslashes escaped, control characters as
// \u00XX, and any byte that is not part of well-formed UTF-8 as the four
// characters \xHH, as escape.h shows such a byte.
void append_string(std::string& out, std::string_view shown);

// A name (a path) from outside, escaped as escape.h shows it, as a JSON
// string.
void append_name(std::string& out, const std::string& name);

// A table tag (four bytes), escaped as escape.h shows tags, as a JSON string.
void append_tag(std::string& out, const uint8_t* tag);

// A document written to standard output a chunk at a time: text is
// appended to a buffer whose room is reserved once, and written out when
// it holds more than a chunk, so that a document of any size takes bounded
// memory and nothing is allocated while it is written.
class Writer {
 public:
  Writer();
  Writer(const Writer&) = delete;
  Writer& operator=(const Writer&) = delete;
  // The buffer to append to; call flush_if_full() after each small piece
  // (a table record, a member's fields).
  std::string& out() { return buffer_; }
  void flush_if_full();
  // Writes what is left.
  void flush();

 private:
  std::string buffer_;
};

// The most a table record, a member without its tables, and the rest of a
// collection's document take in a listing (docs/usage.md states these):
// tags of four escaped bytes, numbers of ten digits (twenty for the
// summary's), "false", the line ends and commas between them.
constexpr uint64_t kMaxRecordBytes = 135;
constexpr uint64_t kMaxMemberBytes = 78;
constexpr uint64_t kMaxDocumentBytes = 200;

}  // namespace quorvane::json
