// Fitting captured text (a tmux pane, a diff) into a panel: the window of
// lines that fits its height, scrolled back from the end (or down from the
// top) by a number of lines, each line cut at the panel's width in display
// cells with its escape sequences kept intact and closed. The texts come
// from the monitor's background commands, which keep only their colours
// and attributes (KeepSgr, FormatDiff).
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace corvalith::tui {

struct Fitted {
  std::string Text;         // the visible lines joined by "\n"
  std::vector<int> Widths;  // the cells of each of them
  int Scroll = 0;           // the scroll actually applied, clamped to what the text allows
  int MaxScroll = 0;
};

// The last `height` lines of `text` (trailing blank lines dropped, tabs
// expanded), moved up by `scroll` lines (clamped to [0, lines − height]),
// each cut to `width` cells and ended with a reset so no colour runs past
// the panel. Each line is read once: sanitised and measured in one pass, and
// cut only when it is wider than the panel. A height or width of zero or less leaves that axis
// uncut.
Fitted FitText(std::string_view text, int width, int height, int scroll);

// The same window counted from the top: `height` lines from line `top`
// (clamped to [0, lines − height]) on. Scroll is then the top applied.
Fitted FitTextFrom(std::string_view text, int width, int height, int top);

// FitText(text, any width, height, 0).MaxScroll, without fitting any line.
int MaxScrollOf(std::string_view text, int height);

// The lines of `text` that FitText counts: without its trailing blank ones.
int ContentLines(std::string_view text);

}  // namespace corvalith::tui
