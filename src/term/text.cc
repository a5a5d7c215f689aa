/*
 * Gives the terminal layer its one-line text helpers, mostly by forwarding to the text module;
 * title filtering is done here, and cutting adds a reset.
 */
#include "term/text.h"

#include <utility>

#include "text/escape.h"
#include "text/line.h"
#include "text/scan.h"
#include "text/utf8.h"

namespace corvalith::term {

int CharWidth(char32_t cp) { return text::CodePointWidth(cp); }

int DecodeUtf8(std::string_view s, char32_t& cp) { return text::DecodeUtf8(s, cp); }

size_t EscapeLength(std::string_view s) {
  const text::Escape escape = text::ScanEscape(s);
  return escape.Complete() ? escape.Length : 0;
}

std::string SanitizeLine(std::string_view line) {
  return text::Sanitize(line, text::Keep::Sequences);
}

std::string SanitizeTitle(std::string_view title, size_t maxBytes) {
  std::string out;
  size_t i = 0;
  while (i < title.size()) {
    char32_t cp = 0;
    const int len = text::DecodeUtf8(title.substr(i), cp);
    // Skipping a single byte lets decoding resume at the next valid character.
    if (len <= 0) {
      ++i;
      continue;
    }
    const auto size = static_cast<size_t>(len);
    if (cp >= 0x20 && (cp < 0x7f || cp >= 0xa0)) {
      // Stopping, not skipping, keeps the title a prefix of the filtered text: with maxBytes 4,
      // "abc" and a two-byte character yield "abc".
      if (out.size() + size > maxBytes) break;
      out.append(title.substr(i, size));
    }
    i += size;
  }
  return out;
}

int LineWidth(std::string_view line) { return text::Width(line); }

CutLine CutToWidth(std::string_view line, int width) {
  text::Cut cut = text::CutToWidth(line, width);
  // The reset takes no cells, so cut.Width still holds.
  if (cut.Cut) cut.Text += "\x1b[0m";
  return CutLine{std::move(cut.Text), cut.Width, cut.Cut};
}

}  // namespace corvalith::term
