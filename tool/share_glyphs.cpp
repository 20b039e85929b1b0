#include "share_glyphs.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <tuple>
#include <unordered_map>

#include "escape.h"
#include "fontforge_table.h"
#include "glyph_set.h"
#include "glyph_tables.h"
#include "keyed_hash.h"
#include "layout_tables.h"
#include "make.h"
#include "platform.h"
#include "report.h"
#include "sfnt.h"
#include "sharing.h"
#include "source_reader.h"

namespace quorvane {

namespace {

// What becomes of a table of a member.
enum class Role {
  kKept,       // holds no glyph number: kept byte for byte
  kRewritten,  // holds glyph numbers: rewritten for the member's set
  kSet,        // glyf, loca, hmtx, vmtx: the set's, one for all its members
};

// Tables known to hold no glyph number. DSIG signs the font's bytes; it is
// kept as it is, as in any collection, where no member's bytes are the
// signed font's anyway. FontForge's PfEd is kept where its subtables name
// no glyph (checked when the font is read).
constexpr const char* kFreeOfGlyphNumbers[] = {"name", "OS/2", "fpgm", "prep", "cvt ",
                                               "gasp", "DSIG", "FFTM", "TTFA", "PCLT",
                                               "VDMX", "meta", "PfEd"};
constexpr const char* kRewrittenTables[] = {"head", "hhea", "vhea", "maxp", "cmap",
                                            "post", "kern", "hdmx", "LTSH", "GSUB",
                                            "GPOS", "GDEF", "BASE", "MATH", "JSTF"};
constexpr const char* kSetTables[] = {"glyf", "loca", "hmtx", "vmtx"};

struct Refused {
  const char* tags[24];
  const char* reason;
};
const Refused kRefused[] = {
    {{"CFF ", "CFF2", "VORG"},
     "CFF outlines are not shared (--share-glyphs shares TrueType outlines)"},
    {{"fvar", "gvar", "avar", "cvar", "HVAR", "VVAR", "MVAR", "STAT"},
     "variable fonts are not renumbered"},
    {{"EBDT", "EBLC", "EBSC", "CBDT", "CBLC", "sbix", "COLR", "CPAL", "SVG ", "bdat", "bloc"},
     "bitmap, colour and SVG glyphs are not renumbered"},
    {{"morx", "mort", "kerx", "feat", "trak", "just", "prop", "opbd", "lcar", "bsln", "ankr",
      "fdsc", "fmtx", "gcid", "Zapf", "xref", "acnt", "Silf", "Glat", "Gloc", "Feat", "Sill"},
     "Apple and Graphite layout tables are not renumbered"},
};

bool tag_in(const std::array<uint8_t, 4>& tag, const char* const* list, size_t count) {
  for (size_t i = 0; i < count; ++i) {
    if (list[i] && std::memcmp(tag.data(), list[i], 4) == 0) return true;
  }
  return false;
}

// The role of a table, or why a font holding it is refused.
std::optional<std::string> role_of(const std::array<uint8_t, 4>& tag, Role& role) {
  if (tag_in(tag, kFreeOfGlyphNumbers, std::size(kFreeOfGlyphNumbers))) {
    role = Role::kKept;
    return std::nullopt;
  }
  if (tag_in(tag, kRewrittenTables, std::size(kRewrittenTables))) {
    role = Role::kRewritten;
    return std::nullopt;
  }
  if (tag_in(tag, kSetTables, std::size(kSetTables))) {
    role = Role::kSet;
    return std::nullopt;
  }
  for (const Refused& refused : kRefused) {
    if (tag_in(tag, refused.tags, std::size(refused.tags))) return refused.reason;
  }
  return "may hold glyph numbers, which are not renumbered";
}

Failure refusal(const Plan& plan, const FontInput& font, const std::string& why) {
  return Failure{input_name(plan, font), why + " (--share-glyphs)", kStatusInput};
}

// A layout table of a member.
struct LayoutTable {
  std::string tag;
  Bytes bytes;  // the font's, while its set is chosen
  // Renumbered for the set last tried (the member's, once it is chosen);
  // empty where the numbers stay the font's own.
  Bytes renumbered;
};

// A member's tables that are rewritten, and where it stands. Only what the
// layout makes from is held from the reading of the font to the layout:
// the small tables, and those renumbered when its set was chosen; the
// others are read again, where the layout rewrites them, or copied from
// the font as they are.
struct Member {
  uint32_t set = 0;
  GlyphMap to_set;
  bool notdef_other_record = false;
  bool vertical = false;
  bool long_loca = false;
  std::optional<Bytes> head, hhea, vhea, maxp;
  std::optional<TitleEntry> cmap, post, kern, hdmx, LTSH;  // where they are in the font
  // cmap renumbered for the member's set when it was chosen: made once, for
  // the choice and for the output.
  Bytes cmap_renumbered;
  std::vector<LayoutTable> layout;
  bool identity(uint32_t set_count) const {
    return set_count == to_set.size() && numbers_kept(to_set);
  }
  // Every glyph keeps its number (a set's first font): tables that name
  // only the font's own glyphs stay as they are.
  static bool numbers_kept(const GlyphMap& map) {
    for (uint32_t g = 0; g < map.size(); ++g) {
      if (map[g] != g) return false;
    }
    return true;
  }
  const LayoutTable& layout_table(const std::string& tag) const {
    for (const LayoutTable& table : layout) {
      if (table.tag == tag) return table;
    }
    return layout.front();  // check_tables() saw to it that each is there once
  }
};

struct SetExtras {
  MaxpBounds bounds;
  bool vertical = false;
  uint32_t first_member = 0;
};

// The record of `tag` in a directory, or kNone.
uint32_t find_record(const uint8_t* directory, const char* tag) {
  for (uint32_t r = 0; r < table_count(directory); ++r) {
    if (std::memcmp(directory + kOffsetTableSize + kTableRecordSize * r, tag, 4) == 0) return r;
  }
  return kNone;
}

// How many glyph sets a font is tried in before it opens a new one: the
// most recent ones, so that many fonts cannot make the work grow with the
// square of their number.
constexpr size_t kSetsTried = 8;

struct Reading {
  explicit Reading(Plan& plan_) : plan(plan_), reader(plan_), own(plan_) {}
  Plan& plan;
  SourceReader reader;  // the sets' records, and the tables
  SourceReader own;     // the glyph records of the font being added
  std::vector<GlyphSet> sets;
  std::vector<SetExtras> extras;
  std::vector<Member> members;
  uint32_t attempt = 0;
  uint64_t glyphs_in_fonts = 0;
  // What each font is read into, kept from font to font so that each one
  // reuses the memory the ones before it touched.
  FontGlyphs glyphs;
  MapWork work;
  Prematch prematch;
  std::optional<Bytes> loca, hmtx, vmtx, cmap, post, kern, hdmx, LTSH;
};

// Reads the table `tag` of the font into `out` (nothing where it has none),
// or its first `most` bytes; `where`, when not null, receives its record.
std::optional<Failure> read_table(Reading& reading, const FontInput& font, const char* tag,
                                  std::optional<Bytes>& out, uint32_t most = UINT32_MAX,
                                  std::optional<TitleEntry>* where = nullptr) {
  const uint8_t* directory = reading.plan.bytes.data() + font.directory_pos;
  const uint32_t r = find_record(directory, tag);
  if (r == kNone) {
    out.reset();
    return std::nullopt;
  }
  const TitleEntry entry = table_entry(directory, r);
  if (where) *where = entry;
  if (!out) out.emplace();  // else its room is used again
  if (auto why =
          reading.reader.copy(font.source, entry.Offset, std::min(entry.Length, most), *out)) {
    return Failure{input_name(reading.plan, font), *why, kStatusInput};
  }
  return std::nullopt;
}

// The tables of a font are all known, each listed once where it matters.
std::optional<Failure> check_tables(const Plan& plan, const FontInput& font) {
  const uint8_t* directory = plan.bytes.data() + font.directory_pos;
  for (uint32_t r = 0; r < table_count(directory); ++r) {
    const TitleEntry entry = table_entry(directory, r);
    Role role = Role::kKept;
    if (auto why = role_of(entry.Tag, role)) {
      return refusal(plan, font, "table '" + escape::tag(entry.Tag.data()) + "': " + *why);
    }
    if (role != Role::kKept &&
        find_record(directory, reinterpret_cast<const char*>(entry.Tag.data())) != r) {
      return refusal(plan, font, "table '" + escape::tag(entry.Tag.data()) + "' is listed twice");
    }
  }
  for (const char* tag : {"glyf", "loca", "head", "maxp", "hhea", "hmtx"}) {
    if (find_record(directory, tag) == kNone) {
      return refusal(plan, font, std::string("has no '") + tag + "' table");
    }
  }
  return std::nullopt;
}

// Reads the font's layout tables into `member` (renumber_layout() reads them
// through), and refuses a PfEd table that may name glyphs.
std::optional<Failure> read_layout(Reading& reading, const FontInput& font, Member& member) {
  const uint8_t* directory = reading.plan.bytes.data() + font.directory_pos;
  for (uint32_t r = 0; r < table_count(directory); ++r) {
    const TitleEntry entry = table_entry(directory, r);
    const std::string tag(entry.Tag.begin(), entry.Tag.end());
    if (!is_layout_table(tag.c_str())) continue;
    std::optional<Bytes> bytes;
    if (auto failure = read_table(reading, font, tag.c_str(), bytes)) return failure;
    member.layout.push_back(LayoutTable{tag, std::move(*bytes), {}});
  }
  std::optional<Bytes> fontforge;
  if (auto failure = read_table(reading, font, "PfEd", fontforge)) return failure;
  if (fontforge) {
    if (auto why = check_fontforge_table(*fontforge)) return refusal(reading.plan, font, *why);
  }
  return std::nullopt;
}

// Each of the member's layout tables renumbered by `to_set`, or why they
// cannot be (`unfit`: not for these numbers). A table that
// cannot be read soundly is refused, whatever the numbers: read as it
// stands where they are the font's own.
std::optional<std::string> renumber_layout(Member& member, const GlyphMap& to_set, bool& unfit) {
  unfit = false;
  const bool kept = Member::numbers_kept(to_set);
  for (LayoutTable& table : member.layout) {
    if (kept) {
      if (auto why =
              check_layout(table.tag.c_str(), table.bytes, static_cast<uint32_t>(to_set.size()))) {
        return why;
      }
      table.renumbered.clear();
      continue;
    }
    if (auto why =
            rewrite_layout(table.tag.c_str(), table.bytes, to_set, table.renumbered, unfit)) {
      return why;
    }
  }
  return std::nullopt;
}

// Reads a font, maps its glyphs into a set and adds the glyphs new to it.
std::optional<Failure> add_font(Reading& reading, const FontInput& font, uint32_t index) {
  const std::string name = input_name(reading.plan, font);
  const auto refuse = [&](const std::string& why) { return refusal(reading.plan, font, why); };
  Member member;
  std::optional<Bytes>&loca = reading.loca, &hmtx = reading.hmtx, &vmtx = reading.vmtx;
  std::optional<Bytes>&cmap = reading.cmap, &post = reading.post, &kern = reading.kern,
  &hdmx = reading.hdmx, &LTSH = reading.LTSH;
  for (const auto& [tag, out] : {std::pair{"head", &member.head},
                                 {"hhea", &member.hhea},
                                 {"vhea", &member.vhea},
                                 {"maxp", &member.maxp},
                                 {"loca", &loca},
                                 {"hmtx", &hmtx},
                                 {"vmtx", &vmtx}}) {
    if (auto failure = read_table(reading, font, tag, *out)) return failure;
  }
  // Those the layout makes from again: read whole, but for post, of which
  // what tells whether it can be renumbered; where they are is kept.
  for (const auto& [tag, out, where] : {std::tuple{"cmap", &cmap, &member.cmap},
                                        {"kern", &kern, &member.kern},
                                        {"hdmx", &hdmx, &member.hdmx},
                                        {"LTSH", &LTSH, &member.LTSH}}) {
    if (auto failure = read_table(reading, font, tag, *out, UINT32_MAX, where)) return failure;
  }
  if (auto failure = read_table(reading, font, "post", post, 34, &member.post)) return failure;
  if (member.maxp->size() < 6 ||
      (load_be32(member.maxp->data()) == 0x00010000 && member.maxp->size() < 32)) {
    return refuse("table 'maxp' is too short");
  }
  if (load_be32(member.maxp->data()) != 0x00010000) {
    return refuse("table 'maxp' is not of version 1.0, as TrueType outlines need");
  }
  FontGlyphs& glyphs = reading.glyphs;
  glyphs.source = font.source;
  const TitleEntry glyf =
      table_entry(reading.plan.bytes.data() + font.directory_pos,
                  find_record(reading.plan.bytes.data() + font.directory_pos, "glyf"));
  glyphs.glyf_offset = glyf.Offset;
  glyphs.glyf_length = glyf.Length;
  member.vertical = member.vhea && vmtx;
  GlyphTables tables{&*member.head,
                     &*member.maxp,
                     &*loca,
                     &*member.hhea,
                     &*hmtx,
                     member.vertical ? &*member.vhea : nullptr,
                     member.vertical ? &*vmtx : nullptr,
                     hdmx ? &*hdmx : nullptr,
                     LTSH ? &*LTSH : nullptr};
  // The sets the font is tried in: the most recent ones, oldest first.
  const size_t first = reading.sets.size() > kSetsTried ? reading.sets.size() - kSetsTried : 0;
  // Its glyphs are compared with the first as they are read.
  reading.prematch.set = first < reading.sets.size() ? &reading.sets[first] : nullptr;
  reading.prematch.reader = &reading.reader;
  if (reading.prematch.set) reading.reader.allow(glyf.Length);
  bool unreadable = false;
  if (auto why = read_font_glyphs(tables, reading.own, glyphs, unreadable, &reading.prematch)) {
    return unreadable ? Failure{name, *why, kStatusInput} : refuse(*why);
  }
  member.long_loca = load_be16(member.head->data() + 50) == 1;
  // Tables that cannot be rewritten are refused before any set is chosen.
  if (post) {
    if (auto why = check_post(*post, member.post->Length, glyphs.count())) return refuse(*why);
  }
  if (kern) {
    if (auto why = check_kern(*kern, glyphs.count())) return refuse(*why);
  }
  Bytes scratch;
  if (auto failure = read_layout(reading, font, member)) return failure;
  reading.glyphs_in_fonts += glyphs.count();

  GlyphMapping mapping;
  uint32_t chosen = kNone;
  for (size_t s = first; s < reading.sets.size() && chosen == kNone; ++s) {
    bool fits = false;
    // Mapping the font compares each of its glyphs with a record of the set
    // at most once (again only where two records' hashes agree and their
    // bytes do not, which no input can arrange without this run's key).
    reading.reader.allow(glyphs.glyf_length);
    reading.own.allow(glyphs.glyf_length);
    if (auto why = map_glyphs(reading.sets[s], glyphs, reading.attempt, reading.reader, reading.own,
                              reading.work, mapping, fits, &reading.prematch)) {
      return refuse(*why);
    }
    if (!fits) continue;
    if (cmap) {
      bool unfit = false;
      if (auto why = rewrite_cmap(*cmap, mapping.to_set, scratch, unfit)) {
        if (!unfit) return refuse(*why);
        continue;
      }
    }
    bool unfit = false;
    if (auto why = renumber_layout(member, mapping.to_set, unfit)) {
      if (!unfit) return refuse(*why);
      continue;
    }
    chosen = static_cast<uint32_t>(s);
  }
  if (chosen == kNone) {
    chosen = static_cast<uint32_t>(reading.sets.size());
    reading.sets.emplace_back();
    reading.extras.push_back(SetExtras{{}, false, index});
    bool fits = false;
    if (auto why = map_glyphs(reading.sets[chosen], glyphs, reading.attempt, reading.reader,
                              reading.own, reading.work, mapping, fits)) {
      return refuse(*why);
    }
    if (!fits) return refuse("holds more glyphs than a font can");
    if (cmap) {
      bool unfit = false;
      if (auto why = rewrite_cmap(*cmap, mapping.to_set, scratch, unfit)) {
        return refuse(*why);
      }
    }
    bool unfit = false;
    if (auto why = renumber_layout(member, mapping.to_set, unfit)) return refuse(*why);
  }
  // The cmap last rewritten was for the set chosen; of the layout tables,
  // those renumbered for it are kept, the font's are copied as they are.
  if (cmap) member.cmap_renumbered = std::move(scratch);
  for (LayoutTable& table : member.layout) Bytes().swap(table.bytes);
  GlyphSet& set = reading.sets[chosen];
  add_glyphs(set, glyphs, mapping, reading.work);
  set.members.push_back(index);
  widen_bounds(*member.maxp, reading.extras[chosen].bounds);
  reading.extras[chosen].vertical = reading.extras[chosen].vertical || member.vertical;
  member.set = chosen;
  member.to_set = std::move(mapping.to_set);
  member.notdef_other_record = mapping.notdef_other_record;
  reading.members.push_back(std::move(member));
  return std::nullopt;
}

// A plan that reads the same inputs through descriptors of its own.
Plan copy_of(const Plan& plan) {
  Plan copy;
  copy.sources = plan.sources;
  for (Source& source : copy.sources) {
    source.fd = -1;
    source.owned = false;
  }
  copy.bytes = plan.bytes;
  return copy;
}

uint64_t planned_size(const Plan& plan) {
  uint64_t size = 0;
  for (const Piece& piece : plan.pieces) size += piece.length + zero_fill(piece);
  return size;
}

// The output being laid out.
struct Layout {
  Plan& plan;
  uint64_t now = 0;  // where the next table goes
  bool too_large = false;
  // Tables made in memory, by content hash: stored once however many
  // members get them.
  std::unordered_map<uint64_t, std::vector<uint32_t>, KeyedHash> made;  // piece indexes
  std::vector<uint32_t> made_at;                                        // by piece: its position
  // The size plain make's collection has: a layout that would pass it is
  // given up (and plain make's written), before the tables that would pass
  // it are made, so that members rewritten for a large glyph set cannot
  // multiply output or memory.
  uint64_t budget = UINT64_MAX;
  bool over_budget = false;
};

// Whether a table of `bytes` bytes still fits the budget.
bool within_budget(Layout& layout, uint64_t bytes) {
  if (layout.now + RoundUp16(bytes) > layout.budget) layout.over_budget = true;
  return !layout.over_budget;
}

// What a rewritten table of a member will take at most, before it is
// made: those that grow with the set's glyph count, not the member's own.
uint64_t estimate(const std::string& tag, const Bytes& own, uint32_t set_count) {
  if (tag == "hdmx" && own.size() >= 8) {
    return 8 + uint64_t{load_be16(own.data() + 2)} * ((2 + uint64_t{set_count} + 3) & ~uint64_t{3});
  }
  if (tag == "LTSH") return 4 + uint64_t{set_count};
  if (tag == "post" && own.size() >= 34) {
    // Format 2 gets a name index for each glyph of the set; format 1
    // becomes format 2 without names of its own.
    const uint32_t version = load_be32(own.data());
    const uint64_t indexes = 2 * uint64_t{set_count};
    if (version == 0x00020000)
      return own.size() - 2 * uint64_t{load_be16(own.data() + 32)} + indexes;
    if (version == 0x00010000) return 34 + indexes;
  }
  return own.size();
}

struct Placed {
  uint32_t offset = 0;
  uint32_t length = 0;
  uint32_t checksum = 0;
  bool shared = false;
};

uint32_t place_piece(Layout& layout, const Piece& piece) {
  const uint64_t room = RoundUp16(piece.length);
  if (layout.now + room > kMaxOutputSize) layout.too_large = true;
  const auto at = static_cast<uint32_t>(layout.now);
  layout.plan.pieces.push_back(piece);
  layout.made_at.resize(layout.plan.pieces.size(), 0);
  layout.made_at.back() = at;
  layout.now += room;
  return at;
}

Placed place_bytes(Layout& layout, const char* tag, const Bytes& bytes) {
  // Tables of different tags are not stored as one, whatever their bytes.
  const uint64_t hash =
      keyed_hash(bytes.data(), bytes.size()) ^ load_be32(reinterpret_cast<const uint8_t*>(tag));
  Placed placed{0, static_cast<uint32_t>(bytes.size()), table_checksum(bytes.data(), bytes.size()),
                false};
  std::vector<uint32_t>& same = layout.made[hash];
  for (const uint32_t index : same) {
    const Piece& piece = layout.plan.pieces[index];
    if (piece.length == bytes.size() &&
        std::equal(bytes.begin(), bytes.end(), layout.plan.bytes.begin() + piece.offset)) {
      placed.offset = layout.made_at[index];
      placed.shared = true;
      return placed;
    }
  }
  const auto offset = static_cast<uint32_t>(layout.plan.bytes.size());
  layout.plan.bytes.insert(layout.plan.bytes.end(), bytes.begin(), bytes.end());
  placed.offset = place_piece(layout, Piece{offset, placed.length, kNone});
  same.push_back(static_cast<uint32_t>(layout.plan.pieces.size() - 1));
  return placed;
}

// Places the kept tables of every font, each stored once where fonts hold
// it alike (the sharing search of plain make). `status` gets "shared" or
// not for each record placed.
std::optional<Failure> place_kept(Layout& layout, const std::vector<FontInput>& fonts,
                                  const std::vector<std::vector<char>>& as_is,
                                  std::vector<std::vector<char>>& status) {
  Plan& plan = layout.plan;
  uint64_t records = 0;
  for (const FontInput& font : fonts)
    records += table_count(plan.bytes.data() + font.directory_pos);
  SharingSearch search(plan, records);
  RangeCheck ranges;
  for (size_t f = 0; f < fonts.size(); ++f) {
    const FontInput& font = fonts[f];
    int fd = -1;
    bool opened = false;
    if (auto failure = open_source(plan.sources, font.source, kNone, fd, opened)) return failure;
    search.start_font(font.source, fd, font.directory_pos);
    const uint8_t* directory = plan.bytes.data() + font.directory_pos;
    compare_ranges(directory, ranges);
    std::optional<Failure> failure;
    for (uint32_t r = 0; r < table_count(directory) && !failure; ++r) {
      const TitleEntry entry = table_entry(directory, r);
      Role role = Role::kKept;
      role_of(entry.Tag, role);
      if (role != Role::kKept && !as_is[f][r]) continue;
      uint8_t* offset_field = plan.bytes.data() + font.directory_pos + entry.DirOFS + kRecordOffset;
      Role first_role = Role::kRewritten;
      if (const uint32_t same = ranges.same_range[r];
          same != kNone && !role_of(table_entry(directory, same).Tag, first_role) &&
          (first_role == Role::kKept || as_is[f][same])) {
        std::memcpy(offset_field, directory + table_entry(directory, same).DirOFS + kRecordOffset,
                    4);
        status[f][r] = 1;
        continue;
      }
      uint32_t found = kNone;
      failure = search.find(entry, found);
      if (failure) break;
      if (found != kNone) {
        std::memcpy(offset_field, plan.bytes.data() + found + kRecordOffset, 4);
        status[f][r] = 1;
        continue;
      }
      search.add_stored(static_cast<uint32_t>(font.directory_pos + entry.DirOFS));
      store_be32(offset_field, place_piece(layout, Piece{entry.Offset, entry.Length, font.source}));
    }
    if (!failure) failure = search.end_font();
    if (opened) platform::close_file(fd);
    if (failure) return failure;
  }
  return std::nullopt;
}

// The checksum of pieces [first, last) laid out from a 4-byte boundary.
std::optional<Failure> pieces_checksum(Plan& plan, size_t first, size_t last, uint32_t& sum) {
  sum = 0;
  SourceReader reader(plan);
  Bytes block;
  for (size_t i = first; i < last; ++i) {
    const Piece piece = plan.pieces[i];
    if (piece.source == kNone) {
      sum += table_checksum(plan.bytes.data() + piece.offset, piece.length);
      continue;
    }
    for (uint64_t done = 0; done < piece.length; done += kBlockSize) {
      const auto take = static_cast<uint32_t>(std::min<uint64_t>(kBlockSize, piece.length - done));
      const uint8_t* data = nullptr;
      if (auto why = reader.read(piece.source, static_cast<uint32_t>(piece.offset + done), take,
                                 block, data)) {
        return Failure{plan.sources[piece.source].path, *why, kStatusInput};
      }
      sum += table_checksum(data, take);
    }
  }
  return std::nullopt;
}

// A set's glyf table, as pieces: runs of records copied from the inputs,
// and the rewritten composites from memory. `loca` receives each glyph's
// offset.
std::optional<Failure> place_glyf(Layout& layout, const GlyphSet& set, std::vector<uint64_t>& loca,
                                  Placed& placed) {
  Plan& plan = layout.plan;
  const size_t first = plan.pieces.size();
  const uint64_t start = layout.now;
  uint64_t position = 0;  // within the table
  loca.assign(set.count() + 1, 0);
  std::vector<uint32_t> empty;  // glyphs without data, waiting for the next one's offset
  bool open = false;            // the last piece may grow
  for (uint32_t id = 0; id < set.count(); ++id) {
    const DistinctGlyph& glyph = set.glyphs[id];
    const bool memory = glyph.rewritten != UINT32_MAX;
    const uint32_t length = memory ? glyph.length + (glyph.length & 1) : glyph.span;
    if (length == 0) {
      empty.push_back(id);
      continue;
    }
    Piece* last = open ? &plan.pieces.back() : nullptr;
    const bool grows =
        last && (memory ? last->source == kNone && last->offset + last->length == plan.bytes.size()
                        : last->source == glyph.source &&
                              uint64_t{last->offset} + last->length == glyph.offset);
    if (!grows) {
      position = RoundUp16(position);
      if (memory) {
        plan.pieces.push_back(Piece{static_cast<uint32_t>(plan.bytes.size()), 0, kNone});
      } else {
        plan.pieces.push_back(Piece{glyph.offset, 0, glyph.source});
      }
      open = true;
      last = &plan.pieces.back();
    }
    for (const uint32_t waiting : empty) loca[waiting] = position;
    empty.clear();
    loca[id] = position;
    if (memory) {
      plan.bytes.insert(plan.bytes.end(), set.records.begin() + glyph.rewritten,
                        set.records.begin() + glyph.rewritten + glyph.length);
      if (glyph.length & 1) plan.bytes.push_back(0);
    }
    if (uint64_t{last->length} + length > 0xFFFFFFFFu) {
      layout.too_large = true;
      return std::nullopt;
    }
    last->length += length;
    position += length;
  }
  for (const uint32_t waiting : empty) loca[waiting] = position;
  loca[set.count()] = position;
  if (start + RoundUp16(position) > kMaxOutputSize) {
    layout.too_large = true;
    return std::nullopt;
  }
  layout.made_at.resize(plan.pieces.size(), 0);
  layout.now = start + RoundUp16(position);
  placed.offset = static_cast<uint32_t>(start);
  placed.length = static_cast<uint32_t>(position);
  return pieces_checksum(plan, first, plan.pieces.size(), placed.checksum);
}

Bytes loca_bytes(const std::vector<uint64_t>& loca, bool long_loca) {
  Bytes out;
  out.reserve(loca.size() * (long_loca ? 4 : 2));
  for (const uint64_t offset : loca) {
    if (long_loca) {
      out.resize(out.size() + 4);
      store_be32(out.data() + out.size() - 4, static_cast<uint32_t>(offset));
    } else {
      out.resize(out.size() + 2);
      store_be16(out.data() + out.size() - 2, static_cast<uint16_t>(offset / 2));
    }
  }
  return out;
}

// The tables one set gives all its members.
struct SetTables {
  Placed glyf, loca, hmtx, vmtx;
  bool long_loca = false;
  uint16_t long_metrics = 0, long_vertical = 0;
  bool vertical = false;
};

void set_record(Plan& plan, uint64_t record, const Placed& placed) {
  uint8_t* bytes = plan.bytes.data() + record;
  store_be32(bytes + kRecordCheckSum, placed.checksum);
  store_be32(bytes + kRecordOffset, placed.offset);
  store_be32(bytes + kRecordLength, placed.length);
}

// The bytes the shared layout makes in memory, at most (but for the tables
// whose size is estimate()'s): the sets' tables and the members' rewritten
// ones.
uint64_t bytes_made(const Reading& reading) {
  uint64_t bytes = 0;
  for (size_t s = 0; s < reading.sets.size(); ++s) {
    const GlyphSet& set = reading.sets[s];
    const uint64_t count = set.count();
    bytes += 4 * (count + 1) + 4 * count + (reading.extras[s].vertical ? 4 * count : 0);
    bytes += set.records.size() + count;  // composites, and their padding
  }
  for (const Member& member : reading.members) {
    const uint64_t set_count = reading.sets[member.set].count();
    for (const std::optional<Bytes>* table :
         {&member.head, &member.hhea, &member.vhea, &member.maxp}) {
      if (*table) bytes += (*table)->size();
    }
    // A post table's names, hdmx's widths and LTSH's thresholds, for each
    // glyph of the set.
    if (member.post) bytes += member.post->Length + 2 * set_count;
    if (member.kern) bytes += member.kern->Length;
    if (member.hdmx) bytes += member.hdmx->Length * (set_count + 1) / (member.to_set.size() + 1);
    if (member.LTSH) bytes += 4 + set_count;
    bytes += member.cmap_renumbered.size();
    for (const LayoutTable& table : member.layout) bytes += table.renumbered.size();
  }
  return bytes;
}

// Whether a member's table goes to the output as the font has it: a table
// it keeps byte for byte (where its glyphs keep their numbers), copied from
// the font and shared as the tables it keeps anyway are.
bool as_it_is(const Member& member, const std::string& tag, uint32_t set_count) {
  if (is_layout_table(tag.c_str())) return Member::numbers_kept(member.to_set);
  if (tag == "vhea") return !member.vertical;
  if (tag == "cmap" || tag == "post" || tag == "kern" || tag == "hdmx" || tag == "LTSH") {
    return member.identity(set_count);
  }
  return false;
}

std::optional<Failure> layout_shared(Layout& layout, const std::vector<FontInput>& fonts,
                                     Reading& reading, std::string& text) {
  Plan& plan = layout.plan;
  // Room for every table made, at once: a vector that grows copies what it
  // holds into new memory each time. Room past what is used is not touched.
  plan.bytes.reserve(plan.bytes.size() + std::min<uint64_t>(bytes_made(reading), layout.budget));
  plan.pieces.push_back(Piece{0, static_cast<uint32_t>(plan.bytes.size()), kNone});
  layout.now = plan.bytes.size();
  layout.made_at.assign(1, 0);
  std::vector<std::vector<char>> status(fonts.size()), as_is(fonts.size());
  for (size_t f = 0; f < fonts.size(); ++f) {
    const uint8_t* directory = plan.bytes.data() + fonts[f].directory_pos;
    const Member& member = reading.members[f];
    status[f].assign(table_count(directory), 0);
    as_is[f].assign(table_count(directory), 0);
    for (uint32_t r = 0; r < table_count(directory); ++r) {
      const TitleEntry entry = table_entry(directory, r);
      as_is[f][r] = as_it_is(member, std::string(entry.Tag.begin(), entry.Tag.end()),
                             reading.sets[member.set].count());
    }
  }
  if (auto failure = place_kept(layout, fonts, as_is, status)) return failure;
  if (layout.too_large) return std::nullopt;

  std::vector<SetTables> set_tables(reading.sets.size());
  for (size_t s = 0; s < reading.sets.size(); ++s) {
    const GlyphSet& set = reading.sets[s];
    SetTables& tables = set_tables[s];
    std::vector<uint64_t> loca;
    if (auto failure = place_glyf(layout, set, loca, tables.glyf)) return failure;
    if (layout.too_large || !within_budget(layout, 0)) return std::nullopt;
    tables.long_loca = loca.back() > 0x1FFFE ||
                       std::any_of(loca.begin(), loca.end(), [](uint64_t at) { return at & 1; });
    tables.loca = place_bytes(layout, "loca", loca_bytes(loca, tables.long_loca));
    tables.hmtx = place_bytes(layout, "hmtx", build_metrics(set, false, tables.long_metrics));
    tables.vertical = reading.extras[s].vertical;
    if (tables.vertical) {
      tables.vmtx = place_bytes(layout, "vmtx", build_metrics(set, true, tables.long_vertical));
    }
  }

  std::vector<bool> set_stored(reading.sets.size(), false);
  Bytes original;  // a table read again to be rewritten
  for (size_t f = 0; f < fonts.size(); ++f) {
    const FontInput& font = fonts[f];
    const Member& member = reading.members[f];
    const GlyphSet& set = reading.sets[member.set];
    const SetTables& tables = set_tables[member.set];
    const uint8_t* directory = plan.bytes.data() + font.directory_pos;
    const uint32_t count = table_count(directory);
    for (uint32_t r = 0; r < count; ++r) {
      const TitleEntry entry = table_entry(plan.bytes.data() + font.directory_pos, r);
      Role role = Role::kKept;
      role_of(entry.Tag, role);
      if (role == Role::kKept || as_is[f][r]) continue;
      const std::string tag(entry.Tag.begin(), entry.Tag.end());
      Placed placed;
      if (tag == "glyf" || tag == "loca" || tag == "hmtx" || tag == "vmtx") {
        placed = tag == "glyf"   ? tables.glyf
                 : tag == "loca" ? tables.loca
                 : tag == "hmtx" ? tables.hmtx
                                 : tables.vmtx;
        if (tag == "vmtx" && !member.vertical) {
          // A vmtx without vhea is no vertical metrics: kept as it was.
          return refusal(plan, font, "table 'vmtx' comes without 'vhea'");
        }
        placed.shared = placed.shared || set_stored[member.set];
      } else if (is_layout_table(tag.c_str())) {
        // Renumbered when the member's set was chosen.
        const LayoutTable& table = member.layout_table(tag);
        if (!within_budget(layout, table.renumbered.size())) return std::nullopt;
        placed = place_bytes(layout, tag.c_str(), table.renumbered);
      } else {
        Bytes made;  // a table rewritten here
        const Bytes* bytes = &made;
        if (tag == "head") {
          if (member.long_loca == tables.long_loca) {
            bytes = &*member.head;
          } else {
            made = rewrite_head(*member.head, tables.long_loca);
          }
        } else if (tag == "hhea") {
          // The set's hmtx counts its long metrics anew, for every member.
          made = rewrite_metrics_header(*member.hhea, tables.long_metrics);
        } else if (tag == "vhea") {
          made = rewrite_metrics_header(*member.vhea, tables.long_vertical);
        } else if (tag == "maxp") {
          made = rewrite_maxp(*member.maxp, set.count(), reading.extras[member.set].bounds);
        } else if (tag == "cmap") {
          bytes = &member.cmap_renumbered;  // renumbered when the set was chosen
        } else {
          // Read again from the font, to be rewritten for the set.
          if (auto why = reading.reader.copy(font.source, entry.Offset, entry.Length, original)) {
            return Failure{input_name(plan, font), *why, kStatusInput};
          }
          if (!within_budget(layout, estimate(tag, original, set.count()))) return std::nullopt;
          if (tag == "post") {
            if (auto why = rewrite_post(original, member.to_set, set.count(), made)) {
              return refusal(plan, font, *why);
            }
          } else if (tag == "kern") {
            if (auto why = rewrite_kern(original, member.to_set, made)) {
              return refusal(plan, font, *why);
            }
          } else if (tag == "hdmx") {
            made = rewrite_hdmx(original, set);
          } else {
            made = rewrite_LTSH(original, set);
          }
        }
        if (!within_budget(layout, bytes->size())) return std::nullopt;
        placed = place_bytes(layout, tag.c_str(), *bytes);
      }
      if (layout.too_large) return std::nullopt;
      set_record(plan, font.directory_pos + entry.DirOFS, placed);
      status[f][r] = placed.shared ? 1 : 0;
    }
    set_stored[member.set] = true;
    // The font's report line.
    const std::string name = input_name(plan, font);
    escape::append_text(text, name.data(), name.size());
    text += ":\t";
    for (uint32_t r = 0; r < count; ++r) {
      escape::append_tag(
          text, plan.bytes.data() + font.directory_pos + kOffsetTableSize + kTableRecordSize * r);
      text += status[f][r] ? "(shared)\t" : "(unique)\t";
    }
    text += "\n\n";
  }
  return std::nullopt;
}

std::string glyph_summary(const Reading& reading, const Plan& plan,
                          const std::vector<FontInput>& fonts) {
  uint64_t stored = 0;
  for (const GlyphSet& set : reading.sets) stored += set.count();
  std::string text = "glyphs:\t" + std::to_string(reading.glyphs_in_fonts) + " in the fonts, " +
                     std::to_string(stored) + " stored in " + std::to_string(reading.sets.size()) +
                     (reading.sets.size() == 1 ? " glyph set" : " glyph sets") + "\n\n";
  for (size_t f = 0; f < fonts.size(); ++f) {
    const Member& member = reading.members[f];
    if (!member.notdef_other_record) continue;
    const std::string name = input_name(plan, fonts[f]);
    const std::string first = input_name(plan, fonts[reading.extras[member.set].first_member]);
    escape::append_text(text, name.data(), name.size());
    text += ":\tglyph 0 (.notdef) stored once with ";
    escape::append_text(text, first.data(), first.size());
    text += "'s: the same outline and advance, other flags or instructions\n\n";
  }
  return text;
}

}  // namespace

std::optional<Failure> plan_shared_glyphs(Plan& plan, const std::vector<FontInput>& fonts,
                                          std::FILE* report, bool& too_large, SharedGlyphs* found) {
  too_large = false;
  // The glyph sets and the tables rewritten for them are built in memory.
  platform::expect_large_heap();
  for (const FontInput& font : fonts) {
    if (auto failure = check_tables(plan, font)) return failure;
  }
  Reading reading(plan);
  for (uint32_t f = 0; f < fonts.size(); ++f) {
    if (auto failure = add_font(reading, fonts[f], f)) return failure;
  }
  // What the fonts were read into is given back for the layout to use.
  reading.glyphs = FontGlyphs{};
  reading.work = MapWork{};
  reading.prematch = Prematch{};
  for (std::optional<Bytes>* table : {&reading.loca, &reading.hmtx, &reading.vmtx, &reading.cmap,
                                      &reading.post, &reading.kern, &reading.hdmx, &reading.LTSH}) {
    table->reset();
  }
  // Plain make's collection, to be never larger than it.
  const Bytes directories = plan.bytes;
  uint64_t plain_size = UINT64_MAX;
  {
    Plan plain = copy_of(plan);
    bool plain_too_large = false;
    auto failure = plan_tables(plain, fonts, nullptr, plain_too_large);
    close_sources(plain.sources);
    if (failure) return failure;
    if (!plain_too_large) plain_size = planned_size(plain);
  }
  Layout layout{plan, 0, false, {}, {}, plain_size, false};
  std::string text;
  if (auto failure = layout_shared(layout, fonts, reading, text)) return failure;
  const uint64_t shared_size =
      layout.too_large || layout.over_budget ? UINT64_MAX : planned_size(plan);
  if (found) {
    found->set_of.clear();
    found->to_set.clear();
    for (const Member& member : reading.members) {
      found->set_of.push_back(member.set);
      found->to_set.push_back(member.to_set);
    }
    found->set_sizes.clear();
    for (const GlyphSet& set : reading.sets) found->set_sizes.push_back(set.count());
    found->glyphs_in_fonts = reading.glyphs_in_fonts;
    found->shared_size = shared_size;
    found->plain_size = plain_size;
    found->used = shared_size < plain_size;
  }
  if (shared_size < plain_size) {
    if (report) write_text(report, text + glyph_summary(reading, plan, fonts));
    return std::nullopt;
  }
  // Sharing glyphs saves nothing: plain make's collection, said so.
  plan.bytes = directories;
  plan.pieces.clear();
  if (report) {
    write_text(report,
               "glyphs:\tsharing them saves nothing: the fonts are joined as without "
               "--share-glyphs\n\n");
  }
  return plan_tables(plan, fonts, report, too_large);
}

}  // namespace quorvane
