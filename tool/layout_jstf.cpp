// JSTF: justification by script and language. Its glyph numbers are the
// extender glyphs (kept in increasing order) and those of the GPOS-type
// lookups its JstfMax tables hold; the lists of GSUB and GPOS lookups it
// enables or disables name them by index, which does not change.
#include <algorithm>

#include "layout_readers.h"

namespace quorvane {

namespace {

uint32_t read_extenders(LayoutReader& r, uint64_t at) {
  if (!r.need(at, 2, "the extender glyphs")) return kNoObject;
  const uint32_t count = r.u16(at);
  if (!r.need(at, 2 + 2 * uint64_t{count}, "the extender glyphs")) return kNoObject;
  std::vector<uint16_t> glyphs(count);
  for (uint32_t i = 0; i < count; ++i) {
    if (!r.glyph(r.u16(at + 2 + 2 * i), glyphs[i])) return kNoObject;
  }
  std::sort(glyphs.begin(), glyphs.end());
  ObjectBuilder out(&r.pool);
  out.u16(count);
  for (const uint16_t glyph : glyphs) out.u16(glyph);
  return r.add(out, false, 2 + 2 * uint64_t{count});
}

uint32_t read_mod_list(LayoutReader& r, uint64_t at) {
  if (!r.need(at, 2, "a justification lookup list")) return kNoObject;
  return opaque(r, at, 2 + 2 * uint64_t{r.u16(at)}, "a justification lookup list");
}

// JstfMax: lookups of its own, GPOS lookups in all but where they stand.
uint32_t read_max(LayoutReader& r, uint64_t at) {
  if (!r.need(at, 2, "a JstfMax table")) return kNoObject;
  const uint32_t count = r.u16(at);
  const uint64_t extent = 2 + 2 * uint64_t{count};
  if (!r.need(at, extent, "a JstfMax table")) return kNoObject;
  ObjectBuilder out(&r.pool);
  out.u16(count);
  for (uint32_t i = 0; i < count && r.ok(); ++i) {
    out.offset16(lookup_child(r, at, at + 2 + 2 * i, true, nullptr));
  }
  return r.ok() ? r.add(out, false, extent) : kNoObject;
}

// JstfPriority: ten offsets, for shrinkage then for extension: the GSUB
// lookups enabled and disabled, the GPOS lookups enabled and disabled
// (lookup index lists) and a JstfMax table.
uint32_t read_priority(LayoutReader& r, uint64_t at) {
  if (!r.need(at, 20, "a justification priority")) return kNoObject;
  ObjectBuilder out(&r.pool);
  for (uint32_t i = 0; i < 10 && r.ok(); ++i) {
    const bool max = i == 4 || i == 9;
    out.offset16(r.child(
        at, at + 2 * i, 2, max ? Kind::kJstfMax : Kind::kJstfModList, 0,
        [&r, max](uint64_t table) { return max ? read_max(r, table) : read_mod_list(r, table); }));
  }
  return r.ok() ? r.add(out, false, 20) : kNoObject;
}

uint32_t read_lang_sys(LayoutReader& r, uint64_t at) {
  if (!r.need(at, 2, "a justification language")) return kNoObject;
  const uint32_t count = r.u16(at);
  const uint64_t extent = 2 + 2 * uint64_t{count};
  if (!r.need(at, extent, "a justification language")) return kNoObject;
  ObjectBuilder out(&r.pool);
  out.u16(count);
  for (uint32_t i = 0; i < count && r.ok(); ++i) {
    out.offset16(r.child(at, at + 2 + 2 * i, 2, Kind::kJstfPriority, 0,
                         [&r](uint64_t table) { return read_priority(r, table); }));
  }
  return r.ok() ? r.add(out, false, extent) : kNoObject;
}

uint32_t read_script(LayoutReader& r, uint64_t at) {
  if (!r.need(at, 6, "a justification script")) return kNoObject;
  const uint32_t count = r.u16(at + 4);
  const uint64_t extent = 6 + 6 * uint64_t{count};
  if (!r.need(at, extent, "a justification script")) return kNoObject;
  const auto lang_sys = [&r](uint64_t table) { return read_lang_sys(r, table); };
  ObjectBuilder out(&r.pool);
  out.offset16(r.child(at, at, 2, Kind::kExtenderGlyph, 0,
                       [&r](uint64_t table) { return read_extenders(r, table); }));
  out.offset16(r.child(at, at + 2, 2, Kind::kJstfLangSys, 0, lang_sys));
  out.u16(count);
  for (uint32_t i = 0; i < count && r.ok(); ++i) {
    const uint64_t record = at + 6 + 6 * uint64_t{i};
    out.raw(r.bytes(record), 4);
    out.offset16(r.child(at, record + 4, 2, Kind::kJstfLangSys, 0, lang_sys));
  }
  return r.ok() ? r.add(out, false, extent) : kNoObject;
}

}  // namespace

uint32_t read_jstf(LayoutReader& r) {
  if (!r.need(0, 6, "the header")) return kNoObject;
  const uint16_t major = r.u16(0), minor = r.u16(2);
  if (major != 1 || minor != 0) {
    r.fail("version " + std::to_string(major) + "." + std::to_string(minor) + " is not known");
    return kNoObject;
  }
  const uint32_t count = r.u16(4);
  const uint64_t extent = 6 + 6 * uint64_t{count};
  if (!r.need(0, extent, "the header")) return kNoObject;
  ObjectBuilder out(&r.pool);
  out.raw(r.bytes(0), 6);
  for (uint32_t i = 0; i < count && r.ok(); ++i) {
    const uint64_t record = 6 + 6 * uint64_t{i};
    out.raw(r.bytes(record), 4);
    out.offset16(r.child(0, record + 4, 2, Kind::kJstfScript, 0,
                         [&r](uint64_t at) { return read_script(r, at); }));
  }
  return r.ok() ? r.add(out, false, extent) : kNoObject;
}

}  // namespace quorvane
