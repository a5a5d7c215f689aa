#include <gtest/gtest.h>

#include "cells.h"
#include "style/width.h"
#include "tui/instancelist.h"
#include "tui/styles.h"

namespace corvalith::tui {
namespace {

using session::Instance;
using session::InstancePtr;
using style::Profile;
using testing::ParseCells;
using testing::RowText;

constexpr Profile kTrue = Profile::TrueColor;

InstancePtr Make(std::string title, session::Status status = session::StatusRunning,
                 std::int64_t done = 0, std::int64_t total = 0) {
  auto inst = std::make_shared<Instance>();
  inst->Title = std::move(title);
  inst->Status = status;
  inst->TasksDone = done;
  inst->TasksTotal = total;
  return inst;
}

std::vector<InstancePtr> MakeMany(int n) {
  std::vector<InstancePtr> v;
  for (int i = 0; i < n; ++i) v.push_back(Make("task-" + std::to_string(i)));
  return v;
}

std::vector<std::string> PlainLines(const std::string& s) {
  std::vector<std::string> out;
  for (std::string_view l : style::SplitLines(s)) out.push_back(style::StripAnsi(l));
  return out;
}

TEST(DrawListTest, NewListIsEmpty) {
  auto list = NewInstanceList();
  EXPECT_EQ(list->SelectedIndex(), 0);
  EXPECT_EQ(list->Selected(), nullptr);
  EXPECT_EQ(list->Width(), 0);
  EXPECT_EQ(list->Height(), 0);
}

TEST(DrawListTest, EmptyListShowsMutedPlaceholder) {
  InstanceList list;
  list.SetSize(28, 25);
  for (int selected : {0, 5}) {
    list.SetSelected(selected);
    const std::string out = list.View(kTrue);
    EXPECT_EQ(PlainLines(out),
              (std::vector<std::string>{"No instances.           ", "                        ",
                                        "Press 'n' to create one."}));
    const auto rows = ParseCells(out);
    for (int r : {0, 2}) {
      for (const auto& cell : rows[r].cells) {
        if (cell.text != " ") {
          EXPECT_EQ(cell.fg, ColorMuted);
        }
        EXPECT_FALSE(cell.bold);
        EXPECT_FALSE(cell.bg.has_value());
      }
    }
  }
}

TEST(DrawListTest, RowTexts) {
  InstanceList list;
  list.SetSize(28, 25);
  struct Case {
    int index;
    InstancePtr inst;
    const char* want;
  };
  const Case cases[] = {
      {0, Make("auth", session::StatusRunning, 3, 7), " 1 ● auth 3/7"},
      {0, Make("auth", session::StatusRunning, 4, 0), " 1 ● auth"},  // no total: no progress
      {1, Make("db", session::StatusLoading, 0, 5), " 2 ◌ db 0/5"},
      {2, Make("ui", session::StatusReady), " 3 ● ui"},
      {3, Make("api", session::StatusPaused), " 4 ⏸ api"},
      {4, Make("done", session::StatusDone), " 5 ✓ done"},
      {0, Make("odd", static_cast<session::Status>(9)), " 1  odd"},  // empty glyph
      {9, Make("tenth"), " 10 ● tenth"},                             // numbers are not padded
  };
  for (const Case& c : cases) {
    const std::string row = list.renderRow(c.index, *c.inst, false, kTrue);
    std::string want = c.want;
    want += std::string(28 - style::Width(want), ' ');
    EXPECT_EQ(style::StripAnsi(row), want);
    EXPECT_EQ(style::Width(row), 28);
  }
}

TEST(DrawListTest, GlyphColours) {
  InstanceList list;
  list.SetSize(20, 10);
  struct Case {
    session::Status status;
    style::Color colour;
  };
  const Case cases[] = {
      {session::StatusLoading, ColorSecondary}, {session::StatusRunning, ColorSuccess},
      {session::StatusReady, ColorWarning},     {session::StatusPaused, ColorMuted},
      {session::StatusDone, ColorSuccess},
  };
  for (const Case& c : cases) {
    const auto rows = ParseCells(list.renderRow(0, *Make("x", c.status), false, kTrue));
    EXPECT_EQ(rows[0].cells[3].fg, c.colour);
    EXPECT_FALSE(rows[0].cells[5].fg.has_value());
  }
}

TEST(DrawListTest, SelectedRowIsBoldOnHighlightAndGlyphKeepsItsColour) {
  InstanceList list;
  list.SetSize(20, 10);
  const auto rows = ParseCells(list.renderRow(0, *Make("auth", session::StatusDone), true, kTrue));
  ASSERT_EQ(rows.size(), 1u);
  ASSERT_EQ(rows[0].cells.size(), 20u);
  for (const auto& cell : rows[0].cells) EXPECT_EQ(cell.bg, ColorHighlight);
  EXPECT_EQ(rows[0].cells[3].text, "✓");
  EXPECT_EQ(rows[0].cells[3].fg, ColorSuccess);
  for (int i : {1, 5, 6, 7, 8}) {
    EXPECT_TRUE(rows[0].cells[i].bold) << i;  // the outer bold holds after the glyph
    EXPECT_FALSE(rows[0].cells[i].fg.has_value()) << i;
  }
  EXPECT_TRUE(rows[0].closed);
}

TEST(DrawListTest, LongTitleWrapsOntoFurtherLinesOfTheRowWidth) {
  InstanceList list;
  list.SetSize(12, 10);
  const std::string row = list.renderRow(0, *Make("alpha beta gamma"), true, kTrue);
  EXPECT_EQ(PlainLines(row), (std::vector<std::string>{" 1 ● alpha  ", "beta gamma  "}));
  for (const auto& r : ParseCells(row)) {
    for (const auto& cell : r.cells) EXPECT_EQ(cell.bg, ColorHighlight);
  }
}

TEST(DrawListTest, ViewJoinsRowsAndHighlightsOnlyTheSelection) {
  InstanceList list;
  list.SetInstances({Make("a"), Make("b"), Make("c")});
  list.SetSize(10, 25);
  list.SetSelected(1);
  const auto rows = ParseCells(list.View(kTrue));
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_EQ(RowText(rows[0]), " 1 ● a    ");
  EXPECT_EQ(RowText(rows[1]), " 2 ● b    ");
  EXPECT_FALSE(rows[0].cells[9].bg.has_value());
  EXPECT_EQ(rows[1].cells[9].bg, ColorHighlight);
  EXPECT_FALSE(rows[2].cells[9].bg.has_value());
}

TEST(DrawListTest, SelectionPastTheEndHighlightsNothing) {
  InstanceList list;
  list.SetSelected(5);
  list.SetInstances({Make("a"), Make("b")});
  list.SetSize(10, 25);
  EXPECT_EQ(list.SelectedIndex(), 5);
  EXPECT_EQ(list.Selected(), nullptr);
  for (const auto& row : ParseCells(list.View(kTrue))) {
    for (const auto& cell : row.cells) EXPECT_FALSE(cell.bg.has_value());
  }
}

TEST(DrawListTest, SetSelectedClamps) {
  InstanceList list;
  list.SetSelected(7);
  EXPECT_EQ(list.SelectedIndex(), 7);  // empty list: only the lower bound applies
  list.SetSelected(-3);
  EXPECT_EQ(list.SelectedIndex(), 0);
  auto three = MakeMany(3);
  list.SetInstances(three);
  list.SetSelected(7);
  EXPECT_EQ(list.SelectedIndex(), 2);
  EXPECT_EQ(list.Selected(), three[2]);  // the same record, not a copy
  list.SetSelected(-1);
  EXPECT_EQ(list.SelectedIndex(), 0);
  EXPECT_EQ(list.Selected(), three[0]);
}

TEST(DrawListTest, RowsMapToLinesWhenNothingScrolls) {
  InstanceList list;
  list.SetInstances(MakeMany(3));
  list.SetSize(28, 25);
  EXPECT_EQ(list.FirstVisible(), 0);
  EXPECT_EQ(list.IndexAtRow(-1), std::nullopt);
  EXPECT_EQ(list.IndexAtRow(0), 0);
  EXPECT_EQ(list.IndexAtRow(2), 2);
  EXPECT_EQ(list.IndexAtRow(3), std::nullopt);
}

TEST(DrawListTest, ScrollsToKeepTheSelectionVisible) {
  InstanceList list;
  list.SetInstances(MakeMany(40));
  list.SetSize(28, 10);
  EXPECT_EQ(style::Height(list.View(kTrue)), 10);

  list.SetSelected(9);
  EXPECT_EQ(list.FirstVisible(), 0);  // still inside the window
  list.SetSelected(10);
  EXPECT_EQ(list.FirstVisible(), 1);  // one step down scrolls by one row
  list.SetSelected(25);
  EXPECT_EQ(list.FirstVisible(), 16);
  list.SetSelected(20);
  EXPECT_EQ(list.FirstVisible(), 16);  // moving inside the window keeps the offset
  list.SetSelected(15);
  EXPECT_EQ(list.FirstVisible(), 15);  // above the window: it becomes the first row
  list.SetSelected(39);
  EXPECT_EQ(list.FirstVisible(), 30);

  const auto lines = PlainLines(list.View(kTrue));
  ASSERT_EQ(lines.size(), 10u);
  EXPECT_TRUE(lines.front().starts_with(" 31 ● task-30 ")) << lines.front();
  EXPECT_TRUE(lines.back().starts_with(" 40 ● task-39 ")) << lines.back();
  EXPECT_EQ(list.IndexAtRow(0), 30);
  EXPECT_EQ(list.IndexAtRow(9), 39);
  EXPECT_EQ(list.IndexAtRow(10), std::nullopt);
}

TEST(DrawListTest, ShrinkingTheListScrollsBackUp) {
  InstanceList list;
  list.SetInstances(MakeMany(40));
  list.SetSize(28, 10);
  list.SetSelected(39);
  ASSERT_EQ(list.FirstVisible(), 30);
  auto fewer = MakeMany(12);
  list.SetInstances(fewer);
  list.SetSelected(11);
  EXPECT_EQ(list.FirstVisible(), 2);  // no blank lines below the last row
  list.SetSize(28, 25);
  EXPECT_EQ(list.FirstVisible(), 0);  // a taller window shows everything again
}

TEST(DrawListTest, WrappedRowsCountByTheirLines) {
  InstanceList list;
  std::vector<InstancePtr> v = MakeMany(6);
  v[1]->Title = "a title long enough to take three lines";
  list.SetInstances(v);
  list.SetSize(16, 5);
  // Rows: 0 (1 line), 1 (3 lines), 2..5 (1 line each).
  EXPECT_EQ(list.FirstVisible(), 0);
  EXPECT_EQ(list.IndexAtRow(0), 0);
  EXPECT_EQ(list.IndexAtRow(1), 1);
  EXPECT_EQ(list.IndexAtRow(3), 1);
  EXPECT_EQ(list.IndexAtRow(4), 2);
  list.SetSelected(3);
  EXPECT_EQ(list.FirstVisible(), 1);  // rows 1..3 take 5 lines
  list.SetSelected(4);
  EXPECT_EQ(list.FirstVisible(), 2);
  const auto lines = PlainLines(list.View(kTrue));
  EXPECT_EQ(lines.size(), 4u);  // rows 2..5, one line each: fewer than the height
  EXPECT_TRUE(lines.front().starts_with(" 3 ● task-2 ")) << lines.front();
}

TEST(DrawListTest, RowTallerThanTheWindowIsCutAtTheHeight) {
  InstanceList list;
  list.SetInstances({Make("one two three four five six seven eight")});
  list.SetSize(8, 3);
  EXPECT_EQ(style::Height(list.View(kTrue)), 3);
  EXPECT_EQ(list.IndexAtRow(2), 0);
}

TEST(DrawListTest, NoHeightMeansNoLimit) {
  InstanceList list;
  list.SetInstances(MakeMany(40));
  list.SetSize(28, 0);
  list.SetSelected(39);
  EXPECT_EQ(list.FirstVisible(), 0);
  EXPECT_EQ(style::Height(list.View(kTrue)), 40);
  EXPECT_EQ(list.IndexAtRow(39), 39);
}

TEST(DrawListTest, CjkAndEmojiTitlesKeepTheRowWidth) {
  InstanceList list;
  list.SetInstances({Make("日本語のタイトル"), Make("fix 🐛 bug"), Make("cafe\u0301")});
  list.SetSize(28, 25);
  const std::string view = list.View(kTrue);
  for (std::string_view line : style::SplitLines(view)) {
    EXPECT_EQ(style::Width(line), 28) << line;
  }
}

}  // namespace
}  // namespace corvalith::tui
