/*
 * Both fitting calls run the same steps: split the text, drop its trailing blank lines, work out
 * how many lines the height shows, clamp the scroll, then sanitize and cut only the lines inside
 * the window. The split lines are views into the caller's text, so that text has to stay alive
 * during the call.
 */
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

// Lines [first, first + count) of `lines`, fitted to `width`.
std::string FitLines(const std::vector<std::string_view>& lines, int first, int count, int width) {
  std::string out;
  for (int i = first; i < first + count; ++i) {
    if (i > first) out += '\n';
    std::string line = text::Sanitize(lines[static_cast<size_t>(i)], text::Keep::Sequences);
    out += width > 0 ? text::CutToWidth(line, width).Text : line;
    // The uncut line is tested because the cut may have dropped the sequence that closed a colour.
    if (line.find('\x1b') != std::string::npos) out += "\x1b[0m";
  }
  return out;
}

}  // namespace

Fitted FitText(std::string_view text, int width, int height, int scroll) {
  const std::vector<std::string_view> lines = TextLines(text);
  Fitted fitted;
  const int total = static_cast<int>(lines.size());
  const int visible = VisibleLines(total, height);
  fitted.MaxScroll = total - visible;
  fitted.Scroll = std::clamp(scroll, 0, fitted.MaxScroll);
  fitted.Text = FitLines(lines, total - fitted.Scroll - visible, visible, width);
  return fitted;
}

Fitted FitTextFrom(std::string_view text, int width, int height, int top) {
  const std::vector<std::string_view> lines = TextLines(text);
  Fitted fitted;
  const int total = static_cast<int>(lines.size());
  const int visible = VisibleLines(total, height);
  fitted.MaxScroll = total - visible;
  fitted.Scroll = std::clamp(top, 0, fitted.MaxScroll);
  fitted.Text = FitLines(lines, fitted.Scroll, visible, width);
  return fitted;
}

int MaxScrollOf(std::string_view text, int height) {
  const int total = ContentLines(text);
  return total - VisibleLines(total, height);
}

int ContentLines(std::string_view text) { return static_cast<int>(TextLines(text).size()); }

}  // namespace corvalith::tui
