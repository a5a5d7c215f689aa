#include <gtest/gtest.h>

#include "cells.h"
#include "draw_state.h"
#include "style/width.h"
#include "tui/styles.h"
#include "tui/view.h"

namespace corvalith::tui {
namespace {

using states::MakeEntry;
using states::MakeMany;
using states::MakeState;
using states::PlainLines;
using states::Select;
using style::Profile;
using testing::ParseCells;
using testing::RowText;

constexpr Profile kTrue = Profile::TrueColor;

// The list's text area on a 100 x 30 screen: rows of 28 cells, 25 lines.
constexpr Rect kList{1, 1, 28, 25};

TEST(DrawListTest, EmptyListShowsMutedPlaceholder) {
  for (int selected : {0, 5}) {
    State state = MakeState(100, 30);
    state.Selected = selected;
    const std::string out = DrawList(state, kList);
    EXPECT_EQ(PlainLines(out),
              (std::vector<std::string>{"No instances.           ", "                        ",
                                        "Press 'n' to create one."}));
    const auto rows = ParseCells(out);
    for (int r : {0, 2}) {
      for (const auto& cell : rows[r].Cells) {
        if (cell.Text != " ") {
          EXPECT_EQ(cell.Fg, ColorMuted);
        }
        EXPECT_FALSE(cell.Bold);
        EXPECT_FALSE(cell.Bg.has_value());
      }
    }
  }
}

TEST(DrawListTest, RowTexts) {
  struct Case {
    int Index;
    Entry Row;
    const char* Want;
  };
  const Case cases[] = {
      {0, MakeEntry("auth", session::Status::Running, 3, 7), " 1 ● auth 3/7"},
      {0, MakeEntry("auth", session::Status::Running, 4, 0), " 1 ● auth"},  // no total
      {1, MakeEntry("db", session::Status::Loading, 0, 5), " 2 ◌ db 0/5"},
      {2, MakeEntry("ui", session::Status::Ready), " 3 ● ui"},
      {3, MakeEntry("api", session::Status::Paused), " 4 ⏸ api"},
      {4, MakeEntry("done", session::Status::Done), " 5 ✓ done"},
      {0, MakeEntry("odd", static_cast<session::Status>(9)), " 1  odd"},  // empty glyph
      {9, MakeEntry("tenth"), " 10 ● tenth"},                             // numbers are not padded
  };
  for (const Case& c : cases) {
    const std::string row = RenderRow(c.Row, c.Index, false, 28, kTrue);
    std::string want = c.Want;
    want += std::string(28 - style::Width(want), ' ');
    EXPECT_EQ(style::StripAnsi(row), want);
    EXPECT_EQ(style::Width(row), 28);
  }
}

TEST(DrawListTest, GlyphColours) {
  struct Case {
    session::Status Status;
    bool Starting, Busy;
    bool Heard, Waiting;  // the session check told its activity; it is quiet
    const char* Glyph;
    style::Color Colour;
  };
  const Case cases[] = {
      {session::Status::Loading, false, false, false, false, "◌", ColorSecondary},
      {session::Status::Running, false, false, false, false, "●", ColorSuccess},
      {session::Status::Ready, false, false, false, false, "●", ColorWarning},
      {session::Status::Paused, false, false, false, false, "⏸", ColorMuted},
      {session::Status::Done, false, false, false, false, "✓", ColorSuccess},
      // A running agent that waits for the user shows as ready; a ready
      // record whose pane changes as running.
      {session::Status::Running, false, false, true, false, "●", ColorSuccess},
      {session::Status::Running, false, false, true, true, "●", ColorWarning},
      {session::Status::Ready, false, false, true, false, "●", ColorSuccess},
      {session::Status::Ready, false, false, true, true, "●", ColorWarning},
      // Work in flight shows the loading glyph whatever the status.
      {session::Status::Running, true, false, false, false, "◌", ColorSecondary},
      {session::Status::Paused, false, true, false, false, "◌", ColorSecondary},
      {session::Status::Done, true, true, false, false, "◌", ColorSecondary},
      {session::Status::Running, false, true, true, true, "◌", ColorSecondary},
  };
  for (const Case& c : cases) {
    Entry entry = MakeEntry("x", c.Status);
    entry.Starting = c.Starting;
    entry.Busy = c.Busy;
    entry.LastActivity = c.Heard ? 1'700'000'000 : 0;
    entry.Waiting = c.Waiting;
    const auto rows = ParseCells(RenderRow(entry, 0, false, 20, kTrue));
    EXPECT_EQ(rows[0].Cells[3].Text, c.Glyph);
    EXPECT_EQ(rows[0].Cells[3].Fg, c.Colour) << static_cast<int>(c.Status) << c.Waiting;
    EXPECT_FALSE(rows[0].Cells[5].Fg.has_value());
  }
}

TEST(DrawListTest, SelectedRowIsBoldOnHighlightAndGlyphKeepsItsColour) {
  const auto rows =
      ParseCells(RenderRow(MakeEntry("auth", session::Status::Done), 0, true, 20, kTrue));
  ASSERT_EQ(rows.size(), 1u);
  ASSERT_EQ(rows[0].Cells.size(), 20u);
  for (const auto& cell : rows[0].Cells) EXPECT_EQ(cell.Bg, ColorHighlight);
  EXPECT_EQ(rows[0].Cells[3].Text, "✓");
  EXPECT_EQ(rows[0].Cells[3].Fg, ColorSuccess);
  for (int i : {1, 5, 6, 7, 8}) {
    EXPECT_TRUE(rows[0].Cells[i].Bold) << i;  // the outer bold holds after the glyph
    EXPECT_FALSE(rows[0].Cells[i].Fg.has_value()) << i;
  }
  EXPECT_TRUE(rows[0].Closed);
}

TEST(DrawListTest, LongTitleIsCutToTheRowAndEndsInAnEllipsis) {
  struct Case {
    Entry Row;
    int Width;
    const char* Want;
  };
  Entry counted = MakeEntry("alpha beta gamma", session::Status::Running, 1, 4);
  counted.Lines = {12, 3};
  const Case cases[] = {
      {MakeEntry("alpha beta gamma"), 12, " 1 ● alpha…"},
      {MakeEntry("alpha beta gamma"), 21, " 1 ● alpha beta gamma"},  // fits exactly
      {MakeEntry("alpha beta gamma"), 20, " 1 ● alpha beta gam…"},
      // The counts and the progress stay; the title gives way.
      {counted, 24, " 1 ● alpha b… +12 −3 1/4"},
      {MakeEntry("日本語のタイトル"), 12, " 1 ● 日本語…"},
      {MakeEntry("日本語のタイトル"), 11, " 1 ● 日本…"},  // a wide character never straddles
      // Too narrow even for the rest: the row is cut at its end.
      {counted, 8, " 1 ●  +1"},
  };
  for (const Case& c : cases) {
    for (bool selected : {false, true}) {
      const std::string row = RenderRow(c.Row, 0, selected, c.Width, kTrue);
      const auto lines = PlainLines(row);
      ASSERT_EQ(lines.size(), 1u) << c.Want;
      std::string want = c.Want;
      want += std::string(c.Width - style::Width(want), ' ');
      EXPECT_EQ(lines[0], want);
      EXPECT_EQ(style::Width(row), c.Width);
      if (selected) {
        const auto cells = ParseCells(row);
        for (const auto& cell : cells[0].Cells) EXPECT_EQ(cell.Bg, ColorHighlight);
      }
    }
  }
}

TEST(DrawListTest, LinesChangedAfterTheTitleInGreenAndRed) {
  Entry entry = MakeEntry("auth", session::Status::Running, 3, 7);
  entry.Lines = {12, 3};
  const auto rows = ParseCells(RenderRow(entry, 0, false, 28, kTrue));
  EXPECT_EQ(RowText(rows[0]), " 1 ● auth +12 −3 3/7" + std::string(8, ' '));
  for (int i : {10, 11, 12}) EXPECT_EQ(rows[0].Cells[i].Fg, ColorSuccess) << i;  // "+12"
  for (int i : {14, 15}) EXPECT_EQ(rows[0].Cells[i].Fg, ColorError) << i;        // "−3"
  EXPECT_FALSE(rows[0].Cells[17].Fg.has_value());                                // "3/7"
  // Only one of them changed: both still show; neither: nothing shows.
  entry.Lines = {0, 5};
  EXPECT_EQ(PlainLines(RenderRow(entry, 0, false, 28, kTrue))[0],
            " 1 ● auth +0 −5 3/7" + std::string(9, ' '));
  entry.Lines = {};
  EXPECT_EQ(PlainLines(RenderRow(entry, 0, false, 28, kTrue))[0],
            " 1 ● auth 3/7" + std::string(15, ' '));
}

TEST(DrawListTest, TitlesFromOutsideCannotDriveTheTerminal) {
  // A state file may hold anything: a title that sets the terminal's title,
  // clears the screen and rings the bell is drawn as its printable part.
  Entry entry = MakeEntry("evil\x1b]2;owned\x07\x1b[2J\x1b[31mred\r\n\tnext\x07");
  const std::string row = RenderRow(entry, 0, false, 40, kTrue);
  EXPECT_EQ(PlainLines(row)[0], " 1 ● evilrednext" + std::string(24, ' '));
  EXPECT_EQ(row.find("\x1b]"), std::string::npos);
  EXPECT_EQ(row.find("\x1b[2J"), std::string::npos);
  EXPECT_EQ(row.find('\x07'), std::string::npos);
  EXPECT_EQ(row.find("\x1b[31m"), std::string::npos);
  EXPECT_EQ(row.find('\r'), std::string::npos);
}

TEST(DrawListTest, AHugeTitleDrawsAsOneRowOfItsVisibleCells) {
  // Ten million bytes of title: the row reads only what it shows.
  State state = MakeState(100, 30, {MakeEntry(std::string(10 << 20, 'x')), MakeEntry("b")});
  const std::string out = DrawList(state, kList);
  const auto lines = PlainLines(out);
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0], " 1 ● " + std::string(22, 'x') + "…");
  EXPECT_EQ(lines[1], " 2 ● b" + std::string(22, ' '));
  EXPECT_LT(out.size(), 400u);
  EXPECT_EQ(EntryAtLine(state, 2), 1);
}

TEST(DrawListTest, RowsJoinedAndOnlyTheSelectionHighlighted) {
  const State state = MakeState(100, 30, {MakeEntry("a"), MakeEntry("b"), MakeEntry("c")}, 1);
  const auto rows = ParseCells(DrawList(state, {1, 1, 10, 25}));
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_EQ(RowText(rows[0]), " 1 ● a    ");
  EXPECT_EQ(RowText(rows[1]), " 2 ● b    ");
  EXPECT_FALSE(rows[0].Cells[9].Bg.has_value());
  EXPECT_EQ(rows[1].Cells[9].Bg, ColorHighlight);
  EXPECT_FALSE(rows[2].Cells[9].Bg.has_value());
}

TEST(DrawListTest, SelectionOutsideTheListHighlightsNothing) {
  for (int selected : {5, -1}) {
    State state = MakeState(100, 30, {MakeEntry("a"), MakeEntry("b")});
    state.Selected = selected;
    const std::string out = DrawList(state, kList);
    EXPECT_EQ(style::Height(out), 2) << selected;
    for (const auto& row : ParseCells(out)) {
      for (const auto& cell : row.Cells) EXPECT_FALSE(cell.Bg.has_value()) << selected;
    }
  }
}

TEST(DrawListTest, RowsMapToLinesWhenNothingScrolls) {
  const State state = MakeState(100, 30, MakeMany(3));
  EXPECT_EQ(ListOffsetFor(state), 0);
  // The list's first line is screen line 1, below the box's top border.
  EXPECT_EQ(EntryAtLine(state, 0), std::nullopt);
  EXPECT_EQ(EntryAtLine(state, 1), 0);
  EXPECT_EQ(EntryAtLine(state, 3), 2);
  EXPECT_EQ(EntryAtLine(state, 4), std::nullopt);
  EXPECT_EQ(EntryAtLine(state, 26), std::nullopt);
}

TEST(DrawListTest, ScrollsToKeepTheSelectionVisible) {
  State state = MakeState(100, 15, MakeMany(40));  // a list of 10 lines
  const Rect area = LayoutOf(state).ListText;
  ASSERT_EQ(area.Height, 10);
  EXPECT_EQ(style::Height(DrawList(state, area)), 10);

  struct Step {
    int Select;
    int Offset;
  };
  const Step steps[] = {
      {9, 0},    // still inside the window
      {10, 1},   // one step down scrolls by one row
      {25, 16},  //
      {20, 16},  // moving inside the window keeps the offset
      {15, 15},  // above the window: it becomes the first row
      {39, 30},
  };
  for (const Step& s : steps) {
    Select(state, s.Select);
    EXPECT_EQ(state.ListOffset, s.Offset) << s.Select;
  }

  const auto lines = PlainLines(DrawList(state, area));
  ASSERT_EQ(lines.size(), 10u);
  EXPECT_TRUE(lines.front().starts_with(" 31 ● task-30 ")) << lines.front();
  EXPECT_TRUE(lines.back().starts_with(" 40 ● task-39 ")) << lines.back();
  EXPECT_EQ(EntryAtLine(state, 1), 30);
  EXPECT_EQ(EntryAtLine(state, 10), 39);
  EXPECT_EQ(EntryAtLine(state, 11), std::nullopt);
}

TEST(DrawListTest, ShrinkingTheListScrollsBackUp) {
  State state = MakeState(100, 15, MakeMany(40), 39);
  ASSERT_EQ(state.ListOffset, 30);
  state.Entries = MakeMany(12);
  Select(state, 11);
  EXPECT_EQ(state.ListOffset, 2);  // no blank lines below the last row
  state.Height = 30;
  EXPECT_EQ(ListOffsetFor(state), 0);  // a taller window shows everything again
}

TEST(DrawListTest, EveryRowIsOneLineSoRowsMapToLines) {
  // At 84 x 10 the rows are 23 cells wide and the list 5 lines high.
  std::vector<Entry> v = MakeMany(8);
  v[1].EditRecord().Title = "a title long enough to take three lines";
  v[2].EditRecord().Title = "two\nlines";
  State state = MakeState(84, 10, std::move(v));
  const Rect area = LayoutOf(state).ListText;
  ASSERT_EQ(area.Width, 23);
  ASSERT_EQ(area.Height, 5);
  EXPECT_EQ(style::Height(RenderRow(state.Entries[1], 1, false, 23, kTrue)), 1);
  EXPECT_EQ(PlainLines(RenderRow(state.Entries[2], 2, false, 23, kTrue))[0],
            " 3 ● twolines" + std::string(10, ' '));
  for (int y = 1; y <= 5; ++y) EXPECT_EQ(EntryAtLine(state, y), y - 1) << y;
  EXPECT_EQ(EntryAtLine(state, 6), std::nullopt);
  Select(state, 6);
  EXPECT_EQ(state.ListOffset, 2);
  const auto lines = PlainLines(DrawList(state, area));
  ASSERT_EQ(lines.size(), 5u);
  EXPECT_TRUE(lines.front().starts_with(" 3 ● twolines")) << lines.front();
  EXPECT_TRUE(lines.back().starts_with(" 7 ● task-6")) << lines.back();
  EXPECT_EQ(EntryAtLine(state, 5), 6);
}

TEST(DrawListTest, NoHeightMeansNoLimit) {
  State state = MakeState(100, 5, MakeMany(40), 39);  // the list gets no line at all
  const Rect area = LayoutOf(state).ListText;
  ASSERT_LE(area.Height, 0);
  EXPECT_EQ(state.ListOffset, 0);
  EXPECT_EQ(style::Height(DrawList(state, area)), 40);
  EXPECT_EQ(EntryAtLine(state, 40), 39);
}

TEST(DrawListTest, CjkAndEmojiTitlesKeepTheRowWidth) {
  const State state = MakeState(
      100, 30, {MakeEntry("日本語のタイトル"), MakeEntry("fix 🐛 bug"), MakeEntry("cafe\u0301")});
  const std::string out = DrawList(state, kList);
  for (std::string_view line : style::SplitLines(out)) {
    EXPECT_EQ(style::Width(line), 28) << line;
  }
}

}  // namespace
}  // namespace corvalith::tui
