// Fitting captured text (a tmux pane, a diff) into a panel: the window of
// lines that fits its height, scrolled back from the end by a number of
// lines, each line cut at the panel's width in display cells with its
// escape sequences kept intact and closed.
#pragma once

#include <string>
#include <string_view>

namespace corvalith::tui {

struct Fitted {
  std::string text;  // the visible lines joined by "\n"
  int scroll = 0;    // the scroll actually applied, clamped to what the text allows
  int maxScroll = 0;
};

// The last `height` lines of `text` (trailing blank lines dropped, tabs
// expanded), moved up by `scroll` lines (clamped to [0, lines − height]),
// each cut to `width` cells and ended with a reset so no colour runs past
// the panel. A height or width of zero or less leaves that axis uncut.
Fitted FitText(std::string_view text, int width, int height, int scroll);

}  // namespace corvalith::tui
