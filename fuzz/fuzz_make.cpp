// Make mode's reading and planning of fonts, the sharing search and the
// writing of the plan. The input is two fonts and a trailer of three bytes
// outside both: the length of the first font (16 bits, big-endian) and a
// flag byte whose lowest bit names the collection `.otc` (fonts with CFF
// outlines accepted too). The fonts are joined as a, b, a, so that every
// table of the third is shared. Whenever the tool accepts them, every member
// of the collection must hold exactly its font's directory (but for the
// offsets) and its tables' bytes.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <set>

#include "fuzz_common.h"
#include "make.h"
#include "sfnt.h"

using namespace quorvane;

namespace {

// The executions that got as far as a written, checked collection.
uint64_t g_checked = 0;

void report_checked() {
  std::fprintf(stderr, "fuzz_make: %llu plans accepted, written and checked\n",
               static_cast<unsigned long long>(g_checked));
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  std::atexit(report_checked);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  constexpr size_t kTrailer = 3;
  if (size < kTrailer) return 0;
  const size_t fonts_size = size - kTrailer;
  const uint8_t* trailer = data + fonts_size;
  const size_t cut = std::min<size_t>(load_be16(trailer), fonts_size);
  const bool open_type = (trailer[2] & 1) != 0;
  const std::string a = fuzz::scratch() + "/a.ttf", b = fuzz::scratch() + "/b.ttf";
  const std::string out = fuzz::scratch() + (open_type ? "/out.otc" : "/out.ttc");
  fuzz::put_file(a, data, cut);
  fuzz::put_file(b, data + cut, fonts_size - cut);
  const std::vector<std::string> paths = {a, b, a};

  Plan plan;
  std::vector<FontInput> fonts;
  bool too_large = false;
  const bool accepted = !read_fonts(paths, open_type, plan, fonts, too_large) && !too_large &&
                        !plan_tables(plan, fonts, nullptr, too_large) && !too_large;
  const bool written =
      accepted && !write_plan(out, plan, quorvane::WriteRules{.sync = false}).has_value();
  close_sources(plan.sources);
  if (!accepted) return 0;
  fuzz::require(written, "an accepted plan is written");

  const std::vector<uint8_t> collection = fuzz::get_file(out);
  fuzz::require(collection.size() == fuzz::planned_size(plan), "the file has the planned size");
  fuzz::require(collection.size() % 4 == 0, "the collection is a multiple of 4 long");
  fuzz::require(load_be32(&collection[8]) == paths.size(), "one member a font");
  for (size_t f = 0; f < paths.size(); ++f) {
    const std::vector<uint8_t> font = fuzz::get_file(paths[f]);
    const uint32_t pos = load_be32(&collection[12 + 4 * f]);
    const uint32_t count = table_count(font.data());
    fuzz::require(pos + 12 + 16 * uint64_t{count} <= collection.size(), "the directory is inside");
    fuzz::require(std::memcmp(&collection[pos], font.data(), 12) == 0,
                  "the offset table is copied");
    for (uint32_t r = 0; r < count; ++r) {
      const TitleEntry in_font = table_entry(font.data(), r);
      const TitleEntry in_collection = table_entry(&collection[pos], r);
      fuzz::require(in_font.Tag == in_collection.Tag && in_font.Length == in_collection.Length &&
                        in_font.CheckSum == in_collection.CheckSum,
                    "tag, length and checksum are copied");
      fuzz::require(in_collection.Offset % 4 == 0, "tables start on 4-byte boundaries");
      fuzz::require(uint64_t{in_collection.Offset} + in_collection.Length <= collection.size(),
                    "the table is inside");
      fuzz::require(std::memcmp(&collection[in_collection.Offset], &font[in_font.Offset],
                                in_font.Length) == 0,
                    "the table's bytes are the font's");
      const uint64_t fill_end = RoundUp16(uint64_t{in_collection.Offset} + in_collection.Length);
      for (uint64_t at = in_collection.Offset + uint64_t{in_collection.Length}; at < fill_end;
           ++at) {
        fuzz::require(collection[at] == 0, "the fill bytes are zero");
      }
    }
  }
  // The third member is the first font again: nothing of it is stored anew,
  // each of its tables shares data that the first member's tables use.
  const uint32_t first = load_be32(&collection[12]), third = load_be32(&collection[20]);
  std::set<uint32_t> first_offsets;
  for (uint32_t r = 0; r < table_count(&collection[first]); ++r) {
    first_offsets.insert(table_entry(&collection[first], r).Offset);
  }
  for (uint32_t r = 0; r < table_count(&collection[third]); ++r) {
    fuzz::require(first_offsets.count(table_entry(&collection[third], r).Offset) == 1,
                  "a font given twice shares every table");
  }
  ++g_checked;
  return 0;
}
