// Scanner: splits styled text into the pieces that the styling layer
// measures: escape sequences (zero cells wide, never split), line feeds,
// and grapheme clusters with their display width in terminal cells. Used by
// width, truncation and wrapping; a Scanner is a cheap cursor over a
// string_view that it does not own.
#pragma once

#include <string_view>

namespace corvalith::style {

enum class PieceKind { Escape, Newline, Grapheme };

struct Piece {
  PieceKind Kind = PieceKind::Grapheme;
  std::string_view Text;  // the bytes of the piece, never empty
  int Width = 0;          // display cells; 0 for escapes and line feeds
};

class Scanner {
 public:
  explicit Scanner(std::string_view text) : text_(text) {}

  // Reads the next piece into `out`; false at the end of the text.
  bool Next(Piece& out);

 private:
  std::string_view text_;
  std::size_t pos_ = 0;
};

// The length in bytes of the escape sequence at the start of `s` (which
// begins with ESC): CSI sequences up to their final byte, OSC/DCS/APC/PM/SOS
// strings up to BEL or ESC \, otherwise ESC and one byte. An unfinished
// sequence runs to the end of `s`.
std::size_t EscapeLength(std::string_view s);

// The display width of one grapheme cluster: 2 for a pair of regional
// indicators (a flag) or a cluster with the emoji presentation selector
// U+FE0F, otherwise the widest of its code points (combining marks count 0,
// East Asian wide and emoji characters 2).
int ClusterWidth(std::string_view cluster);

// True when `seq` is an SGR sequence (CSI ... m).
bool IsSgr(std::string_view seq);
// True when `seq` is an SGR sequence that resets every attribute
// ("\x1b[m", "\x1b[0m", "\x1b[00m").
bool IsSgrReset(std::string_view seq);

}  // namespace corvalith::style
