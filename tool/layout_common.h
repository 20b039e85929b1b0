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

  // Adds a made object, charging its bytes and the `extent` read for it.
  uint32_t add(Object object, uint64_t extent);

  // The object the offset field at `field` (`width` bytes, counted from
  // `base`) names, read by `parse(at)` as `kind` the first time; kNoObject
  // for a null offset, or when reading failed.
  template <typename Parse>
  uint32_t child(uint64_t base, uint64_t field, uint32_t width, Kind kind, uint64_t extra,
                 Parse&& parse);

  // The entries of a Coverage object made by read_coverage().
  const std::vector<CoverageEntry>& entries(uint32_t coverage) const;
  void set_entries(uint32_t coverage, std::vector<CoverageEntry> entries);

  // What the graph may grow to while it is laid out.
  uint64_t room() const { return room_; }

  Graph graph;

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
  static constexpr uint32_t kInProgress = UINT32_MAX - 1;
  uint32_t find_or_parse(const Key& key, const std::function<uint32_t(uint64_t)>& parse);

  const char* tag_;
  const Bytes& table_;
  uint64_t size_;
  const GlyphMap& to_set_;
  uint64_t room_;
  uint64_t spent_ = 0;
  uint64_t glyph_budget_;
  uint32_t depth_ = 0;
  bool failed_ = false;
  bool unfit_ = false;
  std::string why_;
  std::unordered_map<Key, uint32_t, KeyHash> memo_;
  std::vector<uint32_t> coverage_of_;  // by object: index in coverages_, or UINT32_MAX
  std::deque<std::vector<CoverageEntry>> coverages_;  // stays where it is as it grows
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
  return find_or_parse(Key{base + offset, extra, kind}, parse);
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

// Whether every entry of a Coverage has a record among the `count` of its
// subtable's array (refused otherwise).
bool covered(LayoutReader& reader, const std::vector<CoverageEntry>& entries, uint64_t count,
             const char* what);

// `count` Coverage offsets at `field`, counted from `base`, each a glyph
// position to match (none null).
bool coverage_offsets(LayoutReader& reader, uint64_t base, uint64_t field, uint32_t count,
                      ObjectBuilder& out);

// `count` glyph numbers at `at`, renumbered in their order.
bool glyph_list(LayoutReader& reader, uint64_t at, uint64_t count, ObjectBuilder& out);

// An object of the table kept as it is: `length` bytes at `at`.
uint32_t opaque(LayoutReader& reader, uint64_t at, uint64_t length, const char* what);

// A Coverage of these glyphs (sorted, distinct), in the smaller format.
Object coverage_object(const std::vector<uint16_t>& glyphs);

}  // namespace quorvane
