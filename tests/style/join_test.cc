/*
 * Checks the layout helpers that set text blocks side by side, stack them, or centre one in an
 * area. Expected strings spell out the filling spaces, because the result must stay rectangular
 * when blocks differ in size. Sizes are counted in display cells, so wide characters and escape
 * sequences appear among the inputs.
 */
#include "style/join.h"

#include <gtest/gtest.h>

#include "style/width.h"

namespace corvalith::style {
namespace {

TEST(JoinTest, HorizontalAlignsTopsAndFillsShorterBlocks) {
  // The columns are 2, 1 and 2 cells wide. "X" has no second or third line, so those rows get one
  // space there, and the last row is "ef" plus 1 plus 2 spaces.
  EXPECT_EQ(JoinHorizontal({"ab\ncd\nef", "X", "yy\nz"}), "abXyy\ncd z \nef   ");
  EXPECT_EQ(JoinHorizontal({"日\n本語", "|"}), "日  |\n本語 ");
  EXPECT_EQ(JoinHorizontal({"\x1b[1ma\x1b[0m\nbb", "c"}), "\x1b[1ma\x1b[0m c\nbb ");
  EXPECT_EQ(JoinHorizontal({}), "");
  EXPECT_EQ(JoinHorizontal({"only"}), "only");
}

TEST(JoinTest, VerticalAlignsLeftEdgesAndFillsNarrowerLines) {
  EXPECT_EQ(JoinVertical({"abc", "d\nef"}), "abc\nd  \nef ");
  EXPECT_EQ(JoinVertical({"😀", "abc"}), "😀 \nabc");
  EXPECT_EQ(JoinVertical({}), "");
}

TEST(PlaceTest, CentresWithTheLargerHalfRightAndBelow) {
  struct Case {
    int Width, Height;
    const char* Block;
    int Left, Right, Above, Below;
  };
  // An odd surplus puts the extra cell right or below: width 11 less 2 leaves 9, split 4 and 5;
  // height 30 less 1 leaves 29, split 14 and 15.
  const Case cases[] = {
      {10, 5, "ab\ncd", 4, 4, 1, 2},    {11, 5, "ab\ncd", 4, 5, 1, 2}, {3, 3, "x", 1, 1, 1, 1},
      {100, 30, "x", 49, 50, 14, 15},   {2, 1, "abcd", 0, 0, 0, 0},  // wider and taller than the
                                                                     // area: no filling
      {6, 1, "ab\ncd\nef", 2, 2, 0, 0}, {0, 0, "ab", 0, 0, 0, 0},
  };
  for (const Case& c : cases) {
    const std::string out = Place(c.Width, c.Height, c.Block);
    const auto lines = SplitLines(out);
    const auto blockLines = SplitLines(c.Block);
    const int blockWidth = Width(c.Block);
    // Fatal on mismatch, since the loops below index lines by these counts.
    ASSERT_EQ(lines.size(), blockLines.size() + static_cast<std::size_t>(c.Above + c.Below))
        << c.Width << "x" << c.Height;
    const int areaWidth = std::max(c.Width, blockWidth);
    for (int i = 0; i < c.Above; ++i) EXPECT_EQ(lines[i], std::string(areaWidth, ' '));
    for (std::size_t i = 0; i < blockLines.size(); ++i) {
      // This comparison holds because the lines within each table block are equally wide; ragged
      // blocks would need extra fill on the right and have their own test.
      EXPECT_EQ(lines[c.Above + i],
                std::string(c.Left, ' ') + std::string(blockLines[i]) + std::string(c.Right, ' '));
    }
    for (int i = 0; i < c.Below; ++i) {
      EXPECT_EQ(lines[c.Above + blockLines.size() + i], std::string(areaWidth, ' '));
    }
  }
}

TEST(PlaceTest, RaggedBlockLinesAreFilledToTheBlockWidth) {
  // The block is 3 wide, leaving one cell on either side. "a" is first filled to 3, so its row is
  // 1 + 1 + 2 + 1 cells.
  EXPECT_EQ(Place(5, 2, "abc\na"), " abc \n a   ");
}

TEST(PlaceTest, EscapesDoNotCountTowardsWidth) {
  EXPECT_EQ(Place(5, 1, "\x1b[1mab\x1b[0m"), " \x1b[1mab\x1b[0m  ");
}

}  // namespace
}  // namespace corvalith::style
