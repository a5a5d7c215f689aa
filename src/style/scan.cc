#include "style/scan.h"

#include <utf8proc.h>

#include <algorithm>

namespace corvalith::style {

namespace {

constexpr char kEsc = '\x1b';

// Decodes the code point at s[pos]; sets `len` to its byte length. An
// invalid byte decodes as U+FFFD of length 1.
utf8proc_int32_t Decode(std::string_view s, std::size_t pos, std::size_t& len) {
  utf8proc_int32_t cp = 0;
  auto n = utf8proc_iterate(reinterpret_cast<const utf8proc_uint8_t*>(s.data() + pos),
                            static_cast<utf8proc_ssize_t>(s.size() - pos), &cp);
  if (n <= 0) {
    len = 1;
    return 0xFFFD;
  }
  len = static_cast<std::size_t>(n);
  return cp;
}

bool IsRegionalIndicator(utf8proc_int32_t cp) { return cp >= 0x1F1E6 && cp <= 0x1F1FF; }

// True when s[pos] starts the UTF-8 form of U+2500..U+257F (E2 94 xx or
// E2 95 xx).
bool IsBoxDrawing(std::string_view s, std::size_t pos) {
  if (pos + 2 >= s.size() || s[pos] != '\xe2') return false;
  const auto b1 = static_cast<unsigned char>(s[pos + 1]);
  const auto b2 = static_cast<unsigned char>(s[pos + 2]);
  return (b1 == 0x94 || b1 == 0x95) && b2 >= 0x80 && b2 <= 0xBF;
}

}  // namespace

std::size_t EscapeLength(std::string_view s) {
  if (s.size() < 2) return s.size();
  const char intro = s[1];
  if (intro == '[') {
    std::size_t i = 2;
    while (i < s.size()) {
      const auto c = static_cast<unsigned char>(s[i]);
      if (c >= 0x40 && c <= 0x7E) return i + 1;  // final byte
      if (c < 0x20 || c > 0x3F) return i;        // malformed: stop before it
      ++i;
    }
    return s.size();
  }
  if (intro == ']' || intro == 'P' || intro == '_' || intro == '^' || intro == 'X') {
    for (std::size_t i = 2; i < s.size(); ++i) {
      if (s[i] == '\a') return i + 1;
      if (s[i] == kEsc && i + 1 < s.size() && s[i + 1] == '\\') return i + 2;
    }
    return s.size();
  }
  return 2;
}

int ClusterWidth(std::string_view cluster) {
  int widest = 0;
  int regional = 0;
  std::size_t pos = 0;
  while (pos < cluster.size()) {
    std::size_t len = 0;
    const utf8proc_int32_t cp = Decode(cluster, pos, len);
    pos += len;
    if (cp == 0xFE0F) return 2;
    if (IsRegionalIndicator(cp)) ++regional;
    widest = std::max(widest, utf8proc_charwidth(cp));
  }
  if (regional >= 2) return 2;
  return widest;
}

bool Scanner::Next(Piece& out) {
  if (pos_ >= text_.size()) return false;
  const std::size_t start = pos_;
  const auto c = static_cast<unsigned char>(text_[pos_]);

  if (c == static_cast<unsigned char>(kEsc)) {
    pos_ += EscapeLength(text_.substr(pos_));
    out = Piece{PieceKind::Escape, text_.substr(start, pos_ - start), 0};
    return true;
  }
  if (c == '\n') {
    ++pos_;
    out = Piece{PieceKind::Newline, text_.substr(start, 1), 0};
    return true;
  }
  // ASCII followed by ASCII (or the end) is a cluster of its own; this is
  // the common case and needs no table look-up.
  if (c < 0x80 &&
      (pos_ + 1 >= text_.size() || static_cast<unsigned char>(text_[pos_ + 1]) < 0x80)) {
    ++pos_;
    out = Piece{PieceKind::Grapheme, text_.substr(start, 1), (c >= 0x20 && c < 0x7F) ? 1 : 0};
    return true;
  }

  // Box-drawing characters (U+2500..U+257F), the bulk of every bordered
  // block, are one cell wide; followed by ASCII, another of them or the
  // end, they form a cluster of their own.
  if (IsBoxDrawing(text_, pos_)) {
    const std::size_t next = pos_ + 3;
    if (next >= text_.size() || static_cast<unsigned char>(text_[next]) < 0x80 ||
        IsBoxDrawing(text_, next)) {
      pos_ = next;
      out = Piece{PieceKind::Grapheme, text_.substr(start, 3), 1};
      return true;
    }
  }

  utf8proc_int32_t state = 0;
  std::size_t len = 0;
  utf8proc_int32_t prev = Decode(text_, pos_, len);
  pos_ += len;
  while (pos_ < text_.size()) {
    const char next = text_[pos_];
    if (next == kEsc || next == '\n') break;
    const utf8proc_int32_t cp = Decode(text_, pos_, len);
    if (utf8proc_grapheme_break_stateful(prev, cp, &state)) break;
    prev = cp;
    pos_ += len;
  }
  const std::string_view cluster = text_.substr(start, pos_ - start);
  out = Piece{PieceKind::Grapheme, cluster, ClusterWidth(cluster)};
  return true;
}

bool IsSgr(std::string_view seq) {
  return seq.size() >= 3 && seq[0] == kEsc && seq[1] == '[' && seq.back() == 'm';
}

bool IsSgrReset(std::string_view seq) {
  if (!IsSgr(seq)) return false;
  const std::string_view params = seq.substr(2, seq.size() - 3);
  return params.find_first_not_of('0') == std::string_view::npos;
}

}  // namespace corvalith::style
