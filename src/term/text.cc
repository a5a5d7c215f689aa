#include "term/text.h"

#include <utf8proc.h>

#include <algorithm>
#include <limits>

#include "style/scan.h"

namespace corvalith::term {
namespace {

constexpr char kEsc = '\x1b';
constexpr int kTabStop = 8;

bool InRange(unsigned char c, unsigned char lo, unsigned char hi) { return c >= lo && c <= hi; }

// Signed length of the escape sequence at the front of `s`: > 0 for a whole
// sequence, 0 when `s` ends inside it, -k for k malformed bytes to drop.
long EscapeSpan(std::string_view s) {
  const size_t n = s.size();
  if (n < 2) return 0;
  const auto c1 = static_cast<unsigned char>(s[1]);
  if (c1 == '[') {
    size_t i = 2;
    while (i < n && InRange(static_cast<unsigned char>(s[i]), 0x30, 0x3f)) ++i;
    while (i < n && InRange(static_cast<unsigned char>(s[i]), 0x20, 0x2f)) ++i;
    if (i >= n) return 0;
    if (InRange(static_cast<unsigned char>(s[i]), 0x40, 0x7e)) return static_cast<long>(i + 1);
    return -static_cast<long>(i);
  }
  if (c1 == ']' || c1 == 'P' || c1 == '_' || c1 == '^' || c1 == 'X') {
    // String sequences end with ST (ESC \); OSC may also end with BEL.
    for (size_t i = 2; i < n; ++i) {
      if (s[i] == '\a' && c1 == ']') return static_cast<long>(i + 1);
      if (s[i] == kEsc) {
        if (i + 1 >= n) return 0;
        if (s[i + 1] == '\\') return static_cast<long>(i + 2);
        return -static_cast<long>(i);
      }
    }
    return 0;
  }
  if (InRange(c1, 0x20, 0x2f)) {
    size_t i = 2;
    while (i < n && InRange(static_cast<unsigned char>(s[i]), 0x20, 0x2f)) ++i;
    if (i >= n) return 0;
    if (InRange(static_cast<unsigned char>(s[i]), 0x30, 0x7e)) return static_cast<long>(i + 1);
    return -static_cast<long>(i);
  }
  if (InRange(c1, 0x30, 0x7e)) return 2;
  return -1;
}

// Length of the run of printable ASCII at the front of `s`.
size_t AsciiRun(std::string_view s) {
  size_t n = 0;
  while (n < s.size() && static_cast<unsigned char>(s[n]) >= 0x20 &&
         static_cast<unsigned char>(s[n]) < 0x7f) {
    ++n;
  }
  return n;
}

// Like AsciiRun, but leaves out a last character that a following
// non-ASCII byte may join into one grapheme cluster (e.g. "e" + U+0301).
size_t AsciiClusters(std::string_view s) {
  const size_t n = AsciiRun(s);
  return (n > 0 && n < s.size() && static_cast<unsigned char>(s[n]) >= 0x80) ? n - 1 : n;
}

bool IsPlainAscii(std::string_view s) {
  for (char c : s) {
    const auto u = static_cast<unsigned char>(c);
    if (u < 0x20 || u >= 0x7f) return false;
  }
  return true;
}

}  // namespace

int CharWidth(char32_t cp) {
  if (cp < 0x20 || (cp >= 0x7f && cp < 0xa0)) return 0;
  if (cp < 0x7f) return 1;
  const int w = utf8proc_charwidth(static_cast<utf8proc_int32_t>(cp));
  return w < 0 ? 0 : (w > 2 ? 2 : w);
}

int DecodeUtf8(std::string_view s, char32_t& cp) {
  if (s.empty()) return 0;
  const auto b0 = static_cast<unsigned char>(s[0]);
  int len;
  char32_t min;
  if (b0 < 0x80) {
    cp = b0;
    return 1;
  } else if (b0 >= 0xc2 && b0 <= 0xdf) {
    len = 2, min = 0x80, cp = b0 & 0x1f;
  } else if (b0 >= 0xe0 && b0 <= 0xef) {
    len = 3, min = 0x800, cp = b0 & 0x0f;
  } else if (b0 >= 0xf0 && b0 <= 0xf4) {
    len = 4, min = 0x10000, cp = b0 & 0x07;
  } else {
    return -1;
  }
  for (int i = 1; i < len; ++i) {
    if (static_cast<size_t>(i) >= s.size()) return -2;
    const auto b = static_cast<unsigned char>(s[static_cast<size_t>(i)]);
    if ((b & 0xc0) != 0x80) return -1;
    cp = (cp << 6) | (b & 0x3f);
    // Reject overlong forms and out-of-range values as early as the second
    // byte, so that a truncated bad sequence is not mistaken for a partial one.
    if (i == 1) {
      if (len == 3 && b0 == 0xe0 && b < 0xa0) return -1;
      if (len == 3 && b0 == 0xed && b >= 0xa0) return -1;  // surrogates
      if (len == 4 && b0 == 0xf0 && b < 0x90) return -1;
      if (len == 4 && b0 == 0xf4 && b >= 0x90) return -1;
    }
  }
  if (cp < min || cp > 0x10ffff || (cp >= 0xd800 && cp <= 0xdfff)) return -1;
  return len;
}

size_t EscapeLength(std::string_view s) {
  const long span = EscapeSpan(s);
  return span > 0 ? static_cast<size_t>(span) : 0;
}

std::string SanitizeLine(std::string_view line) {
  if (IsPlainAscii(line)) return std::string(line);
  std::string out;
  out.reserve(line.size());
  int col = 0;
  size_t i = 0;
  while (i < line.size()) {
    if (const size_t run = AsciiRun(line.substr(i)); run > 0) {
      out.append(line.substr(i, run));
      col += static_cast<int>(run);
      i += run;
      continue;
    }
    const auto c = static_cast<unsigned char>(line[i]);
    if (c == kEsc) {
      const long span = EscapeSpan(line.substr(i));
      if (span == 0) break;  // unterminated: the rest of the line is inside it
      if (span > 0) out.append(line.substr(i, static_cast<size_t>(span)));
      i += static_cast<size_t>(span > 0 ? span : -span);
    } else if (c == '\t') {
      const int spaces = kTabStop - col % kTabStop;
      out.append(static_cast<size_t>(spaces), ' ');
      col += spaces;
      ++i;
    } else if (c < 0x20 || c == 0x7f) {
      ++i;
    } else {
      char32_t cp = 0;
      const int len = DecodeUtf8(line.substr(i), cp);
      if (len <= 0 || (cp >= 0x80 && cp < 0xa0)) {
        ++i;
        continue;
      }
      out.append(line.substr(i, static_cast<size_t>(len)));
      col += CharWidth(cp);
      i += static_cast<size_t>(len);
    }
  }
  return out;
}

std::string SanitizeTitle(std::string_view title, size_t maxBytes) {
  std::string out;
  size_t i = 0;
  while (i < title.size()) {
    char32_t cp = 0;
    const int len = DecodeUtf8(title.substr(i), cp);
    if (len <= 0) {
      ++i;
      continue;
    }
    const auto size = static_cast<size_t>(len);
    if (cp >= 0x20 && (cp < 0x7f || cp >= 0xa0)) {
      if (out.size() + size > maxBytes) break;
      out.append(title.substr(i, size));
    }
    i += size;
  }
  return out;
}

int LineWidth(std::string_view line) {
  if (IsPlainAscii(line)) return static_cast<int>(line.size());
  return CutToWidth(line, std::numeric_limits<int>::max()).Width;
}

CutLine CutToWidth(std::string_view line, int width) {
  CutLine cut;
  if (width < 0) width = 0;
  if (IsPlainAscii(line)) {
    const size_t keep = std::min(line.size(), static_cast<size_t>(width));
    cut.Text.assign(line.substr(0, keep));
    cut.Width = static_cast<int>(keep);
    cut.Cut = keep < line.size();
    if (cut.Cut) cut.Text += "\x1b[0m";
    return cut;
  }
  cut.Text.reserve(line.size() + 4);
  size_t i = 0;
  while (i < line.size()) {
    if (const size_t run = AsciiClusters(line.substr(i)); run > 0) {
      const size_t room = cut.Cut ? 0 : static_cast<size_t>(width - cut.Width);
      const size_t keep = std::min(run, room);
      cut.Text.append(line.substr(i, keep));
      cut.Width += static_cast<int>(keep);
      if (keep < run) cut.Cut = true;
      i += run;
      continue;
    }
    if (line[i] == kEsc) {
      const long span = EscapeSpan(line.substr(i));
      if (span == 0) break;
      if (span > 0) cut.Text.append(line.substr(i, static_cast<size_t>(span)));
      i += static_cast<size_t>(span > 0 ? span : -span);
      continue;
    }
    // A grapheme cluster, measured as the styling layer measures it, so
    // that what it laid out to fit is never cut here.
    style::Piece piece;
    style::Scanner scanner(line.substr(i));
    if (!scanner.Next(piece) || piece.Text.empty()) break;
    if (cut.Cut || cut.Width + piece.Width > width) {
      cut.Cut = true;  // past the edge: drop text, keep escape sequences
    } else {
      cut.Text.append(piece.Text);
      cut.Width += piece.Width;
    }
    i += piece.Text.size();
  }
  if (cut.Cut) cut.Text += "\x1b[0m";
  return cut;
}

}  // namespace corvalith::term
