// Opens fonts with FreeType, an independent font engine, and prints one line
// per face: names, glyph count, and a digest of every glyph's outline as
// FreeType loads it. A collection prints a line per member, so a collection
// and its source fonts can be compared line for line.
//
// usage: ft_check FILE...      (exit 1 when a face or a glyph fails to load)
#include <ft2build.h>
#include FT_FREETYPE_H

#include <cstdint>
#include <cstdio>

namespace {

bool dump_face(FT_Library library, const char* path, FT_Long index) {
  FT_Face face;
  if (FT_New_Face(library, path, index, &face) != 0) {
    std::fprintf(stderr, "%s: face %ld cannot be opened\n", path, index);
    return false;
  }
  uint64_t digest = 1469598103934665603ull;
  auto mix = [&digest](int64_t value) {
    digest = (digest ^ static_cast<uint64_t>(value)) * 1099511628211ull;
  };
  bool ok = true;
  for (FT_Long glyph = 0; glyph < face->num_glyphs; ++glyph) {
    if (FT_Load_Glyph(face, static_cast<FT_UInt>(glyph), FT_LOAD_NO_SCALE | FT_LOAD_NO_HINTING) !=
        0) {
      std::fprintf(stderr, "%s: face %ld: glyph %ld cannot be loaded\n", path, index, glyph);
      ok = false;
      continue;
    }
    const FT_Outline& outline = face->glyph->outline;
    mix(outline.n_points);
    mix(outline.n_contours);
    for (int p = 0; p < outline.n_points; ++p) {
      mix(outline.points[p].x);
      mix(outline.points[p].y);
    }
    mix(face->glyph->metrics.horiAdvance);
  }
  std::printf("%s|%s|%ld glyphs|%016llx\n", face->family_name ? face->family_name : "",
              face->style_name ? face->style_name : "", face->num_glyphs,
              static_cast<unsigned long long>(digest));
  FT_Done_Face(face);
  return ok;
}

}  // namespace

int main(int argc, char** argv) {
  FT_Library library;
  if (FT_Init_FreeType(&library) != 0) return 2;
  bool ok = true;
  for (int i = 1; i < argc; ++i) {
    FT_Face probe;
    if (FT_New_Face(library, argv[i], -1, &probe) != 0) {
      std::fprintf(stderr, "%s: not a font FreeType can open\n", argv[i]);
      ok = false;
      continue;
    }
    const FT_Long faces = probe->num_faces;
    FT_Done_Face(probe);
    for (FT_Long face = 0; face < faces; ++face) ok = dump_face(library, argv[i], face) && ok;
  }
  FT_Done_FreeType(library);
  return ok ? 0 : 1;
}
