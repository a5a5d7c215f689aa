#include "text/line.h"

#include <algorithm>

#include "text/escape.h"
#include "text/scan.h"
#include "text/utf8.h"

namespace corvalith::text {

namespace {

constexpr char kEsc = '\x1b';
constexpr int kTabStop = 8;

bool IsPrintableAscii(char c) { return static_cast<unsigned char>(c) - 0x20u < 0x5Fu; }

// Length of the run of printable ASCII at the front of `s`.
std::size_t AsciiRun(std::string_view s) {
  std::size_t n = 0;
  while (n < s.size() && IsPrintableAscii(s[n])) ++n;
  return n;
}

// Like AsciiRun, but leaves out a last character that a following
// non-ASCII byte may join into one grapheme cluster (e.g. "e" + U+0301).
std::size_t AsciiClusters(std::string_view s) {
  const std::size_t n = AsciiRun(s);
  return (n > 0 && n < s.size() && static_cast<unsigned char>(s[n]) >= 0x80) ? n - 1 : n;
}

bool Kept(std::string_view seq, const Escape& escape, Keep keep) {
  if (!escape.Complete()) return false;
  switch (keep) {
    case Keep::Nothing:
      return false;
    case Keep::Sgr:
      return IsSgr(seq);
    case Keep::Sequences:
      return escape.Kind != EscapeKind::SingleShift;
  }
  return false;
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

std::string Sanitize(std::string_view line, Keep keep) {
  if (AsciiRun(line) == line.size()) return std::string(line);
  std::string out;
  out.reserve(line.size());
  int col = 0;
  std::size_t i = 0;
  while (i < line.size()) {
    if (const std::size_t run = AsciiRun(line.substr(i)); run > 0) {
      out.append(line.substr(i, run));
      col += static_cast<int>(run);
      i += run;
      continue;
    }
    const auto c = static_cast<unsigned char>(line[i]);
    if (c == static_cast<unsigned char>(kEsc)) {
      const Escape escape = ScanEscape(line.substr(i));
      const std::string_view seq = line.substr(i, escape.Length);
      if (Kept(seq, escape, keep)) out.append(seq);
      i += escape.Length;
    } else if (c == '\t') {
      const int spaces = kTabStop - col % kTabStop;
      out.append(static_cast<std::size_t>(spaces), ' ');
      col += spaces;
      ++i;
    } else if (c < 0x20 || c == 0x7F) {
      ++i;
    } else {
      char32_t cp = 0;
      const int len = DecodeUtf8(line.substr(i), cp);
      if (len <= 0 || (cp >= 0x80 && cp < 0xA0)) {
        ++i;
        continue;
      }
      out.append(line.substr(i, static_cast<std::size_t>(len)));
      col += CodePointWidth(cp);
      i += static_cast<std::size_t>(len);
    }
  }
  return out;
}

}  // namespace corvalith::text
