// Word wrapping of styled text to a width in cells. Escape sequences are
// never split and never counted; attributes set by SGR sequences are closed
// at the end of every line and opened again at the start of the next, so
// each output line stands on its own.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace corvalith::style {

// The lines of `text` wrapped to `width` cells. A line feed always starts a
// new line. A line breaks at a space or after a hyphen; the spaces at a
// break are dropped; a word longer than the width starts a line of its own
// and is broken at the width (a cluster wider than the whole width stands
// alone on its line). With a width of zero or less the text is only split
// at its line feeds.
// When `widths` is given it receives the width in cells of every line.
std::vector<std::string> Wrap(std::string_view text, int width, std::vector<int>* widths = nullptr);

}  // namespace corvalith::style
