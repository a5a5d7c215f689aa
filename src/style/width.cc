#include "style/width.h"

#include <algorithm>

#include "style/scan.h"

namespace corvalith::style {

int Width(std::string_view text) {
  int widest = 0;
  int current = 0;
  std::size_t i = 0;
  const std::size_t n = text.size();
  while (i < n) {
    // A run of printable ASCII is one cell a character, except that the
    // last one may carry combining marks that follow it.
    std::size_t end = i;
    while (end < n && static_cast<unsigned char>(text[end]) - 0x20u < 0x5Fu) ++end;
    if (end < n && end > i && static_cast<unsigned char>(text[end]) >= 0x80) --end;
    if (end > i) {
      current += static_cast<int>(end - i);
      i = end;
      continue;
    }
    const auto c = static_cast<unsigned char>(text[i]);
    if (c == '\n') {
      widest = std::max(widest, current);
      current = 0;
      ++i;
      continue;
    }
    Scanner scanner(text.substr(i));
    Piece piece;
    scanner.Next(piece);
    current += piece.Width;
    i += piece.Text.size();
  }
  return std::max(widest, current);
}

int Height(std::string_view text) {
  int lines = 1;
  for (std::size_t nl = text.find('\n'); nl != std::string_view::npos;
       nl = text.find('\n', nl + 1)) {
    ++lines;
  }
  return lines;
}

std::vector<std::string_view> SplitLines(std::string_view text) {
  std::vector<std::string_view> lines;
  std::size_t start = 0;
  while (true) {
    const std::size_t nl = text.find('\n', start);
    if (nl == std::string_view::npos) {
      lines.push_back(text.substr(start));
      return lines;
    }
    lines.push_back(text.substr(start, nl - start));
    start = nl + 1;
  }
}

std::string StripAnsi(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  Scanner scanner(text);
  Piece piece;
  while (scanner.Next(piece)) {
    if (piece.Kind != PieceKind::Escape) out.append(piece.Text);
  }
  return out;
}

std::string Truncate(std::string_view text, int width) {
  std::string out;
  out.reserve(text.size());
  int used = 0;
  Scanner scanner(text);
  Piece piece;
  while (scanner.Next(piece)) {
    switch (piece.Kind) {
      case PieceKind::Escape:
        out.append(piece.Text);
        break;
      case PieceKind::Newline:
        out += '\n';
        used = 0;
        break;
      case PieceKind::Grapheme:
        if (used + piece.Width <= width) {
          out.append(piece.Text);
          used += piece.Width;
        } else {
          used = width + 1;  // nothing more on this line, not even zero-width marks
        }
        break;
    }
  }
  return out;
}

}  // namespace corvalith::style
