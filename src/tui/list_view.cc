// The instance list: one row per entry (number, coloured status glyph,
// title, lines changed, task progress), each one line, scrolled so that the
// selected row stays in view when the rows do not all fit in the list's
// height.
#include <algorithm>

#include "style/width.h"
#include "tui/outside_text.h"
#include "tui/styles.h"
#include "tui/view.h"

namespace corvalith::tui {

namespace {

constexpr std::string_view kEmptyText = "No instances.\n\nPress 'n' to create one.";

// The cells of a title drawn on a row of no width (a screen too small for
// the layout): enough for any real title, and a bound on absurd ones.
constexpr std::size_t kUnboundedTitleCells = 512;

// The style that draws the entry's glyph, or nullptr for a status outside
// the enumeration.
const style::Style* GlyphStyle(const Entry& entry) {
  if (entry.Starting || entry.Busy) return &StatusLoadingStyle;
  switch (entry.Record().Status) {
    case session::Status::Loading:
      return &StatusLoadingStyle;
    case session::Status::Running:
      // Alive: working while its pane changes, else waiting for the user.
      return entry.Waiting ? &StatusReadyStyle : &StatusRunningStyle;
    case session::Status::Ready:
      return entry.LastActivity > 0 && !entry.Waiting ? &StatusRunningStyle : &StatusReadyStyle;
    case session::Status::Paused:
      return &StatusPausedStyle;
    case session::Status::Done:
      return &StatusDoneStyle;
  }
  return nullptr;
}

// The title cut to `cells` (ending in "…" when it does not fit); only as
// much of it as that takes is read.
std::string CutTitle(std::string_view title, int cells) {
  if (cells <= 0) return "";
  // Two cells more than fit tell whether anything is left out, also when
  // what follows is a wide character.
  std::string plain = PlainLine(title, static_cast<std::size_t>(cells) + 2);
  if (style::Width(plain) <= cells) return plain;
  std::string cut = style::Truncate(plain, cells - 1);
  while (!cut.empty() && cut.back() == ' ') cut.pop_back();
  return cut + "…";
}

// The first row to draw in a list `height` lines high (see ListOffsetFor):
// every row is one line.
int FirstRow(const State& state, int height) {
  const int n = static_cast<int>(state.Entries.size());
  if (n == 0 || height <= 0) return 0;
  int off = std::clamp(state.ListOffset, 0, n - 1);
  const int sel = state.Selected;
  if (sel >= 0 && sel < n) {
    if (sel < off) off = sel;
    if (sel >= off + height) off = sel - height + 1;
  }
  // No blank lines below the last row while earlier rows could fill them.
  return std::max(std::min(off, n - height), 0);
}

}  // namespace

std::string RenderRow(const Entry& entry, int index, bool selected, int width,
                      style::Profile profile) {
  const session::Instance& inst = entry.Record();
  const style::Style* glyphStyle = GlyphStyle(entry);
  const std::string glyph = glyphStyle != nullptr ? glyphStyle->Render(profile) : "";

  std::string prefix = " " + std::to_string(index + 1) + " ";
  prefix += glyph;
  prefix += ' ';
  std::string suffix;
  int suffixCells = 0;
  if (entry.Lines.Added != 0 || entry.Lines.Removed != 0) {
    const std::string added = "+" + std::to_string(entry.Lines.Added);
    const std::string removed = "−" + std::to_string(entry.Lines.Removed);
    suffix += ' ' + LinesAddedStyle.Render(added, profile) + ' ' +
              LinesRemovedStyle.Render(removed, profile);
    suffixCells += 2 + style::Width(added) + style::Width(removed);
  }
  if (inst.TasksTotal > 0) {
    const std::string progress =
        " " + std::to_string(inst.TasksDone) + "/" + std::to_string(inst.TasksTotal);
    suffix += progress;
    suffixCells += static_cast<int>(progress.size());
  }

  const int prefixCells = style::Width(prefix);
  const int titleCells =
      width > 0 ? width - prefixCells - suffixCells : static_cast<int>(kUnboundedTitleCells);
  std::string text = prefix + CutTitle(inst.Title, titleCells) + suffix;
  // Too narrow even for the number, the glyph and the counts: cut at the
  // row's end, so that the row stays one line.
  if (width > 0 && style::Width(text) > width) text = style::Truncate(text, width);
  const style::Style& rowStyle = selected ? SelectedItemStyle : NormalItemStyle;
  return rowStyle.Width(width).Render(text, profile);
}

int ListOffsetFor(const State& state) { return FirstRow(state, LayoutOf(state).ListText.Height); }

std::optional<int> EntryAtLine(const State& state, int y) {
  const Rect area = LayoutOf(state).ListText;
  const int row = y - area.Y;
  if (row < 0 || (area.Height > 0 && row >= area.Height)) return std::nullopt;
  const int index = FirstRow(state, area.Height) + row;
  if (index >= static_cast<int>(state.Entries.size())) return std::nullopt;
  return index;
}

std::string DrawList(const State& state, const Rect& area) {
  if (state.Entries.empty()) {
    return style::Style().Foreground(ColorMuted).Render(kEmptyText, state.Profile);
  }
  const int n = static_cast<int>(state.Entries.size());
  const int first = FirstRow(state, area.Height);
  const int last = area.Height > 0 ? std::min(n, first + area.Height) : n;
  std::string out;
  for (int i = first; i < last; ++i) {
    if (i > first) out += '\n';
    out += RenderRow(state.Entries[static_cast<std::size_t>(i)], i, i == state.Selected, area.Width,
                     state.Profile);
  }
  return out;
}

}  // namespace corvalith::tui
