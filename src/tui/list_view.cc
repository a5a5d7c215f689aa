// The instance list: one row per entry (number, coloured status glyph,
// title, task progress), scrolled so that the selected row stays in view
// when the rows do not all fit in the list's height.
#include <algorithm>

#include "style/width.h"
#include "style/wrap.h"
#include "tui/styles.h"
#include "tui/view.h"

namespace corvalith::tui {

namespace {

constexpr std::string_view kEmptyText = "No instances.\n\nPress 'n' to create one.";

// The style that draws the entry's glyph, or nullptr for a status outside
// the enumeration.
const style::Style* GlyphStyle(const Entry& entry) {
  if (entry.Starting || entry.Busy) return &StatusLoadingStyle;
  switch (entry.Record.Status) {
    case session::Status::Loading:
      return &StatusLoadingStyle;
    case session::Status::Running:
      return &StatusRunningStyle;
    case session::Status::Ready:
      return &StatusReadyStyle;
    case session::Status::Paused:
      return &StatusPausedStyle;
    case session::Status::Done:
      return &StatusDoneStyle;
  }
  return nullptr;
}

// " N GLYPH TITLE[ DONE/TOTAL]" with `glyph` as given.
std::string RowText(int index, std::string_view glyph, const session::Instance& inst) {
  std::string text = " ";
  text += std::to_string(index + 1);
  text += ' ';
  text.append(glyph);
  text += ' ';
  text += inst.Title;
  if (inst.TasksTotal > 0) {
    text += ' ';
    text += std::to_string(inst.TasksDone);
    text += '/';
    text += std::to_string(inst.TasksTotal);
  }
  return text;
}

// The number of lines the row of the entry at `index` takes at `width`.
int RowLines(const Entry& entry, int index, int width) {
  const session::Instance& inst = entry.Record;
  const style::Style* glyphStyle = GlyphStyle(entry);
  std::string_view glyph;
  if (glyphStyle != nullptr) glyph = glyphStyle->GetString();
  const bool oneLine = inst.Title.find('\n') == std::string::npos;
  if (width <= 0 && oneLine) return 1;
  if (width > 0 && oneLine) {
    // The row's width without building it: " N GLYPH TITLE[ D/T]".
    int w = 3 + static_cast<int>(std::to_string(index + 1).size()) + style::Width(glyph) +
            style::Width(inst.Title);
    if (inst.TasksTotal > 0) {
      w += 2 + static_cast<int>(std::to_string(inst.TasksDone).size() +
                                std::to_string(inst.TasksTotal).size());
    }
    if (w <= width) return 1;
  }
  return static_cast<int>(style::Wrap(RowText(index, glyph, inst), width).size());
}

// The first row to draw in a list of `width` x `height` (see ListOffsetFor).
int FirstRow(const State& state, int width, int height) {
  const std::vector<Entry>& entries = state.Entries;
  const int n = static_cast<int>(entries.size());
  if (n == 0 || height <= 0) return 0;
  auto lines = [&](int i) { return RowLines(entries[static_cast<std::size_t>(i)], i, width); };
  int off = std::clamp(state.ListOffset, 0, n - 1);

  const int sel = state.Selected;
  if (sel >= 0 && sel < n) {
    if (sel < off) {
      off = sel;
    } else {
      // The smallest first row at or after `off` from which the selected
      // row still fits entirely.
      int first = sel;
      int used = lines(sel);
      while (first > off) {
        const int above = lines(first - 1);
        if (used + above > height) break;
        used += above;
        --first;
      }
      off = first;
    }
  }

  // Scroll back up when the rows from `off` to the end leave space below
  // (never the case while more rows than lines remain: each takes one).
  if (n - off > height) return off;
  int used = 0;
  for (int i = off; i < n && used <= height; ++i) used += lines(i);
  while (off > 0 && used <= height) {
    const int above = lines(off - 1);
    if (used + above > height) break;
    used += above;
    --off;
  }
  return off;
}

}  // namespace

std::string RenderRow(const Entry& entry, int index, bool selected, int width,
                      style::Profile profile) {
  const style::Style* glyphStyle = GlyphStyle(entry);
  const std::string glyph = glyphStyle != nullptr ? glyphStyle->Render(profile) : "";
  const style::Style& rowStyle = selected ? SelectedItemStyle : NormalItemStyle;
  return rowStyle.Width(width).Render(RowText(index, glyph, entry.Record), profile);
}

int ListOffsetFor(const State& state) {
  const Rect area = LayoutOf(state).ListText;
  return FirstRow(state, area.Width, area.Height);
}

std::optional<int> EntryAtLine(const State& state, int y) {
  const Rect area = LayoutOf(state).ListText;
  const int row = y - area.Y;
  if (row < 0 || (area.Height > 0 && row >= area.Height)) return std::nullopt;
  const int n = static_cast<int>(state.Entries.size());
  int top = 0;
  for (int i = FirstRow(state, area.Width, area.Height); i < n; ++i) {
    top += RowLines(state.Entries[static_cast<std::size_t>(i)], i, area.Width);
    if (row < top) return i;
  }
  return std::nullopt;
}

std::string DrawList(const State& state, const Rect& area) {
  if (state.Entries.empty()) {
    return style::Style().Foreground(ColorMuted).Render(kEmptyText, state.Profile);
  }
  const int n = static_cast<int>(state.Entries.size());
  std::string out;
  int lines = 0;
  for (int i = FirstRow(state, area.Width, area.Height); i < n; ++i) {
    if (area.Height > 0 && lines >= area.Height) break;
    const std::string row = RenderRow(state.Entries[static_cast<std::size_t>(i)], i,
                                      i == state.Selected, area.Width, state.Profile);
    for (std::string_view line : style::SplitLines(row)) {
      if (area.Height > 0 && lines >= area.Height) break;
      if (lines > 0) out += '\n';
      out.append(line);
      ++lines;
    }
  }
  return out;
}

}  // namespace corvalith::tui
