// Measuring, cutting and sanitising lines of terminal text, by the pieces
// of scan.h. Pure functions, thread-safe.
#pragma once

#include <string>
#include <string_view>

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

// What sanitising keeps of the escape sequences.
enum class Keep {
  Nothing,    // no escape sequence
  Sgr,        // complete SGR sequences (colours and attributes) only
  Sequences,  // every complete sequence except SS2/SS3, which would draw a
              // character that the widths do not count
};

// `line` made fit to be written to a terminal as one line: tabs expanded to
// the next multiple of 8 cells; control characters (C0 including line
// feeds, DEL, C1), bytes that are not valid UTF-8, escape sequences that
// are not complete, and those that `keep` does not name dropped.
std::string Sanitize(std::string_view line, Keep keep);

}  // namespace corvalith::text
