// Text that comes from outside the monitor, made harmless before it is
// drawn. A title read from the state file, a file name or line of a diff, a
// message of git or tmux, a typed or pasted name may hold escape sequences
// and control characters that would drive the user's terminal (set its
// title, clear its screen, move the cursor) if they reached it. The
// functions here, the monitor's names for the sanitiser's kinds of outside
// text (text/sanitize.h), leave them out: every escape sequence whole,
// every other control character (C0, DEL, C1) and every byte that is not
// UTF-8. Only a captured pane keeps something: its colours and attributes
// (SGR).
//
// Each function reads its input once, from the front; the bounded forms stop
// as soon as they have what they were asked for, so an absurdly long title
// costs no more than the cells it is drawn in. A grapheme cluster is kept
// whole or left out. Pure functions, thread-safe.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "text/sanitize.h"

namespace corvalith::tui {

inline constexpr std::size_t kNoLimit = text::kNoLimit;

// One line of plain text: everything above left out, and line breaks and
// tabs too. At most `maxCells` display cells are kept (a cluster of two
// cells that would pass the limit is left out with the rest); the input is
// read no further than needed for them.
std::string PlainLine(std::string_view text, std::size_t maxCells = kNoLimit);

// Plain text of several lines: as PlainLine, but line feeds and tabs stay
// (a carriage return does not). At most `maxCells` cells are kept, counted
// over all lines.
std::string PlainText(std::string_view text, std::size_t maxCells = kNoLimit);

// A captured pane: printable text, line feeds, tabs and SGR sequences
// (ESC [ params m) stay; every other escape sequence and control character
// is left out.
std::string KeepSgr(std::string_view text);

// A title as messages and dialogs name it: plain, one line, at most
// kShortTitleCells cells, ending in "…" when it was cut.
inline constexpr std::size_t kShortTitleCells = 40;
std::string ShortTitle(std::string_view title);

}  // namespace corvalith::tui
