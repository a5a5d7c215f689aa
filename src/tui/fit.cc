#include "tui/fit.h"

#include <algorithm>
#include <vector>

#include "style/width.h"
#include "term/text.h"

namespace corvalith::tui {

namespace {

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
    std::string line = term::SanitizeLine(lines[static_cast<size_t>(i)]);
    fitted.text += width > 0 ? style::Truncate(line, width) : line;
    if (line.find('\x1b') != std::string::npos) fitted.text += "\x1b[0m";
  }
  return fitted;
}

}  // namespace corvalith::tui
