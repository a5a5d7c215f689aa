#include "style/join.h"

#include <gtest/gtest.h>

#include "style/width.h"

namespace corvalith::style {
namespace {

TEST(JoinTest, HorizontalAlignsTopsAndFillsShorterBlocks) {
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
    int width, height;
    const char* block;
    int left, right, above, below;
  };
  const Case cases[] = {
      {10, 5, "ab\ncd", 4, 4, 1, 2},    {11, 5, "ab\ncd", 4, 5, 1, 2}, {3, 3, "x", 1, 1, 1, 1},
      {100, 30, "x", 49, 50, 14, 15},   {2, 1, "abcd", 0, 0, 0, 0},  // wider and taller than the
                                                                     // area: no filling
      {6, 1, "ab\ncd\nef", 2, 2, 0, 0}, {0, 0, "ab", 0, 0, 0, 0},
  };
  for (const Case& c : cases) {
    const std::string out = Place(c.width, c.height, c.block);
    const auto lines = SplitLines(out);
    const auto blockLines = SplitLines(c.block);
    const int blockWidth = Width(c.block);
    ASSERT_EQ(lines.size(), blockLines.size() + static_cast<std::size_t>(c.above + c.below))
        << c.width << "x" << c.height;
    const int areaWidth = std::max(c.width, blockWidth);
    for (int i = 0; i < c.above; ++i) EXPECT_EQ(lines[i], std::string(areaWidth, ' '));
    for (std::size_t i = 0; i < blockLines.size(); ++i) {
      EXPECT_EQ(lines[c.above + i],
                std::string(c.left, ' ') + std::string(blockLines[i]) + std::string(c.right, ' '));
    }
    for (int i = 0; i < c.below; ++i) {
      EXPECT_EQ(lines[c.above + blockLines.size() + i], std::string(areaWidth, ' '));
    }
  }
}

TEST(PlaceTest, RaggedBlockLinesAreFilledToTheBlockWidth) {
  EXPECT_EQ(Place(5, 2, "abc\na"), " abc \n a   ");
}

TEST(PlaceTest, EscapesDoNotCountTowardsWidth) {
  EXPECT_EQ(Place(5, 1, "\x1b[1mab\x1b[0m"), " \x1b[1mab\x1b[0m  ");
}

}  // namespace
}  // namespace corvalith::style
