#include "text/line.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "clusters.h"
#include "text/scan.h"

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

// The widths of the pieces a Scanner reads, line by line: the widest.
int PieceByPieceWidth(std::string_view text) {
  int widest = 0;
  int current = 0;
  Scanner scanner(text);
  Piece piece;
  while (scanner.Next(piece)) {
    if (piece.Kind == PieceKind::Newline) {
      widest = std::max(widest, current);
      current = 0;
    } else {
      current += piece.Width;
    }
  }
  return std::max(widest, current);
}

// Width reads runs of ASCII eight bytes at a time and runs of box-drawing
// characters at once; a cluster that starts in a run still counts as a
// Scanner reads it. The texts are random but seeded, made of pieces that
// end runs anywhere in a word.
TEST(LineTest, RunsAreMeasuredAsPiecesAre) {
  const std::vector<std::string> pieces = {
      "a",       "abcdefgh",     "abcdefghijk",  " ",        "\x07",         "\x7f",
      "\n",      "\xe2\x94\x80", "\xe2\x95\xad", "\xcc\x81", "\xef\xb8\x8f", "\x1b[1m",
      "\x1b[0m", "\x1b]0;t\x07", "\xe4\xb8\xad", "\xff",     "e\xcc\x81",    "\x1b"};
  std::uint64_t seed = 7;
  const auto next = [&seed] {
    seed = seed * 6364136223846793005ULL + 1442695040888963407ULL;
    return static_cast<std::size_t>(seed >> 33);
  };
  for (int n = 0; n < 2000; ++n) {
    std::string text;
    const std::size_t count = next() % 12;
    for (std::size_t i = 0; i < count; ++i) text += pieces[next() % pieces.size()];
    EXPECT_EQ(Width(text), PieceByPieceWidth(text)) << ::testing::PrintToString(text);
    const std::string_view line = std::string_view(text).substr(0, text.find('\n'));
    for (int w = 0; w <= PieceByPieceWidth(line); ++w) {
      const Cut cut = CutToWidth(line, w);
      EXPECT_EQ(cut.Width, PieceByPieceWidth(cut.Text)) << ::testing::PrintToString(text);
    }
  }
  // Borders: one cell a character, and a mark or a selector after the last
  // joins its cluster.
  EXPECT_EQ(Width("\xe2\x95\xad\xe2\x94\x80\xe2\x94\x80\xe2\x95\xae"), 4);
  EXPECT_EQ(Width("\xe2\x94\x80\xe2\x94\x80\xcc\x81"), 2);
  EXPECT_EQ(Width("\xe2\x94\x80\xe2\x94\x80\xef\xb8\x8f"), 3);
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

// The end of a text from a cluster's start: escape sequences and clusters
// are never cut into.
TEST(LineTest, TailStartsAtACluster) {
  struct Case {
    std::string Text;
    std::size_t MaxBytes;
    std::string Want;
  };
  const std::vector<Case> cases = {
      {"abc", 5, "abc"},
      {"abc", 2, "bc"},
      {"abc", 0, ""},
      {"\xe4\xb8\xad\xe6\x96\x87", 4, "\xe6\x96\x87"},  // from a character's start
      {"ab\x1b]0;xy\x07z", 3, "z"},                     // not into a sequence
      {"ab\x1b]0;xy\x07z", 8, "\x1b]0;xy\x07z"},
      {"one\ne\xcc\x81x", 3, "x"},  // nor into a cluster after a line feed
      {"one\ne\xcc\x81x", 4, "e\xcc\x81x"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Tail(c.Text, c.MaxBytes), c.Want)
        << ::testing::PrintToString(c.Text) << " @ " << c.MaxBytes;
  }
}

// Every cut of a line, at any width, and every tail, at any number of
// bytes, keeps each cluster of the shared table whole or leaves it out.
TEST(LineTest, NoCutSplitsACluster) {
  for (const testing::ClusterCase& c : testing::ClusterCases()) {
    const std::string line = testing::AroundCluster(c);
    const int width = testing::AroundClusterWidth(c);
    EXPECT_EQ(Width(line), width) << c.Name;
    for (int w = 0; w <= width; ++w) {
      const Cut cut = CutToWidth(line, w);
      EXPECT_EQ(cut.Text, testing::CutAroundCluster(c, w)) << c.Name << " @ " << w;
      EXPECT_EQ(cut.Width, Width(cut.Text)) << c.Name << " @ " << w;
      EXPECT_EQ(cut.Cut, w < width) << c.Name << " @ " << w;
    }
    for (std::size_t n = 0; n <= line.size(); ++n) {
      const std::string_view tail = Tail(line, n);
      // The longest end of whole pieces in n bytes.
      std::string want;
      const std::vector<std::string_view> pieces = testing::ClusterPieces(c);
      for (auto it = pieces.rbegin(); it != pieces.rend() && want.size() + it->size() <= n; ++it) {
        want.insert(0, *it);
      }
      EXPECT_EQ(tail, want) << c.Name << " @ " << n;
    }
    // Taking the last piece off, again and again, takes whole pieces.
    const std::vector<std::string_view> pieces = testing::ClusterPieces(c);
    std::string_view rest = line;
    for (auto it = pieces.rbegin(); it != pieces.rend(); ++it) {
      const std::string_view shorter = WithoutLast(rest);
      EXPECT_EQ(rest.substr(shorter.size()), *it) << c.Name;
      rest = shorter;
    }
    EXPECT_EQ(rest, "") << c.Name;
    EXPECT_EQ(WithoutLast(rest), "") << c.Name;
  }
}

}  // namespace
}  // namespace corvalith::text
