#include <gtest/gtest.h>

#include "cells.h"
#include "draw_state.h"
#include "style/width.h"
#include "tui/styles.h"
#include "tui/view.h"

namespace corvalith::tui {
namespace {

using states::MakeEntry;
using states::MakeState;
using states::PlainLines;
using style::Profile;
using testing::ParseCells;
using testing::RowText;

constexpr Profile kTrue = Profile::TrueColor;

// The tab panel's area on a 100 x 30 screen: 66 cells, the bar and 23 lines.
constexpr Rect kTabs{33, 1, 66, 25};

std::string Numbered(int from, int to) {
  std::string text;
  for (int i = from; i <= to; ++i) text += (i > from ? "\n" : "") + std::to_string(i);
  return text;
}

TEST(DrawTabsTest, Labels) {
  EXPECT_EQ(TabName(Tab::Preview), "Preview");
  EXPECT_EQ(TabName(Tab::Diff), "Diff");
  EXPECT_EQ(TabName(Tab::Terminal), "Terminal");
  EXPECT_EQ(TabName(static_cast<Tab>(3)), "Unknown");
  EXPECT_EQ(TabName(static_cast<Tab>(-1)), "Unknown");
}

TEST(DrawTabsTest, NewStateShowsThePreviewPlaceholder) {
  EXPECT_EQ(PlainLines(DrawTabs(State{}, {})).back(), "Select an instance to preview.");
}

TEST(DrawTabsTest, TabBarRuleUnderTheActiveLabel) {
  struct Case {
    Tab Active;
    int From, Count;  // cells of the rule (0-based)
    int LabelFrom, LabelLen;
  };
  const Case cases[] = {
      {Tab::Preview, 0, 9, 1, 7},
      {Tab::Diff, 9, 6, 10, 4},
      {Tab::Terminal, 15, 10, 16, 8},
  };
  for (const Case& c : cases) {
    const auto rows = ParseCells(TabBar(c.Active, kTrue));
    ASSERT_EQ(rows.size(), 2u);
    ASSERT_EQ(rows[0].Cells.size(), 25u);
    ASSERT_EQ(rows[1].Cells.size(), 25u);
    EXPECT_EQ(RowText(rows[0]), " Preview  Diff  Terminal ");
    for (int i = 0; i < 25; ++i) {
      const auto& rule = rows[1].Cells[i];
      const bool inRule = i >= c.From && i < c.From + c.Count;
      EXPECT_EQ(rule.Text, inRule ? "─" : " ") << TabName(c.Active) << " cell " << i;
      if (inRule) {
        EXPECT_EQ(rule.Fg, ColorPrimary);
      }
      const auto& label = rows[0].Cells[i];
      if (label.Text == " ") continue;
      const bool active = i >= c.LabelFrom && i < c.LabelFrom + c.LabelLen;
      EXPECT_EQ(label.Fg, active ? ColorPrimary : ColorSecondary) << i;
      EXPECT_EQ(label.Bold, active) << i;
    }
  }
  // DrawTabs draws the state's active tab.
  State state;
  state.ActiveTab = Tab::Diff;
  EXPECT_EQ(PlainLines(DrawTabs(state, kTabs))[1], "         ──────          ");
}

TEST(DrawTabsTest, NoActiveLabelGivesOneLineAndNoText) {
  EXPECT_EQ(style::Height(TabBar(static_cast<Tab>(3), kTrue)), 1);
  State state;
  state.ActiveTab = static_cast<Tab>(3);
  state.Live.Preview = "not shown";
  EXPECT_EQ(PlainLines(DrawTabs(state, kTabs)),
            (std::vector<std::string>{" Preview  Diff  Terminal ", ""}));
}

TEST(DrawTabsTest, PlaceholdersAndTexts) {
  struct Case {
    Tab Active;
    const char* Placeholder;
  };
  const Case cases[] = {
      {Tab::Preview, "Select an instance to preview."},
      {Tab::Diff, "No diff available."},
      {Tab::Terminal, "Press Enter to open terminal."},
  };
  for (const Case& c : cases) {
    State state;
    state.ActiveTab = c.Active;
    const auto lines = PlainLines(DrawTabs(state, kTabs));
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[2], c.Placeholder);
    // Blank lines count as no text.
    state.Live.Preview = state.Live.Diff = state.Live.Terminal = "   \n\n";
    EXPECT_EQ(PlainLines(DrawTabs(state, kTabs))[2], c.Placeholder);
  }
  State state;
  state.Live.Preview = "p";
  state.Live.Diff = "d";
  state.Live.Terminal = "t";
  EXPECT_EQ(PlainLines(DrawTabs(state, kTabs))[2], "p");
  state.ActiveTab = Tab::Diff;
  EXPECT_EQ(PlainLines(DrawTabs(state, kTabs))[2], "d");
  state.ActiveTab = Tab::Terminal;
  EXPECT_EQ(PlainLines(DrawTabs(state, kTabs))[2], "t");
}

TEST(DrawTabsTest, EmptyPreviewOfAnEntry) {
  // With the live view on an entry its empty pane shows as a blank line,
  // or, for a paused one, how to bring its agent back; the placeholder is
  // for when no entry is viewed.
  struct Case {
    session::Status Status;
    bool Viewed;
    EntryId LiveFor;
    const char* Want;
  };
  const Case cases[] = {
      {session::Status::Running, true, 2, " "},
      {session::Status::Loading, true, 2, " "},
      {session::Status::Paused, true, 2, "The agent of auth is not running; r resumes it."},
      {session::Status::Paused, false, 0, "Select an instance to preview."},
      {session::Status::Paused, true, 9, " "},  // an entry no longer listed
  };
  for (const Case& c : cases) {
    State state = MakeState(100, 30, {MakeEntry("db"), MakeEntry("auth", c.Status)}, 1);
    if (c.Viewed) state.Live.For = c.LiveFor;
    EXPECT_EQ(PlainLines(DrawTabs(state, kTabs))[2], c.Want) << c.LiveFor;
    // The other tabs keep their own placeholders.
    state.ActiveTab = Tab::Diff;
    EXPECT_EQ(PlainLines(DrawTabs(state, kTabs))[2], "No diff available.");
  }
}

TEST(DrawTabsTest, TextShowsItsLastLinesScrolledBack) {
  // Ten lines in areas of `height` lines, the tab bar taking two.
  struct Case {
    int Height;
    int Scroll;
    int First, Last;  // the lines shown
  };
  const Case cases[] =
      {
          {5, 0, 8, 10},  {5, 2, 6, 8},   {5, 7, 1, 3},   {5, 99, 1, 3},
          {5, -3, 8, 10}, {3, 0, 10, 10}, {12, 0, 1, 10}, {30, 4, 1, 10},
          {2, 5, 1, 10},  {0, 0, 1, 10},  {-4, 0, 1, 10},  // no height: no limit
      };
  for (const Case& c : cases) {
    State state;
    state.Scroll = c.Scroll;
    state.Live.Preview = Numbered(1, 10);
    const auto lines = PlainLines(DrawTabs(state, {0, 0, 66, c.Height}));
    SCOPED_TRACE(std::to_string(c.Height) + "/" + std::to_string(c.Scroll));
    ASSERT_EQ(static_cast<int>(lines.size()), 2 + c.Last - c.First + 1);
    EXPECT_EQ(lines[2], std::to_string(c.First));
    EXPECT_EQ(lines.back(), std::to_string(c.Last));
  }
}

TEST(DrawTabsTest, DiffShowsItsFirstLinesScrolledDown) {
  // Ten lines in areas of `height` lines, the tab bar taking two.
  struct Case {
    int Height;
    int Top;
    int First, Last;  // the lines shown
  };
  const Case cases[] =
      {
          {5, 0, 1, 3},  {5, 2, 3, 5},  {5, 7, 8, 10},  {5, 99, 8, 10},
          {5, -3, 1, 3}, {3, 0, 1, 1},  {12, 0, 1, 10}, {30, 4, 1, 10},
          {2, 5, 1, 10}, {0, 0, 1, 10}, {-4, 0, 1, 10},  // no height: no limit
      };
  for (const Case& c : cases) {
    State state;
    state.ActiveTab = Tab::Diff;
    state.DiffTop = c.Top;
    state.Live.Diff = Numbered(1, 10);
    const auto lines = PlainLines(DrawTabs(state, {0, 0, 66, c.Height}));
    SCOPED_TRACE(std::to_string(c.Height) + "/" + std::to_string(c.Top));
    ASSERT_EQ(static_cast<int>(lines.size()), 2 + c.Last - c.First + 1);
    EXPECT_EQ(lines[2], std::to_string(c.First));
    EXPECT_EQ(lines.back(), std::to_string(c.Last));
  }
}

TEST(DrawTabsTest, AScrolledTabSaysHowFarAtTheRightEndOfTheBar) {
  struct Case {
    Tab Active;
    int Scroll, DiffTop;
    const char* Label;  // "" for none
  };
  const Case cases[] = {
      {Tab::Preview, 0, 5, ""}, {Tab::Preview, 12, 0, "↑ 12"}, {Tab::Preview, kScrollTop, 0, "↑"},
      {Tab::Diff, 12, 0, ""},   {Tab::Diff, 0, 7, "↓ 7"},      {Tab::Terminal, 3, 3, ""},
  };
  for (const Case& c : cases) {
    State state;
    state.ActiveTab = c.Active;
    state.Scroll = c.Scroll;
    state.DiffTop = c.DiffTop;
    state.Live.Preview = state.Live.Diff = state.Live.Terminal = Numbered(1, 100);
    const std::string out = DrawTabs(state, kTabs);
    const auto rows = ParseCells(out);
    const std::string first = RowText(rows[0]);
    SCOPED_TRACE(std::string(TabName(c.Active)) + " " + c.Label);
    EXPECT_TRUE(first.starts_with(" Preview  Diff  Terminal ")) << first;
    if (*c.Label == '\0') {
      EXPECT_EQ(style::Width(PlainLines(out)[0]), 25);
      continue;
    }
    // The labels stay where they are; the mark ends at the area's width.
    EXPECT_EQ(style::Width(PlainLines(out)[0]), kTabs.Width);
    EXPECT_TRUE(first.ends_with(c.Label)) << first;
    const int at = kTabs.Width - style::Width(c.Label);
    EXPECT_EQ(rows[0].Cells[at].Fg, ColorPrimary);
    EXPECT_TRUE(rows[0].Cells[at].Bold);
    EXPECT_EQ(PlainLines(out)[1].find("─"), c.Active == Tab::Preview ? 0u : 9u);
  }
  // No room for the mark: the bar stays as it is.
  State state;
  state.Scroll = 12;
  state.Live.Preview = Numbered(1, 100);
  EXPECT_EQ(PlainLines(DrawTabs(state, {0, 0, 28, 10}))[0], " Preview  Diff  Terminal ");
}

TEST(DrawTabsTest, ThePreviewScrolledIntoTheHistoryShowsTheLinesTaken) {
  // A pane of 5 visible lines below 20 lines of history: lines 0 to 19 of
  // the history are "h0".."h19", the visible ones "v0".."v4". Taken so far:
  // lines 12 to 21 (h12..h19, v0, v1).
  State state;
  state.Live.For = 1;
  state.Live.Preview = "v0\nv1\nv2\nv3\nv4\n";
  state.Live.History = 20;
  for (int i = 12; i < 20; ++i) state.Live.Range += "h" + std::to_string(i) + "\n";
  state.Live.Range += "v0\nv1\n";
  state.Live.RangeTop = 12;
  state.Live.RangeCount = 10;
  struct Case {
    int Scroll;
    std::vector<std::string> Want;  // the tab's lines below the bar
  };
  const Case cases[] = {
      {3, {"h17", "h18", "h19", "v0", "v1"}},
      {8, {"h12", "h13", "h14", "h15", "h16"}},
      // Lines not taken (yet) are blank.
      {10, {"", "", "h12", "h13", "h14"}},
      {1, {"h19", "v0", "v1"}},  // blank lines at the end are not drawn
  };
  std::vector<std::string> lines;
  for (const Case& c : cases) {
    state.Scroll = c.Scroll;
    lines = PlainLines(DrawTabs(state, {0, 0, 66, 7}));
    lines.erase(lines.begin(), lines.begin() + 2);
    EXPECT_EQ(lines, c.Want) << c.Scroll;
  }
  // A pane shorter than the tab shows from its top at the live end;
  // scrolled back by one, one more line shows above it.
  state.Scroll = 1;
  lines = PlainLines(DrawTabs(state, {0, 0, 66, 9}));
  lines.erase(lines.begin(), lines.begin() + 2);
  EXPECT_EQ(lines, (std::vector<std::string>{"h19", "v0", "v1"}));
  // Before the history is known, the capture itself scrolls (as far as it
  // holds lines).
  state.Live.History = -1;
  state.Scroll = 3;
  lines = PlainLines(DrawTabs(state, {0, 0, 66, 5}));
  EXPECT_EQ(std::vector<std::string>(lines.begin() + 2, lines.end()),
            (std::vector<std::string>{"v0", "v1", "v2"}));
}

TEST(DrawTabsTest, AnAgentThatExitedShowsItsLastScreenAndItsStatus) {
  State state = MakeState(100, 30, {MakeEntry("auth", session::Status::Paused)});
  state.Entries[0].Exited = 1;
  state.Live.For = state.Entries[0].Id;
  state.Live.Preview = Numbered(1, 10);
  auto lines = PlainLines(DrawTabs(state, {0, 0, 66, 6}));
  EXPECT_EQ(lines,
            (std::vector<std::string>{" Preview  Diff  Terminal ", "─────────                ", "8",
                                      "9", "10", "The agent exited with status 1; r resumes it."}));
  const auto rows = ParseCells(DrawTabs(state, {0, 0, 66, 6}));
  EXPECT_EQ(rows[5].Cells[0].Fg, ColorWarning);
  // tmux's own line at the bottom of the dead pane gives way to the notice,
  // so a pane as tall as the tab loses none of its lines.
  state.Live.Preview = "first\nsecond\n\n\nPane is dead (status 1, Mon Dec 21 14:33:41 2026)\n\n";
  EXPECT_EQ(
      PlainLines(DrawTabs(state, {0, 0, 66, 7})),
      (std::vector<std::string>{" Preview  Diff  Terminal ", "─────────                ", "first",
                                "second", "The agent exited with status 1; r resumes it."}));
  state.Live.Preview = "\x1b[1mPane is dead (status 1)\x1b[0m";
  EXPECT_EQ(PlainLines(DrawTabs(state, {0, 0, 66, 7}))[2],
            "The agent exited with status 1; r resumes it.");
  state.Live.Preview = Numbered(1, 10);
  // A status of 0 is not told (tmux reports 0 when it kept none).
  state.Entries[0].Exited = 0;
  EXPECT_EQ(PlainLines(DrawTabs(state, {0, 0, 66, 6})).back(), "The agent exited; r resumes it.");
  state.Entries[0].Exited = 1;
  // With nothing captured, the notice alone; on a narrow panel, cut.
  state.Live.Preview.clear();
  lines = PlainLines(DrawTabs(state, {0, 0, 20, 6}));
  EXPECT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[2], "The agent exited wit");
  // The pane's rows leave the notice its line.
  EXPECT_EQ(PaneRows(state), LayoutOf(state).TabText.Height - 1);
  state.Entries[0].Exited.reset();
  EXPECT_EQ(PaneRows(state), LayoutOf(state).TabText.Height);
}

TEST(DrawTabsTest, APausedAgentNeverShowsAScreenTakenBeforeItStopped) {
  State state = MakeState(100, 30, {MakeEntry("auth", session::Status::Paused)});
  state.Live.For = state.Entries[0].Id;
  state.Live.Preview = "the old screen";
  EXPECT_EQ(PlainLines(DrawTabs(state, kTabs))[2],
            "The agent of auth is not running; r resumes it.");
}

TEST(DrawTabsTest, TerminalDoesNotScroll) {
  State state;
  state.ActiveTab = Tab::Terminal;
  state.Scroll = 3;
  state.Live.Terminal = Numbered(1, 10);
  const auto lines = PlainLines(DrawTabs(state, {0, 0, 66, 5}));
  EXPECT_EQ(lines, (std::vector<std::string>{" Preview  Diff  Terminal ",
                                             "               ──────────", "8", "9", "10"}));
}

TEST(DrawTabsTest, TrailingBlankLinesOfAPaneAreDropped) {
  State state;
  state.Live.Preview = "a\nb\nc\n\n  \n";
  EXPECT_EQ(PlainLines(DrawTabs(state, {0, 0, 66, 5})),
            (std::vector<std::string>{" Preview  Diff  Terminal ", "─────────                ", "a",
                                      "b", "c"}));
}

TEST(DrawTabsTest, LinesAreCutAtTheAreaWidthAndClosed) {
  State state;
  state.Live.Preview = "\x1b[32m" + std::string(80, 'g') + "\nplain";
  const std::string out = DrawTabs(state, {0, 0, 30, 10});
  const auto lines = PlainLines(out);
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_EQ(lines[2], std::string(30, 'g'));
  EXPECT_EQ(lines[3], "plain");
  for (const auto& row : ParseCells(out)) EXPECT_TRUE(row.Closed);
}

TEST(DrawTabsTest, MaxScroll) {
  struct Case {
    Tab Active;
    int Width, Height;
    int Lines;  // of the live text of every tab
    int Want;
  };
  const Case cases[] = {
      {Tab::Preview, 100, 30, 40, 17},  // 23 lines below the tab bar
      {Tab::Diff, 100, 30, 40, 17},    {Tab::Terminal, 100, 30, 40, 0},  // does not scroll
      {Tab::Preview, 100, 30, 23, 0},  {Tab::Preview, 100, 30, 0, 0},
      {Tab::Preview, 60, 20, 40, 27},  // the hint bar's two lines leave 13
      {Tab::Preview, 100, 6, 40, 0},   // no line below the tab bar: no limit
  };
  for (const Case& c : cases) {
    State state = MakeState(c.Width, c.Height);
    state.ActiveTab = c.Active;
    state.Live.Preview = state.Live.Diff = state.Live.Terminal =
        c.Lines > 0 ? Numbered(1, c.Lines) + "\n\n" : "";
    EXPECT_EQ(MaxScroll(state), c.Want) << TabName(c.Active) << " " << c.Width << "x" << c.Height;
  }
}

TEST(DrawTabsTest, MaxScrollOfThePreviewReachesIntoTheHistory) {
  State state = MakeState(100, 30);  // 23 lines below the tab bar
  state.Live.Preview = Numbered(1, 40);
  state.Live.History = 100;
  EXPECT_EQ(MaxScroll(state), 117);  // 140 lines in all
  // A pane of fewer lines than the tab shows them from its top: scrolled
  // back by one, one more line shows above them.
  state.Live.Preview = Numbered(1, 20);
  EXPECT_EQ(MaxScroll(state), 100);
  state.Live.History = 0;
  EXPECT_EQ(MaxScroll(state), 0);
  // While the history is not known, the scroll as it is.
  state.Live.History = -1;
  state.Scroll = 40;
  EXPECT_EQ(MaxScroll(state), 40);
}

}  // namespace
}  // namespace corvalith::tui
