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

// The lines of `text` without its trailing blank ones.
std::vector<std::string_view> ContentLines(std::string_view text) {
  std::vector<std::string_view> lines = style::SplitLines(text);
  while (!lines.empty() && IsBlank(lines.back())) lines.pop_back();
  return lines;
}

int VisibleLines(int total, int height) { return height > 0 ? std::min(height, total) : total; }

}  // namespace

Fitted FitText(std::string_view text, int width, int height, int scroll) {
  const std::vector<std::string_view> lines = ContentLines(text);

  Fitted fitted;
  const int total = static_cast<int>(lines.size());
  const int visible = VisibleLines(total, height);
  fitted.MaxScroll = total - visible;
  fitted.Scroll = std::clamp(scroll, 0, fitted.MaxScroll);
  const int end = total - fitted.Scroll;
  for (int i = end - visible; i < end; ++i) {
    if (i > end - visible) fitted.Text += '\n';
    std::string line = term::SanitizeLine(lines[static_cast<size_t>(i)]);
    fitted.Text += width > 0 ? style::Truncate(line, width) : line;
    if (line.find('\x1b') != std::string::npos) fitted.Text += "\x1b[0m";
  }
  return fitted;
}

int MaxScrollOf(std::string_view text, int height) {
  const int total = static_cast<int>(ContentLines(text).size());
  return total - VisibleLines(total, height);
}

}  // namespace corvalith::tui
