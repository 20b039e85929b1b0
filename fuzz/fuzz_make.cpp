// Make mode's reading and planning of fonts, the sharing search and the
// writing of the plan. The input is two files (fonts, or collections, whose
// members are joined) and a trailer of three bytes outside both: the length
// of the first file (16 bits, big-endian) and a flag byte whose lowest bit
// names the collection `.otc` (fonts with CFF outlines accepted too) and
// whose second bit forces the first font's first table on every font with
// its tag. The files are joined as a, b, a, so that every table of the
// third is shared. Whenever the tool accepts them, every member of the
// collection must hold exactly its font's directory (but for the offsets)
// and its tables' bytes (the forced table's where its tag is forced).
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <set>
#include <utility>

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

namespace {

// Where the directory of an input font lies in its file: at the start of a
// font file, or where a collection's offset array says for a member.
uint32_t directory_in_file(const std::vector<uint8_t>& file, uint32_t member) {
  return member == 0 ? 0 : load_be32(&file[12 + 4 * (member - 1)]);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  constexpr size_t kTrailer = 3;
  if (size < kTrailer) return 0;
  const size_t fonts_size = size - kTrailer;
  const uint8_t* trailer = data + fonts_size;
  const size_t cut = std::min<size_t>(load_be16(trailer), fonts_size);
  const bool open_type = (trailer[2] & 1) != 0;
  // The second bit forces the first font's first table on every font with
  // its tag (--share TAG=1).
  const bool force_first = (trailer[2] & 2) != 0;
  const std::string a = fuzz::scratch() + "/a.ttf", b = fuzz::scratch() + "/b.ttf";
  const std::string out = fuzz::scratch() + (open_type ? "/out.otc" : "/out.ttc");
  fuzz::put_file(a, data, cut);
  fuzz::put_file(b, data + cut, fonts_size - cut);
  const std::vector<std::string> paths = {a, b, a};

  Plan plan;
  std::vector<FontInput> fonts;
  bool too_large = false;
  bool accepted = !read_fonts(paths, open_type, plan, fonts, too_large) && !too_large;
  std::vector<ForcedShare> shares;
  if (accepted && force_first && !fonts.empty() &&
      table_count(plan.bytes.data() + fonts[0].directory_pos) > 0) {
    const TitleEntry first = table_entry(plan.bytes.data() + fonts[0].directory_pos, 0);
    const std::vector<ShareRequest> requests = {ShareRequest{first.Tag, 1, "fuzz=1"}};
    accepted = !resolve_shares(requests, plan, fonts, shares);
    fuzz::require(accepted, "font 1 has its own first table");
  }
  const std::vector<ForcedShare> forced = shares;
  accepted =
      accepted && !plan_tables(plan, fonts, nullptr, too_large, std::move(shares)) && !too_large;
  const bool written =
      accepted && !write_plan(out, plan, quorvane::WriteRules{.sync = false}).has_value();
  // The inputs each member came from, before the plan lets them go.
  std::vector<std::vector<uint8_t>> inputs;
  if (accepted) {
    for (const FontInput& font : fonts) {
      inputs.push_back(fuzz::get_file(plan.sources[font.source].path));
    }
  }
  close_sources(plan.sources);
  if (!accepted) return 0;
  fuzz::require(written, "an accepted plan is written");

  const std::vector<uint8_t> collection = fuzz::get_file(out);
  fuzz::require(collection.size() == fuzz::planned_size(plan), "the file has the planned size");
  fuzz::require(collection.size() % 4 == 0, "the collection is a multiple of 4 long");
  fuzz::require(load_be32(&collection[8]) == fonts.size(), "one member a font");
  // The table forced on every font with its tag, as font 1 holds it.
  const std::vector<uint8_t>* forced_file = forced.empty() ? nullptr : &inputs[0];
  for (size_t f = 0; f < fonts.size(); ++f) {
    const std::vector<uint8_t>& file = inputs[f];
    const uint8_t* font = file.data() + directory_in_file(file, fonts[f].member);
    const uint32_t pos = load_be32(&collection[12 + 4 * f]);
    const uint32_t count = table_count(font);
    fuzz::require(pos + 12 + 16 * uint64_t{count} <= collection.size(), "the directory is inside");
    fuzz::require(std::memcmp(&collection[pos], font, 12) == 0, "the offset table is copied");
    // Records of one font on the very same range share one stored table
    // (unless the forced table takes one of them).
    std::set<std::pair<uint32_t, uint32_t>> forced_ranges;
    for (uint32_t r = 0; r < count; ++r) {
      const TitleEntry entry = table_entry(font, r);
      if (forced_file && entry.Tag == forced[0].table.Tag) {
        forced_ranges.insert({entry.Offset, entry.Length});
      }
    }
    std::map<std::pair<uint32_t, uint32_t>, uint32_t> placed;
    for (uint32_t r = 0; r < count; ++r) {
      TitleEntry in_font = table_entry(font, r);
      if (in_font.Length != 0 && forced_ranges.count({in_font.Offset, in_font.Length}) == 0) {
        const uint32_t at = table_entry(&collection[pos], r).Offset;
        const auto [where, added] = placed.try_emplace({in_font.Offset, in_font.Length}, at);
        fuzz::require(added || where->second == at, "a range listed twice is stored once");
      }
      const uint8_t* source = file.data();
      if (forced_file && in_font.Tag == forced[0].table.Tag) {
        in_font = forced[0].table;
        source = forced_file->data();
      }
      const TitleEntry in_collection = table_entry(&collection[pos], r);
      fuzz::require(in_font.Tag == in_collection.Tag && in_font.Length == in_collection.Length &&
                        in_font.CheckSum == in_collection.CheckSum,
                    "tag, length and checksum are copied");
      fuzz::require(in_collection.Offset % 4 == 0, "tables start on 4-byte boundaries");
      fuzz::require(uint64_t{in_collection.Offset} + in_collection.Length <= collection.size(),
                    "the table is inside");
      fuzz::require(std::memcmp(&collection[in_collection.Offset], source + in_font.Offset,
                                in_font.Length) == 0,
                    "the table's bytes are the font's");
      const uint64_t fill_end = RoundUp16(uint64_t{in_collection.Offset} + in_collection.Length);
      for (uint64_t at = in_collection.Offset + uint64_t{in_collection.Length}; at < fill_end;
           ++at) {
        fuzz::require(collection[at] == 0, "the fill bytes are zero");
      }
    }
  }
  // The third input is the first again: nothing of it is stored anew, each
  // table of its members shares data that the first input's members use.
  const size_t per_input =
      fonts.size() - std::count_if(fonts.begin(), fonts.end(),
                                   [&](const FontInput& font) { return font.source == 1; });
  fuzz::require(per_input % 2 == 0, "the first input gives its members twice");
  std::set<uint32_t> first_offsets;
  for (size_t f = 0; f < per_input / 2; ++f) {
    const uint32_t first = load_be32(&collection[12 + 4 * f]);
    for (uint32_t r = 0; r < table_count(&collection[first]); ++r) {
      first_offsets.insert(table_entry(&collection[first], r).Offset);
    }
  }
  for (size_t f = fonts.size() - per_input / 2; f < fonts.size(); ++f) {
    const uint32_t third = load_be32(&collection[12 + 4 * f]);
    for (uint32_t r = 0; r < table_count(&collection[third]); ++r) {
      fuzz::require(first_offsets.count(table_entry(&collection[third], r).Offset) == 1,
                    "a font given twice shares every table");
    }
  }
  ++g_checked;
  return 0;
}
