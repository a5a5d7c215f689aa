/*
 * Measures and classifies the escape sequence at the front of a text. ScanEscape picks a scanner
 * by the second byte; the scanners start at index 2 and report length, kind and ending. The length
 * stays within the text and is at least 1 unless the text is empty, so a caller can advance by it.
 */
#include "text/escape.h"

namespace corvalith::text {

namespace {

constexpr char kEsc = '\x1b';

bool InRange(char c, unsigned char lo, unsigned char hi) {
  const auto u = static_cast<unsigned char>(c);
  return u >= lo && u <= hi;
}

Escape Make(std::size_t length, EscapeKind kind, EscapeEnd end) {
  return Escape{length, kind, end};
}

// CSI: parameters, then intermediates, then the final byte.
Escape ScanCsi(std::string_view s) {
  // For ESC [ 3 1 m, i moves from 2 to 4, and the final byte makes the length 5.
  std::size_t i = 2;
  while (i < s.size() && InRange(s[i], 0x30, 0x3F)) ++i;
  while (i < s.size() && InRange(s[i], 0x20, 0x2F)) ++i;
  if (i >= s.size()) return Make(i, EscapeKind::Csi, EscapeEnd::Unterminated);
  if (InRange(s[i], 0x40, 0x7E)) return Make(i + 1, EscapeKind::Csi, EscapeEnd::Complete);
  return Make(i, EscapeKind::Csi, EscapeEnd::Malformed);
}

// OSC and the string sequences: up to ST, or BEL for OSC.
Escape ScanString(std::string_view s, EscapeKind kind) {
  for (std::size_t i = 2; i < s.size(); ++i) {
    if (s[i] == '\a' && kind == EscapeKind::Osc) return Make(i + 1, kind, EscapeEnd::Complete);
    // Ends an unclosed string here, so it cannot swallow the next line.
    if (s[i] == '\n') return Make(i, kind, EscapeEnd::Unterminated);
    if (s[i] == kEsc) {
      // A last ESC may be the first half of ST, so it counts in the length and the string is
      // unterminated, not malformed.
      if (i + 1 >= s.size()) return Make(s.size(), kind, EscapeEnd::Unterminated);
      if (s[i + 1] == '\\') return Make(i + 2, kind, EscapeEnd::Complete);
      return Make(i, kind, EscapeEnd::Malformed);
    }
  }
  return Make(s.size(), kind, EscapeEnd::Unterminated);
}

// nF: intermediates, then the final byte.
Escape ScanNf(std::string_view s) {
  // ScanEscape has already matched s[1] as an intermediate, so the final byte may come right here:
  // ESC ( B has length 3.
  std::size_t i = 2;
  while (i < s.size() && InRange(s[i], 0x20, 0x2F)) ++i;
  if (i >= s.size()) return Make(i, EscapeKind::Nf, EscapeEnd::Unterminated);
  if (InRange(s[i], 0x30, 0x7E)) return Make(i + 1, EscapeKind::Nf, EscapeEnd::Complete);
  return Make(i, EscapeKind::Nf, EscapeEnd::Malformed);
}

}  // namespace

Escape ScanEscape(std::string_view s) {
  if (s.size() < 2) return Make(s.size(), EscapeKind::Short, EscapeEnd::Unterminated);
  switch (s[1]) {
    case '[':
      return ScanCsi(s);
    case ']':
      return ScanString(s, EscapeKind::Osc);
    case 'P':
    case 'X':
    case '^':
    case '_':
      return ScanString(s, EscapeKind::String);
    case 'N':
    case 'O':
      if (s.size() < 3) return Make(2, EscapeKind::SingleShift, EscapeEnd::Unterminated);
      if (InRange(s[2], 0x20, 0x7E)) return Make(3, EscapeKind::SingleShift, EscapeEnd::Complete);
      return Make(2, EscapeKind::SingleShift, EscapeEnd::Malformed);
    default:
      break;
  }
  if (InRange(s[1], 0x20, 0x2F)) return ScanNf(s);
  // Must follow the switch, since the introducers also lie in this range and would pass as
  // two-byte sequences.
  if (InRange(s[1], 0x30, 0x7E)) return Make(2, EscapeKind::Short, EscapeEnd::Complete);
  // Only the ESC is consumed; the byte after it is left for the caller.
  return Make(1, EscapeKind::Short, EscapeEnd::Malformed);
}

}  // namespace corvalith::text
