// Display-width measuring and cutting of one line of terminal text, as the
// renderer needs them, on top of the text module: escape sequences by its
// one grammar (text/escape.h) have no width and are copied whole; text
// counts by grapheme cluster with the same widths as the styling layer, so
// a line the styling layer made to fit is never cut. Pure functions,
// thread-safe.
#pragma once

#include <string>
#include <string_view>

namespace corvalith::term {

// Display width of one code point: 0, 1 or 2 (used for tab stops).
int CharWidth(char32_t cp);

// Decodes one UTF-8 character at the front of `s`: its length in bytes, and
// the code point in `cp`. 0 when `s` is empty; -1 when the bytes are not
// valid UTF-8 (bad lead byte, bad continuation, overlong, surrogate, beyond
// U+10FFFF); -2 when `s` ends inside an otherwise valid character.
int DecodeUtf8(std::string_view s, char32_t& cp);

// Length in bytes of the escape sequence at the front of `s` (which starts
// with ESC); 0 when the sequence is not complete (unterminated or
// malformed).
size_t EscapeLength(std::string_view s);

// Prepares one line of a view for the screen: expands tabs to the next
// multiple of 8 cells, and drops control characters, invalid UTF-8, escape
// sequences that are not complete and single shifts, so that what is left
// is printable text and whole escape sequences
// (text::Sanitize(line, text::Keep::Sequences)).
std::string SanitizeLine(std::string_view line);

// Text fit to be a window title: control characters (C0, DEL and C1),
// invalid UTF-8 and anything past `maxBytes` (cut at a character) left out.
std::string SanitizeTitle(std::string_view title, size_t maxBytes = 256);

// Width in cells of a sanitized line, escape sequences excluded.
int LineWidth(std::string_view line);

// A line cut to a number of cells.
struct CutLine {
  std::string Text;
  int Width = 0;     // cells the cut line occupies
  bool Cut = false;  // true when text was dropped
};

// Cuts a sanitized line to at most `width` cells. A wide character that
// would straddle the last cell is dropped. Escape sequences after the cut
// are kept (so that hyperlinks and the like stay closed), and a reset
// (CSI 0m) is appended when anything was cut.
CutLine CutToWidth(std::string_view line, int width);

}  // namespace corvalith::term
