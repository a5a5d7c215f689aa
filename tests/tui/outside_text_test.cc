#include "tui/outside_text.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "clusters.h"
#include "style/width.h"

namespace corvalith::tui {
namespace {

struct Case {
  std::string In;
  std::string Line;  // PlainLine
  std::string Text;  // PlainText
  std::string Sgr;   // KeepSgr
};

const Case kCases[] = {
    {"plain text", "plain text", "plain text", "plain text"},
    // The terminal's title, and wiping the screen.
    {"a\x1b]2;pwned\x07"
     "b",
     "ab", "ab", "ab"},
    {"a\x1b]0;pwned\x1b\\b", "ab", "ab", "ab"},
    {"\x1b[2J\x1b[Hx", "x", "x", "x"},
    // Colours are kept in a pane only, and only as SGR.
    {"\x1b[31mred\x1b[0m", "red", "red", "\x1b[31mred\x1b[0m"},
    {"\x1b[38;2;1;2;3mc\x1b[m", "c", "c", "\x1b[38;2;1;2;3mc\x1b[m"},
    {"\x1b[4:3mu", "u", "u", "\x1b[4:3mu"},
    // Modes that look like SGR but are not: keyboard, private modes.
    {"\x1b[>4;1mk\x1b[?1049hx\x1b[?25l", "kx", "kx", "kx"},
    // Other escapes: cursor moves, charset, DCS, a bare ESC, an unfinished one.
    {"\x1b[10;10Ha\x1b(0b\x1bPq\x1b\\c", "abc", "abc", "abc"},
    {"a\x1b", "a", "a", "a"},
    {"a\x1b[31", "a[31", "a[31", "a[31"},
    // Line breaks and tabs: kept by the multi-line forms.
    {"one\ntwo\tthree\r\n", "onetwothree", "one\ntwo\tthree\n", "one\ntwo\tthree\n"},
    // Control characters: C0, DEL, C1 (U+0085, U+009B as CSI).
    {"a\x01\x07\x08\x7f"
     "b\xc2\x85\xc2\x9b"
     "2Jc",
     "ab2Jc", "ab2Jc", "ab2Jc"},
    // Invalid UTF-8 goes; valid UTF-8 stays.
    {"\xff\xfe"
     "é語\xe2\x82",
     "é語", "é語", "é語"},
    // A grapheme cluster of several code points stays whole.
    {"\U0001F468\u200D\U0001F469\u200D\U0001F467\n", "\U0001F468\u200D\U0001F469\u200D\U0001F467",
     "\U0001F468\u200D\U0001F469\u200D\U0001F467\n",
     "\U0001F468\u200D\U0001F469\u200D\U0001F467\n"},
    {"", "", "", ""},
};

TEST(OutsideTextTest, LeavesOutWhatWouldDriveTheTerminal) {
  for (const Case& c : kCases) {
    EXPECT_EQ(PlainLine(c.In), c.Line) << ::testing::PrintToString(c.In);
    EXPECT_EQ(PlainText(c.In), c.Text) << ::testing::PrintToString(c.In);
    EXPECT_EQ(KeepSgr(c.In), c.Sgr) << ::testing::PrintToString(c.In);
  }
}

TEST(OutsideTextTest, TheBoundedFormsKeepAtMostTheirCells) {
  EXPECT_EQ(PlainLine("abcdef", 3), "abc");
  EXPECT_EQ(PlainLine("a\x1b[31mbc", 2), "ab");
  EXPECT_EQ(PlainLine("語語語", 5), "語語") << "a wide character that would pass the limit goes";
  EXPECT_EQ(PlainLine("語語語", 6), "語語語");
  EXPECT_EQ(PlainLine("abc", 0), "");
  EXPECT_EQ(PlainText("ab\ncd", 3), "ab\nc") << "cells are counted over every line";
}

// Cut at any number of cells, each cluster of the shared table is kept
// whole or left out, and counts its own cells.
TEST(OutsideTextTest, TheBoundedFormsNeverSplitACluster) {
  for (const testing::ClusterCase& c : testing::ClusterCases()) {
    const std::string text = testing::AroundCluster(c);
    const int width = testing::AroundClusterWidth(c);
    for (int n = 0; n <= width; ++n) {
      const std::string want = testing::CutAroundCluster(c, n);
      EXPECT_EQ(PlainLine(text, static_cast<std::size_t>(n)), want) << c.Name << " @ " << n;
      EXPECT_EQ(PlainText(text, static_cast<std::size_t>(n)), want) << c.Name << " @ " << n;
    }
    const std::string title = std::string(kShortTitleCells - 3, 'x') + text;
    const std::string shown = ShortTitle(title);
    EXPECT_LE(style::Width(shown), static_cast<int>(kShortTitleCells)) << c.Name;
    EXPECT_TRUE(
        testing::KeepsClusterWhole(shown.substr(0, shown.size() - std::string("…").size()), c))
        << c.Name << ": " << shown;
  }
}

TEST(OutsideTextTest, AHugeTitleCostsOnlyItsCells) {
  const std::string huge = std::string(10 << 20, 'x');
  const std::string escapes = [] {
    std::string s;
    for (int i = 0; i < (1 << 18); ++i) s += "\x1b[31m";
    return s + "tail";
  }();
  // Not timed: the bounded form reads no more than its budget, so the
  // result shows where it stopped.
  EXPECT_EQ(PlainLine(huge, 40), std::string(40, 'x'));
  EXPECT_EQ(PlainLine(escapes, 40), "") << "read no further than the budget";
  EXPECT_EQ(PlainLine("\x1b]" + std::string(10000, 'x'), 5), "]xxxx")
      << "an unterminated sequence counts as broken after a while";
}

TEST(OutsideTextTest, ShortTitlesAreCutWithAnEllipsis) {
  EXPECT_EQ(ShortTitle("auth"), "auth");
  EXPECT_EQ(ShortTitle(std::string(40, 'a')), std::string(40, 'a'));
  EXPECT_EQ(ShortTitle(std::string(41, 'a')), std::string(39, 'a') + "…");
  EXPECT_EQ(style::Width(ShortTitle(std::string(10 << 20, 'a'))), 40);
  EXPECT_EQ(ShortTitle("x\x1b]2;t\x07y\n"), "xy");
}

}  // namespace
}  // namespace corvalith::tui
