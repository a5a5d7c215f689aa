/*
 * Draws dialogs with DrawDialog, parses the returned string back into terminal cells and checks
 * glyphs, colours, boldness and geometry there, so expectations are given as screen positions and
 * not as escape sequences. WithDialog builds the state, ParseCells turns the view into rows,
 * FindBox locates the border, and the tests count lines and columns from it. The offsets follow
 * from one frame: a border cell and two padding cells on each side, a border line and a padding
 * line above and below, so text begins at Left + 3 and Top + 2. The tests share no state and can
 * run in any order.
 */
#include <gtest/gtest.h>

#include <sstream>

#include "cells.h"
#include "style/width.h"
#include "tui/keys.h"
#include "tui/styles.h"
#include "tui/view.h"

namespace corvalith::tui {
namespace {

using testing::ParseCells;
using testing::RowText;

// Where the box sits in the screen, from the border glyphs.
struct BoxPos {
  // Indexes count from 0 and are inclusive, so a width is Right - Left + 1 and a height is Bottom
  // - Top + 1. -1 means that the corner glyph was not found.
  int Top = -1, Bottom = -1, Left = -1, Right = -1;
  int Lines = 0;
};

// Two opposite corners give all four edges, so the other two glyphs are not looked for. The scan
// does not stop at a match: if a corner glyph occurred twice, the last one would win. Lines is
// filled in even when there is no box, while the edges then stay at -1, so check them before using
// them as row indexes.
BoxPos FindBox(const std::vector<testing::Row>& rows) {
  BoxPos p;
  p.Lines = static_cast<int>(rows.size());
  for (int r = 0; r < p.Lines; ++r) {
    const auto& cells = rows[r].Cells;
    for (int c = 0; c < static_cast<int>(cells.size()); ++c) {
      // Compares the whole text of a cell, because the glyph is several bytes long in UTF-8; c is
      // therefore a screen column and not a byte offset.
      if (cells[c].Text == "╭") {
        p.Top = r;
        p.Left = c;
      }
      if (cells[c].Text == "╯") {
        p.Bottom = r;
        p.Right = c;
      }
    }
  }
  return p;
}

// A state with dialog `kind` open.
State WithDialog(DialogKind kind, std::string title, std::string text, std::string input = "") {
  State state;
  state.Open.Kind = kind;
  state.Open.Title = std::move(title);
  state.Open.Text = std::move(text);
  state.Open.Input = std::move(input);
  return state;
}

// The kind alone decides whether a dialog is open: a default state draws an empty string, not a
// blank screen of 100x30.
TEST(DrawOverlayTest, NoDialogDrawsNothing) {
  State state;
  EXPECT_EQ(DrawDialog(state, 100, 30), "");
  state.Open.Title = "Kill Instance";  // a title alone opens nothing
  EXPECT_EQ(DrawDialog(state, 100, 30), "");
}

// Each case gives the box size and the free cells on its four sides, which together must add up to
// the screen: for TextInput at 100x30, 19 + 62 + 19 = 100 columns and 9 + 11 + 10 = 30 lines.
TEST(DrawOverlayTest, BoxSizesAndCentring) {
  struct Case {
    DialogKind Kind;
    int Width, Height;
    int BoxWidth, BoxHeight;
    int Left, Right, Above, Below;
  };
  // An odd free cell goes to the right and an odd free line goes below: at width 101, 101 - 62 =
  // 39 splits into 19 and 20, and 30 - 11 = 19 lines split into 9 and 10. The box is 62 wide while
  // that leaves a cell free on each side; at 40 columns it shrinks to 38.
  const Case cases[] = {
      {DialogKind::TextInput, 100, 30, 62, 11, 19, 19, 9, 10},
      {DialogKind::TextInput, 101, 30, 62, 11, 19, 20, 9, 10},
      {DialogKind::Confirmation, 100, 30, 62, 9, 19, 19, 10, 11},
      {DialogKind::Message, 100, 30, 62, 9, 19, 19, 10, 11},
      // The help takes two columns where its one is taller than the screen.
      {DialogKind::Help, 100, 30, 97, 25, 1, 2, 2, 3},
      {DialogKind::TextInput, 64, 20, 62, 11, 1, 1, 4, 5},
      {DialogKind::TextInput, 40, 20, 38, 11, 1, 1, 4, 5},
      {DialogKind::Help, 100, 28, 97, 25, 1, 2, 1, 2},
      {DialogKind::Help, 80, 28, 78, 28, 1, 1, 0, 0},
      {DialogKind::Help, 100, 50, 62, 40, 19, 19, 5, 5},  // one column while it fits
  };
  for (const Case& c : cases) {
    const std::string out = DrawDialog(WithDialog(c.Kind, "T", "M"), c.Width, c.Height);
    const auto rows = ParseCells(out);
    const BoxPos p = FindBox(rows);
    SCOPED_TRACE(std::to_string(static_cast<int>(c.Kind)) + " at " + std::to_string(c.Width) + "x" +
                 std::to_string(c.Height));
    EXPECT_EQ(p.Right - p.Left + 1, c.BoxWidth);
    EXPECT_EQ(p.Bottom - p.Top + 1, c.BoxHeight);
    EXPECT_EQ(p.Left, c.Left);
    EXPECT_EQ(c.Width - 1 - p.Right, c.Right);
    EXPECT_EQ(p.Top, c.Above);
    // Lines is the number of rows drawn, so this also fails when the view has more or fewer lines
    // than the terminal.
    EXPECT_EQ(p.Lines - 1 - p.Bottom, c.Below);
    // The area around the box must be filled too: a short row would leave old screen content at
    // its right, and a row that is not closed would let its attributes run into the next one.
    for (const auto& row : rows) {
      EXPECT_EQ(static_cast<int>(row.Cells.size()), c.Width);
      EXPECT_TRUE(row.Closed);
    }
  }
}

// The 11 lines of the box are two border lines, two padding lines and seven of content: title,
// blank, text, blank, input, a line for remarks and the key hint. With the top at row 9 the title
// is on row 11, the input on row 15 and the hint on row 17.
TEST(DrawOverlayTest, TextInputContent) {
  State state = WithDialog(DialogKind::TextInput, "New Instance", "Enter instance name:");
  const auto rows = ParseCells(DrawDialog(state, 100, 30));
  // Box interior starts at column 19 + 1 + 2 (border, padding) = 22, line 9 + 2.
  EXPECT_EQ(RowText(rows[11], 22, 12), "New Instance");
  EXPECT_TRUE(rows[11].Cells[22].Bold);
  EXPECT_EQ(rows[11].Cells[22].Fg, ColorPrimary);
  // The blank line is read from the border column 19 and not from the text column, to show that
  // the 60 interior cells are spaces and both borders are in place.
  EXPECT_EQ(RowText(rows[12], 19, 62), "│" + std::string(60, ' ') + "│");
  EXPECT_EQ(RowText(rows[13], 22, 20), "Enter instance name:");
  EXPECT_FALSE(rows[13].Cells[22].Fg.has_value());
  EXPECT_EQ(RowText(rows[15], 22, 3), "> █");  // empty input: prompt then cursor
  EXPECT_EQ(RowText(rows[17], 22, 32), "Enter to confirm · Esc to cancel");
  EXPECT_EQ(rows[17].Cells[22].Fg, ColorMuted);
  EXPECT_EQ(rows[9].Cells[19].Fg, ColorPrimary);  // border colour
  EXPECT_EQ(rows[9].Cells[19].Text, "╭");

  state.Open.Input = "feature";
  EXPECT_EQ(RowText(ParseCells(DrawDialog(state, 100, 30))[15], 22, 10), "> feature█");
}

// The remark uses row 16, which is blank otherwise, so the hint stays on row 17 and the box does
// not jump while the user types. Reason and Checking share that row, which is why Reason is
// cleared before Checking is tried.
TEST(DrawOverlayTest, TheLineUnderTheFieldSaysWhyTheNameWasRefused) {
  State state = WithDialog(DialogKind::TextInput, "New Instance", "Enter instance name:", "a b");
  state.Open.Reason = "not a valid branch name";
  auto rows = ParseCells(DrawDialog(state, 100, 30));
  EXPECT_EQ(RowText(rows[15], 22, 6), "> a b█");
  EXPECT_EQ(RowText(rows[16], 22, 23), "not a valid branch name");
  EXPECT_EQ(rows[16].Cells[22].Fg, ColorWarning);
  EXPECT_TRUE(rows[16].Cells[22].Bold);
  EXPECT_EQ(RowText(rows[17], 22, 5), "Enter");
  EXPECT_EQ(FindBox(rows).Bottom - FindBox(rows).Top + 1, 11) << "the box keeps its size";

  // While the name is checked, the line says so.
  state.Open.Reason.clear();
  state.Open.Checking = true;
  rows = ParseCells(DrawDialog(state, 100, 30));
  EXPECT_EQ(RowText(rows[16], 22, 18), "Checking the name…");
  EXPECT_EQ(rows[16].Cells[22].Fg, ColorMuted);
}

// With Step at Prompt the same kind of dialog gets another hint, since Esc now goes on without a
// prompt and cancelling is left to Ctrl+C. The hint is 54 cells wide, so it fits the 56 text cells
// with the two trailing spaces expected here.
TEST(DrawOverlayTest, ThePromptDialogSaysWhatEscAndCtrlCDo) {
  State state = WithDialog(DialogKind::TextInput, "New Instance", "Enter a prompt for auth:");
  state.Open.Step = TextStep::Prompt;
  auto rows = ParseCells(DrawDialog(state, 100, 30));
  EXPECT_EQ(RowText(rows[13], 22, 24), "Enter a prompt for auth:");
  EXPECT_EQ(RowText(rows[17], 22, 56), "Enter to create · Esc for no prompt · Ctrl+C to cancel  ");
  EXPECT_EQ(rows[17].Cells[22].Fg, ColorMuted);
  // At 80 columns it still takes one line; narrower, it wraps inside the box.
  rows = ParseCells(DrawDialog(state, 80, 24));
  EXPECT_EQ(FindBox(rows).Bottom - FindBox(rows).Top + 1, 11);
  // At 50 columns the box is 48 wide and holds 48 - 6 = 42 text cells. The 54-cell hint breaks
  // after its second dot, which makes the box 12 lines high and puts "Ctrl+C to cancel" on line
  // Top + 9.
  rows = ParseCells(DrawDialog(state, 50, 24));
  const BoxPos p = FindBox(rows);
  EXPECT_EQ(p.Bottom - p.Top + 1, 12);
  EXPECT_EQ(RowText(rows[p.Top + 9], p.Left + 3, 16), "Ctrl+C to cancel");
}

// Titles, texts and typed names may come from outside (the state file,
// git): nothing in them reaches the terminal as a sequence, and a huge one
// costs no more than the box shows.
TEST(DrawOverlayTest, TextsFromOutsideAreDrawnPlainAndBounded) {
  // The title holds a complete window-title sequence ended by BEL, the text two screen commands
  // and a sequence ended by ESC and a backslash. What is left after removal must join up: "Kill
  // Instance" and "Kill 'xy'?".
  State state = WithDialog(DialogKind::Confirmation, "Kill \x1b]2;pwned\x07Instance",
                           "Kill 'x\x1b[2J\x1b[H\x1b]0;t\x1b\\y'?");
  const std::string view = DrawDialog(state, 100, 30);
  // These checks look at the raw view and name particular sequences, because DrawDialog puts
  // colour sequences of its own into the view and a search for a bare ESC would find those.
  EXPECT_EQ(view.find("\x1b]"), std::string::npos);
  EXPECT_EQ(view.find("\x1b[2J"), std::string::npos);
  EXPECT_EQ(view.find("\x1b[H"), std::string::npos);
  EXPECT_EQ(view.find('\x07'), std::string::npos);
  EXPECT_NE(style::StripAnsi(view).find("Kill Instance"), std::string::npos);
  EXPECT_NE(style::StripAnsi(view).find("Kill 'xy'?"), std::string::npos);

  State input =
      WithDialog(DialogKind::TextInput, "New Instance", "Enter instance name:", "ab\x1b[2Jc");
  EXPECT_NE(style::StripAnsi(DrawDialog(input, 100, 30)).find("> abc█"), std::string::npos);

  // 10 MiB of text must come out as less than 64 KiB.
  State huge = WithDialog(DialogKind::Confirmation, "Kill Instance",
                          "Kill '" + std::string(10 << 20, 'x') + "'?");
  EXPECT_LT(DrawDialog(huge, 100, 30).size(), 64u << 10);
  // Typed input is shortened at the other end from a normal text: its start is dropped and marked
  // with an ellipsis, so that the cursor and the last typed characters stay visible.
  State typed = WithDialog(DialogKind::TextInput, "New Instance",
                           "Enter a prompt for a:", std::string(64 << 10, 'p') + "END");
  const std::string tail = style::StripAnsi(DrawDialog(typed, 100, 30));
  EXPECT_LT(tail.size(), 16u << 10);
  EXPECT_NE(tail.find("END█"), std::string::npos) << "the end of the text, where the cursor is";
  EXPECT_NE(tail.find("…"), std::string::npos);
}

// Wrapping must keep the cursor directly after the last character, also when the text has no space
// to break at.
TEST(DrawOverlayTest, LongInputWrapsAndCursorStaysAtItsEnd) {
  const auto rows = ParseCells(DrawDialog(WithDialog(DialogKind::TextInput, "New Instance",
                                                     "Enter instance name:", std::string(70, 'x')),
                                          100, 30));
  const BoxPos p = FindBox(rows);
  // The name is one word longer than the 56-cell text width: it starts a line
  // of its own after the prompt and is broken at the width.
  EXPECT_EQ(p.Bottom - p.Top + 1, 13);
  // Top + 2 is the title, and the input is four lines further on, after a blank, the text and
  // another blank. It is taken from the box and not fixed at row 15 because the two added lines
  // move the top up.
  const int inputLine = p.Top + 2 + 4;
  EXPECT_EQ(RowText(rows[inputLine], 22, 56), ">" + std::string(55, ' '));
  EXPECT_EQ(RowText(rows[inputLine + 1], 22, 56), std::string(56, 'x'));
  // 70 characters less the 56 of the line before leave 14, and the cursor follows them.
  EXPECT_EQ(RowText(rows[inputLine + 2], 22, 16), std::string(14, 'x') + "█ ");
  // The input takes three lines and the remark line stays free below them, so the hint is at
  // inputLine + 4. That is two lines more than in the short case, which gives the height of 13.
  EXPECT_EQ(RowText(rows[inputLine + 4], 22, 5), "Enter");
}

// Checks that the keys stand out from the words that explain them.
TEST(DrawOverlayTest, ConfirmationAnswerLine) {
  const auto rows = ParseCells(
      DrawDialog(WithDialog(DialogKind::Confirmation, "Kill Instance", "Kill 'auth'?"), 100, 30));
  const BoxPos p = FindBox(rows);
  const int title = p.Top + 2, message = title + 2, answer = message + 2;
  EXPECT_EQ(RowText(rows[title], 22, 13), "Kill Instance");
  EXPECT_EQ(RowText(rows[message], 22, 12), "Kill 'auth'?");
  EXPECT_EQ(RowText(rows[answer], 22, 12), "y yes  n no ");
  const auto& cells = rows[answer].Cells;
  // In "y yes  n no" starting at column 22, the keys are at 22 and 29; the words "yes" and "no"
  // start at 24 and 31 and keep the terminal's own foreground.
  for (int c : {22, 29}) {
    EXPECT_TRUE(cells[c].Bold);
    EXPECT_EQ(cells[c].Fg, style::Color::Hex("#E5E7EB"));
  }
  for (int c : {24, 31}) {
    EXPECT_FALSE(cells[c].Bold);
    EXPECT_FALSE(cells[c].Fg.has_value());
  }
}

// Unlike the input dialog, a message has a blank line between its text and the hint and no line
// for remarks. With the text on two lines, the hint is at text + 3, the padding at text + 4 and
// the bottom border at text + 5.
TEST(DrawOverlayTest, MessageContent) {
  const std::string view =
      DrawDialog(WithDialog(DialogKind::Message, "Failed: create auth",
                            "create auth: create worktree: git worktree add failed (exit 128)"),
                 100, 30);
  const auto rows = ParseCells(view);
  const BoxPos p = FindBox(rows);
  const int title = p.Top + 2, text = title + 2;
  EXPECT_EQ(RowText(rows[title], 22, 19), "Failed: create auth");
  EXPECT_TRUE(rows[title].Cells[22].Bold);
  EXPECT_EQ(rows[title].Cells[22].Fg, ColorPrimary);
  // The text wraps at the box's 56 cells.
  EXPECT_EQ(RowText(rows[text], 22, 56),
            "create auth: create worktree: git worktree add failed   ");
  EXPECT_EQ(RowText(rows[text + 1], 22, 10), "(exit 128)");
  EXPECT_EQ(RowText(rows[text + 3], 22, 21), "Enter or Esc to close");
  EXPECT_EQ(rows[text + 3].Cells[22].Fg, ColorMuted);
  EXPECT_EQ(p.Bottom, text + 5);
}

TEST(DrawOverlayTest, HelpContent) {
  // 44 lines are enough for the one-column help, whose box is 40 high: 36 lines of text, two of
  // padding and two of border. At 30 lines it would turn into two columns and the list below would
  // not match.
  const std::string view =
      DrawDialog(WithDialog(DialogKind::Help, "ignored title", "ignored message"), 100, 44);
  // Help brings its own title and body, so whatever the state holds in Title and Text must not
  // show.
  EXPECT_EQ(style::StripAnsi(view).find("ignored"), std::string::npos);
  const auto rows = ParseCells(view);
  const BoxPos p = FindBox(rows);
  const char* body[] = {
      "Keyboard Shortcuts",
      "",
      "Navigation:",
      "  j/k, ↑/↓     Navigate instances",
      "  Tab          Switch tab (Preview/Diff/Terminal)",
      "  K/J, ⇧↑/⇧↓   Scroll preview/diff by a line",
      "  PgUp/PgDn    Scroll preview/diff by a page",
      "  Home/End     Oldest line / live end (diff: top/end)",
      "  Enter/o      Attach to selected instance",
      "  Ctrl+Q       Detach from instance",
      "",
      "Instance Management:",
      "  n            New instance",
      "  N            New instance with a prompt",
      "  D            Kill selected instance",
      "  p            Push branch",
      "  c            Checkout worktree",
      "  r            Resume paused instance",
      "",
      "Who Needs You:",
      "  w            Next instance that needs you",
      "  i            Answer the selected agent",
      "  s            Order: needs you first / saved",
      "",
      "Other:",
      "  ?            Toggle help",
      "  q, Ctrl+C    Quit",
      "",
      "States:",
      "  ● green      Working",
      "  ◆            Asking you to decide",
      "  ● amber, ◐   Waiting at its prompt",
      "  ■            Exited (r starts it)",
      "  ⏸            Paused (r resumes it)",
      "",
      "Press Esc or ? to close",
  };
  // 36 is the number of strings in body, and 35 below is the index of the last one. Both have to
  // change with the list when a help line is added or removed.
  for (int i = 0; i < 36; ++i) {
    const std::string want = body[i];
    // The padding is counted in cells with style::Width, since the arrows and state glyphs take
    // more bytes than columns; size() would give too few spaces.
    EXPECT_EQ(RowText(rows[p.Top + 2 + i], 22, 56),
              want + std::string(56 - style::Width(want), ' '));
  }
  EXPECT_EQ(rows[p.Top + 2].Cells[22].Fg, ColorPrimary);
  EXPECT_EQ(rows[p.Top + 2 + 35].Cells[22].Fg, ColorMuted);
}

// The column (cell) at which `text` starts on `row`; -1 when it is not on it.
int ColumnOf(const testing::Row& row, std::string_view text) {
  for (int c = 0; c < static_cast<int>(row.Cells.size()); ++c) {
    if (RowText(row, c).starts_with(text)) return c;
  }
  return -1;
}

TEST(DrawOverlayTest, TheHelpKeepsItsTitleAndLastLineOnShortTerminals) {
  struct Case {
    int Width, Height;
    bool Whole;  // every key shows; otherwise a note says that some do not
  };
  // At 100 columns the two-column box is 25 lines high, so 27 lines show all of it and 20 do not.
  // At 80 columns it needs 28, so 80x28 is whole and 80x24 is cut.
  const Case cases[] = {
      // One column while it fits, two when the terminal is too short for it.
      {100, 30, true},
      {80, 28, true},
      {120, 24, true},
      {100, 27, true},
      // Too short even for two: cut, with the title and the last line kept.
      {80, 24, false},
      {100, 20, false},
      {80, 20, false},
      {70, 24, false},
      {64, 27, false},
      {60, 24, false},
      {80, 14, false},
      {40, 24, false},
      // Narrow: the one column wraps into more lines than the terminal has.
      {40, 30, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.Width) + "x" + std::to_string(c.Height));
    const std::string out = DrawDialog(WithDialog(DialogKind::Help, "", ""), c.Width, c.Height);
    const auto rows = ParseCells(out);
    ASSERT_EQ(static_cast<int>(rows.size()), c.Height);
    for (const auto& row : rows) {
      EXPECT_EQ(static_cast<int>(row.Cells.size()), c.Width);
      EXPECT_TRUE(row.Closed);
    }
    const BoxPos p = FindBox(rows);
    // ASSERT and not EXPECT, because -1 would be used as a row index just below. It ends the whole
    // test, so the remaining sizes are not tried after such a failure.
    ASSERT_GE(p.Top, 0) << "the box's top is cut off";
    ASSERT_GE(p.Bottom, 0) << "the box's bottom is cut off";
    EXPECT_EQ(RowText(rows[p.Top + 2], p.Left + 3, 18), "Keyboard Shortcuts");
    EXPECT_EQ(RowText(rows[p.Bottom - 2], p.Left + 3, 23), "Press Esc or ? to close");
    const std::string plain = style::StripAnsi(out);
    // A cut help must say that it is cut; which entries were dropped is not checked, so the loop
    // goes on with the next size.
    if (!c.Whole) {
      EXPECT_NE(plain.find("… more on a taller terminal"), std::string::npos);
      continue;
    }
    // Looks for a shorter piece than the check above, so that a reworded note would be caught here
    // as well.
    EXPECT_EQ(plain.find("… more"), std::string::npos);
    // Walks the same table that the help is made from, so a new section or key is covered without
    // a change to this test.
    for (const HelpSection& section : HelpSections()) {
      EXPECT_NE(plain.find(std::string(section.Title) + ":"), std::string::npos) << section.Title;
      for (const HelpEntry& entry : section.Entries) {
        EXPECT_NE(plain.find(entry.Keys), std::string::npos) << entry.Keys;
        // A description may wrap: each of its words shows.
        std::istringstream words{std::string(entry.Desc)};
        for (std::string word; words >> word;) {
          EXPECT_NE(plain.find(word), std::string::npos) << entry.Keys << ": " << word;
        }
      }
    }
  }
}

// Checks the arrangement at 80x24, a size at which the help is also cut, so it looks at the heads
// and the Navigation entries and does not expect every line.
TEST(DrawOverlayTest, TheHelpInTwoColumnsAt80x24) {
  const auto rows = ParseCells(DrawDialog(WithDialog(DialogKind::Help, "", ""), 80, 24));
  const BoxPos p = FindBox(rows);
  EXPECT_LE(p.Right - p.Left + 1, 78) << "a cell free on each side";
  EXPECT_LE(p.Bottom - p.Top + 1, 24);
  // Navigation heads the left column and another section starts on its
  // first line, to the right.
  const int body = p.Top + 4;
  EXPECT_EQ(ColumnOf(rows[body], "Navigation:"), p.Left + 3);
  // ColumnOf gives -1 when the text is not on the row, so this fails for a missing heading as well
  // as for one that is too far left.
  EXPECT_GT(ColumnOf(rows[body], "Instance Management:"), p.Left + 3 + 40);
  // The descriptions of a column line up, after arrows as after letters.
  std::vector<int> starts;
  // "by a line" is spelled out because the entry for pages begins with the same words and would be
  // counted too. Each of the five texts should be found once.
  for (const char* desc : {"Navigate instances", "Switch tab", "Scroll preview/diff by a line",
                           "Attach to selected", "Detach from instance"}) {
    for (int r = body; r < p.Bottom; ++r) {
      if (const int c = ColumnOf(rows[r], desc); c >= 0) starts.push_back(c);
    }
  }
  // Must hold before the comparison, which reads starts[0] and would prove nothing with
  // descriptions missing.
  ASSERT_EQ(starts.size(), 5u);
  for (int start : starts) EXPECT_EQ(start, starts[0]);
}

// At 40 columns the box is 38 wide from column 1, so text starts at column 4 and has 32 cells. The
// box is cut at this height, but the lines checked here are near its top.
TEST(DrawOverlayTest, NarrowTerminalWrapsHelpLines) {
  const auto rows = ParseCells(DrawDialog(WithDialog(DialogKind::Help, "", ""), 40, 30));
  const BoxPos p = FindBox(rows);
  EXPECT_EQ(p.Right - p.Left + 1, 38);
  // The lines wider than 32 cells wrap onto two: the Navigate line (33
  // cells), then the Tab line.
  EXPECT_EQ(RowText(rows[p.Top + 2 + 3], 4, 32), "  j/k, ↑/↓     Navigate" + std::string(9, ' '));
  const int tabLine = p.Top + 2 + 5;
  EXPECT_EQ(RowText(rows[tabLine], 4, 32), "  Tab          Switch tab" + std::string(7, ' '));
  EXPECT_EQ(RowText(rows[tabLine + 1], 4, 32), "(Preview/Diff/Terminal)" + std::string(9, ' '));
}

// Too few columns for a frame and text are treated as an unknown width: the box is as wide as its
// content needs, 19 cells, and sits at column 0 since there is no space to centre it in.
TEST(DrawOverlayTest, TinyWidthMeansNoWidth) {
  for (int w : {4, 2, 0}) {
    const auto rows = ParseCells(
        DrawDialog(WithDialog(DialogKind::Confirmation, "Kill Instance", "Kill 'a'?"), w, 30));
    const BoxPos p = FindBox(rows);
    // The box takes its widest line ("Kill Instance", 13) plus padding and border.
    EXPECT_EQ(p.Right - p.Left + 1, 13 + 4 + 2) << w;
    EXPECT_EQ(p.Left, 0) << w;
  }
}

// A value outside the known kinds still draws a frame, but neither the title nor the text of the
// state.
TEST(DrawOverlayTest, UnknownTypeHasEmptyContent) {
  const std::string view = DrawDialog(WithDialog(static_cast<DialogKind>(7), "T", "M"), 100, 30);
  const auto rows = ParseCells(view);
  const BoxPos p = FindBox(rows);
  EXPECT_EQ(p.Bottom - p.Top + 1, 5);  // one empty line, padding and border
  EXPECT_EQ(style::StripAnsi(view).find('T'), std::string::npos);
}

}  // namespace
}  // namespace corvalith::tui
