/*
 * Pins the hint bar: its key and description pairs, how it wraps and pads at a given width, its
 * colours, and how a status message replaces it. The drawing tests build a State with MakeState,
 * draw it with DrawHints and read the result as plain lines or as parsed cells carrying colour and
 * weight. HintLines has to agree with the number of lines DrawHints produces, so both are checked
 * on the same state. A width of 0 means no limit: nothing is wrapped, cut or padded.
 */
#include <gtest/gtest.h>

#include "cells.h"
#include "draw_state.h"
#include "style/width.h"
#include "tui/styles.h"
#include "tui/view.h"

namespace corvalith::tui {
namespace {

using states::MakeState;
using states::PlainLines;
using style::Profile;
using testing::ParseCells;
using testing::RowText;

constexpr Profile kTrue = Profile::TrueColor;
// The eight hints take 63 cells and the seven separators 3 each, 21 in all, which gives the 84
// that the wrapping cases below turn on.
constexpr std::string_view kHints =
    "n new │ D kill │ Enter open │ p push │ c checkout │ tab switch tab │ ? help │ q quit";

TEST(DrawMenuTest, MainHintsAreTheEightOfTheKeyTable) {
  const auto hints = MainHints();
  ASSERT_EQ(hints.size(), 8u);
  const char* keys[] = {"n", "D", "Enter", "p", "c", "tab", "?", "q"};
  const char* descs[] = {"new", "kill", "open", "push", "checkout", "switch tab", "help", "quit"};
  for (std::size_t i = 0; i < 8; ++i) {
    EXPECT_EQ(hints[i].Key, keys[i]);
    EXPECT_EQ(hints[i].Desc, descs[i]);
  }
  EXPECT_EQ(style::Width(kHints), 84);
}

TEST(DrawMenuTest, WidthsAndWrapping) {
  struct Case {
    int Width;
    std::vector<std::string> Lines;
  };
  // Lines break between words, even inside a hint. At 60 the text up to the first "tab" fills 55
  // cells and " switch" would reach 62, so the line is padded with 5 blanks and the rest, 28
  // cells, is padded with 32.
  const Case cases[] = {
      {100, {std::string(kHints) + std::string(16, ' ')}},
      {85, {std::string(kHints) + " "}},
      {84, {std::string(kHints)}},
      // One cell short: the last word wraps.
      {83,
       {"n new │ D kill │ Enter open │ p push │ c checkout │ tab switch tab │ ? help │ q    ",
        "quit" + std::string(79, ' ')}},
      {80,
       {"n new │ D kill │ Enter open │ p push │ c checkout │ tab switch tab │ ? help │ q ",
        "quit" + std::string(76, ' ')}},
      {60,
       {"n new │ D kill │ Enter open │ p push │ c checkout │ tab     ",
        "switch tab │ ? help │ q quit" + std::string(32, ' ')}},
      {0, {std::string(kHints)}},
  };
  for (const Case& c : cases) {
    State state = MakeState(c.Width, 30);
    const std::string out = DrawHints(state, c.Width);
    EXPECT_EQ(PlainLines(out), c.Lines) << c.Width;
    EXPECT_EQ(HintLines(state), static_cast<int>(c.Lines.size())) << c.Width;
    for (const auto& row : ParseCells(out)) EXPECT_TRUE(row.Closed);
  }
}

TEST(DrawMenuTest, ColoursOfKeysDescriptionsAndSeparators) {
  const auto rows = ParseCells(DrawHints(MakeState(100, 30), 100));
  ASSERT_EQ(rows.size(), 1u);
  const auto& cells = rows[0].Cells;
  ASSERT_EQ(cells.size(), 100u);
  // "n new │ D kill ..."
  EXPECT_EQ(cells[0].Text, "n");
  EXPECT_TRUE(cells[0].Bold);
  EXPECT_EQ(cells[0].Fg, style::Color::Hex("#E5E7EB"));
  EXPECT_EQ(cells[1].Fg, ColorSecondary);  // space after the key
  EXPECT_FALSE(cells[1].Bold);
  EXPECT_EQ(cells[2].Fg, ColorMuted);  // "new"
  EXPECT_FALSE(cells[2].Bold);
  // "n new" fills cells 0 to 4 and a blank follows, so the separator is at 6 and the next key at
  // 8.
  EXPECT_EQ(cells[6].Text, "│");
  EXPECT_EQ(cells[6].Fg, ColorSecondary);
  EXPECT_EQ(cells[8].Text, "D");
  EXPECT_TRUE(cells[8].Bold);
}

TEST(DrawMenuTest, RenderHintsEdgeCases) {
  const Hint one[] = {{"x", "do it"}};
  const Hint two[] = {{"x", "do"}, {"y", "undo"}};
  EXPECT_EQ(style::StripAnsi(RenderHints({}, 30, kTrue)), std::string(30, ' '));
  EXPECT_EQ(style::StripAnsi(RenderHints({}, 0, kTrue)), "");
  EXPECT_EQ(style::StripAnsi(RenderHints(one, 0, kTrue)), "x do it");
  EXPECT_EQ(style::StripAnsi(RenderHints(two, 0, kTrue)), "x do │ y undo");
}

TEST(DrawMenuTest, MessageTakesThePlaceOfTheHints) {
  struct Case {
    MessageKind Kind;
    style::Color Colour;
  };
  const Case cases[] = {{MessageKind::Info, ColorSecondary},
                        {MessageKind::Success, ColorSuccess},
                        {MessageKind::Error, ColorWarning}};
  for (const Case& c : cases) {
    State state = MakeState(40, 30);
    // Only the text before the line break is drawn, after one blank, so its first letter is in
    // cell 1.
    state.Message.Text = "pushed\nsecond line";
    state.Message.Kind = c.Kind;
    const std::string out = DrawHints(state, 40);
    EXPECT_EQ(PlainLines(out), (std::vector<std::string>{" pushed" + std::string(33, ' ')}));
    const auto rows = ParseCells(out);
    EXPECT_TRUE(rows[0].Cells[1].Bold);
    EXPECT_EQ(rows[0].Cells[1].Fg, c.Colour);
    EXPECT_TRUE(rows[0].Closed);
    // A message takes one line where the hints would take three.
    EXPECT_EQ(HintLines(state), 1);
    // With the text empty the hints are back. At 40 cells they break after "c" and again after
    // "q", which leaves "quit" on a third line.
    state.Message.Text.clear();
    EXPECT_EQ(HintLines(state), 3);
  }
}

TEST(DrawMenuTest, LongMessageIsCutAtTheWidth) {
  State state = MakeState(20, 30);
  state.Message.Text = "push corvalith/auth: rejected by the remote";
  EXPECT_EQ(PlainLines(DrawHints(state, 20)), (std::vector<std::string>{" push corvalith/auth"}));
  // Wide characters are never split: the leading blank and four of them take 9 of the 10 cells, a
  // fifth would end at 11, so a blank fills the last cell.
  state.Message.Text = "日本語のメッセージです";
  EXPECT_EQ(PlainLines(DrawHints(state, 10)), (std::vector<std::string>{" 日本語の "}));
  EXPECT_EQ(PlainLines(DrawHints(state, 0)), (std::vector<std::string>{" 日本語のメッセージです"}));
}

}  // namespace
}  // namespace corvalith::tui
