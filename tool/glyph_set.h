// Glyph records and their identity, for collections whose members share
// one set of TrueType outlines (--share-glyphs).
//
// A font's glyphs are the records that `loca` points at in `glyf`, each
// with what the font attaches to its number outside the layout tables:
// `hmtx` advance and left side bearing, `vmtx` advance and top side
// bearing, its width in every `hdmx` record and its `LTSH` threshold. Two
// glyphs of different fonts are the same when all of that is equal, the
// record byte for byte, but for a composite's component numbers, which are
// compared by the glyphs they point at. Two glyphs of one font always stay
// two: layout tables may tell them apart by number.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "chunked_vector.h"
#include "glyph_index.h"

namespace quorvane {

// The largest glyph count a font can hold (maxp.numGlyphs is 16-bit).
constexpr uint32_t kMaxGlyphs = 65535;
// Components nest at most this deep; deeper nesting (or a loop) is refused.
constexpr uint32_t kMaxComponentDepth = 64;

// Where a record's component glyph numbers stand, and the record's true
// length (without the padding after it in `glyf`).
struct GlyphShape {
  uint32_t length = 0;               // bytes the record uses
  bool composite = false;            // numberOfContours < 0
  std::vector<uint32_t> components;  // offsets of the components' glyphIndex fields
};

// Reads the record of `span` bytes at `record`. Fails with the reason when
// its fields run past `span`.
std::optional<std::string> parse_glyph(const uint8_t* record, uint32_t span, GlyphShape& shape);

// Whether two simple (or empty) records draw the same outline: the same
// contours, points, on-curve flags and bounding box, whatever their other
// flags, encodings and instructions. Composites only when byte-equal.
bool same_outline(const uint8_t* a, uint32_t a_length, const uint8_t* b, uint32_t b_length);

// Reads `length` bytes at `offset` of input `source`; a failure ends the
// run (the input changed or cannot be read).
struct RecordReader {
  virtual ~RecordReader() = default;
  // Points `data` at the `length` bytes at `offset` of input `source`,
  // valid until the next read; `buffer` holds them where the reader keeps
  // them nowhere else.
  virtual std::optional<std::string> read(uint32_t source, uint32_t offset, uint32_t length,
                                          std::vector<uint8_t>& buffer, const uint8_t*& data) = 0;
};

// What one font gives the glyph set: `loca` decoded, each record's length,
// each glyph's metrics as one blob, compared as bytes, and the hash of
// each simple glyph. The `glyf` table itself is read through once, record
// by record, and not held: only the composites' records (whose component
// numbers are rewritten) and glyph 0's are kept; a simple glyph's record
// is read again where it must be compared byte for byte.
struct FontGlyphs {
  static constexpr uint32_t kSimple = UINT32_MAX;
  struct Composite {
    uint32_t record_at = 0;        // in `records`
    uint32_t first_component = 0;  // in `components`
    uint32_t component_count = 0;
  };
  uint32_t source = 0;       // Plan::sources index
  uint32_t glyf_offset = 0;  // of the glyf table in the source file
  uint32_t glyf_length = 0;
  std::vector<uint32_t> loca;       // numGlyphs + 1 offsets into glyf
  std::vector<uint32_t> lengths;    // each record's true length
  std::vector<uint32_t> composite;  // by glyph: its index in `composites`, or kSimple
  std::vector<Composite> composites;
  std::vector<uint32_t> components;  // offsets of the components' glyphIndex fields
  std::vector<uint8_t> records;      // the composites' records, and glyph 0's
  uint32_t notdef_at = 0;            // glyph 0's record in `records`
  std::vector<uint8_t> metrics;      // each glyph's blob, in glyph order
  std::vector<uint32_t> metrics_at;  // numGlyphs + 1 offsets into metrics
  std::vector<uint64_t> hashes;      // a simple glyph's hash in any set
  uint32_t count() const { return static_cast<uint32_t>(loca.size() - 1); }
  bool is_composite(uint32_t g) const { return composite[g] != kSimple; }
  // The record of a composite, held.
  const uint8_t* composite_record(uint32_t g) const {
    return records.data() + composites[composite[g]].record_at;
  }
  // Where the record of glyph `g` lies in the source file.
  uint32_t record_offset(uint32_t g) const { return glyf_offset + loca[g]; }
};

// The tables a font's glyphs are read from (empty when the font has none).
struct GlyphTables {
  const std::vector<uint8_t>* head = nullptr;
  const std::vector<uint8_t>* maxp = nullptr;
  const std::vector<uint8_t>* loca = nullptr;
  const std::vector<uint8_t>* hhea = nullptr;
  const std::vector<uint8_t>* hmtx = nullptr;
  const std::vector<uint8_t>* vhea = nullptr;
  const std::vector<uint8_t>* vmtx = nullptr;
  const std::vector<uint8_t>* hdmx = nullptr;
  const std::vector<uint8_t>* LTSH = nullptr;
};

struct GlyphSet;

// The set a font's simple glyphs are compared with as they are read (the
// first set it is tried in), while each record is at hand: the match its
// mapping will most likely choose, compared byte for byte then, need not
// be read again.
struct Prematch {
  const GlyphSet* set = nullptr;
  // The set's records, read through another reader than the font's: a
  // record read stays valid only until its reader's next read.
  RecordReader* reader = nullptr;
  std::vector<uint32_t> found;  // by glyph: the set's glyph found equal, or UINT32_MAX
  std::vector<uint8_t> buffer;
};

// Fills `font` from its tables, and reads its glyf table (`source`,
// `glyf_offset` and `glyf_length` already set) through `reader`, record
// after record, comparing each simple glyph with `prematch`'s set where
// there is one. Fails with the reason ("table 'loca' ...", "glyph 12:
// ..."); `unreadable` is set when the reason is that an input could not
// be read (then it names the file).
std::optional<std::string> read_font_glyphs(const GlyphTables& tables, RecordReader& reader,
                                            FontGlyphs& font, bool& unreadable,
                                            Prematch* prematch = nullptr);

// The metrics of one glyph, decoded from its blob.
struct GlyphMetrics {
  uint16_t advance = 0;
  int16_t lsb = 0;
  bool vertical = false;
  uint16_t vertical_advance = 0;
  int16_t tsb = 0;
  std::vector<std::pair<uint8_t, uint8_t>> hdmx;  // ppem, width
  bool has_ltsh = false;
  uint8_t ltsh = 1;
};
GlyphMetrics decode_metrics(const uint8_t* blob, uint32_t length);

// A glyph of a set, stored once.
struct DistinctGlyph {
  uint32_t source = 0;  // the input whose record it is
  uint32_t offset = 0;  // of the record in that file
  uint32_t length = 0;  // the record's true length
  uint32_t span = 0;    // the record with the padding the input gave it
  uint32_t rewritten =
      UINT32_MAX;  // a composite's record in set numbering: offset in GlyphSet::records
  uint32_t metrics_at = 0;
  uint32_t metrics_length = 0;
  uint32_t next = UINT32_MAX;  // the next glyph of the same hash
  uint32_t claimed = 0;        // the attempt that last gave it to a font
};

// One set of glyphs that several members share.
struct GlyphSet {
  ChunkedVector<DistinctGlyph> glyphs;
  std::vector<uint8_t> records;  // rewritten composite records
  std::vector<uint8_t> metrics;
  using Bucket = GlyphIndex::Bucket;
  GlyphIndex index;
  std::vector<uint32_t> members;  // indexes of the fonts, in order
  uint32_t count() const { return static_cast<uint32_t>(glyphs.size()); }
};

// How a font's glyphs would join a set: the new number of each glyph.
struct GlyphMapping {
  std::vector<uint16_t> to_set;      // by the font's glyph number
  uint32_t added = 0;                // glyphs new to the set
  bool notdef_other_record = false;  // glyph 0 drawn by the set's, equal in outline only
};

// The room map_glyphs() works in, kept from font to font, so that each
// font reuses the memory the ones before it touched.
struct MapWork {
  std::vector<uint32_t> matched;  // by glyph: the set's glyph it matched
  std::vector<uint8_t> state;     // by glyph: how far it is mapped
  std::vector<uint8_t> record, candidate, own_buffer, scratch;
};

// Maps `font`'s glyphs into `set`: each glyph to an equal glyph of the set
// not yet taken by this font (glyph 0 only to glyph 0, and only when the
// two draw the same outline with the same metrics; other glyphs never to
// glyph 0), or to a new number after the set's glyphs, in the font's
// order. Nothing is changed in the set but the claims of `attempt`, which
// grows by one for each pass over the font. The set's records are read
// through `reader`, the font's own through `own` (another reader: a record
// of each is compared with one of the other). Matches `prematch` found
// equal in this set are not compared again. `fits` is false when glyph 0
// cannot be shared or the set would pass kMaxGlyphs. A font whose
// components loop or nest too deep is refused with the reason.
std::optional<std::string> map_glyphs(GlyphSet& set, const FontGlyphs& font, uint32_t& attempt,
                                      RecordReader& reader, RecordReader& own, MapWork& work,
                                      GlyphMapping& mapping, bool& fits,
                                      const Prematch* prematch = nullptr);

// Adds the new glyphs of a mapping made by map_glyphs() to the set.
void add_glyphs(GlyphSet& set, const FontGlyphs& font, const GlyphMapping& mapping, MapWork& work);

}  // namespace quorvane
