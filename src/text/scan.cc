#include "text/scan.h"

#include <utf8proc.h>

#include <algorithm>

#include "text/bytes.h"
#include "text/utf8.h"

namespace corvalith::text {

namespace {

constexpr char kEsc = '\x1b';
constexpr char32_t kReplacement = 0xFFFD;

// Decodes the code point at s[pos]; sets `len` to its byte length. A byte
// that does not begin valid UTF-8 decodes as U+FFFD of length 1.
char32_t DecodeAt(std::string_view s, std::size_t pos, std::size_t& len) {
  char32_t cp = 0;
  const int n = DecodeUtf8(s.substr(pos), cp);
  if (n <= 0) {
    len = 1;
    return kReplacement;
  }
  len = static_cast<std::size_t>(n);
  return cp;
}

bool IsRegionalIndicator(char32_t cp) { return cp >= 0x1F1E6 && cp <= 0x1F1FF; }

}  // namespace

int CodePointWidth(char32_t cp) {
  if (cp < 0x20 || (cp >= 0x7F && cp < 0xA0)) return 0;
  if (cp < 0x7F) return 1;
  const int w = utf8proc_charwidth(static_cast<utf8proc_int32_t>(cp));
  return std::clamp(w, 0, 2);
}

int ClusterWidth(std::string_view cluster) {
  int widest = 0;
  int regional = 0;
  std::size_t pos = 0;
  while (pos < cluster.size()) {
    std::size_t len = 0;
    const char32_t cp = DecodeAt(cluster, pos, len);
    pos += len;
    if (cp == 0xFE0F) return 2;
    if (IsRegionalIndicator(cp)) ++regional;
    widest = std::max(widest, CodePointWidth(cp));
  }
  if (regional >= 2) return 2;
  return widest;
}

bool Scanner::Next(Piece& out) {
  if (pos_ >= text_.size()) return false;
  const std::size_t start = pos_;
  const auto c = static_cast<unsigned char>(text_[pos_]);

  if (c == static_cast<unsigned char>(kEsc)) {
    const Escape escape = ScanEscape(text_.substr(pos_));
    pos_ += escape.Length;
    out = Piece{PieceKind::Escape, text_.substr(start, escape.Length), 0, escape.Complete()};
    return true;
  }
  if (c == '\n') {
    ++pos_;
    out = Piece{PieceKind::Newline, text_.substr(start, 1), 0, true};
    return true;
  }
  // ASCII followed by ASCII (or the end) is a cluster of its own; this is
  // the common case and needs no table look-up.
  if (c < 0x80 &&
      (pos_ + 1 >= text_.size() || static_cast<unsigned char>(text_[pos_ + 1]) < 0x80)) {
    ++pos_;
    out = Piece{PieceKind::Grapheme, text_.substr(start, 1), (c >= 0x20 && c < 0x7F) ? 1 : 0, true};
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
      out = Piece{PieceKind::Grapheme, text_.substr(start, 3), 1, true};
      return true;
    }
  }

  utf8proc_int32_t state = 0;
  std::size_t len = 0;
  char32_t prev = DecodeAt(text_, pos_, len);
  pos_ += len;
  while (pos_ < text_.size()) {
    const char next = text_[pos_];
    if (next == kEsc || next == '\n') break;
    const char32_t cp = DecodeAt(text_, pos_, len);
    if (utf8proc_grapheme_break_stateful(static_cast<utf8proc_int32_t>(prev),
                                         static_cast<utf8proc_int32_t>(cp), &state)) {
      break;
    }
    prev = cp;
    pos_ += len;
  }
  const std::string_view cluster = text_.substr(start, pos_ - start);
  out = Piece{PieceKind::Grapheme, cluster, ClusterWidth(cluster), true};
  return true;
}

}  // namespace corvalith::text
