// Byte tests that the readers of terminal text share: printable ASCII and
// its runs, the box-drawing characters of every border, and word-at-a-time
// forms of the byte-range tests for the loops that read whole screens.
// Header-only, pure, thread-safe.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

namespace corvalith::text {

// A byte from space to '~'.
inline bool IsPrintableAscii(char c) { return static_cast<unsigned char>(c) - 0x20u < 0x5Fu; }

// True when `s` holds the UTF-8 form of a box-drawing character
// (U+2500..U+257F: E2 94 xx or E2 95 xx) at `pos`.
inline bool IsBoxDrawing(std::string_view s, std::size_t pos) {
  if (pos + 2 >= s.size() || s[pos] != '\xe2') return false;
  const auto b1 = static_cast<unsigned char>(s[pos + 1]);
  const auto b2 = static_cast<unsigned char>(s[pos + 2]);
  return (b1 == 0x94 || b1 == 0x95) && b2 >= 0x80 && b2 <= 0xBF;
}

// The number of box-drawing characters from `pos` on that are each a
// grapheme cluster of one cell: those followed by ASCII, another of them
// or the end of `s` (anything else might join the last one's cluster).
inline std::size_t BoxDrawingClusters(std::string_view s, std::size_t pos) {
  std::size_t n = 0;
  while (IsBoxDrawing(s, pos)) {
    const std::size_t next = pos + 3;
    if (next < s.size() && static_cast<unsigned char>(s[next]) >= 0x80 && !IsBoxDrawing(s, next)) {
      break;
    }
    ++n;
    pos = next;
  }
  return n;
}

// Bytes read as one word.
inline constexpr std::size_t kWord = sizeof(std::uint64_t);

// The eight bytes of `s` from `i` on (all of them there) as one word, the
// first in the lowest bits.
inline std::uint64_t LoadWord(std::string_view s, std::size_t i) {
  std::uint64_t w = 0;
  if constexpr (std::endian::native == std::endian::little) {
    std::memcpy(&w, s.data() + i, sizeof w);
  } else {
    for (std::size_t k = 0; k < sizeof w; ++k)
      w |= static_cast<std::uint64_t>(static_cast<unsigned char>(s[i + k])) << (8 * k);
  }
  return w;
}

// The bytes of `w` outside [Lo, Hi] (Hi below 0x7F), flagged by their high
// bit. Borrows and carries of the tests only run towards later bytes, so
// the first flag is always a true one.
template <unsigned char Lo, unsigned char Hi>
constexpr std::uint64_t OutsideBytes(std::uint64_t w) {
  static_assert(Lo <= Hi && Hi < 0x7F);
  constexpr std::uint64_t kOnes = 0x0101010101010101ULL;
  constexpr std::uint64_t kHigh = 0x8080808080808080ULL;
  const std::uint64_t below = (w - kOnes * Lo) & ~w & kHigh;
  const std::uint64_t above = ((w + kOnes * (0x7F - Hi)) | w) & kHigh;
  return below | above;
}

// The bytes of `w` that are not printable ASCII (control characters, DEL,
// anything beyond ASCII), flagged by their high bit.
constexpr std::uint64_t NotPrintable(std::uint64_t w) { return OutsideBytes<0x20, 0x7E>(w); }

// The index of the first byte of a word whose high bit is set in `flags`
// (not 0).
inline std::size_t FirstFlagged(std::uint64_t flags) {
  return static_cast<std::size_t>(std::countr_zero(flags)) / 8;
}

// The length of the run of printable ASCII at the front of `s`, read eight
// bytes at a time.
inline std::size_t AsciiRun(std::string_view s) {
  std::size_t n = 0;
  while (n + kWord <= s.size()) {
    const std::uint64_t stops = NotPrintable(LoadWord(s, n));
    if (stops != 0) return n + FirstFlagged(stops);
    n += kWord;
  }
  while (n < s.size() && IsPrintableAscii(s[n])) ++n;
  return n;
}

// Like AsciiRun, but leaves out a last character that a following
// non-ASCII byte may join into one grapheme cluster (e.g. "e" + U+0301):
// every character of the run is a cluster of its own.
inline std::size_t AsciiClusters(std::string_view s) {
  const std::size_t n = AsciiRun(s);
  return (n > 0 && n < s.size() && static_cast<unsigned char>(s[n]) >= 0x80) ? n - 1 : n;
}

}  // namespace corvalith::text
