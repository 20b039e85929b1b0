/*
 * Builds big-endian OpenType tables in memory from a graph of nodes. A node gathers its own bytes
 * through chained field writers; an offset is written as zero, with a record of where it stands
 * and which node it names. The table makers are thin layers over those writers. pack() then places
 * the nodes and fills in the offsets, and font_around() puts packed tables into a font beside a
 * minimal head and maxp.
 */
#include "layout_builder.h"

#include <gtest/gtest.h>

#include <deque>
#include <map>

#include "fixtures.h"

namespace layout_builder {

Node& Node::u16(uint32_t value) {
  bytes.push_back(static_cast<uint8_t>(value >> 8));
  bytes.push_back(static_cast<uint8_t>(value));
  return *this;
}

Node& Node::u32(uint32_t value) {
  u16(value >> 16);
  return u16(value & 0xFFFF);
}

Node& Node::u16s(const std::vector<uint16_t>& values) {
  for (const uint16_t value : values) u16(value);
  return *this;
}

Node& Node::tag(const char* tag) {
  for (int i = 0; i < 4; ++i) bytes.push_back(static_cast<uint8_t>(tag[i]));
  return *this;
}

// The ref takes the position of the placeholder, so it has to be recorded before the zero is
// pushed. An empty pointer records nothing, and the zero then stands as a null offset.
Node& Node::off(const NodeP& to) {
  if (to) refs.push_back({bytes.size(), 2, to});
  return u16(0);
}

Node& Node::off32(const NodeP& to) {
  if (to) refs.push_back({bytes.size(), 4, to});
  return u32(0);
}

NodeP node() {
  return std::make_shared<Node>();
}

Bytes pack(const NodeP& root) {
  std::vector<Node*> order;
  std::map<Node*, size_t> position;
  std::deque<Node*> queue = {root.get()};
  size_t size = 0;
  position[root.get()] = 0;
  while (!queue.empty()) {
    Node* n = queue.front();
    queue.pop_front();
    order.push_back(n);
    // The 0 stored when the node was queued only marked it as seen. Its real place is known here,
    // once the sizes of the nodes before it are summed.
    position[n] = size;
    size += n->bytes.size();
    for (const Node::Ref& ref : n->refs) {
      if (position.emplace(ref.to.get(), 0).second) queue.push_back(ref.to.get());
    }
  }
  Bytes out;
  for (Node* n : order) {
    // Patches a copy: the node keeps its zero placeholders, so a graph can be edited and packed
    // again.
    Bytes bytes = n->bytes;
    for (const Node::Ref& ref : n->refs) {
      // The subtraction is unsigned, so a node has to be placed after the nodes that name it;
      // placed earlier, it would give a huge value, which the 16-bit check reports.
      const size_t offset = position[ref.to.get()] - position[n];
      if (ref.width == 2) {
        EXPECT_LE(offset, 0xFFFFu) << "the test's own table does not fit its offsets";
        bytes[ref.at] = static_cast<uint8_t>(offset >> 8);
        bytes[ref.at + 1] = static_cast<uint8_t>(offset);
      } else {
        for (int i = 0; i < 4; ++i)
          bytes[ref.at + i] = static_cast<uint8_t>(offset >> (24 - 8 * i));
      }
    }
    out.insert(out.end(), bytes.begin(), bytes.end());
  }
  return out;
}

NodeP coverage1(const std::vector<uint16_t>& glyphs) {
  NodeP n = node();
  n->u16(1).u16(static_cast<uint32_t>(glyphs.size())).u16s(glyphs);
  return n;
}

NodeP coverage2(const std::vector<std::pair<uint16_t, uint16_t>>& ranges) {
  NodeP n = node();
  n->u16(2).u16(static_cast<uint32_t>(ranges.size()));
  uint32_t index = 0;
  for (const auto& [first, last] : ranges) {
    n->u16(first).u16(last).u16(index);
    // Start indexes run on across ranges: for 20-25 and 25-30 they are 0 and 6, as the first range
    // covers six glyphs.
    index += last - first + 1;
  }
  return n;
}

NodeP class_def1(uint16_t start, const std::vector<uint16_t>& classes) {
  NodeP n = node();
  n->u16(1).u16(start).u16(static_cast<uint32_t>(classes.size())).u16s(classes);
  return n;
}

NodeP class_def2(const std::vector<std::vector<uint16_t>>& ranges) {
  NodeP n = node();
  n->u16(2).u16(static_cast<uint32_t>(ranges.size()));
  for (const auto& range : ranges) n->u16s(range);
  return n;
}

NodeP device() {
  NodeP n = node();
  n->u16(11).u16(14).u16(1).u16(0x1B40);  // four 2-bit deltas
  return n;
}

NodeP anchor(int format, int16_t x, int16_t y) {
  NodeP n = node();
  n->u16(format).u16(static_cast<uint16_t>(x)).u16(static_cast<uint16_t>(y));
  if (format == 2) n->u16(3);
  if (format == 3) n->off(device()).off(device());
  return n;
}

NodeP lookup(uint16_t type, const std::vector<NodeP>& subtables, uint16_t flag, uint16_t mark_set) {
  NodeP n = node();
  n->u16(type).u16(flag).u16(static_cast<uint32_t>(subtables.size()));
  for (const NodeP& subtable : subtables) n->off(subtable);
  // This field follows the offsets and exists only under flag bit 0x0010; without the bit,
  // mark_set is ignored.
  if (flag & 0x0010) n->u16(mark_set);
  return n;
}

NodeP gsub_gpos(const std::vector<NodeP>& lookups, uint16_t minor,
                const NodeP& feature_variations) {
  const auto count = static_cast<uint32_t>(lookups.size());
  NodeP lang_sys = node();
  lang_sys->u16(0).u16(0xFFFF).u16(count);
  for (uint32_t i = 0; i < count; ++i) lang_sys->u16(i);
  NodeP script = node();
  script->off(lang_sys).u16(0);
  NodeP scripts = node();
  scripts->u16(1).tag("DFLT").off(script);
  NodeP features = node();
  features->u16(count);
  for (uint32_t i = 0; i < count; ++i) {
    NodeP feature = node();
    feature->u16(0).u16(1).u16(i);
    features->tag("liga").off(feature);
  }
  NodeP list = node();
  list->u16(count);
  for (const NodeP& each : lookups) list->off(each);
  NodeP header = node();
  // Callers rely on the order of these refs: feature_variations_gsub() reaches the feature list as
  // refs[1].
  header->u16(1).u16(minor).off(scripts).off(features).off(list);
  if (minor == 1) header->off32(feature_variations);
  return header;
}

Bytes font_around(uint32_t glyphs, const std::vector<std::pair<std::string, Bytes>>& tables) {
  Bytes head(54, 0),
      maxp = {0, 0, 0x50, 0, static_cast<uint8_t>(glyphs >> 8), static_cast<uint8_t>(glyphs)};
  // Besides its version and magic number, head gets 0x03E8, or 1,000, units per em; its other
  // fields stay zero.
  head[1] = 1;
  head[12] = 0x5F, head[13] = 0x0F, head[14] = 0x3C, head[15] = 0xF5;
  head[18] = 0x03, head[19] = 0xE8;
  std::vector<fixtures::Table> all = {{"head", head}, {"maxp", maxp}};
  for (const auto& [tag, data] : tables) all.push_back({tag, data});
  return fixtures::build_font(all);
}

}  // namespace layout_builder
