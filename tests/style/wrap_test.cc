#include "style/wrap.h"

#include <gtest/gtest.h>

#include "clusters.h"
#include "style/width.h"

namespace corvalith::style {
namespace {

using Lines = std::vector<std::string>;

std::vector<std::string> Plain(const Lines& lines) {
  std::vector<std::string> out;
  for (const auto& l : lines) out.push_back(StripAnsi(l));
  return out;
}

TEST(WrapTest, PlainTextTable) {
  struct Case {
    const char* Text;
    int Width;
    Lines Want;
  };
  const Case cases[] = {
      {"", 5, {""}},
      {"hello", 5, {"hello"}},
      {"hello world", 5, {"hello", "world"}},
      {"hello world", 11, {"hello world"}},
      {"a b c d", 3, {"a b", "c d"}},
      {"one   two", 4, {"one", "two"}},  // spaces at the break dropped
      {"foo-bar", 5, {"foo-", "bar"}},   // break after a hyphen
      {"foo-bar baz", 8, {"foo-bar", "baz"}},
      {"abcdefghij", 4, {"abcd", "efgh", "ij"}},           // long word broken at the width
      {"ab abcdefghij", 4, {"ab", "abcd", "efgh", "ij"}},  // and it starts a line of its own
      {"abcdefghij xy", 4, {"abcd", "efgh", "ij", "xy"}},
      {"abcdefgh ij", 4, {"abcd", "efgh", "ij"}},
      {"line one\nline two", 20, {"line one", "line two"}},  // a line feed always breaks
      {"a\n\nb", 5, {"a", "", "b"}},
      {"trailing\n", 10, {"trailing", ""}},
      {" lead", 10, {" lead"}},  // leading spaces of a line are kept
      {"x   ", 2, {"x "}},       // trailing spaces only as far as they fit
      {"日本語テキスト", 5, {"日本", "語テ", "キス", "ト"}},  // never half a wide character
      {"e\u0301e\u0301e\u0301", 2, {"e\u0301e\u0301", "e\u0301"}},
      {"😀", 1, {"😀"}},  // wider than the whole line: alone
      {"no wrap at all", 0, {"no wrap at all"}},
      {"split\nonly", -1, {"split", "only"}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Wrap(c.Text, c.Width), c.Want) << "\"" << c.Text << "\" @ " << c.Width;
  }
}

// A word broken at the width is broken between clusters: each cluster of
// the shared table stands whole on one line.
TEST(WrapTest, NeverSplitsACluster) {
  for (const testing::ClusterCase& c : testing::ClusterCases()) {
    const std::string text = testing::AroundCluster(c);
    for (int w = 2; w <= testing::AroundClusterWidth(c); ++w) {
      std::string joined;
      for (const std::string& line : Wrap(text, w)) {
        EXPECT_LE(Width(line), w) << c.Name << " @ " << w;
        EXPECT_TRUE(testing::KeepsClusterWhole(line, c)) << c.Name << " @ " << w << ": " << line;
        joined += line;
      }
      EXPECT_EQ(joined, text) << c.Name << " @ " << w;
    }
  }
}

TEST(WrapTest, ReportsWidths) {
  std::vector<int> widths;
  Wrap("日本 ab\nxyz", 4, &widths);
  EXPECT_EQ(widths, (std::vector<int>{4, 2, 3}));
}

TEST(WrapTest, EscapesAreNeverSplitAndAttributesReopenOnTheNextLine) {
  const std::string red = "\x1b[38;2;255;0;0m";
  const Lines got = Wrap(red + "alpha beta\x1b[0m gamma", 6);
  EXPECT_EQ(Plain(got), (Lines{"alpha", "beta", "gamma"}));
  EXPECT_EQ(got[0], red + "alpha\x1b[0m");
  EXPECT_EQ(got[1], red + "beta\x1b[0m");
  EXPECT_EQ(got[2], "gamma");
}

TEST(WrapTest, EscapeInsideAWordTravelsWithIt) {
  const Lines got = Wrap("ab \x1b[1mcd\x1b[0mef", 4);
  EXPECT_EQ(got, (Lines{"ab", "\x1b[1mcd\x1b[0mef"}));
}

TEST(WrapTest, AttributesCarryAcrossLineFeeds) {
  const Lines got = Wrap("\x1b[1mone\ntwo\x1b[0m", 0);
  EXPECT_EQ(got, (Lines{"\x1b[1mone\x1b[0m", "\x1b[1mtwo\x1b[0m"}));
}

}  // namespace
}  // namespace corvalith::style
