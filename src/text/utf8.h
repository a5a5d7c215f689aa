// UTF-8 decoding by the rules of RFC 3629: no overlong forms, no surrogates
// (U+D800..U+DFFF), nothing above U+10FFFF. Header-only so that layers
// which only validate text need no more than this header. Pure, thread-safe.
#pragma once

#include <string_view>

namespace corvalith::text {

// The result of DecodeUtf8 for bytes that are not valid UTF-8: a bad lead
// byte, a bad continuation byte, an overlong form, a surrogate, or a value
// beyond U+10FFFF.
inline constexpr int kInvalidUtf8 = -1;
// The result of DecodeUtf8 when the text ends inside an otherwise valid
// character.
inline constexpr int kTruncatedUtf8 = -2;

// Decodes the character at the front of `s`: its length in bytes (1 to 4),
// with the code point in `cp`; 0 when `s` is empty; kInvalidUtf8 or
// kTruncatedUtf8 otherwise. A bad second byte is reported as invalid even
// when the text ends after it, so a truncated bad sequence is never taken
// for a partial good one. Decoding that resumes one byte further after a
// failure treats each bad byte on its own.
inline int DecodeUtf8(std::string_view s, char32_t& cp) {
  if (s.empty()) return 0;
  const auto lead = static_cast<unsigned char>(s[0]);
  if (lead < 0x80) {
    cp = lead;
    return 1;
  }
  int length = 0;
  unsigned char low = 0x80;  // the range of the second byte
  unsigned char high = 0xBF;
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
    cp = lead & 0x1Fu;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    cp = lead & 0x0Fu;
    if (lead == 0xE0) low = 0xA0;   // overlong below U+0800
    if (lead == 0xED) high = 0x9F;  // surrogates
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    cp = lead & 0x07u;
    if (lead == 0xF0) low = 0x90;   // overlong below U+10000
    if (lead == 0xF4) high = 0x8F;  // beyond U+10FFFF
  } else {
    return kInvalidUtf8;
  }
  for (int i = 1; i < length; ++i) {
    if (static_cast<std::size_t>(i) >= s.size()) return kTruncatedUtf8;
    const auto b = static_cast<unsigned char>(s[static_cast<std::size_t>(i)]);
    if (i == 1 ? (b < low || b > high) : (b < 0x80 || b > 0xBF)) return kInvalidUtf8;
    cp = (cp << 6) | (b & 0x3Fu);
  }
  return length;
}

}  // namespace corvalith::text
