// The instance list: one row per entry (number, coloured status glyph,
// title, the repository of an instance of another one, lines changed, task
// progress), each one line, scrolled so that the selected row stays in
// view when the rows do not all fit in the list's height; a line above and
// one below the rows then tell how many are out of view.
#include <algorithm>
#include <vector>

#include "style/width.h"
#include "text/sanitize.h"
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
      // An agent that exited is shown paused too: r starts it again.
      return &StatusPausedStyle;
    case session::Status::Done:
      return &StatusDoneStyle;
  }
  return nullptr;
}

// The title cut to `cells` (ending in "…" when it does not fit); only as
// much of it as that takes is read.
std::string CutTitle(std::string_view title, int cells) {
  return cells <= 0 ? "" : text::Shorten(title, static_cast<std::size_t>(cells));
}

// The last part of the directory `dir` ("/src/web/" gives "web").
std::string_view BaseName(std::string_view dir) {
  while (dir.size() > 1 && dir.back() == '/') dir.remove_suffix(1);
  const std::size_t slash = dir.rfind('/');
  return slash == std::string_view::npos || dir.size() == 1 ? dir : dir.substr(slash + 1);
}

// The cells a repository's label takes besides its name: " [" and "]".
constexpr int kLabelFrame = 3;

// The title and, for an entry of another repository, the label that names
// it (" [web]"), in `cells` (zero or less: nothing). Both show whole when
// they fit; else each gets at least half of the cells, and what one does
// not need the other takes, each cut with "…". A label is left out rather
// than drawn in fewer than four cells (" […]").
std::string TitleAndLabel(const Entry& entry, int cells, style::Profile profile) {
  // A found row ends in its mark when the title keeps a few cells beside it.
  constexpr std::string_view kFoundMark = " (found)";
  constexpr int kFoundCells = static_cast<int>(kFoundMark.size());
  if (entry.Found && cells >= kFoundCells + 4) {
    Entry unmarked = entry;
    unmarked.Found = false;
    return TitleAndLabel(unmarked, cells - kFoundCells, profile) +
           RepositoryStyle.Render(std::string(kFoundMark), profile);
  }
  const std::string_view title = entry.Record().Title;
  if (entry.OtherRepository.empty() || cells <= 0) return CutTitle(title, cells);
  const std::string_view dir = BaseName(entry.OtherRepository);
  const int titleCells = style::Width(PlainLine(title, static_cast<std::size_t>(cells) + 2));
  const int labelCells =
      style::Width(PlainLine(dir, static_cast<std::size_t>(cells) + 2)) + kLabelFrame;
  int labelRoom = labelCells;
  if (titleCells + labelCells > cells) {
    labelRoom = std::min(std::max(cells / 2, cells - titleCells), labelCells);
  }
  if (labelRoom < kLabelFrame + 1) return CutTitle(title, cells);
  const std::string name = CutTitle(dir, labelRoom - kLabelFrame);
  const std::string label = " [" + name + "]";
  return CutTitle(title, cells - style::Width(label)) + RepositoryStyle.Render(label, profile);
}

// The fewest lines of list that can show a row between the two markers.
constexpr int kMarkedLines = 3;

// The rows a list `height` lines high shows (see ListOffsetFor): rows
// [First, First + Count), below a line that tells how many rows are above
// them when Above, and above one that tells how many are below when
// Below. Every row is one line. A list of fewer than kMarkedLines lines
// shows rows only.
struct ListWindow {
  int First = 0;
  int Count = 0;
  bool Above = false;
  bool Below = false;
};

ListWindow WindowOf(const State& state, int height) {
  const int n = static_cast<int>(state.Entries.size());
  if (n == 0) return {};
  if (height <= 0 || n <= height) return {0, n, false, false};
  int off = std::clamp(state.ListOffset, 0, n - 1);
  const int sel = state.Selected;
  const bool selected = sel >= 0 && sel < n;
  if (height < kMarkedLines) {
    if (selected && sel < off) off = sel;
    if (selected && sel >= off + height) off = sel - height + 1;
    off = std::clamp(off, 0, n - height);
    return {off, height, false, false};
  }
  // The first and the last window give one line to a marker, the others
  // two. The last window starts at `last`, so that no blank line is left
  // below the last row while earlier rows could fill it.
  const int last = n - (height - 1);
  const auto rowsFrom = [&](int first) {
    return first == 0 || first >= last ? height - 1 : height - 2;
  };
  if (selected && sel < off) {
    off = sel;
  } else if (selected && sel >= off + rowsFrom(off)) {
    off = sel - (height - 2) + 1;  // the selected row last in its window
  }
  off = std::clamp(off, 0, last);
  const int count = std::min(rowsFrom(off), n - off);
  return {off, count, off > 0, off + count < n};
}

// The line that tells of `rows` rows hidden above (or below) the list, in
// ColorMuted, `width` cells wide.
std::string Marker(bool above, int rows, int width, style::Profile profile) {
  std::string text = std::string(above ? " ↑ " : " ↓ ") + std::to_string(rows) + " more";
  if (width > 0) text = style::Truncate(text, width);
  return NormalItemStyle.Width(width).Render(ListMarkerStyle.Render(text, profile), profile);
}

}  // namespace

std::string RenderRow(const Entry& entry, int index, bool selected, int width,
                      style::Profile profile, int numberCells) {
  const session::Instance& inst = entry.Record();
  const style::Style* glyphStyle = GlyphStyle(entry);
  const std::string glyph = glyphStyle != nullptr ? StatusGlyph(*glyphStyle, profile) : "";

  const std::string number = std::to_string(index + 1);
  std::string prefix(
      1 + static_cast<std::size_t>(std::max(numberCells - static_cast<int>(number.size()), 0)),
      ' ');
  prefix += number;
  prefix += ' ';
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
  std::string text = prefix + TitleAndLabel(entry, titleCells, profile) + suffix;
  // Too narrow even for the number, the glyph and the counts: cut at the
  // row's end, so that the row stays one line.
  if (width > 0 && style::Width(text) > width) text = style::Truncate(text, width);
  const style::Style& rowStyle = selected ? SelectedItemStyle : NormalItemStyle;
  return rowStyle.Width(width).Render(text, profile);
}

int ListOffsetFor(const State& state) {
  return WindowOf(state, LayoutOf(state).ListText.Height).First;
}

std::optional<int> EntryAtLine(const State& state, int y) {
  const Rect area = LayoutOf(state).ListText;
  const int line = y - area.Y;
  if (line < 0 || (area.Height > 0 && line >= area.Height)) return std::nullopt;
  const ListWindow window = WindowOf(state, area.Height);
  // The marker above the rows is no row.
  const int row = line - (window.Above ? 1 : 0);
  if (row < 0 || row >= window.Count) return std::nullopt;
  return window.First + row;
}

std::string DrawList(const State& state, const Rect& area) {
  if (state.Entries.empty()) {
    return style::Style().Foreground(ColorMuted).Render(kEmptyText, state.Profile);
  }
  const int n = static_cast<int>(state.Entries.size());
  // Every number takes the cells of the largest, so that titles line up.
  const int numberCells = static_cast<int>(std::to_string(n).size());
  const ListWindow window = WindowOf(state, area.Height);
  std::vector<std::string> lines;
  if (window.Above) lines.push_back(Marker(true, window.First, area.Width, state.Profile));
  for (int i = window.First; i < window.First + window.Count; ++i) {
    lines.push_back(RenderRow(state.Entries[static_cast<std::size_t>(i)], i, i == state.Selected,
                              area.Width, state.Profile, numberCells));
  }
  if (window.Below) {
    lines.push_back(
        Marker(false, n - window.First - window.Count, area.Width, state.Profile));
  }
  std::string out;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (i > 0) out += '\n';
    out += lines[i];
  }
  return out;
}

}  // namespace corvalith::tui
