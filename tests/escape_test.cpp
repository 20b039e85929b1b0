// What both programs show of bytes from outside: printable text as it is,
// everything that could drive a terminal or forge a line as \xHH, and a
// backslash doubled only where it would otherwise read as an escape; what
// is shown reads back to the bytes given.
#include "escape.h"

#include <gtest/gtest.h>

#include "fixtures.h"

using namespace fixtures;
using quorvane::escape::tag;
using quorvane::escape::text;

namespace {

// Reads shown text back: \xHH is a byte, \\ a backslash, any other
// backslash itself.
std::string read_back(const std::string& shown) {
  std::string bytes;
  for (size_t i = 0; i < shown.size(); ++i) {
    if (shown[i] == '\\' && i + 3 < shown.size() && shown[i + 1] == 'x' &&
        std::isxdigit(static_cast<unsigned char>(shown[i + 2])) &&
        std::isxdigit(static_cast<unsigned char>(shown[i + 3]))) {
      bytes += static_cast<char>(std::stoi(shown.substr(i + 2, 2), nullptr, 16));
      i += 3;
    } else if (shown[i] == '\\' && i + 1 < shown.size() && shown[i + 1] == '\\') {
      bytes += '\\';
      ++i;
    } else {
      bytes += shown[i];
    }
  }
  return bytes;
}

}  // namespace

TEST(Escape, Names) {
  struct Case {
    const char* name;
    std::string given;
    std::string shown;
  };
  const std::vector<Case> cases = {
      {"plain", "DejaVuSans.ttf", "DejaVuSans.ttf"},
      {"other_scripts", "\xE6\x96\x87\xE5\xAD\x97 \xC3\xA9t\xC3\xA9.ttf",
       "\xE6\x96\x87\xE5\xAD\x97 \xC3\xA9t\xC3\xA9.ttf"},
      {"line_feed", "a\nb", "a\\x0Ab"},
      {"escape_and_delete", "\x1B[2J\x7F", "\\x1B[2J\\x7F"},
      {"c1_csi_as_utf8",
       "a\xC2\x9B"
       "2Jb",
       "a\\xC2\\x9B2Jb"},
      {"c1_csi_raw_byte",
       "a\x9B"
       "2J",
       "a\\x9B2J"},
      {"overlong_slash", "\xC0\xAF", "\\xC0\\xAF"},
      {"surrogate", "\xED\xA0\x80", "\\xED\\xA0\\x80"},
      {"cut_sequence", "\xE6\x96", "\\xE6\\x96"},
      {"past_unicode", "\xF4\x90\x80\x80", "\\xF4\\x90\\x80\\x80"},
      {"right_to_left_override",
       "a\xE2\x80\xAE"
       "b",
       "a\\xE2\\x80\\xAEb"},
      {"line_separator",
       "a\xE2\x80\xA8"
       "b",
       "a\\xE2\\x80\\xA8b"},
      {"windows_path", "C:\\fonts\\a.ttf", "C:\\fonts\\a.ttf"},
      {"backslash_then_x", "\\x0A", "\\\\x0A"},
      {"backslash_then_escaped", "\\\n", "\\\\\\x0A"},
      {"two_backslashes", "a\\\\b", "a\\\\\\b"},
      {"backslash_last", "a\\", "a\\"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(text(c.given), c.shown);
    EXPECT_EQ(read_back(c.shown), c.given);
  }
}

TEST(Escape, TagsAreBytes) {
  struct Case {
    const char* name;
    std::string given;
    std::string shown;
  };
  const std::vector<Case> cases = {
      {"plain", "glyf", "glyf"},
      {"blank", "CFF ", "CFF "},
      {"utf8_is_not_text_in_a_tag", "\xC3\xA9xy", "\\xC3\\xA9xy"},
      {"c1",
       "\xC2\x9B"
       "2J",
       "\\xC2\\x9B2J"},
      {"control", "a\x01\x7F\xFF", "a\\x01\\x7F\\xFF"},
      {"spelled_escape", "\\x0A", "\\\\x0A"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string shown = tag(reinterpret_cast<const uint8_t*>(c.given.data()), 4);
    EXPECT_EQ(shown, c.shown);
    EXPECT_EQ(read_back(shown), c.given);
  }
}

// Through the programs: a tag that would clear the screen is shown escaped
// in the listing, and a name in a refused option too.
TEST(Escape, InWhatTheProgramsPrint) {
  TempDir dir;
  write_file(dir / "a.ttf", build_font({{std::string("\xC2\x9B"
                                                     "2J",
                                                     4),
                                         pattern(4, 1)}}));
  RunResult result = run(tool_path(), {"--no-sync", "c.ttc", "a.ttf"}, RunOptions{.cwd = dir.path});
  ASSERT_EQ(result.status, 0) << result.err;
  EXPECT_NE(result.out.find("a.ttf:\t\\xC2\\x9B2J(unique)"), std::string::npos) << result.out;
  result = run(tool_path(), {"--list", "c.ttc"}, RunOptions{.cwd = dir.path});
  EXPECT_NE(result.out.find("\t\\xC2\\x9B2J\toffset"), std::string::npos) << result.out;
  EXPECT_EQ(result.out.find('\x9B'), std::string::npos);
  result = run(tool_path(),
               {"-\x9B"
                "2J"},
               RunOptions{.cwd = dir.path});
  EXPECT_EQ(result.status, -1);
  EXPECT_EQ(result.err, "-\\x9B2J: unknown option\n");
  result = run(launcher_path(), {"-\xC2\x9B"}, RunOptions{.cwd = dir.path});
  EXPECT_EQ(result.status, -1);
  EXPECT_EQ(result.err, "-\\xC2\\x9B: unknown option\n");
}
