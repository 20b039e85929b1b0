// For the fidelity check of --share-glyphs (glyph_fidelity.py): plans a
// collection of the fonts exactly as the tool does, writes it, and prints
// as JSON which glyph set each member got and each glyph's number in it,
// which the check needs to map every member's tables back to its font's.
//
// usage: glyph_map COLLECTION FONT...
#include <cstdio>
#include <string>
#include <vector>

#include "join_inputs.h"
#include "share_glyphs.h"
#include "writer.h"

int main(int argc, char** argv) {
  using namespace quorvane;
  if (argc < 3) {
    std::fprintf(stderr, "usage: glyph_map COLLECTION FONT...\n");
    return 2;
  }
  Plan plan;
  std::vector<FontInput> fonts;
  bool too_large = false;
  auto failure =
      read_fonts(std::vector<std::string>(argv + 2, argv + argc), false, plan, fonts, too_large);
  SharedGlyphs found;
  if (!failure && !too_large) failure = plan_shared_glyphs(plan, fonts, nullptr, too_large, &found);
  if (!failure && !too_large) failure = write_plan(argv[1], plan, WriteRules{.sync = false});
  close_sources(plan.sources);
  if (failure || too_large) {
    std::fprintf(stderr, "%s: %s\n", failure ? failure->path.c_str() : argv[1],
                 failure ? failure->reason.c_str() : "too large");
    return 1;
  }
  std::printf("{\"used\": %s, \"shared_size\": %llu, \"plain_size\": %llu, \"sets\": [",
              found.used ? "true" : "false", static_cast<unsigned long long>(found.shared_size),
              static_cast<unsigned long long>(found.plain_size));
  for (size_t s = 0; s < found.set_sizes.size(); ++s) {
    std::printf("%s%u", s ? ", " : "", found.set_sizes[s]);
  }
  std::printf("], \"members\": [");
  for (size_t f = 0; f < found.to_set.size(); ++f) {
    std::printf("%s{\"set\": %u, \"to_set\": [", f ? ", " : "", found.set_of[f]);
    for (size_t g = 0; g < found.to_set[f].size(); ++g) {
      std::printf("%s%u", g ? "," : "", found.to_set[f][g]);
    }
    std::printf("]}");
  }
  std::printf("]}\n");
  return 0;
}
