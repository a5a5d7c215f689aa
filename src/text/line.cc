#include "text/line.h"

#include <algorithm>

#include "text/bytes.h"
#include "text/scan.h"

namespace corvalith::text {

namespace {

// A place in `text` where a cluster starts, at or before `pos`, found
// without reading it from the start. No piece of a scanner reaches over a
// line feed; without escape sequences (whose bytes may be anything) in
// between, a cluster also starts at every ASCII byte after another one.
std::size_t ClusterStartBefore(std::string_view text, std::size_t pos) {
  const std::size_t line = text.rfind('\n', pos);
  const std::size_t start = line == std::string_view::npos ? 0 : line;
  if (text.substr(start, pos - start).find('\x1b') != std::string_view::npos) return start;
  auto ascii = [&text](std::size_t i) { return static_cast<unsigned char>(text[i]) < 0x80; };
  std::size_t at = pos;
  while (at > start && !(ascii(at) && ascii(at - 1))) --at;
  return at;
}

}  // namespace

int Width(std::string_view text) {
  int widest = 0;
  int current = 0;
  std::size_t i = 0;
  const std::size_t n = text.size();
  while (i < n) {
    if (const std::size_t run = AsciiClusters(text.substr(i)); run > 0) {
      current += static_cast<int>(run);
      i += run;
      continue;
    }
    if (text[i] == '\n') {
      widest = std::max(widest, current);
      current = 0;
      ++i;
      continue;
    }
    if (const std::size_t run = BoxDrawingClusters(text, i); run > 0) {
      current += static_cast<int>(run);
      i += 3 * run;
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

Cut CutToWidth(std::string_view line, int width) {
  Cut cut;
  width = std::max(width, 0);
  cut.Text.reserve(line.size());
  std::size_t i = 0;
  while (i < line.size()) {
    if (const std::size_t run = AsciiClusters(line.substr(i)); run > 0) {
      const std::size_t room = cut.Cut ? 0 : static_cast<std::size_t>(width - cut.Width);
      const std::size_t keep = std::min(run, room);
      cut.Text.append(line.substr(i, keep));
      cut.Width += static_cast<int>(keep);
      if (keep < run) cut.Cut = true;
      i += run;
      continue;
    }
    Scanner scanner(line.substr(i));
    Piece piece;
    scanner.Next(piece);
    i += piece.Text.size();
    if (piece.Kind == PieceKind::Escape) {
      cut.Text.append(piece.Text);
    } else if (cut.Cut || cut.Width + piece.Width > width) {
      cut.Cut = true;  // past the edge: drop text, keep escape sequences
    } else {
      cut.Text.append(piece.Text);
      cut.Width += piece.Width;
    }
  }
  return cut;
}

std::string_view Tail(std::string_view text, std::size_t maxBytes) {
  if (text.size() <= maxBytes) return text;
  const std::size_t from = text.size() - maxBytes;
  std::size_t at = ClusterStartBefore(text, from);
  Scanner scanner(text.substr(at));
  Piece piece;
  while (at < from && scanner.Next(piece)) at += piece.Text.size();
  return text.substr(at);
}

std::string_view WithoutLast(std::string_view text) {
  if (text.empty()) return text;
  std::size_t at = ClusterStartBefore(text, text.size() - 1);
  std::size_t last = at;
  Scanner scanner(text.substr(at));
  Piece piece;
  while (scanner.Next(piece)) {
    last = at;
    at += piece.Text.size();
  }
  return text.substr(0, last);
}

}  // namespace corvalith::text
