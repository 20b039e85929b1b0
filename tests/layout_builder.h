// Test helpers: OpenType layout tables built in code, as trees of
// subtables that name each other by offsets, laid out breadth first (a
// node named twice is stored once), the way font compilers write them.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace layout_builder {

using Bytes = std::vector<uint8_t>;

struct Node;
using NodeP = std::shared_ptr<Node>;

// A subtable: its fields, and its offsets to other subtables.
struct Node {
  Bytes bytes;
  struct Ref {
    size_t at;
    int width;
    NodeP to;
  };
  std::vector<Ref> refs;

  Node& u16(uint32_t value);
  Node& u32(uint32_t value);
  Node& u16s(const std::vector<uint16_t>& values);
  Node& tag(const char* tag);
  // An offset to `to` (null when `to` is empty).
  Node& off(const NodeP& to);
  Node& off32(const NodeP& to);
};

NodeP node();

// The table from `root`: each node once, breadth first, every offset
// counted from the node that holds it (raw offsets past 16 bits fail the
// test that asks for them).
Bytes pack(const NodeP& root);

// Coverage format 1 (a list) and format 2 (ranges, indexes in order).
NodeP coverage1(const std::vector<uint16_t>& glyphs);
NodeP coverage2(const std::vector<std::pair<uint16_t, uint16_t>>& ranges);
// Class definitions: format 1 from `start`, format 2 of (first, last, class).
NodeP class_def1(uint16_t start, const std::vector<uint16_t>& classes);
NodeP class_def2(const std::vector<std::vector<uint16_t>>& ranges);
// A Device table of format 1 (2-bit deltas) for sizes 11 to 14.
NodeP device();
// Anchors of formats 1 to 3 (format 3 with two Device tables).
NodeP anchor(int format, int16_t x, int16_t y);

NodeP lookup(uint16_t type, const std::vector<NodeP>& subtables, uint16_t flag = 0,
             uint16_t mark_set = 0);
// A GSUB or GPOS table of these lookups: the DFLT script's default
// language lists one feature for each lookup ('liga' for all).
NodeP gsub_gpos(const std::vector<NodeP>& lookups, uint16_t minor = 0,
                const NodeP& feature_variations = nullptr);

// A font around layout tables: head, maxp (version 0.5) of `glyphs`
// glyphs, and the tables, enough for fontTools to read them.
Bytes font_around(uint32_t glyphs, const std::vector<std::pair<std::string, Bytes>>& tables);

}  // namespace layout_builder
