/*
 * Pins down what Style::Render and RenderLines draw, from single escape sequences up to bordered,
 * wrapped blocks. The checks work at three levels: exact bytes where the sequences matter,
 * PlainLines where only layout matters, and ParseCells where the question is which attributes a
 * given cell ends up with. Together they fix one box model: width and height include padding but
 * not the border, text wraps to the width less horizontal padding, and short lines are filled with
 * spaces. The last test holds RenderLines to the output of Render, so the expectations set for
 * Render apply to both paths.
 */
#include "style/style.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cells.h"
#include "style/width.h"

namespace corvalith::style {
namespace {

using testing::ParseCells;
using testing::RowText;

constexpr Color kRed = Color::Hex("#FF0000");
constexpr Color kBlue = Color::Hex("#0000FF");
constexpr Profile kTrue = Profile::TrueColor;

// Splits first and strips each line afterwards, so only the layout is left to compare. The result
// holds its own strings, which lets callers pass a temporary straight from Render.
std::vector<std::string> PlainLines(const std::string& rendered) {
  std::vector<std::string> out;
  for (std::string_view l : SplitLines(rendered)) out.push_back(StripAnsi(l));
  return out;
}

TEST(StyleTest, SettersReturnModifiedCopies) {
  const Style base = Style().Bold().Foreground(kRed);
  // Padding takes top, right, bottom, left; four different values make a swapped pair show up in
  // the getters below.
  const Style sized = base.Width(10).Height(2).Padding(1, 2, 3, 4);
  EXPECT_EQ(base.GetWidth(), 0);
  EXPECT_EQ(base.GetPaddingLeft(), 0);
  EXPECT_EQ(sized.GetWidth(), 10);
  EXPECT_EQ(sized.GetHeight(), 2);
  EXPECT_EQ(sized.GetPaddingTop(), 1);
  EXPECT_EQ(sized.GetPaddingRight(), 2);
  EXPECT_EQ(sized.GetPaddingBottom(), 3);
  EXPECT_EQ(sized.GetPaddingLeft(), 4);
  EXPECT_TRUE(sized.IsBold());
  EXPECT_EQ(sized.GetForeground(), kRed);
  EXPECT_FALSE(sized.GetBackground().has_value());
  // The edge flags run in the same order as padding: top, right, bottom, left. Here only the
  // bottom edge is on.
  const Style bordered = base.Border(BorderKind::Normal, false, false, true, false);
  EXPECT_EQ(base.GetBorderKind(), BorderKind::None);
  EXPECT_EQ(bordered.GetBorderKind(), BorderKind::Normal);
  EXPECT_TRUE(bordered.HasBorderBottom());
  EXPECT_FALSE(bordered.HasBorderTop());
  EXPECT_EQ(base.SetString("x").GetString(), "x");
  EXPECT_EQ(base.GetString(), "");
}

TEST(StyleTest, ExactSequences) {
  // The members share their names with the types, so the types are written as style::Style and
  // style::Profile; a bare name would change its meaning inside the struct and not compile.
  struct Case {
    style::Style Style;
    const char* Text;
    style::Profile Profile;
    const char* Want;
  };
  // Some rules are visible only in the bytes. Red maps to 196 in the 256-colour cube (16 + 36 *
  // 5), and NoColor drops colours but keeps bold. A preset string stands in for empty text and
  // otherwise goes in front with a space. Fill gets its own sequence after the text's reset, and
  // padding without a background gets none.
  const Case cases[] = {
      {Style(), "plain", kTrue, "plain"},
      {Style().Bold(), "b", kTrue, "\x1b[1mb\x1b[0m"},
      {Style().Foreground(kRed), "r", kTrue, "\x1b[38;2;255;0;0mr\x1b[0m"},
      {Style().Bold().Foreground(kRed).Background(kBlue), "x", kTrue,
       "\x1b[1;38;2;255;0;0;48;2;0;0;255mx\x1b[0m"},
      {Style().Foreground(kRed), "r", Profile::ANSI256, "\x1b[38;5;196mr\x1b[0m"},
      {Style().Bold().Foreground(kRed).Background(kBlue), "x", Profile::NoColor, "\x1b[1mx\x1b[0m"},
      {Style().Foreground(kRed), "r", Profile::NoColor, "r"},
      {Style().Foreground(kRed).SetString("●"), "", kTrue, "\x1b[38;2;255;0;0m●\x1b[0m"},
      {Style().SetString("pre"), "text", kTrue, "pre text"},
      {Style().Foreground(kRed), "a\nb", kTrue,
       "\x1b[38;2;255;0;0ma\x1b[0m\n\x1b[38;2;255;0;0mb\x1b[0m"},
      {Style().Width(4).Background(kBlue), "ab", kTrue,
       "\x1b[48;2;0;0;255mab\x1b[0m\x1b[48;2;0;0;255m  \x1b[0m"},
      {Style().Padding(0, 1, 0, 1).Foreground(kRed), "x", kTrue, " \x1b[38;2;255;0;0mx\x1b[0m "},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.Style.Render(c.Text, c.Profile), c.Want) << c.Text;
  }
}

TEST(StyleTest, EmptyStyleAndText) {
  // Empty text with no width has no cells, so even a coloured style emits no escapes. A width
  // still produces its fill, here three bare spaces.
  EXPECT_EQ(Style().Render("", kTrue), "");
  EXPECT_EQ(Style().Width(3).Render("", kTrue), "   ");
  EXPECT_EQ(Style().Foreground(kRed).Render("", kTrue), "");
}

TEST(StyleTest, WrapsToWidthLessPaddingAndFillsEveryLine) {
  // Text gets 10 - 1 - 2 = 7 columns. "aaa bbb" fits exactly, so "ccc" wraps, and the second line
  // is filled with four spaces before the right padding.
  const Style s = Style().Width(10).Padding(0, 2, 0, 1);
  EXPECT_EQ(PlainLines(s.Render("aaa bbb ccc", kTrue)),
            (std::vector<std::string>{" aaa bbb  ", " ccc      "}));
}

TEST(StyleTest, PaddingAddsBlankCellsAndLines) {
  const Style s = Style().Padding(1, 2, 1, 2);
  EXPECT_EQ(PlainLines(s.Render("ab\nc", kTrue)),
            (std::vector<std::string>{"      ", "  ab  ", "  c   ", "      "}));
}

TEST(StyleTest, HeightFillsButNeverCuts) {
  // With no width set, the added lines are as wide as the widest text line, here one column.
  EXPECT_EQ(PlainLines(Style().Height(3).Render("a", kTrue)),
            (std::vector<std::string>{"a", " ", " "}));
  EXPECT_EQ(PlainLines(Style().Width(2).Height(3).Render("a", kTrue)),
            (std::vector<std::string>{"a ", "  ", "  "}));
  EXPECT_EQ(PlainLines(Style().Height(2).Render("1\n2\n3", kTrue)),
            (std::vector<std::string>{"1", "2", "3"}));
  // Height counts the padding lines: 1 + 1 already use up the 2, yet the text line stays and the
  // block grows to three.
  EXPECT_EQ(PlainLines(Style().Height(2).Padding(1, 0, 1, 0).Render("x", kTrue)),
            (std::vector<std::string>{" ", "x", " "}));
}

TEST(StyleTest, WidthOrHeightZeroOrLessIsNone) {
  // Zero and negative sizes both act as unset, so nothing wraps or is filled.
  for (int w : {0, -5}) {
    EXPECT_EQ(Style().Width(w).Render("a long line", kTrue), "a long line");
    EXPECT_EQ(Style().Height(w).Render("a", kTrue), "a");
  }
  // Padding wider than the width leaves no room to wrap: no wrapping, the
  // block is as wide as it must be.
  EXPECT_EQ(PlainLines(Style().Width(2).Padding(0, 1, 0, 1).Render("abc", kTrue)),
            (std::vector<std::string>{" abc "}));
}

TEST(StyleTest, WithoutWidthLinesFillToTheWidest) {
  // The two wide characters take four columns, so they set the block width: "abc" gets one space
  // and "x" gets three.
  EXPECT_EQ(PlainLines(Style().Render("abc\nx\n日本", kTrue)),
            (std::vector<std::string>{"abc ", "x   ", "日本"}));
}

TEST(StyleTest, BackgroundCarriedByPaddingAndFill) {
  const std::string out =
      Style().Background(kBlue).Width(8).Padding(1, 1, 0, 2).Render("ab", kTrue);
  const auto rows = ParseCells(out);
  // Fatal on purpose: the code below indexes rows, which a wrong count would put out of bounds.
  ASSERT_EQ(rows.size(), 2u);
  for (const auto& row : rows) {
    ASSERT_EQ(row.Cells.size(), 8u);
    for (const auto& cell : row.Cells) EXPECT_EQ(cell.Bg, kBlue);
    EXPECT_TRUE(row.Closed);
  }
  EXPECT_EQ(RowText(rows[1]), "  ab    ");
}

TEST(StyleTest, PaddingWithoutBackgroundIsPlain) {
  // Cells 0 and 2 are padding and cell 1 is the text; bold and foreground must stay on the text.
  const auto rows =
      ParseCells(Style().Bold().Foreground(kRed).Padding(0, 1, 0, 1).Render("x", kTrue));
  ASSERT_EQ(rows[0].Cells.size(), 3u);
  EXPECT_FALSE(rows[0].Cells[0].Bold);
  EXPECT_FALSE(rows[0].Cells[0].Fg.has_value());
  EXPECT_TRUE(rows[0].Cells[1].Bold);
  EXPECT_EQ(rows[0].Cells[1].Fg, kRed);
  EXPECT_FALSE(rows[0].Cells[2].Fg.has_value());
}

TEST(StyleTest, NestedPieceKeepsItsAttributesAndOuterOnesResume) {
  // The inner piece ends in a full reset, which would also switch off the outer bold and
  // background. Cells 3 and 4 below come after that reset and prove that the outer attributes are
  // set again.
  const std::string inner = Style().Foreground(kRed).Render("●", kTrue);
  const std::string out =
      Style().Bold().Background(kBlue).Width(6).Render("a " + inner + " b", kTrue);
  const auto rows = ParseCells(out);
  ASSERT_EQ(rows.size(), 1u);
  ASSERT_EQ(rows[0].Cells.size(), 6u);
  EXPECT_EQ(RowText(rows[0]), "a ● b ");
  for (int i : {0, 1, 3, 4}) {
    EXPECT_TRUE(rows[0].Cells[i].Bold) << i;
    EXPECT_EQ(rows[0].Cells[i].Bg, kBlue) << i;
    EXPECT_FALSE(rows[0].Cells[i].Fg.has_value()) << i;
  }
  // The glyph: its own colour on top of the outer bold and background.
  EXPECT_EQ(rows[0].Cells[2].Fg, kRed);
  EXPECT_TRUE(rows[0].Cells[2].Bold);
  EXPECT_EQ(rows[0].Cells[2].Bg, kBlue);
  EXPECT_EQ(rows[0].Cells[5].Bg, kBlue);  // fill
  EXPECT_TRUE(rows[0].Closed);
}

TEST(StyleTest, BordersAllEdges) {
  EXPECT_EQ(PlainLines(Style().Border(BorderKind::Rounded).Render("ab\nc", kTrue)),
            (std::vector<std::string>{"╭──╮", "│ab│", "│c │", "╰──╯"}));
  // The border lies outside the given size: width 3 and height 2 come out as 5 columns by 4 rows.
  EXPECT_EQ(PlainLines(Style().Border(BorderKind::Normal).Width(3).Height(2).Render("x", kTrue)),
            (std::vector<std::string>{"┌───┐", "│x  │", "│   │", "└───┘"}));
}

TEST(StyleTest, BorderOnChosenEdges) {
  EXPECT_EQ(PlainLines(
                Style().Border(BorderKind::Normal, false, false, true, false).Render("abc", kTrue)),
            (std::vector<std::string>{"abc", "───"}));
  // A corner is drawn only where two chosen edges meet, so top and left give one corner and the
  // top line ends flush with the text.
  EXPECT_EQ(
      PlainLines(Style().Border(BorderKind::Rounded, true, false, false, true).Render("ab", kTrue)),
      (std::vector<std::string>{"╭──", "│ab"}));
  EXPECT_EQ(
      PlainLines(Style().Border(BorderKind::Rounded, false, true, false, true).Render("ab", kTrue)),
      (std::vector<std::string>{"│ab│"}));
}

TEST(StyleTest, BorderColourOnGlyphsOnly) {
  const auto rows = ParseCells(Style()
                                   .Border(BorderKind::Rounded)
                                   .BorderForeground(kRed)
                                   .Foreground(kBlue)
                                   .Render("x", kTrue));
  ASSERT_EQ(rows.size(), 3u);
  for (const auto& cell : rows[0].Cells) EXPECT_EQ(cell.Fg, kRed);
  EXPECT_EQ(rows[1].Cells[0].Fg, kRed);
  EXPECT_EQ(rows[1].Cells[1].Fg, kBlue);
  EXPECT_EQ(rows[1].Cells[2].Fg, kRed);
  for (const auto& row : rows) EXPECT_TRUE(row.Closed);
}

TEST(StyleTest, WideCharactersKeepBoxEdgesAligned) {
  // The first line measures 4 + 1 + 2 + 1 = 8 columns and just fits. In the second, the combining
  // accent adds no column, so seven spaces follow. Each line is then 8 + 2 border columns wide.
  const std::string out =
      Style().Border(BorderKind::Rounded).Width(8).Render("日本 😀x\ne\u0301", kTrue);
  for (std::string_view line : SplitLines(out)) EXPECT_EQ(Width(line), 10) << line;
}

TEST(StyleTest, AttributesLeftOpenByTheTextAreClosed) {
  // A reset is added only when something is still in force at the end of the line: text that
  // closes itself gets no second one, and one reset ends both the style's bold and the text's own
  // red.
  EXPECT_EQ(Style().Render("\x1b[31mred", kTrue), "\x1b[31mred\x1b[0m");
  EXPECT_EQ(Style().Render("\x1b[31mred\x1b[0m", kTrue), "\x1b[31mred\x1b[0m");
  EXPECT_EQ(Style().Bold().Render("a\x1b[31mb", kTrue), "\x1b[1ma\x1b[31mb\x1b[0m");
  for (const auto& row : ParseCells(Style().Width(3).Render("\x1b[1mabc def", kTrue))) {
    EXPECT_TRUE(row.Closed);
  }
}

TEST(StyleTest, EveryLineIsClosed) {
  // The bold run has one opening and one closing sequence, but width 6 breaks it over several
  // lines, so each break has to close it.
  const std::string inner = Style().Bold().Render("bold words wrap", kTrue);
  const std::string out =
      Style().Foreground(kRed).Width(6).Border(BorderKind::Rounded).Render(inner + " tail", kTrue);
  for (const auto& row : ParseCells(out)) EXPECT_TRUE(row.Closed);
}

// A line that leaves attributes set keeps them on the lines that follow it,
// each of which is closed.
TEST(StyleTest, AttributesLeftOpenCarryOverToTheNextLines) {
  const std::string set = "\x1b[38;2;255;0;0m";
  const std::string out = Style().Render("a" + set + "b\nc\nd\x1b[0me", kTrue);
  // The block is two columns wide, so "c" needs one fill space, which comes after the reset and
  // stays plain. The last line starts red, and the text's own reset leaves "e" plain with no
  // further reset.
  EXPECT_EQ(out, "a" + set + "b\x1b[0m\n" + set + "c\x1b[0m \n" + set + "d\x1b[0me");
  const auto rows = ParseCells(out);
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_EQ(rows[1].Cells[0].Fg, kRed);
  EXPECT_FALSE(rows[2].Cells[1].Fg.has_value());
  for (const auto& row : rows) EXPECT_TRUE(row.Closed);
}

// Lines of known widths are drawn as Render draws their text, without
// being measured again.
TEST(StyleTest, LinesOfKnownWidthsDrawAsTheirText) {
  const Style bordered = Style()
                             .Bold()
                             .Foreground(kRed)
                             .Background(kRed)
                             .Padding(0, 1, 1, 2)
                             .Border(BorderKind::Rounded)
                             .BorderForeground(kRed);
  // The sized bordered style leaves 10 - 2 - 1 = 7 columns for text, so it wraps inside padding
  // and border. The preset string lengthens the first line, so the width given for that line alone
  // is not enough.
  const std::vector<Style> styles = {
      Style(),
      Style().Bold().Width(12),
      Style().Width(4),  // narrower than some lines: they wrap
      Style().Height(5).Width(9),
      bordered,
      bordered.Width(10).Height(6),
      Style().SetString("preset"),
  };
  const std::string red = Style().Foreground(kRed).Render("red", kTrue);
  // No lines at all and one empty line both join to "", so RenderLines must draw the two alike.
  const std::vector<std::vector<std::string>> texts = {
      {},
      {""},
      {"plain"},
      {"one", "two words", ""},
      {red + " and " + red, "\x1b[1mbold\x1b[0m"},
      {"a\x1b[31mopen", "next", "last \x1b[1mstill open"},
      {"日本 😀x", "e\u0301"},
      {"a line far wider than four"},
  };
  for (std::size_t s = 0; s < styles.size(); ++s) {
    for (const std::vector<std::string>& text : texts) {
      std::string joined;
      std::vector<MeasuredLine> lines;
      for (const std::string& line : text) {
        // Tests lines rather than joined, because joined is still empty after an empty first line
        // and the separator would be lost.
        if (!lines.empty()) joined += '\n';
        joined += line;
        lines.push_back({line, Width(line)});
      }
      const std::string want = styles[s].Render(joined, kTrue);
      EXPECT_EQ(styles[s].RenderLines(lines, kTrue), want)
          << "style " << s << ": " << ::testing::PrintToString(joined);
      // Lines that close what they set may say so; they draw the same.
      std::vector<MeasuredLine> closed = lines;
      for (MeasuredLine& line : closed) {
        // The word "open" in a text marks a line that leaves attributes set, so a new text of that
        // kind must contain it. "next" counts as closed although it inherits red from the line
        // before: the flag covers only what a line sets itself.
        line.Closed = line.Text.find("open") == std::string_view::npos;
      }
      EXPECT_EQ(styles[s].RenderLines(closed, kTrue), want)
          << "style " << s << ": " << ::testing::PrintToString(joined);
    }
  }
  // The width given is taken as it is.
  const MeasuredLine told{"ab", 4};
  EXPECT_EQ(Style().Width(6).RenderLines({&told, 1}, kTrue), "ab  ");
}

}  // namespace
}  // namespace corvalith::style
