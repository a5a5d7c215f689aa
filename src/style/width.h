// Display widths of styled text, measured in terminal cells: escape
// sequences count zero, a grapheme cluster counts as its display width (see
// text/scan.h). Pure functions, safe on any thread.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace corvalith::style {

// The width in cells of the widest line of `text` (lines split at "\n").
int Width(std::string_view text);

// The number of lines of `text`: the line feeds plus one ("" is one line).
int Height(std::string_view text);

// `text` split at every "\n"; a trailing "\n" gives an empty last line.
std::vector<std::string_view> SplitLines(std::string_view text);

// `text` without its escape sequences.
std::string StripAnsi(std::string_view text);

// Each line of `text` cut to at most `width` cells. Escape sequences are
// copied whole, also those after the cut (so resets still apply); a wide
// character that would straddle the limit is dropped, and a cluster is
// never split. A width of zero or less leaves only the escape sequences.
std::string Truncate(std::string_view text, int width);

}  // namespace corvalith::style
