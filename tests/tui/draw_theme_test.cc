/*
 * Pins the colours and named styles the monitor draws with, so that a changed hex value, glyph,
 * weight, border or padding shows up as a failed test. Rendered text is either compared byte for
 * byte, escapes included, or passed through ParseCells and checked cell by cell. Attributes that
 * need no drawing are read from the style's getters.
 */
#include <gtest/gtest.h>

#include "cells.h"
#include "style/width.h"
#include "tui/styles.h"

namespace corvalith::tui {
namespace {

using style::Color;
using style::Profile;
using testing::ParseCells;
using testing::RowText;

constexpr Profile kTrue = Profile::TrueColor;

TEST(DrawThemeTest, ColoursHaveTheirValues) {
  EXPECT_EQ(ColorPrimary.String(), "#7C3AED");
  EXPECT_EQ(ColorSecondary.String(), "#6B7280");
  EXPECT_EQ(ColorSuccess.String(), "#10B981");
  EXPECT_EQ(ColorWarning.String(), "#F59E0B");
  EXPECT_EQ(ColorMuted.String(), "#4B5563");
  EXPECT_EQ(ColorBorder.String(), "#374151");
  EXPECT_EQ(ColorHighlight.String(), "#1F2937");
}

TEST(DrawThemeTest, StatusGlyphs) {
  struct Case {
    const style::Style* Style;
    const char* Glyph;
    Color Colour;
  };
  // Running and ready share one glyph, so only the colour tells them apart.
  const Case cases[] = {
      {&StatusLoadingStyle, "◌", ColorSecondary}, {&StatusRunningStyle, "●", ColorSuccess},
      {&StatusReadyStyle, "●", ColorWarning},     {&StatusPausedStyle, "⏸", ColorMuted},
      {&StatusDoneStyle, "✓", ColorSuccess},
  };
  for (const Case& c : cases) {
    // TrueColor writes the channels in decimal: #10B981 becomes 38;2;16;185;129, with a reset
    // after the glyph.
    EXPECT_EQ(c.Style->Render(kTrue), "\x1b[38;2;" + std::to_string(c.Colour.R) + ";" +
                                          std::to_string(c.Colour.G) + ";" +
                                          std::to_string(c.Colour.B) + "m" + c.Glyph + "\x1b[0m");
  }
  // Spelled out in full, so the expected bytes do not depend on the channels the loop reads from
  // Color.
  EXPECT_EQ(StatusDoneStyle.Render(kTrue), "\x1b[38;2;16;185;129m✓\x1b[0m");
  EXPECT_EQ(StatusReadyStyle.Render(kTrue), "\x1b[38;2;245;158;11m●\x1b[0m");
  // Without colour the glyph stands alone, with not even a reset after it.
  EXPECT_EQ(StatusDoneStyle.Render(Profile::NoColor), "✓");
}

// Four letters and a blank on either side make six cells, and the rule below spans all six.
TEST(DrawThemeTest, ActiveTabLabelIsTwoLinesOfSixCells) {
  const std::string out = ActiveTabStyle.Render("Diff", kTrue);
  EXPECT_EQ(out,
            " \x1b[1;38;2;124;58;237mDiff\x1b[0m \n"
            "\x1b[38;2;124;58;237m──────\x1b[0m");
  const auto rows = ParseCells(out);
  ASSERT_EQ(rows.size(), 2u);
  ASSERT_EQ(rows[0].Cells.size(), 6u);
  ASSERT_EQ(rows[1].Cells.size(), 6u);
  // The blanks beside the label carry no colour; the escape opens after the first and closes
  // before the last.
  EXPECT_FALSE(rows[0].Cells[0].Fg.has_value());
  EXPECT_FALSE(rows[0].Cells[5].Fg.has_value());
  for (int i = 1; i <= 4; ++i) {
    EXPECT_TRUE(rows[0].Cells[i].Bold);
    EXPECT_EQ(rows[0].Cells[i].Fg, ColorPrimary);
  }
  for (const auto& cell : rows[1].Cells) {
    EXPECT_EQ(cell.Text, "─");
    EXPECT_EQ(cell.Fg, ColorPrimary);
  }
}

// No rule is drawn below an inactive label, so there is no second line.
TEST(DrawThemeTest, InactiveTabLabelIsOneLine) {
  EXPECT_EQ(InactiveTabStyle.Render("Preview", kTrue), " \x1b[38;2;107;114;128mPreview\x1b[0m ");
}

TEST(DrawThemeTest, SelectedRowIsHighlightedAcrossItsWidth) {
  const auto rows = ParseCells(SelectedItemStyle.Width(20).Render("hello", kTrue));
  ASSERT_EQ(rows.size(), 1u);
  ASSERT_EQ(rows[0].Cells.size(), 20u);
  // The background has to reach the 15 cells that fill "hello" up to 20, or the highlight would
  // end with the text.
  for (const auto& cell : rows[0].Cells) EXPECT_EQ(cell.Bg, ColorHighlight);
  for (int i = 0; i < 5; ++i) EXPECT_TRUE(rows[0].Cells[i].Bold);
  EXPECT_EQ(RowText(rows[0]), "hello               ");
  EXPECT_TRUE(rows[0].Closed);
}

// Width(20) returns a changed copy. If it changed the shared style instead, later drawings would
// inherit the width; 0 is the width of a style that was given none.
TEST(DrawThemeTest, NamedStylesAreLeftUnchangedByCopies) {
  const style::Style copy = SelectedItemStyle.Width(20);
  EXPECT_EQ(copy.GetWidth(), 20);
  EXPECT_EQ(SelectedItemStyle.GetWidth(), 0);
  EXPECT_EQ(LeftPanelStyle.GetHeight(), 0);
}

TEST(DrawThemeTest, StyleAttributes) {
  EXPECT_EQ(LeftPanelStyle.GetBorderKind(), style::BorderKind::Rounded);
  EXPECT_EQ(LeftPanelStyle.GetBorderForeground(), ColorBorder);
  EXPECT_EQ(RightPanelStyle.GetBorderForeground(), ColorBorder);
  EXPECT_EQ(OverlayStyle.GetBorderForeground(), ColorPrimary);
  EXPECT_EQ(OverlayStyle.GetPaddingTop(), 1);
  EXPECT_EQ(OverlayStyle.GetPaddingRight(), 2);
  EXPECT_EQ(OverlayStyle.GetPaddingBottom(), 1);
  EXPECT_EQ(OverlayStyle.GetPaddingLeft(), 2);
  EXPECT_TRUE(OverlayTitleStyle.IsBold());
  EXPECT_EQ(OverlayTitleStyle.GetForeground(), ColorPrimary);
  EXPECT_TRUE(MenuKeyStyle.IsBold());
  EXPECT_EQ(MenuKeyStyle.GetForeground(), Color::Hex("#E5E7EB"));
  EXPECT_EQ(MenuDescStyle.GetForeground(), ColorMuted);
  EXPECT_EQ(MenuStyle.GetForeground(), ColorSecondary);
  EXPECT_FALSE(NormalItemStyle.IsBold());
  EXPECT_EQ(NormalItemStyle.Render("x", kTrue), "x");
  EXPECT_TRUE(ActiveTabStyle.HasBorderBottom());
  EXPECT_FALSE(ActiveTabStyle.HasBorderTop());
}

}  // namespace
}  // namespace corvalith::tui
