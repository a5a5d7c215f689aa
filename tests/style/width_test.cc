#include "style/width.h"

#include <gtest/gtest.h>

#include "clusters.h"

namespace corvalith::style {
namespace {

TEST(WidthTest, DisplayCellsNotBytes) {
  struct Case {
    const char* Text;
    int Want;
  };
  const Case cases[] = {
      {"", 0},
      {"abc", 3},
      {"日本語", 6},                                      // East Asian wide
      {"한국어", 6},                                      // Hangul syllables
      {"a😀b", 4},                                         // emoji presentation
      {"e\u0301", 1},                                     // e + combining acute accent
      {"a\u0301\u0302\u0303", 1},                         // several combining marks
      {"\U0001F468\u200D\U0001F469\u200D\U0001F467", 2},  // family (ZWJ sequence)
      {"\U0001F1E9\U0001F1EA", 2},                        // flag: two regional indicators
      {"\u2764\uFE0F", 2},                                // heart with emoji presentation selector
      {"\u2764", 1},                                      // heart, text presentation
      {"\U0001F44D\U0001F3FD", 2},                        // thumbs up with skin tone
      {"─│╭╮╰╯┌┐└┘", 10},                                 // box drawing
      {"◌●⏸✓█↑↓·", 8},                     // glyphs of the theme and dialogs
      {"\x1b[1;38;2;124;58;237mDiff\x1b[0m", 4},
      {"\x1b]8;;http://x\x1b\\link\x1b]8;;\x1b\\", 4},  // OSC hyperlink
      {"ab\ncdef\ng", 4},                               // widest line
  };
  for (const Case& c : cases) EXPECT_EQ(Width(c.Text), c.Want) << c.Text;
}

TEST(WidthTest, InvalidUtf8CountsOneCellPerByte) {
  EXPECT_EQ(Width("a\xff\xfe"), 3);
  EXPECT_EQ(Width("\xe6\x97"), 2);  // truncated sequence
}

// The styling layer measures what sanitising leaves: a DCS string is ended
// by ST only, so a BEL in it hides the rest of the line in both.
TEST(WidthTest, AgreesWithSanitizing) {
  EXPECT_EQ(Width("\x1bPq\a visible"), 0);
  EXPECT_EQ(StripAnsi("\x1bPq\a visible"), "");
  EXPECT_EQ(Width("\x1bPq\x1b\\ visible"), 8);
  EXPECT_EQ(Width("\x1b(Bx"), 1);  // ESC ( B is one sequence
}

TEST(WidthTest, HeightAndSplitLines) {
  EXPECT_EQ(Height(""), 1);
  EXPECT_EQ(Height("a\nb\n"), 3);
  EXPECT_EQ(SplitLines("a\n\nb\n"), (std::vector<std::string_view>{"a", "", "b", ""}));
}

TEST(WidthTest, StripAnsi) {
  EXPECT_EQ(StripAnsi("\x1b[1m\x1b[38;2;1;2;3mab\x1b[0m c\x1b]8;;u\ad"), "ab cd");
}

TEST(TruncateTest, CutsAtCellsAndKeepsEscapes) {
  struct Case {
    const char* Text;
    int Width;
    const char* Want;
  };
  const Case cases[] = {
      {"hello", 10, "hello"},
      {"hello", 3, "hel"},
      {"hello", 0, ""},
      {"hello", -2, ""},
      {"日本語", 4, "日本"},
      {"日本語", 3, "日"},         // the wide character that would straddle is dropped
      {"a日b", 2, "a"},            // and nothing after it, even if narrow
      {"e\u0301x", 1, "e\u0301"},  // a cluster is never split
      {"e\u0301x", 0, ""},
      {"😀😀", 3, "😀"},
      // Escapes stay whole, also those after the cut, so the reset still applies.
      {"\x1b[1mbold\x1b[0m", 2, "\x1b[1mbo\x1b[0m"},
      {"\x1b[38;2;1;2;3mab\x1b[0mcd\x1b[1me\x1b[0m", 3, "\x1b[38;2;1;2;3mab\x1b[0mc\x1b[1m\x1b[0m"},
      {"abc\ndefg", 2, "ab\nde"},  // each line on its own
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Truncate(c.Text, c.Width), c.Want) << c.Text << " @ " << c.Width;
  }
}

// The clusters of the shared table measure their cells and are cut whole
// or not at all.
TEST(TruncateTest, NeverSplitsACluster) {
  for (const testing::ClusterCase& c : testing::ClusterCases()) {
    const std::string text = testing::AroundCluster(c);
    EXPECT_EQ(Width(c.Cluster), c.Width) << c.Name;
    for (int w = 0; w <= testing::AroundClusterWidth(c); ++w) {
      EXPECT_EQ(Truncate(text, w), testing::CutAroundCluster(c, w)) << c.Name << " @ " << w;
    }
  }
}

}  // namespace
}  // namespace corvalith::style
