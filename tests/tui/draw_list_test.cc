#include <gtest/gtest.h>

#include <algorithm>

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
    int NumberCells;
    const char* Want;
  };
  const Case cases[] = {
      {0, MakeEntry("auth", session::Status::Running, 3, 7), 0, " 1 ● auth 3/7"},
      {0, MakeEntry("auth", session::Status::Running, 4, 0), 0, " 1 ● auth"},  // no total
      {1, MakeEntry("db", session::Status::Loading, 0, 5), 0, " 2 ◌ db 0/5"},
      {2, MakeEntry("ui", session::Status::Ready), 0, " 3 ● ui"},
      {3, MakeEntry("api", session::Status::Paused), 0, " 4 ⏸ api"},
      {4, MakeEntry("done", session::Status::Done), 0, " 5 ✓ done"},
      {0, MakeEntry("odd", static_cast<session::Status>(9)), 0, " 1  odd"},  // empty glyph
      {9, MakeEntry("tenth"), 0, " 10 ● tenth"},
      // Numbers are right-aligned in the cells of the largest, so that the
      // titles of a list of ten or more line up.
      {0, MakeEntry("first"), 2, "  1 ● first"},
      {9, MakeEntry("tenth"), 2, " 10 ● tenth"},
      {6, MakeEntry("seventh"), 3, "   7 ● seventh"},
      {99, MakeEntry("hundredth"), 2, " 100 ● hundredth"},  // too wide: never cut
  };
  for (const Case& c : cases) {
    const std::string row = RenderRow(c.Row, c.Index, false, 28, kTrue, c.NumberCells);
    std::string want = c.Want;
    want += std::string(28 - style::Width(want), ' ');
    EXPECT_EQ(style::StripAnsi(row), want);
    EXPECT_EQ(style::Width(row), 28);
  }
}

TEST(DrawListTest, TitlesStayInOneColumnPastTheTenthRow) {
  State state = MakeState(100, 30, MakeMany(12), 0);
  const auto lines = PlainLines(DrawList(state, kList));
  ASSERT_EQ(lines.size(), 12u);
  EXPECT_TRUE(lines[0].starts_with("  1 ● task-0 ")) << lines[0];
  EXPECT_TRUE(lines[8].starts_with("  9 ● task-8 ")) << lines[8];
  EXPECT_TRUE(lines[9].starts_with(" 10 ● task-9 ")) << lines[9];
  for (const std::string& line : lines) EXPECT_EQ(line.find("task-"), lines[0].find("task-"));
  // Nine rows take one cell for their numbers, as before.
  state.Entries.resize(9);
  EXPECT_TRUE(PlainLines(DrawList(state, kList))[0].starts_with(" 1 ● task-0 "));
}

TEST(DrawListTest, GlyphColours) {
  using session::AgentState;
  constexpr std::optional<AgentState> kNone;
  struct Case {
    session::Status Status;
    bool Starting, Busy;
    std::optional<AgentState> Live;  // the state its agent is shown in
    bool Exited;
    const char* Glyph;
    style::Color Colour;
  };
  const Case cases[] = {
      {session::Status::Loading, false, false, kNone, false, "◌", ColorSecondary},
      {session::Status::Running, false, false, kNone, false, "●", ColorSuccess},
      {session::Status::Ready, false, false, kNone, false, "●", ColorWarning},
      {session::Status::Paused, false, false, kNone, false, "⏸", ColorMuted},
      {session::Status::Done, false, false, kNone, false, "✓", ColorSuccess},
      // A running agent shows the state its screen and activity tell,
      // whatever its record's status.
      {session::Status::Running, false, false, AgentState::Working, false, "●", ColorSuccess},
      {session::Status::Running, false, false, AgentState::Waiting, false, "●", ColorWarning},
      {session::Status::Ready, false, false, AgentState::Working, false, "●", ColorSuccess},
      {session::Status::Ready, false, false, AgentState::Waiting, false, "●", ColorWarning},
      {session::Status::Running, false, false, AgentState::Asking, false, "◆", ColorAsking},
      // One that exited keeps its record (shown paused) and says so.
      {session::Status::Paused, false, false, AgentState::Exited, true, "■", ColorError},
      // Work in flight shows the loading glyph whatever the status.
      {session::Status::Running, true, false, kNone, false, "◌", ColorSecondary},
      {session::Status::Paused, false, true, kNone, false, "◌", ColorSecondary},
      {session::Status::Done, true, true, kNone, false, "◌", ColorSecondary},
      {session::Status::Running, false, true, AgentState::Asking, false, "◌", ColorSecondary},
  };
  for (const Case& c : cases) {
    Entry entry = MakeEntry("x", c.Status);
    entry.Starting = c.Starting;
    entry.Busy = c.Busy;
    entry.Live = c.Live;
    if (c.Exited) entry.Exited = 1;
    const auto rows = ParseCells(RenderRow(entry, 0, false, 20, kTrue));
    EXPECT_EQ(rows[0].Cells[3].Text, c.Glyph) << static_cast<int>(c.Status);
    EXPECT_EQ(rows[0].Cells[3].Fg, c.Colour) << static_cast<int>(c.Status);
    EXPECT_FALSE(rows[0].Cells[5].Fg.has_value());
  }
}

TEST(DrawListTest, WithoutColoursEveryStateHasAGlyphOfItsOwn) {
  using session::AgentState;
  struct Case {
    session::Status Status;
    bool Busy;
    std::optional<AgentState> Live;
    const char* Glyph;  // without colours
  };
  const Case cases[] = {
      {session::Status::Loading, false, std::nullopt, "◌"},
      {session::Status::Running, false, AgentState::Working, "●"},
      {session::Status::Running, false, AgentState::Waiting, "◐"},
      {session::Status::Running, false, AgentState::Asking, "◆"},
      {session::Status::Paused, false, AgentState::Exited, "■"},
      {session::Status::Paused, false, std::nullopt, "⏸"},
      {session::Status::Done, false, std::nullopt, "✓"},
      {session::Status::Running, true, AgentState::Waiting, "◌"},
  };
  std::vector<std::string> seen;
  for (const Case& c : cases) {
    Entry entry = MakeEntry("x", c.Status);
    entry.Busy = c.Busy;
    entry.Live = c.Live;
    if (c.Live == AgentState::Exited) entry.Exited = 0;
    const std::string plain = RenderRow(entry, 0, false, 20, Profile::NoColor);
    EXPECT_EQ(plain.find('\x1b'), std::string::npos) << plain;
    EXPECT_EQ(ParseCells(plain)[0].Cells[3].Text, c.Glyph) << static_cast<int>(c.Status);
    EXPECT_EQ(style::Width(c.Glyph), 1) << c.Glyph;
    // In colour the glyphs stay as they were: the waiting one an amber ●.
    const auto coloured = ParseCells(RenderRow(entry, 0, false, 20, kTrue));
    if (std::string_view(c.Glyph) == "◐") {
      EXPECT_EQ(coloured[0].Cells[3].Text, "●");
      EXPECT_EQ(coloured[0].Cells[3].Fg, ColorWarning);
    } else {
      EXPECT_EQ(coloured[0].Cells[3].Text, c.Glyph);
    }
    if (std::find(seen.begin(), seen.end(), c.Glyph) == seen.end()) seen.push_back(c.Glyph);
  }
  EXPECT_EQ(seen.size(), 7u) << "seven states, seven glyphs";
  // ANSI256 keeps the colours, and so the coloured glyphs.
  Entry waiting = MakeEntry("x", session::Status::Ready);
  EXPECT_EQ(ParseCells(RenderRow(waiting, 0, false, 20, Profile::ANSI256))[0].Cells[3].Text, "●");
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

TEST(DrawListTest, AnInstanceOfAnotherRepositoryNamesItAfterItsTitle) {
  struct Case {
    std::string Title;
    std::string Repository;
    int Width;
    const char* Want;
  };
  const Case cases[] = {
      {"auth", "/src/web", 28, " 1 ● auth [web]"},
      {"auth", "/src/web/", 28, " 1 ● auth [web]"},
      {"auth", "", 28, " 1 ● auth"},  // this repository's
      // Too long for both: each keeps half of the room, cut with "…".
      {"a-long-title-here", "/src/backend-service", 28, " 1 ● a-long-titl… [backend…]"},
      // What the title does not need, the name takes, and the other way.
      {"auth", "/src/backend-service", 20, " 1 ● auth [backend…]"},
      {"a-long-title-here", "/src/w", 20, " 1 ● a-long-tit… [w]"},
      // No room for a label of four cells: the title alone.
      {"auth", "/src/web", 8, " 1 ● au…"},
      // Directory names come from the state file too.
      {"auth", "/src/\x1b]2;x\x07" "evil\x1b[2J", 28, " 1 ● auth [evil]"},
  };
  for (const Case& c : cases) {
    Entry entry = MakeEntry(c.Title);
    entry.OtherRepository = c.Repository;
    for (const Profile profile : {kTrue, Profile::NoColor}) {
      const std::string row = RenderRow(entry, 0, false, c.Width, profile);
      const auto lines = PlainLines(row);
      ASSERT_EQ(lines.size(), 1u) << c.Want;
      EXPECT_EQ(lines[0], c.Want + std::string(c.Width - style::Width(c.Want), ' '));
      EXPECT_EQ(row.find("\x1b]"), std::string::npos);
    }
  }

  // The name is dimmed, and stays so on the highlighted row; the counts
  // follow it.
  Entry entry = MakeEntry("auth", session::Status::Running, 3, 7);
  entry.OtherRepository = "/home/me/src/web";
  entry.Lines = {12, 3};
  for (const bool selected : {false, true}) {
    const auto rows = ParseCells(RenderRow(entry, 0, selected, 32, kTrue));
    EXPECT_EQ(RowText(rows[0]), " 1 ● auth [web] +12 −3 3/7" + std::string(6, ' '));
    EXPECT_FALSE(rows[0].Cells[5].Fg.has_value());  // "auth"
    for (int i = 10; i <= 14; ++i) EXPECT_EQ(rows[0].Cells[i].Fg, ColorMuted) << i;  // "[web]"
    EXPECT_EQ(rows[0].Cells[16].Fg, ColorSuccess);                                   // "+12"
    if (selected) {
      for (const auto& cell : rows[0].Cells) EXPECT_EQ(cell.Bg, ColorHighlight);
    }
  }
}

TEST(DrawListTest, TheListNamesOtherRepositoriesRowByRow) {
  std::vector<Entry> entries = {MakeEntry("auth"), MakeEntry("api"), MakeEntry("ui")};
  entries[1].OtherRepository = "/src/backend";
  State state = MakeState(100, 30, std::move(entries), 1);
  const auto lines = PlainLines(DrawList(state, kList));
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[0], " 1 ● auth" + std::string(19, ' '));
  EXPECT_EQ(lines[1], " 2 ● api [backend]" + std::string(10, ' '));
  EXPECT_EQ(lines[2], " 3 ● ui" + std::string(21, ' '));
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

  // The first window shows 9 rows above "↓ 31 more"; a window in the middle
  // 8 between the two markers; the last 9 below "↑ 31 more".
  struct Step {
    int Select;
    int Offset;
  };
  const Step steps[] = {
      {8, 0},    // still inside the first window
      {9, 2},    // below it: the marker above takes a line as well
      {10, 3},   // one step down scrolls by one row
      {25, 18},  //
      {20, 18},  // moving inside the window keeps the offset
      {15, 15},  // above the window: it becomes the first row
      {39, 31},
  };
  for (const Step& s : steps) {
    Select(state, s.Select);
    EXPECT_EQ(state.ListOffset, s.Offset) << "selected " << s.Select;
  }

  const auto lines = PlainLines(DrawList(state, area));
  ASSERT_EQ(lines.size(), 10u);
  EXPECT_EQ(lines.front(), " ↑ 31 more" + std::string(18, ' '));
  EXPECT_TRUE(lines[1].starts_with(" 32 ● task-31 ")) << lines[1];
  EXPECT_TRUE(lines.back().starts_with(" 40 ● task-39 ")) << lines.back();
  // Clicks: the marker is no row; every row line gives the row drawn there.
  EXPECT_EQ(EntryAtLine(state, 1), std::nullopt);
  EXPECT_EQ(EntryAtLine(state, 2), 31);
  EXPECT_EQ(EntryAtLine(state, 10), 39);
  EXPECT_EQ(EntryAtLine(state, 11), std::nullopt);
}

TEST(DrawListTest, MarkersSayHowManyRowsAreAboveAndBelow) {
  State state = MakeState(100, 15, MakeMany(40), 20);  // a list of 10 lines
  const Rect area = LayoutOf(state).ListText;
  const std::string out = DrawList(state, area);
  const auto lines = PlainLines(out);
  ASSERT_EQ(lines.size(), 10u);
  ASSERT_EQ(state.ListOffset, 13);
  EXPECT_EQ(lines.front(), " ↑ 13 more" + std::string(18, ' '));
  EXPECT_EQ(lines.back(), " ↓ 19 more" + std::string(18, ' '));
  EXPECT_TRUE(lines[8].starts_with(" 21 ● task-20 ")) << lines[8];
  // Muted, never highlighted, and closed.
  const auto rows = ParseCells(out);
  for (int r : {0, 9}) {
    EXPECT_EQ(rows[r].Cells[1].Fg, ColorMuted);
    EXPECT_FALSE(rows[r].Cells[1].Bg.has_value());
    EXPECT_TRUE(rows[r].Closed);
  }
  EXPECT_EQ(rows[8].Cells[1].Bg, ColorHighlight);  // the selected row, last between them
  // Every line between the markers maps to the row drawn on it.
  for (int line = 0; line < 10; ++line) {
    const std::optional<int> entry = EntryAtLine(state, area.Y + line);
    if (line == 0 || line == 9) {
      EXPECT_EQ(entry, std::nullopt) << "line " << line;
    } else {
      ASSERT_TRUE(entry.has_value()) << "line " << line;
      EXPECT_TRUE(lines[static_cast<std::size_t>(line)].starts_with(
          " " + std::to_string(*entry + 1) + " ● "))
          << "line " << line << " shows " << lines[static_cast<std::size_t>(line)];
    }
  }
  // A list that fits shows no marker; one of two lines has no room for one.
  EXPECT_EQ(style::StripAnsi(DrawList(MakeState(100, 15, MakeMany(10)), area)).find("more"),
            std::string::npos);
  State tiny = MakeState(100, 15, MakeMany(5), 3);
  const auto two = PlainLines(DrawList(tiny, {1, 1, 28, 2}));
  ASSERT_EQ(two.size(), 2u);
  EXPECT_TRUE(two[1].starts_with(" 4 ● task-3")) << two[1];
}

TEST(DrawListTest, ShrinkingTheListScrollsBackUp) {
  State state = MakeState(100, 15, MakeMany(40), 39);
  ASSERT_EQ(state.ListOffset, 31);
  state.Entries = MakeMany(12);
  Select(state, 11);
  EXPECT_EQ(state.ListOffset, 3);  // no blank lines below the last row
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
  // Four rows, then the marker of the four below.
  for (int y = 1; y <= 4; ++y) EXPECT_EQ(EntryAtLine(state, y), y - 1) << y;
  EXPECT_EQ(EntryAtLine(state, 5), std::nullopt);
  EXPECT_EQ(EntryAtLine(state, 6), std::nullopt);
  Select(state, 4);
  EXPECT_EQ(state.ListOffset, 2);
  const auto lines = PlainLines(DrawList(state, area));
  ASSERT_EQ(lines.size(), 5u);
  EXPECT_TRUE(lines[0].starts_with(" ↑ 2 more")) << lines[0];
  EXPECT_TRUE(lines[1].starts_with(" 3 ● twolines")) << lines[1];
  EXPECT_TRUE(lines[3].starts_with(" 5 ● task-4")) << lines[3];
  EXPECT_TRUE(lines[4].starts_with(" ↓ 3 more")) << lines[4];
  EXPECT_EQ(EntryAtLine(state, 2), 2);
  EXPECT_EQ(EntryAtLine(state, 4), 4);
  EXPECT_EQ(EntryAtLine(state, 5), std::nullopt);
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
