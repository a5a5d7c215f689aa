// The monitor screen's layout: how the terminal size is shared out among
// the four panels (ApplyLayout, called after every resize) and how the
// screen is composed from them (ComposeView, called for every frame). The
// normal screen is two bordered boxes side by side, the instance list on
// the left and the tab panel on the right, filling the terminal's width,
// with the key-hint bar below them; an open dialog replaces all of it. The
// screen is never taller than the terminal: when the hint bar wraps onto
// more lines, the boxes get shorter by as many. Free functions of the
// panels; they keep no state. Event loop only.
#pragma once

#include <string>

#include "style/color.h"
#include "tui/instancelist.h"
#include "tui/menu.h"
#include "tui/overlay.h"
#include "tui/tabs.h"

namespace corvalith::tui {

// The smallest width of the left box's interior, in cells.
inline constexpr int MinLeftWidth = 25;
// Lines reserved for the key-hint bar when it fits on one line.
inline constexpr int MenuHeight = 1;

// The left box's interior width: 3/10 of the terminal width, rounded down,
// at least MinLeftWidth. Also the column at which the right side begins
// for mouse hit-testing.
int LeftWidth(int width);

// Hands the panels their sizes for a terminal of `width` x `height`: the
// list LeftWidth - 2 by height - 5, the tab panel width - LeftWidth - 4 by
// height - 5 (both less the hint bar's extra lines when it wraps onto more
// than three), the hint bar the terminal width, the overlay the terminal
// size.
void ApplyLayout(int width, int height, InstanceList& list, TabContent& tabs, BottomMenu& menu,
                 Overlay& overlay);

// The whole screen, lines separated by "\n": "" when quitting;
// "Initializing..." while the size is unknown (0); the overlay's View when
// a dialog is open; else the two boxes above the hint bar, exactly `width`
// cells wide and `height` lines high (on terminals big enough for them).
std::string ComposeView(int width, int height, bool quitting, const InstanceList& list,
                        const TabContent& tabs, const BottomMenu& menu, const Overlay& overlay,
                        style::Profile profile);

}  // namespace corvalith::tui
