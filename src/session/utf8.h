// UTF-8 validation for the state document: which byte sequences are well
// formed, by the rules of RFC 3629 (no overlong forms, no surrogates,
// nothing above U+10FFFF). Pure, thread-safe.
#pragma once

#include <cstddef>
#include <string_view>

namespace corvalith::session {

// The length (1 to 4) of the well-formed UTF-8 sequence that begins at
// text[pos], or 0 when the byte there does not begin one (a stray
// continuation byte, a byte that never occurs in UTF-8, or a sequence that
// is cut short or malformed). Decoding that resumes at pos + 1 after a 0
// treats each bad byte on its own.
inline std::size_t Utf8SequenceLength(std::string_view text, std::size_t pos) {
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  const unsigned char lead = byte(pos);
  if (lead < 0x80) return 1;
  std::size_t length = 0;
  unsigned char low = 0x80;
  unsigned char high = 0xBF;
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    if (lead == 0xE0) low = 0xA0;   // overlong below U+0800
    if (lead == 0xED) high = 0x9F;  // surrogates U+D800..U+DFFF
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    if (lead == 0xF0) low = 0x90;   // overlong below U+10000
    if (lead == 0xF4) high = 0x8F;  // above U+10FFFF
  } else {
    return 0;
  }
  if (text.size() - pos < length) return 0;
  if (byte(pos + 1) < low || byte(pos + 1) > high) return 0;
  for (std::size_t i = 2; i < length; ++i) {
    if (byte(pos + i) < 0x80 || byte(pos + i) > 0xBF) return 0;
  }
  return length;
}

}  // namespace corvalith::session
