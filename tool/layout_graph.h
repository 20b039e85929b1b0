// The OpenType layout tables as graphs of subtables, and their layout
// again once renumbered.
//
// A layout table is a tree of subtables that name each other by offsets,
// mostly 16-bit and counted from the start of the subtable that holds them
// (extension subtables and a few others hold 32-bit ones); subtables are
// often shared (one Coverage for several lookups). Renumbering glyphs
// changes the sizes of some (a Coverage's ranges break apart, a class
// definition changes shape), so a table is read into objects, each a run
// of bytes with the offsets it holds as edges to other objects, and laid
// out again: every object after all those that point at it, children near
// their parents, so that every offset fits its field. Where one does not,
// the layout copies a shared object for a parent too far from it, and lets
// the table's kind change itself (GSUB and GPOS move lookups into
// extension subtables) before it gives up.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

namespace quorvane {

using Bytes = std::vector<uint8_t>;

// The object an offset names, or none (a null offset).
constexpr uint32_t kNoObject = UINT32_MAX;

// An offset field of an object: where it stands in the object's bytes, its
// width (2 or 4 bytes) and the object it names, counted from the start of
// the object that holds it.
struct Link {
  uint32_t at = 0;
  uint32_t to = kNoObject;
  uint8_t width = 2;
};

// An object: its bytes and its links, held in the graph's arenas (a table
// has thousands of small subtables: none is allocated on its own).
struct Object {
  uint32_t at = 0;  // Graph::data
  uint32_t size = 0;
  uint32_t first_link = 0;  // Graph::links
  uint32_t link_count = 0;
  // Placed as soon as all its parents are, before the subtables of the
  // region: the lookup tables and extension subtables of GSUB and GPOS,
  // which must all stay within 16-bit offsets of the lookup list.
  bool hoisted = false;
};

struct Graph {
  std::vector<Object> objects;
  Bytes data;
  std::vector<Link> links;
  uint32_t root = kNoObject;

  uint64_t bytes() const { return data.size(); }
  uint8_t* bytes_of(uint32_t v) { return data.data() + objects[v].at; }
  const uint8_t* bytes_of(uint32_t v) const { return data.data() + objects[v].at; }
  Link* links_of(uint32_t v) { return links.data() + objects[v].first_link; }
  const Link* links_of(uint32_t v) const { return links.data() + objects[v].first_link; }
  // Adds an object of these bytes and links; its number.
  uint32_t add(const uint8_t* bytes, size_t size, const Link* first, size_t count, bool hoisted);
};

// Scratch buffers that the builders of one table take and give back, so
// that its subtables are made without allocations of their own.
class BuilderPool {
 public:
  struct Scratch {
    Bytes bytes;
    std::vector<Link> links;
  };
  Scratch take();
  void give(Scratch scratch);

 private:
  std::vector<Scratch> free_;
};

// Writes one object's fields, big-endian, and records its offsets.
class ObjectBuilder {
 public:
  explicit ObjectBuilder(BuilderPool* pool = nullptr);
  ~ObjectBuilder();
  ObjectBuilder(const ObjectBuilder&) = delete;
  ObjectBuilder& operator=(const ObjectBuilder&) = delete;
  void u16(uint32_t value);
  void u32(uint32_t value);
  void raw(const uint8_t* data, size_t length);
  // An offset to `to` (kNoObject: a null offset, written as 0).
  void offset16(uint32_t to);
  void offset32(uint32_t to);
  size_t size() const { return scratch_.bytes.size(); }
  // Writes over the 16-bit field written at `at` (an offset within the
  // object, known once what it names was written after it).
  void patch16(size_t at, uint16_t value);
  // Adds what was written to `graph` as an object, and starts another.
  uint32_t add_to(Graph& graph, bool hoisted = false);

 private:
  BuilderPool* pool_;
  BuilderPool::Scratch scratch_;
};

// An offset that does not fit its field: link `link` of object `parent`.
struct Overflow {
  uint32_t parent;
  uint32_t link;
};

// What a table's kind can do about offsets that do not fit (GSUB and GPOS
// move lookups into extension subtables): true when it changed the graph.
using Remedy = std::function<bool(Graph&, const std::vector<Overflow>&)>;

// Lays the graph out from its root and writes it to `out`. Shared objects
// are copied where a parent stands too far from them, as long as the graph
// stays within `room` bytes; false when no layout was found in which every
// offset fits (the table cannot hold this renumbering).
bool pack_graph(Graph& graph, const Remedy& remedy, uint64_t room, Bytes& out);

// A hash of what the graph holds, seen from its root as a tree (objects by
// their bytes, offsets by what they lead to), whatever its layout: a table
// read back from its packed bytes gives the same.
uint64_t graph_fingerprint(const Graph& graph);

}  // namespace quorvane
