#include "tui/fit.h"

#include <gtest/gtest.h>

#include "style/width.h"

namespace corvalith::tui {
namespace {

TEST(FitTextTest, ShowsTheLastLinesAndScrollsBackFromTheEnd) {
  const std::string text = "1\n2\n3\n4\n5\n\n\n";  // trailing blank lines of a pane
  struct Case {
    int Height, Scroll;
    std::string Want;
    int Applied;
  };
  // Five lines remain without the blank tail, so height 3 scrolls by at most 5 - 3 = 2: a request
  // for 9 applies 2, one for -4 applies 0.
  const Case cases[] = {
      {3, 0, "3\n4\n5", 0},       {3, 1, "2\n3\n4", 1},  {3, 2, "1\n2\n3", 2},
      {3, 9, "1\n2\n3", 2},       {3, -4, "3\n4\n5", 0}, {10, 0, "1\n2\n3\n4\n5", 0},
      {0, 0, "1\n2\n3\n4\n5", 0},
  };
  for (const auto& c : cases) {
    Fitted f = FitText(text, 80, c.Height, c.Scroll);
    EXPECT_EQ(f.Text, c.Want) << c.Height << "/" << c.Scroll;
    EXPECT_EQ(f.Scroll, c.Applied);
    EXPECT_EQ(f.MaxScroll, MaxScrollOf(text, c.Height)) << c.Height;
  }
  EXPECT_EQ(FitText(text, 80, 3, 0).MaxScroll, 2);
  EXPECT_EQ(FitText("", 80, 3, 0).Text, "");
  EXPECT_EQ(MaxScrollOf("", 3), 0);
  EXPECT_EQ(MaxScrollOf(text, 0), 0);  // no height: everything shows
  // The blank line between a and b still counts, the one after b does not: 3 - 1 = 2.
  EXPECT_EQ(MaxScrollOf("a\n\x1b[0m  \nb\n \x1b[31m\x1b[0m\n", 1), 2);  // styled blanks are blank
}

TEST(FitTextTest, CutsAtTheWidthInCellsKeepingEscapesAndClosingThem) {
  const std::string green = "\x1b[32m";
  Fitted f = FitText(green + "+ added line\x1b[0m\nplain but long\n", 7, 5, 0);
  std::vector<std::string_view> lines = style::SplitLines(f.Text);
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(style::StripAnsi(lines[0]), "+ added");
  EXPECT_EQ(lines[0].substr(0, green.size()), green);
  EXPECT_EQ(lines[0].substr(lines[0].size() - 4), "\x1b[0m") << "colour closed at the cut";
  EXPECT_EQ(lines[1], "plain b");

  // Wide characters count two cells and are never split.
  EXPECT_EQ(FitText("日本語テキスト", 5, 1, 0).Text, "日本");
}

TEST(FitTextTest, ExpandsTabsAndDropsControlCharacters) {
  EXPECT_EQ(FitText("a\tb\r\x07", 80, 1, 0).Text, "a       b");
}

// The cells of every fitted line come with it, so that it is placed
// without being measured again: also of lines cut, of tabs expanded next to
// a cluster they would join, and of wide characters.
TEST(FitTextTest, TellsTheCellsOfEveryLine) {
  const std::string text =
      "\x1b[32m+ added line\x1b[0m\nplain but long\n\t\xef\xb8\x8f\nx\x07\xcc\x81y\n"
      "\xe6\x97\xa5\xe6\x9c\xac\xe8\xaa\x9e\n\n\xe2\x94\x80\xe2\x94\x80";
  for (int width : {0, 3, 7, 80}) {
    for (const Fitted& f : {FitText(text, width, 0, 0), FitTextFrom(text, width, 4, 1)}) {
      const std::vector<std::string_view> lines = style::SplitLines(f.Text);
      ASSERT_EQ(f.Widths.size(), lines.size()) << width;
      for (std::size_t i = 0; i < lines.size(); ++i) {
        EXPECT_EQ(f.Widths[i], style::Width(lines[i])) << width << ": " << lines[i];
      }
    }
  }
}

}  // namespace
}  // namespace corvalith::tui
