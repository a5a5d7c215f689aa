// Sanitising: text made fit to be written to a terminal. Whatever the text,
// what is left cannot drive the terminal beyond what the caller asked to
// keep: control characters (C0, DEL, C1), bytes that are not valid UTF-8 and
// escape sequences (by the grammar of escape.h) go, but for the line
// feeds, tabs and sequences that the kind of text keeps. A limit of cells
// or bytes cuts the text between two grapheme clusters, never inside one.
// Pure functions, thread-safe.
#pragma once

#include <cstddef>
#include <limits>
#include <string>
#include <string_view>

namespace corvalith::text {

inline constexpr std::size_t kNoLimit = std::numeric_limits<std::size_t>::max();

// What sanitising keeps, by the kind of text.
//
// Lines the system laid out for the terminal, one at a time: line feeds
// go, tabs are expanded to the next multiple of 8 cells, and escape
// sequences that are not complete go whole.
//
// Text from outside (a title from the state file, a file name or line of a
// diff, a message of git or tmux, a typed or pasted name, a captured pane):
// line feeds and tabs go or stay as they are, and of an escape sequence
// that is not complete, or longer than 4096 bytes, only the ESC goes, the
// rest being read as text, so that one unterminated sequence cannot make
// all the rest of the text be scanned for its end.
enum class Keep {
  // Lines laid out for the terminal.
  Nothing,    // no escape sequence
  Sgr,        // complete SGR sequences (sgr.h) only
  Sequences,  // every complete sequence except SS2/SS3, which would draw a
              // character that the widths do not count: the renderer's lines
  // Text from outside.
  PlainLine,   // one line: no escape sequence, line feed or tab
  PlainLines,  // several lines: line feeds and tabs stay (a carriage return does not)
  SgrLines,    // a captured pane: PlainLines, and its SGR sequences stay
  // A window title: escape sequences are not read, ESC goes as the control
  // character it is and what follows it stays as text; no line feed or tab.
  Title,
};

// How much of the text sanitising keeps: at most MaxCells display cells
// (counted over all lines) and MaxBytes bytes. The text is cut before the
// first grapheme cluster, tab or escape sequence that would pass either,
// and nothing after it is kept. With a limit of cells the input is read no
// further than 64 bytes per cell and 4096 more, so that an absurdly long
// text costs no more than the cells it is drawn in.
struct Limit {
  std::size_t MaxCells = kNoLimit;
  std::size_t MaxBytes = kNoLimit;

  static constexpr Limit Cells(std::size_t cells) { return Limit{cells, kNoLimit}; }
  static constexpr Limit Bytes(std::size_t bytes) { return Limit{kNoLimit, bytes}; }
};

struct Sanitized {
  std::string Text;
  std::size_t Cells = 0;  // display cells of Text, over all its lines
  bool Cut = false;       // the limit left out something that would have been kept
};

// True when `text` is valid UTF-8 without control characters (C0, DEL, C1):
// text that sanitising of every kind leaves as it is, limits aside.
bool IsPrintable(std::string_view text);

// `text` sanitised as `keep` says, within `limit`.
Sanitized SanitizeWithin(std::string_view text, Keep keep, Limit limit);

// SanitizeWithin's text.
std::string Sanitize(std::string_view text, Keep keep, Limit limit = {});

// `text` as one plain line (Keep::PlainLine) of at most `cells` cells; when
// it does not fit, cut to one cell less, without the blanks before the cut,
// and ending in "…". Cells tells the cells of the result, Cut whether it was
// cut.
Sanitized ShortenWithin(std::string_view text, std::size_t cells);

// ShortenWithin's text.
std::string Shorten(std::string_view text, std::size_t cells);

}  // namespace corvalith::text
