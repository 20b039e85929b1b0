/*
 * Picks the reader for a layout table by its tag and has it turn the table into a graph of
 * objects. From that graph rewrite_layout() packs new bytes, layout_fingerprint() takes a hash,
 * and check_layout() wants only the verdict. A returned string is the reason for a failure, and an
 * empty optional means success. The graph may be used only once reader.ok() has been checked.
 */
#include "layout_tables.h"

#include <cstring>

#include "layout_common.h"
#include "layout_readers.h"

namespace quorvane {

namespace {

constexpr const char* kTags[] = {"GSUB", "GPOS", "GDEF", "BASE", "MATH", "JSTF"};

// For tables other than GSUB and GPOS `lookups` stays empty, which is how rewrite_layout() knows
// that there is nothing to promote.
struct Read {
  uint32_t root = kNoObject;
  std::vector<uint32_t> lookups;  // GSUB's and GPOS's
};

Read read_table(LayoutReader& reader, const char* tag) {
  Read read;
  if (std::strcmp(tag, "GSUB") == 0 || std::strcmp(tag, "GPOS") == 0) {
    // The second letter tells the two apart: 'P' in GPOS, 'S' in GSUB.
    read.root = read_gsub_gpos(reader, tag[1] == 'P', read.lookups);
  } else if (std::strcmp(tag, "GDEF") == 0) {
    read.root = read_gdef(reader);
  } else if (std::strcmp(tag, "BASE") == 0) {
    read.root = read_base(reader);
  } else if (std::strcmp(tag, "MATH") == 0) {
    read.root = read_math(reader);
  } else {
    // Whatever matched no tag above is read as JSTF, so callers must pass a tag that
    // is_layout_table() accepts.
    read.root = read_jstf(reader);
  }
  reader.graph.root = read.root;
  return read;
}

GlyphMap identity(uint32_t count) {
  GlyphMap map(count);
  for (uint32_t g = 0; g < count; ++g) map[g] = static_cast<uint16_t>(g);
  return map;
}

}  // namespace

bool is_layout_table(const char* tag) {
  for (const char* known : kTags) {
    // Compares four bytes, so the tag needs no terminator here, while the strcmp() calls in
    // read_table() do need one.
    if (std::memcmp(tag, known, 4) == 0) return true;
  }
  return false;
}

std::optional<std::string> rewrite_layout(const char* tag, const Bytes& in, const GlyphMap& to_set,
                                          Bytes& out, bool& unfit, uint64_t* fingerprint) {
  unfit = false;
  out.clear();
  if (fingerprint) *fingerprint = 0;
  if (in.empty()) return std::nullopt;
  bool kept = true;
  // Stops at the first glyph that moves; an empty map counts as kept.
  for (uint32_t g = 0; g < to_set.size() && kept; ++g) kept = to_set[g] == g;
  if (kept) {
    // Every glyph keeps its number: the table as it is, byte for byte.
    out = in;
    if (fingerprint &&
        layout_fingerprint(tag, in, static_cast<uint32_t>(to_set.size()), *fingerprint)) {
      *fingerprint = 0;  // kept as it is, read soundly or not
    }
    return std::nullopt;
  }
  LayoutReader reader(tag, in, to_set);
  const Read read = read_table(reader, tag);
  if (!reader.ok()) {
    unfit = reader.unfit();
    return reader.reason();
  }
  const bool gpos = tag[1] == 'P';
  Remedy remedy;
  if (!read.lookups.empty()) {
    // Holds `read` by reference, so `read` must outlive the call to pack_graph().
    remedy = [&read, gpos](Graph& graph, const std::vector<Overflow>& overflows) {
      return promote_lookups(graph, read.lookups, gpos, overflows);
    };
  }
  if (!pack_graph(reader.graph, remedy, reader.room(), out)) {
    unfit = true;
    out.clear();
    return std::string("table '") + tag + "': its offsets cannot reach its subtables renumbered";
  }
  if (fingerprint) *fingerprint = graph_fingerprint(reader.graph);
  return std::nullopt;
}

std::optional<std::string> check_layout(const char* tag, const Bytes& in, uint32_t glyph_count) {
  if (in.empty()) return std::nullopt;
  const GlyphMap map = identity(glyph_count);
  LayoutReader reader(tag, in, map);
  read_table(reader, tag);
  // A table that is merely unfit is no problem here, since nothing is laid out.
  if (reader.ok() || reader.unfit()) return std::nullopt;
  return reader.reason();
}

std::optional<std::string> layout_fingerprint(const char* tag, const Bytes& in,
                                              uint32_t glyph_count, uint64_t& fingerprint) {
  fingerprint = 0;
  if (in.empty()) return std::nullopt;
  const GlyphMap map = identity(glyph_count);
  LayoutReader reader(tag, in, map);
  read_table(reader, tag);
  if (!reader.ok()) return reader.reason();
  fingerprint = graph_fingerprint(reader.graph);
  return std::nullopt;
}

}  // namespace quorvane
