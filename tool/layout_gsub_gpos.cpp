// GSUB and GPOS: what both tables share around their lookup subtables.
// The script and feature lists hold no glyph numbers (features name
// lookups by index, which do not change); the lookups keep their order,
// types and flags, their subtables rewritten.
#include <algorithm>

#include "escape.h"
#include "layout_readers.h"
#include "sfnt.h"

namespace quorvane {

namespace {

// The lookup type that marks extension subtables: the readers use it to tell them from direct
// ones, promote_lookups to turn a lookup into that form.
uint16_t extension_type(bool gpos) {
  return gpos ? 9 : 7;
}

// LangSys: lookupOrder (reserved, null), requiredFeatureIndex, then feature
// indexes.
uint32_t read_lang_sys(LayoutReader& r, uint64_t at) {
  if (!r.need(at, 6, "a LangSys table")) return kNoObject;
  const uint64_t extent = 6 + 2 * uint64_t{r.u16(at + 4)};
  if (!r.need(at, extent, "a LangSys table")) return kNoObject;
  ObjectBuilder out(&r.pool);
  out.u16(0);  // no reader follows it
  // All from requiredFeatureIndex on is copied as it stands, which holds only while the feature
  // list keeps its order. With 3 features the extent is 12 and 10 bytes are copied.
  out.raw(r.bytes(at + 2), extent - 2);
  return r.add(out, false, extent);
}

// Offsets count from the start of the Script, not of a record, so at is the base for the default
// LangSys and the tagged ones alike.
uint32_t read_script(LayoutReader& r, uint64_t at) {
  if (!r.need(at, 4, "a Script table")) return kNoObject;
  const uint32_t count = r.u16(at + 2);
  const uint64_t extent = 4 + 6 * uint64_t{count};
  if (!r.need(at, extent, "a Script table")) return kNoObject;
  const auto lang_sys = [&r](uint64_t table) { return read_lang_sys(r, table); };
  ObjectBuilder out(&r.pool);
  out.offset16(r.child(at, at, 2, Kind::kLangSys, 0, lang_sys));
  out.u16(count);
  for (uint32_t i = 0; i < count && r.ok(); ++i) {
    const uint64_t record = at + 4 + 6 * uint64_t{i};
    out.raw(r.bytes(record), 4);
    out.offset16(r.child(at, record + 4, 2, Kind::kLangSys, 0, lang_sys));
  }
  return r.ok() ? r.add(out, false, extent) : kNoObject;
}

// tag, offset records, each offset read by `parse` (once for each tag it
// comes with, where `by_tag`: a feature's parameters follow its tag).
template <typename Parse>
uint32_t read_tagged_list(LayoutReader& r, uint64_t at, const char* what, Kind kind, bool by_tag,
                          Parse&& parse) {
  if (!r.need(at, 2, what)) return kNoObject;
  const uint32_t count = r.u16(at);
  const uint64_t extent = 2 + 6 * uint64_t{count};
  if (!r.need(at, extent, what)) return kNoObject;
  ObjectBuilder out(&r.pool);
  out.u16(count);
  for (uint32_t i = 0; i < count && r.ok(); ++i) {
    const uint64_t record = at + 2 + 6 * uint64_t{i};
    out.raw(r.bytes(record), 4);
    const uint32_t tag = r.u32(record);
    // The tag is part of the key for features, because one Feature reached both as ss01 and as
    // cv01 has parameters of two forms and needs two readings. Scripts read alike under any tag
    // and pass 0.
    out.offset16(r.child(at, record + 4, 2, kind, by_tag ? tag : 0,
                         [&](uint64_t table) { return parse(table, tag); }));
  }
  return r.ok() ? r.add(out, false, extent) : kNoObject;
}

// Tells whether a tag is the two letters of the prefix and two decimal digits whose number lies in
// the range, ends included: for ss from 1 to 20, ss07 passes, ss00 and ss21 do not.
bool tag_is(uint32_t tag, const char* prefix, uint32_t low, uint32_t high) {
  const uint8_t a = tag >> 24, b = (tag >> 16) & 0xFF, c = (tag >> 8) & 0xFF, d = tag & 0xFF;
  if (a != static_cast<uint8_t>(prefix[0]) || b != static_cast<uint8_t>(prefix[1])) return false;
  if (c < '0' || c > '9' || d < '0' || d > '9') return false;
  const uint32_t number = (c - '0') * 10 + (d - '0');
  return number >= low && number <= high;
}

// The parameters of the features that have them: 'size', stylistic sets
// and character variants. Other features have none.
uint32_t read_feature_params(LayoutReader& r, uint64_t at, uint32_t tag) {
  if (tag == 0x73697A65) return opaque(r, at, 10, "a 'size' feature's parameters");  // 'size'
  if (tag_is(tag, "ss", 1, 20)) return opaque(r, at, 4, "a stylistic set's parameters");
  if (tag_is(tag, "cv", 1, 99)) {
    if (!r.need(at, 14, "a character variant's parameters")) return kNoObject;
    // The fixed 14 bytes end with a count of characters, 3 bytes each: 2 characters make 20 bytes.
    return opaque(r, at, 14 + 3 * uint64_t{r.u16(at + 12)}, "a character variant's parameters");
  }
  uint8_t bytes[4];
  store_be32(bytes, tag);
  // Without a known form the length cannot be told, so the reading fails instead of dropping the
  // parameters.
  r.fail("feature '" + escape::tag(bytes) + "' has parameters of a form not known");
  return kNoObject;
}

// Only the parameters become an object of their own; the lookup count and indexes are copied as
// bytes, which is valid because read_lookup_list keeps each lookup at its index.
uint32_t read_feature(LayoutReader& r, uint64_t at, uint32_t tag) {
  if (!r.need(at, 4, "a Feature table")) return kNoObject;
  const uint64_t extent = 4 + 2 * uint64_t{r.u16(at + 2)};
  if (!r.need(at, extent, "a Feature table")) return kNoObject;
  ObjectBuilder out(&r.pool);
  out.offset16(r.child(at, at, 2, Kind::kFeatureParams, tag,
                       [&](uint64_t table) { return read_feature_params(r, table, tag); }));
  out.raw(r.bytes(at + 2), extent - 2);
  return r.ok() ? r.add(out, false, extent) : kNoObject;
}

// Reads the 8-byte wrapper and, through its 32-bit offset, the subtable of the type it names. The
// wrapper is added as hoisted, to stay near the lookup list, while its 32-bit offset lets the
// subtable lie far away.
uint32_t read_extension(LayoutReader& r, uint64_t at, bool gpos) {
  if (!r.need(at, 8, "an extension subtable")) return kNoObject;
  const uint16_t type = r.u16(at + 2);
  if (r.u16(at) != 1) {
    r.fail("extension subtable format " + std::to_string(r.u16(at)) + " is not known");
    return kNoObject;
  }
  // Tested before the range below, so that type 9 in GPOS gets this message and not the one for
  // unknown types; it also keeps the reading from nesting without end.
  if (type == extension_type(gpos)) {
    r.fail("an extension subtable points at another");
    return kNoObject;
  }
  if (type == 0 || type > 8) {
    r.fail("lookup type " + std::to_string(type) + " is not known");
    return kNoObject;
  }
  // The key is built as read_lookup builds it for a direct subtable. Type 4 gives 0x10004 in GPOS
  // and 4 in GSUB, so equal numbers with different layouts stay apart.
  const uint32_t target =
      r.child(at, at + 4, 4, Kind::kSubtable, (uint64_t{gpos} << 16) | type, [&](uint64_t table) {
        return gpos ? read_gpos_subtable(r, table, type) : read_gsub_subtable(r, table, type);
      });
  if (target == kNoObject) {
    // A null offset is not a failure to child, so it has to be refused here.
    if (r.ok()) r.fail("an extension subtable names no subtable");
    return kNoObject;
  }
  ObjectBuilder out(&r.pool);
  out.u16(1);
  out.u16(type);
  out.offset32(target);
  return r.add(out, true, 8);
}

// Rebuilds a lookup with its type, flag and subtable order unchanged. The subtables are read
// before the lookup is added, since its offsets are recorded by their object numbers. The lookup's
// own number goes to lookups, where given.
uint32_t read_lookup(LayoutReader& r, uint64_t at, bool gpos, std::vector<uint32_t>* lookups) {
  if (!r.need(at, 6, "a Lookup table")) return kNoObject;
  const uint16_t type = r.u16(at), flag = r.u16(at + 2);
  const uint32_t count = r.u16(at + 4);
  // UseMarkFilteringSet: the set's index follows the subtable offsets.
  const uint64_t extent = 6 + 2 * uint64_t{count} + ((flag & 0x0010) ? 2 : 0);
  if (!r.need(at, extent, "a Lookup table")) return kNoObject;
  if (type == 0 || type > (gpos ? 9 : 8)) {
    r.fail("lookup type " + std::to_string(type) + " is not known");
    return kNoObject;
  }
  ObjectBuilder out(&r.pool);
  out.u16(type);
  out.u16(flag);
  out.u16(count);
  for (uint32_t i = 0; i < count && r.ok(); ++i) {
    out.offset16(r.child(
        at, at + 6 + 2 * i, 2, Kind::kSubtable, (uint64_t{gpos} << 16) | type, [&](uint64_t table) {
          if (type == extension_type(gpos)) return read_extension(r, table, gpos);
          return gpos ? read_gpos_subtable(r, table, type) : read_gsub_subtable(r, table, type);
        }));
  }
  // The set's index is copied after the last offset: with 2 subtables it stands at at + 10 and the
  // extent is 12.
  if (flag & 0x0010) out.u16(r.u16(at + 6 + 2 * uint64_t{count}));
  if (!r.ok()) return kNoObject;
  const uint32_t id = r.add(out, true, extent);
  if (lookups && id != kNoObject) lookups->push_back(id);
  return id;
}

// Features and contextual rules name lookups by index, so count and order must stay as they are.
uint32_t read_lookup_list(LayoutReader& r, uint64_t at, bool gpos, std::vector<uint32_t>& lookups) {
  if (!r.need(at, 2, "the lookup list")) return kNoObject;
  const uint32_t count = r.u16(at);
  const uint64_t extent = 2 + 2 * uint64_t{count};
  if (!r.need(at, extent, "the lookup list")) return kNoObject;
  ObjectBuilder out(&r.pool);
  out.u16(count);
  for (uint32_t i = 0; i < count && r.ok(); ++i) {
    out.offset16(lookup_child(r, at, at + 2 + 2 * i, gpos, &lookups));
  }
  return r.ok() ? r.add(out, false, extent) : kNoObject;
}

// The features' tags, by index, which say what their parameters are.
std::vector<uint32_t> feature_tags(LayoutReader& r, uint64_t list) {
  // Stops at the first tag that the table has no room for and returns those found before it; a
  // list at 0 means that there is no feature list.
  std::vector<uint32_t> tags;
  if (list == 0 || !r.has(list, 2)) return tags;
  const uint32_t count = r.u16(list);
  for (uint32_t i = 0; i < count && r.has(list + 2 + 6 * uint64_t{i}, 4); ++i) {
    tags.push_back(r.u32(list + 2 + 6 * uint64_t{i}));
  }
  return tags;
}

uint32_t read_condition(LayoutReader& r, uint64_t at) {
  if (!r.need(at, 2, "a condition")) return kNoObject;
  if (r.u16(at) != 1) {
    r.fail("condition format " + std::to_string(r.u16(at)) + " is not known");
    return kNoObject;
  }
  return opaque(r, at, 8, "a condition");
}

// The set's offsets are 32-bit and count from its own start; 3 conditions make 2 + 4 * 3 = 14
// bytes.
uint32_t read_condition_set(LayoutReader& r, uint64_t at) {
  if (!r.need(at, 2, "a condition set")) return kNoObject;
  const uint32_t count = r.u16(at);
  const uint64_t extent = 2 + 4 * uint64_t{count};
  if (!r.need(at, extent, "a condition set")) return kNoObject;
  ObjectBuilder out(&r.pool);
  out.u16(count);
  for (uint32_t i = 0; i < count && r.ok(); ++i) {
    out.offset32(r.child(at, at + 2 + 4 * i, 4, Kind::kCondition, 0,
                         [&r](uint64_t table) { return read_condition(r, table); }));
  }
  return r.ok() ? r.add(out, false, extent) : kNoObject;
}

uint32_t read_feature_substitution(LayoutReader& r, uint64_t at,
                                   const std::vector<uint32_t>& tags) {
  if (!r.need(at, 6, "a feature table substitution")) return kNoObject;
  const uint32_t count = r.u16(at + 4);
  const uint64_t extent = 6 + 6 * uint64_t{count};
  if (!r.need(at, extent, "a feature table substitution")) return kNoObject;
  ObjectBuilder out(&r.pool);
  out.raw(r.bytes(at), 6);
  for (uint32_t i = 0; i < count && r.ok(); ++i) {
    const uint64_t record = at + 6 + 6 * uint64_t{i};
    const uint16_t index = r.u16(record);
    // A replacement Feature is read under the tag of the feature it stands in for. An index past
    // the tags gives 0, which does no harm to a Feature without parameters but makes
    // read_feature_params fail on one that has them.
    const uint32_t tag = index < tags.size() ? tags[index] : 0;
    out.u16(index);
    out.offset32(r.child(at, record + 2, 4, Kind::kFeature, tag,
                         [&](uint64_t table) { return read_feature(r, table, tag); }));
  }
  return r.ok() ? r.add(out, false, extent) : kNoObject;
}

// FeatureVariations (GSUB and GPOS 1.1): condition sets on the axes of a
// variable font, each with features to use instead; no glyph numbers.
uint32_t read_feature_variations(LayoutReader& r, uint64_t at, const std::vector<uint32_t>& tags) {
  if (!r.need(at, 8, "the feature variations")) return kNoObject;
  if (r.u16(at) != 1) {
    r.fail("feature variations of version " + std::to_string(r.u16(at)) + " are not known");
    return kNoObject;
  }
  const uint32_t count = r.u32(at + 4);
  // The count is 32-bit, so the product is made in 64 bits: 0x20000000 records would otherwise
  // wrap to 0 and leave an extent of 8.
  const uint64_t extent = 8 + 8 * uint64_t{count};
  if (!r.need(at, extent, "the feature variations")) return kNoObject;
  ObjectBuilder out(&r.pool);
  out.raw(r.bytes(at), 8);
  for (uint32_t i = 0; i < count && r.ok(); ++i) {
    const uint64_t record = at + 8 + 8 * uint64_t{i};
    out.offset32(r.child(at, record, 4, Kind::kConditionSet, 0,
                         [&r](uint64_t table) { return read_condition_set(r, table); }));
    out.offset32(r.child(at, record + 4, 4, Kind::kFeatureSubstitution, 0, [&](uint64_t table) {
      return read_feature_substitution(r, table, tags);
    }));
  }
  return r.ok() ? r.add(out, false, extent) : kNoObject;
}

}  // namespace

// The key is gpos, which keeps lookups of the two tables apart. A caller that needs no list of
// lookup objects may pass null for lookups.
uint32_t lookup_child(LayoutReader& r, uint64_t base, uint64_t field, bool gpos,
                      std::vector<uint32_t>* lookups) {
  return r.child(base, field, 2, Kind::kLookup, gpos,
                 [&](uint64_t table) { return read_lookup(r, table, gpos, lookups); });
}

// Reads the table from position 0 and adds the header last, so the number returned is that of the
// object which leads to the others. On the way lookups is filled with the numbers that
// promote_lookups later looks parents up in.
uint32_t read_gsub_gpos(LayoutReader& r, bool gpos, std::vector<uint32_t>& lookups) {
  if (!r.need(0, 10, "the header")) return kNoObject;
  const uint16_t major = r.u16(0), minor = r.u16(2);
  if (major != 1 || minor > 1) {
    r.fail("version " + std::to_string(major) + "." + std::to_string(minor) + " is not known");
    return kNoObject;
  }
  const uint64_t extent = minor == 1 ? 14 : 10;
  if (!r.need(0, extent, "the header")) return kNoObject;
  ObjectBuilder out(&r.pool);
  out.u16(major);
  out.u16(minor);
  out.offset16(r.child(0, 4, 2, Kind::kScriptList, 0, [&r](uint64_t at) {
    return read_tagged_list(r, at, "the script list", Kind::kScript, false,
                            [&r](uint64_t table, uint32_t) { return read_script(r, table); });
  }));
  out.offset16(r.child(0, 6, 2, Kind::kFeatureList, 0, [&r](uint64_t at) {
    return read_tagged_list(
        r, at, "the feature list", Kind::kFeature, true,
        [&r](uint64_t table, uint32_t tag) { return read_feature(r, table, tag); });
  }));
  out.offset16(r.child(0, 8, 2, Kind::kLookupList, gpos,
                       [&](uint64_t at) { return read_lookup_list(r, at, gpos, lookups); }));
  if (minor == 1) {
    // Variations name features by index only, so the tags are gathered from the source list
    // beforehand.
    const std::vector<uint32_t> tags = feature_tags(r, r.u16(6));
    out.offset32(r.child(0, 10, 4, Kind::kFeatureVariations, 0,
                         [&](uint64_t at) { return read_feature_variations(r, at, tags); }));
  }
  return r.ok() ? r.add(out, false, extent) : kNoObject;
}

// For an overflow whose parent is a lookup, gives each of its subtables an 8-byte extension and
// points the lookup's 16-bit offsets at those. A GPOS lookup of type 2 with 3 subtables becomes
// type 9 with 3 extensions of type 2, 24 bytes more. False means that it changed nothing, so
// another layout would meet the same graph.
bool promote_lookups(Graph& graph, const std::vector<uint32_t>& lookups, bool gpos,
                     const std::vector<Overflow>& overflows) {
  std::vector<uint32_t> sorted = lookups;
  std::sort(sorted.begin(), sorted.end());
  bool changed = false;
  for (const Overflow& overflow : overflows) {
    if (!std::binary_search(sorted.begin(), sorted.end(), overflow.parent)) continue;
    const uint32_t lookup = overflow.parent;
    const uint16_t type = load_be16(graph.bytes_of(lookup));
    // This also catches a lookup named by several overflows: the first has already changed its
    // type, and a second pass would wrap extensions in extensions.
    if (type == extension_type(gpos)) continue;  // its offsets lead to 8-byte extensions
    // The type holds for the whole lookup, so the loop below must move all its links, not just the
    // one that overflowed. The old type was read first, as the extensions have to carry it.
    store_be16(graph.bytes_of(lookup), extension_type(gpos));
    for (uint32_t l = 0; l < graph.objects[lookup].link_count; ++l) {
      ObjectBuilder extension;
      extension.u16(1);
      extension.u16(type);
      // Links are fetched anew on each use, since add_to grows the graph's arrays and may move
      // them; a pointer kept across it would dangle.
      extension.offset32(graph.links_of(lookup)[l].to);
      const uint32_t id = extension.add_to(graph, true);
      graph.links_of(lookup)[l].to = id;
    }
    changed = true;
  }
  return changed;
}

}  // namespace quorvane
