/*
 * Measures, splits, strips and cuts styled text. Cell widths and escape sequences are left to the
 * text library's functions, while line feeds are mostly handled here by searching for "\n".
 * Nothing is stored between calls.
 */
#include "style/width.h"

#include "text/line.h"
#include "text/scan.h"

namespace corvalith::style {

int Width(std::string_view text) { return text::Width(text); }

int Height(std::string_view text) {
  int lines = 1;
  for (std::size_t nl = text.find('\n'); nl != std::string_view::npos;
       nl = text.find('\n', nl + 1)) {
    ++lines;
  }
  return lines;
}

// The result is never empty and holds views into `text`, which must outlive them. "a\n" gives "a"
// and "": `start` then equals the size, which substr accepts.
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
  text::Scanner scanner(text);
  text::Piece piece;
  while (scanner.Next(piece)) {
    if (piece.Kind != text::PieceKind::Escape) out.append(piece.Text);
  }
  return out;
}

std::string Truncate(std::string_view text, int width) {
  std::string out;
  out.reserve(text.size());
  std::size_t start = 0;
  while (true) {
    const std::size_t nl = text.find('\n', start);
    const std::string_view line =
        text.substr(start, nl == std::string_view::npos ? std::string_view::npos : nl - start);
    // Cutting line by line gives each its full `width` and keeps the number of lines unchanged.
    out += text::CutToWidth(line, width).Text;
    if (nl == std::string_view::npos) return out;
    out += '\n';
    start = nl + 1;
  }
}

}  // namespace corvalith::style
