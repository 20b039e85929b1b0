// The reading of an OpenType layout table for a renumbering, and the parts
// every layout table uses: Coverage tables, class definitions and Device
// tables.
//
// A LayoutReader reads one table: every field within the table's bytes,
// each offset once for each kind of subtable it is read as (a subtable
// that several offsets name stays one object), every subtable rewritten
// for the new glyph numbers as it is read. What a crafted table can make
// it do is bounded by the table's size and the font's glyph count: the
// bytes read and made (`room`), and the glyphs that ranges expand to; past
// either, the table is not renumbered for this set ("unfit": a set of its
// own keeps it as it is). A table that cannot be read soundly is refused
// with the reason ("table 'GSUB': ...").
#pragma once

#include <algorithm>
#include <cstdint>
#include <deque>
#include <functional>
#include <string>
#include <unordered_map>
#include <vector>

#include "layout_graph.h"

namespace quorvane {

using GlyphMap = std::vector<uint16_t>;

// What an offset is read as. An offset read as two kinds (or, for the
// subtables whose arrays follow their parent's Coverage, under two
// parents' Coverages) gives two objects.
enum class Kind : uint8_t {
  kCoverage,
  kClassDef,
  kDevice,
  // GSUB and GPOS
  kScriptList,
  kScript,
  kLangSys,
  kFeatureList,
  kFeature,
  kFeatureParams,
  kLookupList,
  kLookup,
  kSubtable,
  kGlyphSequence,  // Sequence, AlternateSet
  kLigatureSet,
  kLigature,
  kRuleSet,
  kRule,
  kClassSet,
  kClassRule,
  kChainRuleSet,
  kChainRule,
  kChainClassSet,
  kChainClassRule,
  kAnchor,
  kPairSet,
  kMarkArray,
  kAnchorMatrix,  // BaseArray, Mark2Array
  kLigatureArray,
  kLigatureAttach,
  kFeatureVariations,
  kConditionSet,
  kCondition,
  kFeatureSubstitution,
  // GDEF
  kAttachList,
  kAttachPoint,
  kLigCaretList,
  kLigGlyph,
  kCaretValue,
  kMarkGlyphSets,
  kVariationStore,
  kVariationRegions,
  kVariationData,
  // BASE
  kBaseAxis,
  kBaseTagList,
  kBaseScriptList,
  kBaseScript,
  kBaseValues,
  kMinMax,
  kBaseCoord,
  // MATH
  kMathConstants,
  kMathGlyphInfo,
  kMathValueTable,  // MathItalicsCorrectionInfo, MathTopAccentAttachment
  kMathKernInfo,
  kMathKern,
  kMathVariants,
  kGlyphConstruction,
  kGlyphAssembly,
  // JSTF
  kJstfScript,
  kExtenderGlyph,
  kJstfLangSys,
  kJstfPriority,
  kJstfModList,
  kJstfMax,
};

// A glyph of a Coverage: its new number, its number in the font and the
// coverage index the font's table gives it. Kept sorted by the new number,
// which is the new coverage index.
struct CoverageEntry {
  uint16_t glyph;
  uint16_t old_glyph;
  uint16_t old_index;
};

class LayoutReader {
 public:
  LayoutReader(const char* tag, const Bytes& table, const GlyphMap& to_set);

  // Fields, read only where `need` or `has` said they lie within the table.
  bool has(uint64_t at, uint64_t length) const { return at + length <= size_; }
  bool need(uint64_t at, uint64_t length, const char* what);
  uint16_t u16(uint64_t at) const;
  uint32_t u32(uint64_t at) const;
  const uint8_t* bytes(uint64_t at) const { return table_.data() + at; }
  uint64_t size() const { return size_; }

  // A malformed table: refused, with the first reason found.
  void fail(const std::string& why);
  // Sound, but past what the rewrite may spend: not renumbered for this set.
  void over_room();
  bool ok() const { return !failed_; }
  bool unfit() const { return unfit_; }
  std::string reason() const;

  // The new number of the font's glyph `old` (refused past the font's).
  bool glyph(uint32_t old, uint16_t& renumbered);
  // Charges `count` glyphs that ranges expand to.
  bool spend_glyphs(uint64_t count);
  uint32_t glyph_count() const { return static_cast<uint32_t>(to_set_.size()); }
  // Every glyph keeps its number (a table read as it stands, to check it).
  bool keeps_numbers() const { return keeps_numbers_; }

  // Adds the object `out` made (`hoisted` as Object::hoisted says),
  // charging its bytes and the `extent` read for it.
  uint32_t add(ObjectBuilder& out, bool hoisted, uint64_t extent);

  // The object the offset field at `field` (`width` bytes, counted from
  // `base`) names, read by `parse(at)` as `kind` the first time; kNoObject
  // for a null offset, or when reading failed.
  template <typename Parse>
  uint32_t child(uint64_t base, uint64_t field, uint32_t width, Kind kind, uint64_t extra,
                 Parse&& parse);

  // Sorts `items` by their new glyph numbers (`glyph(item)`); where they
  // are many, in time in proportion to the glyphs rather than with a
  // comparison sort (a class definition may list every glyph of the font).
  template <typename T, typename Glyph>
  void sort_by_glyph(std::vector<T>& items, Glyph&& glyph);

  // The entries of a Coverage object made by read_coverage(), and why its
  // coverage indexes cannot index an array (a glyph listed twice with two
  // indexes, two glyphs with one), or empty: a Coverage that only says
  // which glyphs match may repeat them.
  const std::vector<CoverageEntry>& entries(uint32_t coverage) const;
  const std::string& index_problem(uint32_t coverage) const;
  void set_entries(uint32_t coverage, std::vector<CoverageEntry> entries, std::string problem);

  // What the graph may grow to while it is laid out.
  uint64_t room() const { return room_; }

  Graph graph;
  BuilderPool pool;

 private:
  struct Key {
    uint64_t at;
    uint64_t extra;
    Kind kind;
    bool operator==(const Key& other) const {
      return at == other.at && extra == other.extra && kind == other.kind;
    }
  };
  struct KeyHash {
    size_t operator()(const Key& key) const noexcept;
  };
  // The object read for `key` so far, or kNoObject; remembers one.
  uint32_t find(const Key& key) const;
  void remember(const Key& key, uint32_t id);

  const char* tag_;
  const Bytes& table_;
  uint64_t size_;
  const GlyphMap& to_set_;
  uint64_t room_;
  uint64_t spent_ = 0;
  uint64_t glyph_budget_;
  uint32_t last_glyph_ = 0;  // the largest new number
  bool keeps_numbers_ = true;
  std::vector<uint32_t> places_;  // by new number, for sort_by_glyph()
  // Subtables nest only so deep in every layout table's format; deeper is
  // a crafted table.
  static constexpr uint32_t kMaxDepth = 24;
  uint32_t depth_ = 0;
  bool failed_ = false;
  bool unfit_ = false;
  std::string why_;
  // The first object read at each position of the table (by far the most
  // are the only one there), what it was read as, and the others.
  std::vector<uint32_t> at_position_;
  std::vector<std::pair<Kind, uint64_t>> read_as_;  // by object
  std::unordered_map<Key, uint32_t, KeyHash> others_;
  std::vector<uint32_t> coverage_of_;  // by object: index in coverages_, or UINT32_MAX
  struct Coverage {
    std::vector<CoverageEntry> entries;
    std::string index_problem;
  };
  std::deque<Coverage> coverages_;  // stays where it is as it grows
};

template <typename Parse>
uint32_t LayoutReader::child(uint64_t base, uint64_t field, uint32_t width, Kind kind,
                             uint64_t extra, Parse&& parse) {
  if (!ok() || !need(field, width, "an offset")) return kNoObject;
  const uint32_t offset = width == 2 ? u16(field) : u32(field);
  if (offset == 0) return kNoObject;
  if (base + offset >= size_) {
    fail("an offset points past the end of the table");
    return kNoObject;
  }
  // Offsets count forward from the subtable that holds them: no subtable
  // can be reached again while it is read.
  const Key key{base + offset, extra, kind};
  if (const uint32_t found = find(key); found != kNoObject) return found;
  if (++depth_ > kMaxDepth) {
    fail("its subtables nest too deep");
    return kNoObject;
  }
  const uint32_t id = parse(key.at);
  --depth_;
  if (!ok() || id == kNoObject) return kNoObject;
  remember(key, id);
  return id;
}

template <typename T, typename Glyph>
void LayoutReader::sort_by_glyph(std::vector<T>& items, Glyph&& glyph) {
  const auto by_glyph = [&glyph](const T& a, const T& b) { return glyph(a) < glyph(b); };
  if (std::is_sorted(items.begin(), items.end(), by_glyph)) return;
  if (items.size() < 64 || 8 * items.size() < last_glyph_) {
    std::sort(items.begin(), items.end(), by_glyph);
    return;
  }
  if (places_.empty()) places_.assign(uint64_t{last_glyph_} + 1, UINT32_MAX);
  for (uint32_t i = 0; i < items.size(); ++i) {
    uint32_t& place = places_[glyph(items[i])];
    if (place != UINT32_MAX) {
      // A glyph listed twice: sorted side by side, for the caller to see.
      for (uint32_t k = 0; k < i; ++k) places_[glyph(items[k])] = UINT32_MAX;
      std::sort(items.begin(), items.end(), by_glyph);
      return;
    }
    place = i;
  }
  std::vector<T> sorted;
  sorted.reserve(items.size());
  for (uint32_t& place : places_) {
    if (place == UINT32_MAX) continue;
    sorted.push_back(items[place]);
    place = UINT32_MAX;
  }
  items = std::move(sorted);
}

// A Coverage, named by the offset at `field` from `base`; a null one is
// refused. Its entries are reader.entries(id).
uint32_t coverage_child(LayoutReader& reader, uint64_t base, uint64_t field, uint32_t width = 2);
// A Coverage that may be null (an empty list of glyphs).
uint32_t optional_coverage(LayoutReader& reader, uint64_t base, uint64_t field, uint32_t width = 2);
// A class definition (null: every glyph in class 0).
uint32_t class_def_child(LayoutReader& reader, uint64_t base, uint64_t field);
// A Device or VariationIndex table, kept as it is.
uint32_t device_child(LayoutReader& reader, uint64_t base, uint64_t field);
// The length of the Device or VariationIndex table at `at`, or 0 where it
// runs past the table (the reader then says why).
uint64_t device_length(LayoutReader& reader, uint64_t at);

// Whether every glyph of a Coverage has a record of its own among the
// `count` of its subtable's array (refused otherwise).
bool covered(LayoutReader& reader, uint32_t coverage, uint64_t count, const char* what);

// `count` Coverage offsets at `field`, counted from `base`, each a glyph
// position to match (none null).
bool coverage_offsets(LayoutReader& reader, uint64_t base, uint64_t field, uint32_t count,
                      ObjectBuilder& out);

// `count` glyph numbers at `at`, renumbered in their order.
bool glyph_list(LayoutReader& reader, uint64_t at, uint64_t count, ObjectBuilder& out);

// An object of the table kept as it is: `length` bytes at `at`.
uint32_t opaque(LayoutReader& reader, uint64_t at, uint64_t length, const char* what);

// Writes a Coverage of these entries' glyphs (sorted, distinct), in the
// smaller format.
void coverage_object(const std::vector<CoverageEntry>& entries, ObjectBuilder& out);

}  // namespace quorvane
