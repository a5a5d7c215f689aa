#include "tui/layout.h"

#include <algorithm>

#include "style/join.h"
#include "style/width.h"
#include "tui/styles.h"

namespace corvalith::tui {

namespace {

// A panel box whose interior is `width` x `height`; with a positive height
// the interior keeps only its first `height` lines, so the box is never
// taller than it was given.
std::string Box(const style::Style& panel, int width, int height, std::string_view text,
                style::Profile profile) {
  std::string box = panel.Width(width).Height(height).Render(text, profile);
  if (height <= 0 || style::Height(box) <= height + 2) return box;
  const std::vector<std::string_view> lines = style::SplitLines(box);
  std::string cut;
  for (int i = 0; i <= height; ++i) {
    cut.append(lines[static_cast<std::size_t>(i)]);
    cut += '\n';
  }
  cut.append(lines.back());
  return cut;
}

// The first line of `block`.
std::string_view FirstLine(std::string_view block) { return block.substr(0, block.find('\n')); }

// The two boxes side by side. Rendered blocks are rectangular, so boxes of
// the same height are joined line by line without measuring every line.
std::string JoinBoxes(std::string_view left, std::string_view right) {
  const std::vector<std::string_view> l = style::SplitLines(left);
  const std::vector<std::string_view> r = style::SplitLines(right);
  if (l.size() != r.size()) return style::JoinHorizontal({left, right});
  std::string out;
  out.reserve(left.size() + right.size() + 1);
  for (std::size_t i = 0; i < l.size(); ++i) {
    if (i > 0) out += '\n';
    out.append(l[i]);
    out.append(r[i]);
  }
  return out;
}

// `bar` below `boxes`; likewise joined without measuring when the two are
// equally wide.
std::string Stack(std::string boxes, std::string_view bar) {
  if (style::Width(FirstLine(boxes)) != style::Width(FirstLine(bar))) {
    return style::JoinVertical({boxes, bar});
  }
  boxes += '\n';
  boxes.append(bar);
  return boxes;
}

}  // namespace

int LeftWidth(int width) { return std::max(width * 3 / 10, MinLeftWidth); }

void ApplyLayout(int width, int height, InstanceList& list, TabContent& tabs, BottomMenu& menu,
                 Overlay& overlay) {
  const int leftWidth = LeftWidth(width);
  menu.SetWidth(width);
  // The boxes' interiors are height - 2 - (lines of the hint bar) high; the
  // panels' texts keep two lines clear of the bottom while the bar takes at
  // most three lines, and fit exactly when it takes more.
  const int menuLines = style::Height(menu.View(style::Profile::NoColor));
  const int textHeight = std::min(height - 5, height - 2 - menuLines);
  list.SetSize(leftWidth - 2, textHeight);
  tabs.SetSize(width - leftWidth - 4, textHeight);
  overlay.SetSize(width, height);
}

std::string ComposeView(int width, int height, bool quitting, const InstanceList& list,
                        const TabContent& tabs, const BottomMenu& menu, const Overlay& overlay,
                        style::Profile profile) {
  if (quitting) return "";
  if (width <= 0 || height <= 0) return "Initializing...";
  if (overlay.IsActive()) return overlay.View(profile);

  const int leftWidth = LeftWidth(width);
  const std::string bar = menu.View(profile);
  // contentHeight (height - 3) less the hint bar's lines beyond the first.
  const int interior = height - 3 - (style::Height(bar) - MenuHeight);

  const std::string left = Box(LeftPanelStyle, leftWidth, interior, list.View(profile), profile);
  const std::string right =
      Box(RightPanelStyle, width - leftWidth - 4, interior, tabs.View(profile), profile);
  return Stack(JoinBoxes(left, right), bar);
}

}  // namespace corvalith::tui
