// Measuring and cutting lines of terminal text, by the pieces of scan.h.
// Lines are measured and cut once sanitised; the sanitiser (sanitize.h)
// comes with this header. Pure functions, thread-safe.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "text/sanitize.h"

namespace corvalith::text {

// The width in cells of the widest line of `text` (lines split at "\n").
int Width(std::string_view text);

// One line cut to a number of cells.
struct Cut {
  std::string Text;
  int Width = 0;     // cells the cut line occupies
  bool Cut = false;  // true when text was dropped
};

// `line` (no line feeds) cut to at most `width` cells; a width of zero or
// less leaves no cells. Escape sequences are copied whole, also those after
// the cut (so that resets and closing hyperlinks still apply); a grapheme
// cluster is never split, and a wide one that would straddle the limit is
// dropped with everything after it, even zero-width marks.
Cut CutToWidth(std::string_view line, int width);

// The end of `text` in at most `maxBytes` bytes, from the start of a
// grapheme cluster: all of `text` when it fits.
std::string_view Tail(std::string_view text, std::size_t maxBytes);

// `text` without its last piece: its last grapheme cluster (all its code
// points), escape sequence or line feed. Empty text stays empty.
std::string_view WithoutLast(std::string_view text);

}  // namespace corvalith::text
