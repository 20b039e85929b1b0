// Make mode with --share-glyphs: reading glyph records and the tables with
// glyph numbers, the glyph sets and the renumbering, the layout and the
// write. The input is laid out as fuzz_make's (two files and a trailer: the
// first file's length, 16 bits big-endian, and a flag byte, unused here);
// the files are joined as a, b, a. Whenever the tool accepts them with
// shared glyphs, every member must keep its font's directory (but for the
// offsets, lengths and checksums of rewritten tables), every table free of
// glyph numbers byte for byte, every glyph record, its components
// renumbered as the plan says, and every layout table: the font's own where
// its glyphs keep their numbers, else the font's renumbered by the plan's
// numbers, which read back holds what the renumbering laid out.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "fuzz_common.h"
#include "glyph_set.h"
#include "layout_tables.h"
#include "sfnt.h"
#include "share_glyphs.h"

using namespace quorvane;

namespace {

uint64_t g_checked = 0;

void report_checked() {
  std::fprintf(stderr, "fuzz_share_glyphs: %llu plans accepted, written and checked\n",
               static_cast<unsigned long long>(g_checked));
}

const char* const kKept[] = {"name", "OS/2", "fpgm", "prep", "cvt ", "gasp", "DSIG",
                             "FFTM", "TTFA", "PCLT", "VDMX", "meta", "PfEd"};

bool kept(const uint8_t* tag) {
  for (const char* k : kKept) {
    if (std::memcmp(tag, k, 4) == 0) return true;
  }
  return false;
}

// The data of the table `tag` of the directory at `directory` in `file`,
// or null.
const uint8_t* table_of(const std::vector<uint8_t>& file, uint32_t directory, const char* tag,
                        uint32_t& length) {
  for (uint32_t r = 0; r < table_count(&file[directory]); ++r) {
    const TitleEntry entry = table_entry(&file[directory], r);
    if (std::memcmp(entry.Tag.data(), tag, 4) == 0) {
      fuzz::require(uint64_t{entry.Offset} + entry.Length <= file.size(), "the table is inside");
      length = entry.Length;
      return &file[entry.Offset];
    }
  }
  return nullptr;
}

// Glyph g's record, as loca gives it.
std::vector<uint8_t> record_of(const std::vector<uint8_t>& file, uint32_t directory, uint32_t g) {
  uint32_t head_length = 0, loca_length = 0, glyf_length = 0;
  const uint8_t* head = table_of(file, directory, "head", head_length);
  const uint8_t* loca = table_of(file, directory, "loca", loca_length);
  const uint8_t* glyf = table_of(file, directory, "glyf", glyf_length);
  fuzz::require(head && loca && glyf && head_length >= 54, "head, loca and glyf are there");
  const bool long_loca = load_be16(head + 50) == 1;
  fuzz::require(uint64_t{g + 2} * (long_loca ? 4 : 2) <= loca_length, "loca holds the glyph");
  const uint32_t from = long_loca ? load_be32(loca + 4 * g) : 2u * load_be16(loca + 2 * g);
  const uint32_t to = long_loca ? load_be32(loca + 4 * g + 4) : 2u * load_be16(loca + 2 * g + 2);
  fuzz::require(from <= to && to <= glyf_length, "loca points into glyf");
  return std::vector<uint8_t>(glyf + from, glyf + to);
}

// A member's layout table against its font's.
void check_layout_table(const TitleEntry& in, const std::vector<uint8_t>& file,
                        const TitleEntry& got, const std::vector<uint8_t>& collection,
                        const std::vector<uint16_t>& to_set, uint32_t set_count) {
  const std::string tag(in.Tag.begin(), in.Tag.end());
  const std::vector<uint8_t> own(file.begin() + in.Offset, file.begin() + in.Offset + in.Length);
  const std::vector<uint8_t> member(collection.begin() + got.Offset,
                                    collection.begin() + got.Offset + got.Length);
  std::vector<uint8_t> expected;
  bool unfit = false;
  uint64_t written = 0, read_back = 0;
  fuzz::require(!rewrite_layout(tag.c_str(), own, to_set, expected, unfit, &written),
                "an accepted layout table renumbers");
  fuzz::require(member == expected, "a layout table is the font's renumbered");
  bool kept = true;
  for (uint32_t g = 0; g < to_set.size() && kept; ++g) kept = to_set[g] == g;
  if (kept) fuzz::require(member == own, "a layout table of kept numbers is the font's");
  fuzz::require(!layout_fingerprint(tag.c_str(), member, set_count, read_back),
                "a renumbered layout table reads back");
  fuzz::require(read_back == written, "a renumbered layout table holds what was laid out");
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
  const size_t cut = std::min<size_t>(load_be16(data + fonts_size), fonts_size);
  const std::string a = fuzz::scratch() + "/a.ttf", b = fuzz::scratch() + "/b.ttf";
  const std::string out = fuzz::scratch() + "/out.ttc";
  fuzz::put_file(a, data, cut);
  fuzz::put_file(b, data + cut, fonts_size - cut);

  Plan plan;
  std::vector<FontInput> fonts;
  bool too_large = false;
  SharedGlyphs found;
  bool accepted = !read_fonts({a, b, a}, false, plan, fonts, too_large) && !too_large;
  accepted = accepted && !plan_shared_glyphs(plan, fonts, nullptr, too_large, &found) && !too_large;
  const bool written = accepted && !write_plan(out, plan, WriteRules{.sync = false}).has_value();
  std::vector<std::vector<uint8_t>> inputs;
  if (accepted) {
    for (const FontInput& font : fonts)
      inputs.push_back(fuzz::get_file(plan.sources[font.source].path));
  }
  close_sources(plan.sources);
  if (!accepted) return 0;
  fuzz::require(written, "an accepted plan is written");
  const std::vector<uint8_t> collection = fuzz::get_file(out);
  fuzz::require(collection.size() == fuzz::planned_size(plan), "the file has the planned size");
  fuzz::require(found.plain_size >= collection.size(), "never larger than plain make");
  for (size_t f = 0; f < fonts.size(); ++f) {
    const std::vector<uint8_t>& file = inputs[f];
    const uint32_t in_dir =
        fonts[f].member == 0 ? 0 : load_be32(&file[12 + 4 * (fonts[f].member - 1)]);
    const uint32_t out_dir = load_be32(&collection[12 + 4 * f]);
    const uint32_t count = table_count(&file[in_dir]);
    fuzz::require(std::memcmp(&collection[out_dir], &file[in_dir], 12) == 0,
                  "the offset table is copied");
    for (uint32_t r = 0; r < count; ++r) {
      const TitleEntry in = table_entry(&file[in_dir], r);
      const TitleEntry got = table_entry(&collection[out_dir], r);
      fuzz::require(in.Tag == got.Tag, "the tags are kept");
      fuzz::require(got.Offset % 4 == 0, "tables start on 4-byte boundaries");
      fuzz::require(uint64_t{got.Offset} + got.Length <= collection.size(), "the table is inside");
      if (!found.used || kept(in.Tag.data())) {
        fuzz::require(in.Length == got.Length && in.CheckSum == got.CheckSum &&
                          std::memcmp(&collection[got.Offset], &file[in.Offset], in.Length) == 0,
                      "a table without glyph numbers is kept byte for byte");
      } else if (is_layout_table(reinterpret_cast<const char*>(in.Tag.data()))) {
        check_layout_table(in, file, got, collection, found.to_set[f],
                           found.set_sizes[found.set_of[f]]);
      }
    }
    if (!found.used) continue;
    const std::vector<uint16_t>& to_set = found.to_set[f];
    for (uint32_t g = 0; g < to_set.size(); ++g) {
      const std::vector<uint8_t> own = record_of(file, in_dir, g);
      const std::vector<uint8_t> stored = record_of(collection, out_dir, to_set[g]);
      GlyphShape shape;
      fuzz::require(!parse_glyph(own.data(), static_cast<uint32_t>(own.size()), shape),
                    "an accepted record parses");
      if (g == 0 && !shape.composite) {
        fuzz::require(same_outline(own.data(), shape.length, stored.data(),
                                   static_cast<uint32_t>(stored.size())),
                      "glyph 0 draws the font's .notdef");
        continue;
      }
      fuzz::require(stored.size() >= shape.length, "the record is whole");
      std::vector<uint8_t> expected(own.begin(), own.begin() + shape.length);
      for (const uint32_t at : shape.components) {
        store_be16(expected.data() + at, to_set[load_be16(own.data() + at)]);
      }
      fuzz::require(
          shape.length == 0 || std::memcmp(expected.data(), stored.data(), shape.length) == 0,
          "the record is the font's, its components renumbered");
    }
  }
  ++g_checked;
  return 0;
}
