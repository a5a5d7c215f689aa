#include "tui/fit.h"

#include <algorithm>
#include <vector>

#include "style/width.h"
#include "text/line.h"

namespace corvalith::tui {

namespace {

// Sequences are stripped first, so a line of nothing but colour codes and spaces counts as blank,
// as does an empty one.
bool IsBlank(std::string_view line) {
  return style::StripAnsi(line).find_first_not_of(' ') == std::string::npos;
}

// The lines of `text` without its trailing blank ones.
std::vector<std::string_view> TextLines(std::string_view text) {
  std::vector<std::string_view> lines = style::SplitLines(text);
  while (!lines.empty() && IsBlank(lines.back())) lines.pop_back();
  return lines;
}

// The result never exceeds `total`, so `total - visible` is never negative and the clamps below
// get a valid range.
int VisibleLines(int total, int height) { return height > 0 ? std::min(height, total) : total; }

// Lines [first, first + count) of `lines`, fitted to `width`, into
// `fitted`.
void FitLines(const std::vector<std::string_view>& lines, int first, int count, int width,
              Fitted& fitted) {
  std::string& out = fitted.Text;
  std::size_t bytes = 0;
  for (int i = first; i < first + count; ++i) bytes += lines[static_cast<size_t>(i)].size() + 5;
  out.reserve(bytes);
  fitted.Widths.reserve(static_cast<std::size_t>(std::max(count, 0)));
  for (int i = first; i < first + count; ++i) {
    if (i > first) out += '\n';
    const std::string_view raw = lines[static_cast<size_t>(i)];
    const text::Sanitized line = text::SanitizeWithin(raw, text::Keep::Sequences, {});
    // A line the sanitiser left as it was was measured as it is; one it
    // changed (a tab expanded, a character left out) is measured again, as
    // what was taken out may have joined its neighbours into one cluster.
    int cells =
        line.Text.size() == raw.size() ? static_cast<int>(line.Cells) : text::Width(line.Text);
    if (width > 0 && cells > width) {
      const text::Cut cut = text::CutToWidth(line.Text, width);
      out += cut.Text;
      cells = cut.Width;
    } else {
      out += line.Text;
    }
    if (line.Text.find('\x1b') != std::string::npos) out += "\x1b[0m";
    fitted.Widths.push_back(cells);
  }
}

}  // namespace

Fitted FitText(std::string_view text, int width, int height, int scroll) {
  const std::vector<std::string_view> lines = TextLines(text);
  Fitted fitted;
  const int total = static_cast<int>(lines.size());
  const int visible = VisibleLines(total, height);
  fitted.MaxScroll = total - visible;
  fitted.Scroll = std::clamp(scroll, 0, fitted.MaxScroll);
  FitLines(lines, total - fitted.Scroll - visible, visible, width, fitted);
  return fitted;
}

Fitted FitTextFrom(std::string_view text, int width, int height, int top) {
  const std::vector<std::string_view> lines = TextLines(text);
  Fitted fitted;
  const int total = static_cast<int>(lines.size());
  const int visible = VisibleLines(total, height);
  fitted.MaxScroll = total - visible;
  fitted.Scroll = std::clamp(top, 0, fitted.MaxScroll);
  FitLines(lines, fitted.Scroll, visible, width, fitted);
  return fitted;
}

int MaxScrollOf(std::string_view text, int height) {
  const int total = ContentLines(text);
  return total - VisibleLines(total, height);
}

int ContentLines(std::string_view text) { return static_cast<int>(TextLines(text).size()); }

}  // namespace corvalith::tui
