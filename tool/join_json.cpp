/*
 * Turns a planned collection into the report's JSON document, working from the plan's bytes alone.
 * One pass collects the ranges of the planned directories; the printing pass takes that result and
 * walks the same fonts again, so both must be given the same plan and fonts, in the same order.
 * Member numbers are the font's index plus one in both passes.
 */
#include "join_json.h"

#include <cinttypes>
#include <cstdio>

#include "json.h"
#include "report.h"

namespace quorvane {

Ranges planned_ranges(const Plan& plan, const std::vector<FontInput>& fonts) {
  Ranges ranges;
  for (size_t i = 0; i < fonts.size(); ++i) {
    // `directory_pos` is an index into the plan's bytes, so it must already include any shift from
    // laying the header out again.
    note_ranges(static_cast<uint32_t>(i + 1), plan.bytes.data() + fonts[i].directory_pos, ranges);
  }
  return ranges;
}

void print_join_json(const std::string& collection_path, const Plan& plan,
                     const std::vector<FontInput>& fonts, const Ranges& ranges) {
  json::Writer writer;
  std::string& out = writer.out();
  out += "{\"mode\":\"join\",\"collection\":";
  json::append_name(out, collection_path);
  out += ",\"members\":[";
  for (size_t i = 0; i < fonts.size(); ++i) {
    const FontInput& font = fonts[i];
    if (i > 0) out += ',';
    const auto source = [&plan, &font](std::string& text) {
      text += ",\"source\":";
      json::append_name(text, plan.sources[font.source].path);
      text += ",\"source_member\":";
      if (font.member == 0) {
        text += "null";
      } else {
        char number[16];
        const int length = std::snprintf(number, sizeof number, "%" PRIu32, font.member);
        text.append(number, static_cast<size_t>(length));
      }
    };
    append_member(out, static_cast<uint32_t>(i + 1), plan.bytes.data() + font.directory_pos, ranges,
                  source, [&writer] { writer.flush_if_full(); });
    writer.flush_if_full();
  }
  // 17 characters of fixed text and at most 20 digits fit with the closing null.
  char text[48];
  const int length = std::snprintf(text, sizeof text, "],\"member_count\":%zu", fonts.size());
  out.append(text, static_cast<size_t>(length));
  append_summary(out, ranges);
  out += "}\n";
  writer.flush();
  flush_report();
}

}  // namespace quorvane
