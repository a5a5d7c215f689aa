#include "tui/fit.h"

#include <algorithm>
#include <vector>

#include "style/width.h"

namespace corvalith::tui {

namespace {

// Tabs to spaces at 8-column stops, and other C0 controls except ESC
// dropped, so that what is measured is what the terminal shows.
std::string Sanitize(std::string_view line) {
  std::string out;
  out.reserve(line.size());
  int column = 0;
  for (size_t i = 0; i < line.size(); ++i) {
    const char c = line[i];
    if (c == '\t') {
      int spaces = 8 - column % 8;
      out.append(static_cast<size_t>(spaces), ' ');
      column += spaces;
    } else if (c == '\r' || (static_cast<unsigned char>(c) < 0x20 && c != '\x1b')) {
      continue;
    } else {
      out += c;
      // A rough column count is enough for tab stops: escape bytes and
      // continuation bytes do not advance it.
      if (c != '\x1b' && (static_cast<unsigned char>(c) & 0xC0) != 0x80) ++column;
    }
  }
  return out;
}

bool IsBlank(std::string_view line) {
  return style::StripAnsi(line).find_first_not_of(' ') == std::string::npos;
}

}  // namespace

Fitted FitText(std::string_view text, int width, int height, int scroll) {
  std::vector<std::string_view> lines = style::SplitLines(text);
  while (!lines.empty() && IsBlank(lines.back())) lines.pop_back();

  Fitted fitted;
  const int total = static_cast<int>(lines.size());
  const int visible = height > 0 ? std::min(height, total) : total;
  fitted.maxScroll = total - visible;
  fitted.scroll = std::clamp(scroll, 0, fitted.maxScroll);
  const int end = total - fitted.scroll;
  for (int i = end - visible; i < end; ++i) {
    if (i > end - visible) fitted.text += '\n';
    std::string line = Sanitize(lines[static_cast<size_t>(i)]);
    fitted.text += width > 0 ? style::Truncate(line, width) : line;
    if (line.find('\x1b') != std::string::npos) fitted.text += "\x1b[0m";
  }
  return fitted;
}

}  // namespace corvalith::tui
