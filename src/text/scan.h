// Scanner: splits text into the pieces that are measured and cut: escape
// sequences (by the grammar of escape.h; zero cells wide, never split),
// line feeds, and grapheme clusters with their display width in terminal
// cells. Bytes that are not valid UTF-8 count as U+FFFD, one cell each. A
// Scanner is a cheap cursor over a string_view that it does not own.
#pragma once

#include <string_view>

#include "text/escape.h"

namespace corvalith::text {

enum class PieceKind { Escape, Newline, Grapheme };

struct Piece {
  PieceKind Kind = PieceKind::Grapheme;
  std::string_view Text;  // the bytes of the piece, never empty
  int Width = 0;          // display cells; 0 for escapes and line feeds
  bool Complete = true;   // false for an escape sequence that is unterminated or malformed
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

// The display width of one code point: 0 for control characters (C0, DEL,
// C1) and combining marks, 2 for East Asian wide and emoji characters,
// otherwise 1.
int CodePointWidth(char32_t cp);

// The display width of one grapheme cluster: 2 for a pair of regional
// indicators (a flag) or a cluster with the emoji presentation selector
// U+FE0F, otherwise the widest of its code points.
int ClusterWidth(std::string_view cluster);

}  // namespace corvalith::text
