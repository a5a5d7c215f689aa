// Golden screens of the composed monitor view. The plain text of each
// screen is kept in golden/NAME.txt; run with CORVALITH_UPDATE_GOLDEN=1 to
// rewrite them after a deliberate change (and review the diff).
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

#include "cells.h"
#include "draw_state.h"
#include "style/width.h"
#include "tui/styles.h"
#include "tui/view.h"

namespace corvalith::tui {
namespace {

using states::MakeEntry;
using states::MakeState;
using states::Select;
using style::Profile;
using testing::ParseCells;
using testing::Row;
using testing::RowText;

// Gives the profile test a short name for the full-colour profile.
constexpr Profile kTrue = Profile::TrueColor;

// A small list with varied rows: a title with wide characters and an emoji, three different
// states, and progress counts that show as 3/7 and 0/5. The golden files named three_* depend on
// these values.
std::vector<Entry> Three() {
  return {MakeEntry("auth", session::Status::Running, 3, 7),
          MakeEntry("日本語 api 🚀", session::Status::Ready),
          MakeEntry("db-migration", session::Status::Loading, 0, 5)};
}

// More entries than a 30-line screen can list, which forces scrolling. The names count from 1 and
// the states repeat every five entries, so index 39 is agent-40 with status value 4.
std::vector<Entry> Forty() {
  std::vector<Entry> v;
  for (int i = 0; i < 40; ++i) {
    v.push_back(MakeEntry("agent-" + std::to_string(i + 1), static_cast<session::Status>(i % 5)));
  }
  return v;
}

// The screen drawn with `profile`.
std::string ViewIn(State state, Profile profile) {
  state.Profile = profile;
  return View(state);
}

// Puts a newline after each line, the last one included, and keeps trailing spaces, so a golden
// file also records how far each line is filled.
std::string Plain(const std::string& view) {
  std::string out;
  for (std::string_view line : style::SplitLines(view)) {
    out += style::StripAnsi(line);
    out += '\n';
  }
  return out;
}

// Compares text alone, so a change of colour passes unnoticed here; the tests check colours
// separately on parsed cells.
void ExpectGolden(const std::string& name, const std::string& view) {
  const std::string path = std::string(CORVALITH_GOLDEN_DIR) + "/" + name + ".txt";
  const std::string got = Plain(view);
  // Any non-empty value switches to writing, even "0"; an empty one counts as not set. The
  // function returns without comparing, so a run in this mode proves nothing about the golden
  // screens.
  if (const char* update = std::getenv("CORVALITH_UPDATE_GOLDEN"); update && *update) {
    std::ofstream(path, std::ios::binary) << got;
    return;
  }
  // Read and written in binary, so that no platform turns the newlines into something else and
  // makes equal screens differ.
  std::ifstream in(path, std::ios::binary);
  // A failed ASSERT leaves just this helper. The calling test goes on with its remaining checks.
  ASSERT_TRUE(in.good()) << "missing golden file " << path;
  std::stringstream want;
  want << in.rdbuf();
  EXPECT_EQ(got, want.str()) << "screen differs from " << path;
}

// Exactly width x height, and no attribute left open at the end of a line.
void ExpectFills(const std::string& view, int width, int height) {
  const auto lines = style::SplitLines(view);
  ASSERT_EQ(static_cast<int>(lines.size()), height);
  for (std::size_t i = 0; i < lines.size(); ++i) {
    EXPECT_EQ(style::Width(lines[i]), width) << "line " << i;
  }
  for (const Row& row : ParseCells(view)) EXPECT_TRUE(row.Closed);
}

// The list gets three tenths of the width, rounded down, but no less than 25 columns: 86 gives
// 25.8 and so 25, 87 gives 26.1 and so 26, and 60 would give 18 but is raised to 25.
TEST(DrawScreenTest, LeftWidth) {
  const std::pair<int, int> cases[] = {{0, 25},   {60, 25},  {80, 25},  {84, 25},
                                       {86, 25},  {87, 26},  {100, 30}, {101, 30},
                                       {120, 36}, {121, 36}, {200, 60}};
  for (auto [width, want] : cases)
    EXPECT_EQ(ComputeLayout(width, 30, 1).ListColumns, want) << width;
}

// The boxes share the width: a list of 30 columns plus two borders takes 32, the tab box the other
// 68. Inside, the tab bar uses two of the 25 text lines and leaves 23 for the tab's text. Other
// tests here rely on these numbers for their cell positions.
TEST(DrawScreenTest, LayoutRectangles) {
  const Layout l = LayoutOf(MakeState(100, 30));
  // Compares field by field and adds a label, so a failure names both the rectangle and the edge
  // that moved.
  const auto expect = [](const Rect& r, Rect want, const char* what) {
    EXPECT_EQ(r.X, want.X) << what;
    EXPECT_EQ(r.Y, want.Y) << what;
    EXPECT_EQ(r.Width, want.Width) << what;
    EXPECT_EQ(r.Height, want.Height) << what;
  };
  EXPECT_EQ(l.ListColumns, 30);
  expect(l.ListBox, {0, 0, 32, 29}, "list box");
  expect(l.ListText, {1, 1, 28, 25}, "list text");
  expect(l.TabsBox, {32, 0, 68, 29}, "tabs box");
  expect(l.TabsText, {33, 1, 66, 25}, "tabs text");
  expect(l.TabBar, {33, 1, 66, 2}, "tab bar");
  expect(l.TabText, {33, 3, 66, 23}, "tab text");
  expect(l.Hints, {0, 29, 100, 1}, "hints");

  const Layout wide = LayoutOf(MakeState(200, 50));
  EXPECT_EQ(wide.ListText.Width, 58);
  EXPECT_EQ(wide.TabsText.Width, 136);

  // The hint bar takes two lines; the boxes are one shorter and the texts
  // still fit.
  const Layout narrow = LayoutOf(MakeState(60, 20));
  // The list has its minimum of 25 columns and so 23 text cells; the tab side gets 60 - 27 - 2 =
  // 31.
  EXPECT_EQ(narrow.ListText.Width, 23);
  // The expected text height is the screen height less 5, 25 of 30 and 15 of 20, as long as the
  // box has that much space inside.
  EXPECT_EQ(narrow.ListText.Height, 15);
  EXPECT_EQ(narrow.TabsText.Width, 31);
  EXPECT_EQ(narrow.ListBox.Height, 18);
  expect(narrow.Hints, {0, 18, 60, 2}, "narrow hints");

  // A bar of four lines takes its lines from the texts too.
  const Layout four = ComputeLayout(26, 24, 4);
  EXPECT_EQ(four.ListBox.Height, 20);
  EXPECT_EQ(four.ListText.Height, 18);
  EXPECT_EQ(four.TabText.Height, 16);
}

TEST(DrawScreenTest, MouseHitTesting) {
  State state = MakeState(100, 30, Three());
  // Columns left of 30 are the list's, the rest the tab panel's (the list
  // box's right border included).
  EXPECT_TRUE(OnList(state, 0));
  EXPECT_TRUE(OnList(state, 29));
  EXPECT_FALSE(OnList(state, 30));
  EXPECT_FALSE(OnList(state, 99));
  struct Case {
    int X, Y;
    bool TabBar;
  };
  const Case cases[] = {{30, 0, true},   {30, 2, true},  {99, 1, true}, {30, 3, false},
                        {50, 29, false}, {29, 1, false}, {0, 0, false}};
  for (const Case& c : cases) EXPECT_EQ(OnTabBar(state, c.X, c.Y), c.TabBar) << c.X << "," << c.Y;
  // Row i of the list on screen line i + 1.
  EXPECT_EQ(EntryAtLine(state, 1), 0);
  EXPECT_EQ(EntryAtLine(state, 3), 2);
  EXPECT_EQ(EntryAtLine(state, 4), std::nullopt);
}

// One missing dimension is enough for the waiting text, since no layout can be made from 100x0 or
// 0x30. An open dialog does not change that.
TEST(DrawScreenTest, QuittingAndInitializing) {
  State quitting = MakeState(100, 30, Three());
  quitting.Quitting = true;
  EXPECT_EQ(View(quitting), "");
  EXPECT_EQ(View(MakeState(0, 0)), "Initializing...");
  EXPECT_EQ(View(MakeState(100, 0)), "Initializing...");
  EXPECT_EQ(View(MakeState(0, 30)), "Initializing...");
  State dialog = MakeState(0, 0);
  dialog.Open.Kind = DialogKind::Help;
  EXPECT_EQ(View(dialog), "Initializing...");
}

TEST(DrawScreenTest, Empty100x30) {
  const std::string view = View(MakeState(100, 30));
  ExpectGolden("empty_100x30", view);
  ExpectFills(view, 100, 30);
  const auto rows = ParseCells(view);
  EXPECT_EQ(rows[0].Cells[0].Fg, ColorBorder);
  EXPECT_EQ(rows[0].Cells[32].Fg, ColorBorder);  // right box starts at leftWidth + 2
  EXPECT_EQ(rows[0].Cells[32].Text, "╭");
  EXPECT_EQ(rows[28].Cells[99].Text, "╯");
  EXPECT_EQ(rows[1].Cells[1].Fg, ColorMuted);     // placeholder
  EXPECT_EQ(rows[1].Cells[34].Fg, ColorPrimary);  // "Preview", the active tab
  EXPECT_TRUE(rows[1].Cells[34].Bold);
  EXPECT_EQ(rows[2].Cells[33].Fg, ColorPrimary);                  // its rule
  EXPECT_EQ(rows[29].Cells[0].Fg, style::Color::Hex("#E5E7EB"));  // "n" of the hint bar
}

TEST(DrawScreenTest, ThreeInstancesOneSelected100x30) {
  const State state = MakeState(100, 30, Three(), 1);
  const std::string view = View(state);
  ExpectGolden("three_100x30", view);
  ExpectFills(view, 100, 30);
  const auto rows = ParseCells(view);
  // Row i of the list on screen line i + 1; the selected one highlighted
  // across the 28 cells of the row, inside the 30-cell interior.
  for (int c = 1; c <= 28; ++c) EXPECT_EQ(rows[2].Cells[c].Bg, ColorHighlight) << c;
  EXPECT_FALSE(rows[2].Cells[29].Bg.has_value());
  EXPECT_FALSE(rows[1].Cells[5].Bg.has_value());
  // Column 4 holds the state glyph: border, space, the one-digit number and another space come
  // first.
  EXPECT_EQ(rows[1].Cells[4].Fg, ColorSuccess);  // ● of "auth"
  EXPECT_EQ(rows[2].Cells[4].Fg, ColorWarning);  // ● of the selected row
  EXPECT_EQ(rows[3].Cells[4].Fg, ColorSecondary);
}

// The 25 text lines hold two markers and 23 entries. With entry 33 as the last visible one, the
// first is 33 - 22 = 11, so 11 are hidden above and 40 - 34 = 6 below, as the markers say.
TEST(DrawScreenTest, FortyInstancesScrollToTheSelection) {
  State state = MakeState(100, 30, Forty(), 0);
  Select(state, 33);
  const std::string view = View(state);
  ExpectGolden("forty_100x30", view);
  ExpectFills(view, 100, 30);
  EXPECT_EQ(state.ListOffset, 11);  // 25 lines: a marker, rows 12 to 34, a marker
  const auto rows = ParseCells(view);
  EXPECT_EQ(RowText(rows[1], 1, 10), " ↑ 11 more");
  EXPECT_TRUE(RowText(rows[2], 1, 10).starts_with(" 12 "));
  EXPECT_EQ(rows[24].Cells[1].Bg, ColorHighlight);  // 34th instance on the last row
  EXPECT_EQ(EntryAtLine(state, 24), 33);
  EXPECT_EQ(RowText(rows[25], 1, 10), " ↓ 6 more ");
  EXPECT_EQ(EntryAtLine(state, 1), std::nullopt);
  EXPECT_EQ(EntryAtLine(state, 25), std::nullopt);
  EXPECT_EQ(RowText(rows[26], 1, 30), std::string(30, ' '));  // two blank interior lines
  EXPECT_EQ(RowText(rows[27], 1, 30), std::string(30, ' '));
}

// A dialog replaces the composed screen instead of lying over it, so the hint bar must be gone
// while the full size is still drawn.
TEST(DrawScreenTest, Dialogs100x30) {
  struct Case {
    const char* Golden;
    DialogKind Kind;
    const char* Title;
    const char* Text;
    const char* Input;
  };
  const Case cases[] = {
      {"text_input_100x30", DialogKind::TextInput, "New Instance",
       "Enter instance name:", "feature-x"},
      {"confirm_100x30", DialogKind::Confirmation, "Kill Instance", "Kill 'auth'?", ""},
      {"help_100x30", DialogKind::Help, "", "", ""},
  };
  for (const Case& c : cases) {
    State state = MakeState(100, 30, Three(), 0);
    state.Open.Kind = c.Kind;
    state.Open.Title = c.Title;
    state.Open.Text = c.Text;
    state.Open.Input = c.Input;
    const std::string view = View(state);
    ExpectGolden(c.Golden, view);
    ExpectFills(view, 100, 30);
    EXPECT_EQ(style::StripAnsi(view).find("n new"), std::string::npos);  // no hint bar
  }
}

// Goes through View, to show that the shortened help still fills the whole screen once it is drawn
// as the program's view.
TEST(DrawScreenTest, HelpOnAShortTerminalKeepsItsTitleAndLastLine) {
  for (const auto& [width, height] : {std::pair{100, 20}, std::pair{80, 24}, std::pair{80, 16}}) {
    State state = MakeState(width, height);
    state.Open.Kind = DialogKind::Help;
    const std::string view = View(state);
    ExpectFills(view, width, height);
    const std::string plain = style::StripAnsi(view);
    EXPECT_NE(plain.find("Keyboard Shortcuts"), std::string::npos) << width << "x" << height;
    EXPECT_NE(plain.find("Press Esc or ? to close"), std::string::npos) << width << "x" << height;
    EXPECT_NE(plain.find("╭"), std::string::npos) << width << "x" << height;
  }
}

// The hint bar wraps to two lines at both widths. Those lines must come out of the boxes;
// otherwise the view would be taller than the terminal and push the top border off it.
TEST(DrawScreenTest, NarrowTerminalWrapsTheHintBarAndKeepsTheHeight) {
  struct Case {
    const char* Golden;
    int Width, Height;
  };
  const Case cases[] = {{"three_60x20", 60, 20}, {"three_83x30", 83, 30}};
  for (const Case& c : cases) {
    const std::string view = View(MakeState(c.Width, c.Height, Three(), 2));
    ExpectGolden(c.Golden, view);
    ExpectFills(view, c.Width, c.Height);
    const auto lines = style::SplitLines(view);
    EXPECT_TRUE(style::StripAnsi(lines[0]).starts_with("╭"));  // the top border stays
    // Two hint lines take the last two rows, so the bottom border is on the row before them: row
    // 17 of 20, row 27 of 30.
    EXPECT_TRUE(style::StripAnsi(lines[c.Height - 3]).starts_with("╰"));
  }
}

// The message needs one line where the hint bar needs two at this width, so the boxes grow by a
// line and their bottom border moves from row 17 to row 18.
TEST(DrawScreenTest, MessageOnANarrowTerminalGivesTheBoxesItsSecondLine) {
  State state = MakeState(60, 20, Three(), 2);
  state.Message.Text = "Pushed corvalith/auth to origin";
  state.Message.Kind = MessageKind::Success;
  const std::string view = View(state);
  ExpectFills(view, 60, 20);
  const auto lines = style::SplitLines(view);
  EXPECT_TRUE(style::StripAnsi(lines[18]).starts_with("╰"));
  // One leading space and 31 cells of message leave 28 to fill up the 60 columns.
  EXPECT_EQ(style::StripAnsi(lines[19]), " Pushed corvalith/auth to origin" + std::string(28, ' '));
}

// The list box alone takes 25 + 2 = 27 columns, more than the 26 there are, so the line widths are
// not checked. The height and a visible selection, here the last entry, must hold all the same.
TEST(DrawScreenTest, VeryNarrowTerminalKeepsTheHeightAndTheSelection) {
  const std::string view = View(MakeState(26, 24, Forty(), 39));
  EXPECT_EQ(style::Height(view), 24);
  EXPECT_NE(style::StripAnsi(view).find("40 ✓ agent-40"), std::string::npos);
}

TEST(DrawScreenTest, LongTabTextIsCutAndTheBoxDoesNotGrow) {
  State state = MakeState(100, 30, Three(), 0);
  state.Live.For = state.Entries[0].Id;
  for (int i = 1; i <= 40; ++i) state.Live.Preview += "line " + std::to_string(i) + "\n";
  std::string view = View(state);
  ExpectFills(view, 100, 30);
  // The last 23 lines show; scrolled back by 17, the first 23.
  std::string plain = style::StripAnsi(view);
  EXPECT_NE(plain.find("line 18 "), std::string::npos);
  EXPECT_NE(plain.find("line 40 "), std::string::npos);
  EXPECT_EQ(plain.find("line 17 "), std::string::npos);
  state.Scroll = 17;
  plain = style::StripAnsi(View(state));
  EXPECT_NE(plain.find("line 1 "), std::string::npos);
  EXPECT_NE(plain.find("line 23 "), std::string::npos);
  EXPECT_EQ(plain.find("line 24"), std::string::npos);

  // Lines wider than the box are cut at its width.
  state.Live.Preview = std::string(66 * 30, 'w');
  view = View(state);
  ExpectFills(view, 100, 30);
  EXPECT_EQ(RowText(ParseCells(view)[3], 32, 68), "│" + std::string(66, 'w') + "│");

  // A placeholder that wraps stays inside the box.
  state.Live.Preview.clear();
  state.Entries[0].EditRecord().Status = session::Status::Paused;
  state.Entries[0].EditRecord().Title = std::string(200, 'p');
  ExpectFills(View(state), 100, 30);
}

// Wide characters take two cells and the combining accent none, so a width counted in bytes or
// code points would shift the border. The last title is wider than the 28-cell row and has to be
// cut, possibly next to a half-fitting character.
TEST(DrawScreenTest, TitlesWithWideCharactersKeepEdgesAligned) {
  const State state =
      MakeState(100, 30,
                {MakeEntry("日本語のタイトル", session::Status::Running),
                 MakeEntry("🚀 launch 🎉", session::Status::Done),
                 MakeEntry("cafe\u0301 ☕", session::Status::Paused),
                 MakeEntry("很长很长很长很长很长很长很长的标题", session::Status::Ready)},
                3);
  const std::string view = View(state);
  ExpectFills(view, 100, 30);
  const auto rows = ParseCells(view);
  for (int r = 0; r < 29; ++r) {
    EXPECT_EQ(rows[r].Cells[31].Text, r == 0 ? "╮" : (r == 28 ? "╯" : "│")) << r;
  }
}

TEST(DrawScreenTest, AttentionMarksKeepTheScreensEdges) {
  // A waiting agent, lines changed, a Preview scrolled back and an agent
  // that exited: the screen keeps its size and its boxes their edges.
  std::vector<Entry> entries = Three();
  // The record still says Running, but the live state decides the colour: the glyph is expected in
  // the warning colour.
  entries[0].Live = session::AgentState::Waiting;
  entries[0].LastActivity = 1'700'000'000;
  entries[0].Lines = {1234, 56};
  entries[1].Lines = {0, 7};
  entries[2].EditRecord().Status = session::Status::Paused;
  entries[2].Exited = 2;
  State state = MakeState(100, 30, std::move(entries), 0);
  state.Live.For = state.Entries[0].Id;
  for (int i = 1; i <= 40; ++i) state.Live.Preview += "line " + std::to_string(i) + "\n";
  state.Scroll = 12;
  std::string view = View(state);
  ExpectFills(view, 100, 30);
  auto rows = ParseCells(view);
  EXPECT_EQ(RowText(rows[1], 0, 32), "│ 1 ● auth +1234 −56 3/7       │");
  EXPECT_EQ(rows[1].Cells[4].Fg, ColorWarning);
  EXPECT_EQ(RowText(rows[1], 90, 10), "     ↑ 12│");  // at the right end of the tab area
  EXPECT_EQ(RowText(rows[3], 33, 8), "line 6  ");

  Select(state, 2);
  // Back to the live end, so that the last line of the preview shows together with the note about
  // the exit.
  state.Scroll = 0;
  state.Live.For = state.Entries[2].Id;
  view = View(state);
  ExpectFills(view, 100, 30);
  rows = ParseCells(view);
  // The entry is paused and has an exit status; the exit glyph wins over the pause glyph.
  EXPECT_EQ(RowText(rows[3], 0, 32), "│ 3 ■ db-migration 0/5         │");
  EXPECT_EQ(RowText(rows[25], 33, 45), "The agent exited with status 2; r resumes it.");
  EXPECT_EQ(RowText(rows[24], 33, 8), "line 40 ");
}

// The profile may change the sequences but not the layout: the plain text is the same in both
// colour profiles, and without colours it differs in one glyph.
TEST(DrawScreenTest, ProfilesChangeOnlyTheColoursAndWithoutThemTheWaitingGlyph) {
  const State state = MakeState(100, 30, Three(), 1);
  const std::string truecolor = ViewIn(state, kTrue);
  const std::string ansi = ViewIn(state, Profile::ANSI256);
  const std::string none = ViewIn(state, Profile::NoColor);
  EXPECT_EQ(Plain(ansi), Plain(truecolor));
  // Without colours the ready agent's ● would look like the running one's.
  std::string want = Plain(truecolor);
  // The title is part of the search so that the ready entry's glyph is replaced and not the same
  // glyph in front of "auth". The length passed to replace is in bytes, since the glyph takes more
  // than one.
  const std::size_t ready = want.find("● 日本語");
  ASSERT_NE(ready, std::string::npos);
  want.replace(ready, std::string_view("●").size(), "◐");
  EXPECT_EQ(Plain(none), want);
  // 38;5; starts a foreground from the 256-colour palette, 38;2; one given as red, green and blue,
  // and 48; a background. The 256-colour view must not fall back to direct colours, and the
  // colourless one must hold neither foreground nor background codes.
  EXPECT_NE(ansi.find("38;5;"), std::string::npos);
  EXPECT_EQ(ansi.find("38;2;"), std::string::npos);
  EXPECT_EQ(none.find("38;"), std::string::npos);
  EXPECT_EQ(none.find("48;"), std::string::npos);
  EXPECT_NE(none.find("\x1b[1m"), std::string::npos);  // bold stays
}

}  // namespace
}  // namespace corvalith::tui
