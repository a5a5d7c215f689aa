/*
 * Checks how Scanner splits a text into pieces (grapheme clusters, escape sequences and line
 * feeds) and how wide each piece is. The tests collect all pieces through one helper and compare
 * their kind, text, width and completeness in order. The last test asks the width functions
 * directly, for whole clusters and for single code points.
 */
#include "text/scan.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace corvalith::text {
namespace {

// Runs a fresh scanner to its end, using one Piece as the buffer that each Next call fills, and
// copies it out before the next call overwrites it.
std::vector<Piece> Pieces(std::string_view s) {
  std::vector<Piece> out;
  Scanner scanner(s);
  Piece p;
  while (scanner.Next(p)) out.push_back(p);
  return out;
}

TEST(ScanTest, KeepsClustersAndEscapesWhole) {
  const std::vector<Piece> got = Pieces("e\u0301\x1b[31m日\n");
  ASSERT_EQ(got.size(), 4u);
  EXPECT_EQ(got[0].Kind, PieceKind::Grapheme);
  EXPECT_EQ(got[0].Text, "e\u0301");
  EXPECT_EQ(got[0].Width, 1);
  EXPECT_EQ(got[1].Kind, PieceKind::Escape);
  EXPECT_EQ(got[1].Text, "\x1b[31m");
  EXPECT_EQ(got[1].Width, 0);
  EXPECT_TRUE(got[1].Complete);
  EXPECT_EQ(got[2].Text, "日");
  EXPECT_EQ(got[2].Width, 2);
  EXPECT_EQ(got[3].Kind, PieceKind::Newline);
}

TEST(ScanTest, IncompleteEscapesAreMarkedAndStopAtTheLineFeed) {
  const std::vector<Piece> got = Pieces("\x1bPq\a hidden\nshown");
  // One escape, one line feed and the five letters of "shown". The BEL does not close the ESC P
  // string, so the sequence runs on until the line feed, which stays a piece of its own.
  ASSERT_EQ(got.size(), 7u);
  EXPECT_EQ(got[0].Kind, PieceKind::Escape);
  EXPECT_EQ(got[0].Text, "\x1bPq\a hidden");
  EXPECT_FALSE(got[0].Complete);
  EXPECT_EQ(got[1].Kind, PieceKind::Newline);
  EXPECT_EQ(got[2].Text, "s");

  // A malformed sequence ends before the byte that broke it, which is read
  // on its own.
  const std::vector<Piece> broken = Pieces("\x1b]0;t\x1b[1mx");
  ASSERT_EQ(broken.size(), 3u);
  EXPECT_EQ(broken[0].Text, "\x1b]0;t");
  EXPECT_FALSE(broken[0].Complete);
  EXPECT_EQ(broken[1].Text, "\x1b[1m");
  EXPECT_TRUE(broken[1].Complete);
  EXPECT_EQ(broken[2].Text, "x");
}

TEST(ScanTest, InvalidUtf8IsOneCellPerByte) {
  // The last two bytes start a three-byte character that the text ends too early for, so each
  // counts alone, as the 0xff does.
  const std::vector<Piece> got = Pieces("a\xff\xe6\x97");
  ASSERT_EQ(got.size(), 4u);
  for (const Piece& p : got) {
    EXPECT_EQ(p.Text.size(), 1u);
    EXPECT_EQ(p.Width, 1);
  }
  // An overlong form and a surrogate are not characters either.
  EXPECT_EQ(Pieces("\xc0\xaf").size(), 2u);
  EXPECT_EQ(Pieces("\xed\xa0\x80").size(), 3u);
}

TEST(ScanTest, ClusterAndCodePointWidths) {
  struct Case {
    std::string Cluster;
    int Width;
  };
  // A cluster's width is not the sum of its code points: the thumb with its skin tone takes two
  // cells, not four. The selector after the heart adds no cell of its own but widens the heart
  // from one to two.
  const std::vector<Case> cases = {
      {"a", 1},
      {"\x01", 0},
      {"\xe6\x97\xa5", 2},                      // East Asian wide
      {"e\xcc\x81", 1},                         // combining mark
      {"\xf0\x9f\x98\x80", 2},                  // emoji
      {"\xe2\x9d\xa4", 1},                      // heart, text presentation
      {"\xe2\x9d\xa4\xef\xb8\x8f", 2},          // with the emoji selector
      {"\xf0\x9f\x87\xa9\xf0\x9f\x87\xaa", 2},  // a flag
      {"\xf0\x9f\x91\x8d\xf0\x9f\x8f\xbd", 2},  // skin tone
      {"\xe2\x94\x80", 1},                      // box drawing
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ClusterWidth(c.Cluster), c.Width) << ::testing::PrintToString(c.Cluster);
  }
  EXPECT_EQ(CodePointWidth(U'a'), 1);
  EXPECT_EQ(CodePointWidth(U'\t'), 0);
  EXPECT_EQ(CodePointWidth(0x7f), 0);
  EXPECT_EQ(CodePointWidth(0x85), 0);  // C1
  EXPECT_EQ(CodePointWidth(0x301), 0);
  EXPECT_EQ(CodePointWidth(0x4e2d), 2);
}

}  // namespace
}  // namespace corvalith::text
