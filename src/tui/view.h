// The monitor's views: pure functions of a State (and the rectangle they
// fill) that return the text to draw. The screen is two bordered boxes side
// by side, the instance list on the left and the tab panel on the right,
// above the key-hint bar; an open dialog replaces all of it. One layout
// computation gives every rectangle; drawing and mouse hit-testing both
// use it.
#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "style/color.h"
#include "tui/model.h"

namespace corvalith::tui {

// A rectangle of the screen in cells: column X, line Y, zero-based.
struct Rect {
  int X = 0;
  int Y = 0;
  int Width = 0;
  int Height = 0;
  bool Contains(int x, int y) const { return x >= X && x < X + Width && y >= Y && y < Y + Height; }
};

// The smallest interior width of the left box, in cells.
inline constexpr int kMinLeftWidth = 25;

// Where everything goes on a screen of `width` x `height` whose hint bar
// takes `hintLines` lines. The boxes are as tall as the screen less the
// hint bar; the texts inside them keep two lines clear of the bottom while
// the bar takes at most three lines. On a terminal too small for them a
// size comes out zero or less: that part then takes the size of its text.
struct Layout {
  // The left box's interior width (3/10 of the screen, at least
  // kMinLeftWidth). A mouse column left of it belongs to the list, any
  // other to the tab panel.
  int ListColumns = 0;
  Rect ListBox;   // the left box, border included
  Rect ListText;  // the rows of the list inside it
  Rect TabsBox;   // the right box, border included
  Rect TabsText;  // the tab bar and the active tab's text below it
  Rect TabBar;    // the two lines of tab labels
  Rect TabText;   // the text of the active tab
  Rect Hints;     // the key-hint bar
};
Layout ComputeLayout(int width, int height, int hintLines);

// The layout of the state's screen (its size and its hint bar's lines).
Layout LayoutOf(const State& state);

// The whole screen, lines separated by "\n": "" when quitting;
// "Initializing..." while the size is unknown; the dialog when one is open;
// else the two boxes above the hint bar, exactly Width x Height on
// terminals big enough for them.
std::string View(const State& state);

// What the screen is drawn from: a copy of everything of a State that View
// reads (the size and profile, the list's entries as their rows show them,
// the selection and the scrolls, the dialog, the message, the shown tab's
// texts). View draws the same screen of every state that Shows tells
// alike, so a monitor that keeps the inputs of the screen it drew last
// knows when an Update left nothing new to draw.
class ViewInputs {
 public:
  explicit ViewInputs(const State& state);
  ~ViewInputs();
  ViewInputs(ViewInputs&&) noexcept;
  ViewInputs& operator=(ViewInputs&&) noexcept;

  // Whether `state` is drawn as the screen these inputs were taken for.
  bool Shows(const State& state) const;

 private:
  struct Values;
  std::unique_ptr<const Values> values_;
};

// The parts, each drawn from the state into its rectangle (as LayoutOf
// gives them: ListText, TabsText, the hint bar's width, the screen).
// The list: one row per entry from the first row in view, at most
// area.Height lines (none: no limit), or a placeholder when there are none.
// When not every row fits, a muted line above the rows says how many are
// above them ("↑ 3 more") and one below how many are below ("↓ 5 more"),
// each when there are any (on a list of three lines or more).
std::string DrawList(const State& state, const Rect& area);
// DrawList's lines when there are entries (none when there are not), one
// string a row or marker, each exactly area.Width cells wide when that is
// positive: the screen places them without measuring them again.
std::vector<std::string> ListLines(const State& state, const Rect& area);
// The tab bar and the active tab's text: the live text fitted to the area
// below the bar (the Preview scrolled back by state.Scroll, into the
// pane's history when it has been taken; the Diff from line
// state.DiffTop), or the tab's placeholder. A scrolled view says so at the
// right end of the bar's first line ("↑ 12": the Preview 12 lines back
// from its live end; "↓ 12": the Diff 12 lines down from its top).
std::string DrawTabs(const State& state, const Rect& area);
// Lines joined by "\n" with the cells of each, one width a line; each line
// closes the attributes it sets.
struct DrawnText {
  std::string Text;
  std::vector<int> Widths;
};
// DrawTabs's text with the cells of each of its lines, which the screen
// places without measuring them again.
DrawnText TabsText(const State& state, const Rect& area);
// The message when there is one, else the key hints, at `width` cells; the
// hints wrap onto further lines when they do not fit.
std::string DrawHints(const State& state, int width);
// The open dialog centred in a blank `width` x `height` area; "" when none
// is open. A dialog taller or wider than the area is not cut.
std::string DrawDialog(const State& state, int width, int height);

// The first row the list should draw after the selection or the size
// changed, from state.ListOffset as the previous one: the selected row is
// kept fully in view (not behind a marker line), the offset moves as little
// as possible, and no blank space is left below the last row when earlier
// rows could fill it. Update stores it in state.ListOffset; the list is
// drawn from it as well.
int ListOffsetFor(const State& state);

// The lines the hint bar takes at the state's width (it wraps on narrow
// terminals; a message always takes one).
int HintLines(const State& state);

// The largest scroll the active tab's text allows at the state's size: for
// the Preview the lines of the pane's history and of its capture beyond
// those that fit (while the history is not known yet, the scroll as it
// is); for the Diff its largest first line; 0 for the Terminal tab, which
// does not scroll.
int MaxScroll(const State& state);

// A scroll back that reaches the oldest line whatever the history holds.
inline constexpr int kScrollTop = 1 << 28;

// The number (from the oldest line of the history, 0) of the first line the
// Preview shows at the live end, for a pane with `history` lines of history
// whose capture holds `lines` lines of text, in `rows` rows: the last rows
// of the text, or all of it from its top when it is shorter. Scrolled back
// by N, the Preview shows `rows` lines from N lines above it.
inline int LiveTop(int history, int lines, int rows) {
  return history + (lines > rows ? lines - rows : 0);
}

// The lines of the agent's pane the Preview shows: the tab's text height,
// less the line that tells that the agent exited.
int PaneRows(const State& state);

// "↑ N" while the Preview is scrolled back, "↓ N" while the Diff is
// scrolled down, else "".
std::string ScrollLabel(const State& state);

// Mouse hit-testing, in screen cells. A click is on the list when its
// column is left of Layout::ListColumns; EntryAtLine then gives the entry
// drawn on screen line `y` of the list, if any (none on a marker line). A click on the other side
// on one of the top three lines (the boxes' top border and the tab bar) is
// on the tab bar.
bool OnList(const State& state, int x);
std::optional<int> EntryAtLine(const State& state, int y);
bool OnTabBar(const State& state, int x, int y);

// --- Building blocks of the parts ---------------------------------------

// One row of the list: " N GLYPH TITLE[ [REPO]][ FOR][ +ADDED −REMOVED][ DONE/TOTAL]"
// for the entry at `index`, one line `width` cells wide, highlighted when
// selected. The number is right-aligned in `numberCells` cells (the
// largest number's, so that the titles of a list line up; 0: its own).
// REPO is the last part of the entry's OtherRepository, in ColorMuted, for
// an instance of another repository. The title (and REPO) are cut (ending
// in "…") so that the rest fits, and only as much of them as fits is ever
// read. The glyph is the loading one while the entry starts or is busy;
// an agent that exited shows the exited glyph; a running agent the glyph
// of its state (working: running, asking, waiting: ready); else the
// status's (StatusGlyph: without colours the ready glyph is a glyph of its
// own). The lines changed show (added in ColorSuccess, removed in
// ColorError) when either is not zero.
// Once its agent has been in its state for a minute (LiveFor at `now`),
// the row tells for how long, in ColorMuted, after the title.
std::string RenderRow(const Entry& entry, int index, bool selected, int width,
                      style::Profile profile, int numberCells = 0,
                      std::chrono::system_clock::time_point now = {});

// --- Who needs the user ---------------------------------------------------

// The state the entry's row shows (what its glyph tells): Asking, Waiting,
// Working, Exited or Paused for an instance whose agent ran; none for one
// that is starting, busy, loading or done.
std::optional<session::AgentState> ShownState(const Entry& entry);

// How urgently the entry needs the user: 0 asking, 1 waiting, 2 exited; 3
// when it does not need them.
int NeedRank(const Entry& entry);

// The indexes into state.Entries in the order `by`: the file's order, or
// those that need the user first (NeedRank, then the one in its state
// longest, then the file's order). The list shows them in state.Order.
std::vector<int> OrderedBy(const State& state, ListOrder by);

// The index of the entry `rows` rows below (negative: above) the selected
// one in the order shown, kept within the list.
int EntryRowsAway(const State& state, int rows);

// How long the entry has been in the state its row shows at `now`, as the
// row tells it: "4m", "2h", "3d", counted down to whole units; "" below a
// minute, for no live state, or when `now` is not known ({}).
std::string LiveFor(const Entry& entry, std::chrono::system_clock::time_point now);

// "Preview", "Diff", "Terminal"; "Unknown" for any other value.
std::string_view TabName(Tab tab);

// The tab labels, 25 cells: the active one bold in ColorPrimary over a
// rule, so two lines; a single line when no label is active.
std::string TabBar(Tab active, style::Profile profile);

// One hint of the key-hint bar: the key as shown and what it does.
struct Hint {
  std::string_view Key;
  std::string_view Desc;
};

// The hints of the main screen, from the key table.
std::span<const Hint> MainHints();

// The hints as one text, "KEY DESC" joined by " │ ", at `width` cells
// (zero or less: no width). No hints give `width` spaces.
std::string RenderHints(std::span<const Hint> hints, int width, style::Profile profile);

// `text` as the one line of the bar: its first line only, after one space,
// cut at `width` cells, in bold, coloured by kind, filled to `width`.
std::string RenderMessage(std::string_view text, MessageKind kind, int width,
                          style::Profile profile);

}  // namespace corvalith::tui
