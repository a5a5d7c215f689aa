// The monitor's views: pure functions of a State (and the rectangle they
// fill) that return the text to draw. The screen is two bordered boxes side
// by side, the instance list on the left and the tab panel on the right,
// above the key-hint bar; an open dialog replaces all of it. One layout
// computation gives every rectangle; drawing and mouse hit-testing both
// use it.
#pragma once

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

// The parts, each drawn from the state into its rectangle (as LayoutOf
// gives them: ListText, TabsText, the hint bar's width, the screen).
// The list: one row per entry from the first row in view, at most
// area.Height lines (none: no limit), or a placeholder when there are none.
std::string DrawList(const State& state, const Rect& area);
// The tab bar and the active tab's text: the live text fitted to the area
// below the bar (Preview and Diff scrolled back by state.Scroll), or the
// tab's placeholder.
std::string DrawTabs(const State& state, const Rect& area);
// The message when there is one, else the key hints, at `width` cells; the
// hints wrap onto further lines when they do not fit.
std::string DrawHints(const State& state, int width);
// The open dialog centred in a blank `width` x `height` area; "" when none
// is open. A dialog taller or wider than the area is not cut.
std::string DrawDialog(const State& state, int width, int height);

// The first row the list should draw after the selection or the size
// changed, from state.ListOffset as the previous one: the selected row is
// kept fully in view, the offset moves as little as possible, and no blank
// space is left below the last row when earlier rows could fill it. Update
// stores it in state.ListOffset; the list is drawn from it as well.
int ListOffsetFor(const State& state);

// The lines the hint bar takes at the state's width (it wraps on narrow
// terminals; a message always takes one).
int HintLines(const State& state);

// The largest scroll the active tab's text allows at the state's size: its
// lines beyond those that fit below the tab bar; 0 for the Terminal tab,
// which does not scroll.
int MaxScroll(const State& state);

// Mouse hit-testing, in screen cells. A click is on the list when its
// column is left of Layout::ListColumns; EntryAtLine then gives the entry
// drawn on screen line `y` of the list, if any. A click on the other side
// on one of the top three lines (the boxes' top border and the tab bar) is
// on the tab bar.
bool OnList(const State& state, int x);
std::optional<int> EntryAtLine(const State& state, int y);
bool OnTabBar(const State& state, int x, int y);

// --- Building blocks of the parts ---------------------------------------

// One row of the list: " N GLYPH TITLE[ DONE/TOTAL]" for the entry at
// `index`, `width` cells wide (wrapped onto further lines when longer),
// highlighted when selected. The glyph is the loading one while the entry
// starts or is busy, else its status's.
std::string RenderRow(const Entry& entry, int index, bool selected, int width,
                      style::Profile profile);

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
