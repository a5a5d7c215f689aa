// UTF-8 validation for the state document: which byte sequences are well
// formed, by the rules of RFC 3629 (no overlong forms, no surrogates,
// nothing above U+10FFFF), as the text module decodes them. Pure,
// thread-safe.
#pragma once

#include <cstddef>
#include <string_view>

#include "text/utf8.h"

namespace corvalith::session {

// The length (1 to 4) of the well-formed UTF-8 sequence that begins at
// text[pos], or 0 when the byte there does not begin one (a stray
// continuation byte, a byte that never occurs in UTF-8, or a sequence that
// is cut short or malformed). Decoding that resumes at pos + 1 after a 0
// treats each bad byte on its own.
inline std::size_t Utf8SequenceLength(std::string_view text, std::size_t pos) {
  char32_t cp = 0;
  const int length = text::DecodeUtf8(text.substr(pos), cp);
  return length > 0 ? static_cast<std::size_t>(length) : 0;
}

}  // namespace corvalith::session
