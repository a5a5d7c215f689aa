#include "text/line.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace corvalith::text {
namespace {

TEST(LineTest, WidthCountsCells) {
  struct Case {
    std::string Text;
    int Width;
  };
  const std::vector<Case> cases = {
      {"", 0},
      {"abc", 3},
      {"\xe4\xb8\xad\xe6\x96\x87", 4},
      {"e\xcc\x81", 1},
      {"a\xe4\xb8\xad"
       "b\xcc\x81"
       "c",
       5},
      {"\xf0\x9f\x91\xa8\xe2\x80\x8d\xf0\x9f\x91\xa9\xe2\x80\x8d\xf0\x9f\x91\xa7",
       2},  // ZWJ family
      {"a\xe2\x80\x8d"
       "b",
       2},
      {"\x1b[1;38;2;10;20;30mred\x1b[0m", 3},
      {"\x1b]8;;http://x\x07link\x1b]8;;\x1b\\", 4},
      {"\x1b(Bx", 1},      // nF: ESC ( B is one sequence
      {"\x1bOPx", 1},      // SS3 with its character
      {"a\x1b[12", 1},     // unterminated: no width
      {"ab\ncdef\ng", 4},  // the widest line
      // BEL does not end a DCS string: the rest of the line is inside it.
      {"\x1bPq\a visible", 0},
      {"\x1bPq\x1b\\ visible", 8},
      {"\x1bPq\a hidden\nshown", 5},
  };
  for (const Case& c : cases) EXPECT_EQ(Width(c.Text), c.Width) << ::testing::PrintToString(c.Text);
}

TEST(LineTest, CutToWidth) {
  struct Case {
    std::string Line;
    int Width;
    std::string Text;
    int Cells;
    bool Cut;
  };
  const std::vector<Case> cases = {
      {"abc", 5, "abc", 3, false},
      {"abcdef", 3, "abc", 3, true},
      {"abc", 0, "", 0, true},
      {"abc", -2, "", 0, true},
      {"", 0, "", 0, false},
      {"\xe4\xb8\xad\xe6\x96\x87", 4, "\xe4\xb8\xad\xe6\x96\x87", 4, false},
      {"\xe4\xb8\xad\xe6\x96\x87", 3, "\xe4\xb8\xad", 2, true},  // no straddling
      {"a\xe4\xb8\xad"
       "b",
       2, "a", 1, true},                        // nothing after it
      {"e\xcc\x81x", 1, "e\xcc\x81", 1, true},  // a cluster stays whole
      {"ab\xcc\x81"
       "c",
       2, "ab\xcc\x81", 2, true},
      {"ab\xcc\x81", 1, "a", 1, true},  // no stray mark past the cut
      // Escapes are kept whole, also after the cut.
      {"\x1b[7mab\x1b[27mcd", 2, "\x1b[7mab\x1b[27m", 2, true},
      {"\x1b[38;2;1;2;3mab\x1b[0mcd\x1b[1me\x1b[0m", 3, "\x1b[38;2;1;2;3mab\x1b[0mc\x1b[1m\x1b[0m",
       3, true},
      {"\x1b]8;;u\alink\x1b]8;;\a", 2, "\x1b]8;;u\ali\x1b]8;;\a", 2, true},
  };
  for (const Case& c : cases) {
    const Cut got = CutToWidth(c.Line, c.Width);
    EXPECT_EQ(got.Text, c.Text) << ::testing::PrintToString(c.Line) << " @ " << c.Width;
    EXPECT_EQ(got.Width, c.Cells) << ::testing::PrintToString(c.Line) << " @ " << c.Width;
    EXPECT_EQ(got.Cut, c.Cut) << ::testing::PrintToString(c.Line) << " @ " << c.Width;
  }
}

TEST(LineTest, SanitizeDropsWhatCannotBeShown) {
  struct Case {
    std::string Line;
    std::string Sequences;  // Keep::Sequences
    std::string Sgr;        // Keep::Sgr
    std::string Nothing;    // Keep::Nothing
  };
  const std::vector<Case> cases = {
      {"plain", "plain", "plain", "plain"},
      {"\tx", "        x", "        x", "        x"},
      {"ab\tx", "ab      x", "ab      x", "ab      x"},
      {"\xe4\xb8\xad\tx", "\xe4\xb8\xad      x", "\xe4\xb8\xad      x", "\xe4\xb8\xad      x"},
      {"a\rb\x01"
       "c\x7f"
       "d\ne",
       "abcde", "abcde", "abcde"},
      {"a\xff"
       "b\xc2\x85"
       "c\xed\xa0\x80"
       "d\xc3",
       "abcd", "abcd", "abcd"},
      {"\x1b[1mb\x1b[0m", "\x1b[1mb\x1b[0m", "\x1b[1mb\x1b[0m", "b"},
      {"\x1b]8;;u\x1b\\l\x1b[2Jx", "\x1b]8;;u\x1b\\l\x1b[2Jx", "lx", "lx"},
      {"\x1b(Bx", "\x1b(Bx", "x", "x"},
      {"\x1bOPx", "x", "x", "x"},  // a single shift would draw its character
      {"a\x1b\x01"
       "b",
       "ab", "ab", "ab"},
      {"a\x1b[3", "a", "a", "a"},
      {"a\x1b]0;t\x1b[1mb", "a\x1b[1mb", "a\x1b[1mb", "ab"},
      {"\x1bPq\a visible", "", "", ""},
      {"\x1bPq\x1b\\ visible", "\x1bPq\x1b\\ visible", " visible", " visible"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Sanitize(c.Line, Keep::Sequences), c.Sequences) << ::testing::PrintToString(c.Line);
    EXPECT_EQ(Sanitize(c.Line, Keep::Sgr), c.Sgr) << ::testing::PrintToString(c.Line);
    EXPECT_EQ(Sanitize(c.Line, Keep::Nothing), c.Nothing) << ::testing::PrintToString(c.Line);
  }
}

// What sanitising leaves of a line measures as the line did: the width
// counts nothing that sanitising drops and drops nothing that is shown.
TEST(LineTest, SanitizingKeepsTheWidth) {
  const std::vector<std::string> lines = {
      "plain",
      "\x1b[1mbold\x1b[0m \xe4\xb8\xad",
      "\x1bPq\a visible",
      "\x1bPq\x1b\\ visible",
      "a\x1b[12",
      "x\x1b]0;t\x1b[1my",
      "\x1b(B\xe2\x94\x82 box",
      "e\xcc\x81\x1b\x01z",
  };
  for (const std::string& line : lines) {
    for (Keep keep : {Keep::Sequences, Keep::Sgr, Keep::Nothing}) {
      EXPECT_EQ(Width(Sanitize(line, keep)), Width(line)) << ::testing::PrintToString(line);
    }
  }
}

}  // namespace
}  // namespace corvalith::text
