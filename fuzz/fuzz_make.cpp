// Make mode's reading and planning of fonts, and the writing of the plan.
// The input is cut into two fonts, joined as a, b, a; whenever the tool
// accepts them, every member of the collection must hold exactly its font's
// directory (but for the offsets) and its tables' bytes.
#include <cstdint>

#include "fuzz_common.h"
#include "make.h"
#include "sfnt.h"

using namespace quorvane;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const size_t cut = size == 0 ? 0 : (data[0] * size) / 256;
  const std::string a = fuzz::scratch() + "/a.ttf", b = fuzz::scratch() + "/b.ttf";
  const std::string out = fuzz::scratch() + "/out.ttc";
  fuzz::put_file(a, data, cut);
  fuzz::put_file(b, data + cut, size - cut);
  const std::vector<std::string> paths = {a, b, a};

  Plan plan;
  std::vector<FontInput> fonts;
  bool too_large = false;
  const bool accepted = !read_fonts(paths, plan, fonts) &&
                        !plan_tables(plan, fonts, nullptr, too_large) && !too_large;
  const bool written = accepted && !write_plan(out, plan).has_value();
  close_sources(plan.sources);
  if (!accepted) return 0;
  fuzz::require(written, "an accepted plan is written");

  const std::vector<uint8_t> collection = fuzz::get_file(out);
  fuzz::require(collection.size() == fuzz::planned_size(plan), "the file has the planned size");
  fuzz::require(collection.size() % 4 == 0, "the collection is a multiple of 4 long");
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
    }
  }
  return 0;
}
