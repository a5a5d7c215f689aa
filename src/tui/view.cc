// The screen's layout and its composition from the parts. The screen is
// never taller than the terminal: when the hint bar wraps onto more lines,
// the boxes get shorter by as many.
#include "tui/view.h"

#include <algorithm>

#include "style/join.h"
#include "style/width.h"
#include "tui/styles.h"

namespace corvalith::tui {

namespace {

// A panel box around `text` whose outer size is `box` (a side of zero or
// less inside the border: the text's size). With a positive height the
// interior keeps only its first lines, so the box is never taller than it
// was given.
std::string Box(const style::Style& panel, const Rect& box, std::string_view text,
                style::Profile profile) {
  const int width = box.Width - 2;
  const int height = box.Height - 2;
  std::string out = panel.Width(width).Height(height).Render(text, profile);
  if (height <= 0 || style::Height(out) <= height + 2) return out;
  const std::vector<std::string_view> lines = style::SplitLines(out);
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
  out.reserve(left.size() + right.size() + l.size());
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

Layout ComputeLayout(int width, int height, int hintLines) {
  const int leftWidth = std::max(width * 3 / 10, kMinLeftWidth);
  const int rightWidth = width - leftWidth - 4;  // the right box's interior
  const int interior = height - 2 - hintLines;   // both boxes' interior height
  // The texts keep two lines clear of the boxes' bottom while the hint bar
  // takes at most three lines, and fill the interiors when it takes more.
  const int textHeight = std::min(height - 5, interior);

  Layout layout;
  layout.ListColumns = leftWidth;
  layout.ListBox = {0, 0, leftWidth + 2, interior + 2};
  // The rows are two cells narrower than the box's interior.
  layout.ListText = {1, 1, leftWidth - 2, textHeight};
  layout.TabsBox = {leftWidth + 2, 0, rightWidth + 2, interior + 2};
  layout.TabsText = {leftWidth + 3, 1, rightWidth, textHeight};
  layout.TabBar = {leftWidth + 3, 1, rightWidth, 2};
  layout.TabText = {leftWidth + 3, 3, rightWidth, textHeight - 2};
  layout.Hints = {0, height - hintLines, width, hintLines};
  return layout;
}

Layout LayoutOf(const State& state) {
  return ComputeLayout(state.Width, state.Height, HintLines(state));
}

std::string View(const State& state) {
  if (state.Quitting) return "";
  if (state.Width <= 0 || state.Height <= 0) return "Initializing...";
  if (state.Open.Kind != DialogKind::None) return DrawDialog(state, state.Width, state.Height);

  const std::string bar = DrawHints(state, state.Width);
  const Layout layout = ComputeLayout(state.Width, state.Height, style::Height(bar));
  const std::string left =
      Box(LeftPanelStyle, layout.ListBox, DrawList(state, layout.ListText), state.Profile);
  const std::string right =
      Box(RightPanelStyle, layout.TabsBox, DrawTabs(state, layout.TabsText), state.Profile);
  return Stack(JoinBoxes(left, right), bar);
}

bool OnList(const State& state, int x) { return x < LayoutOf(state).ListColumns; }

bool OnTabBar(const State& state, int x, int y) {
  const Layout layout = LayoutOf(state);
  return x >= layout.ListColumns && y < layout.TabBar.Y + layout.TabBar.Height;
}

}  // namespace corvalith::tui
