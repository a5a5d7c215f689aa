// The instance list: one row per entry (number, coloured status glyph,
// title, the repository of an instance of another one, lines changed, task
// progress), each one line, scrolled so that the selected row stays in
// view when the rows do not all fit in the list's height; a line above and
// one below the rows then tell how many are out of view.
#include <algorithm>
#include <array>
#include <chrono>
#include <vector>

#include "style/width.h"
#include "text/line.h"
#include "tui/styles.h"
#include "tui/view.h"

namespace corvalith::tui {

namespace {

constexpr std::string_view kEmptyText = "No instances.\n\nPress 'n' to create one.";

// The cells of a title drawn on a row of no width (a screen too small for
// the layout): enough for any real title, and a bound on absurd ones.
constexpr std::size_t kUnboundedTitleCells = 512;

// The style that draws the entry's glyph, or nullptr for a status outside
// the enumeration: the loading one while it starts or is busy, else its
// state's (ShownState), else its record's status's.
const style::Style* GlyphStyle(const Entry& entry) {
  if (entry.Starting || entry.Busy) return &StatusLoadingStyle;
  if (const std::optional<session::AgentState> shown = ShownState(entry)) {
    switch (*shown) {
      case session::AgentState::Working:
        return &StatusRunningStyle;
      case session::AgentState::Asking:
        return &StatusAskingStyle;
      case session::AgentState::Waiting:
        return &StatusReadyStyle;
      case session::AgentState::Exited:
        // Its pane keeps the last screen: r starts it again.
        return &StatusExitedStyle;
      case session::AgentState::Paused:
        return &StatusPausedStyle;
    }
  }
  // Nothing known of its agent yet: as the record says.
  switch (entry.Record().Status) {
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

// A glyph as the list draws it: StatusGlyph's text and its cells.
struct Glyph {
  std::string Text;
  int Cells = 0;
};

// The glyph of `status` (what GlyphStyle gives: one of the status styles,
// or none) under `profile`, made once for each of them.
const Glyph& GlyphOf(const style::Style* status, style::Profile profile) {
  static constexpr std::size_t kProfiles = style::kProfileCount;
  static const std::array<const style::Style*, 7> kStyles = {
      &StatusLoadingStyle, &StatusRunningStyle, &StatusReadyStyle, &StatusPausedStyle,
      &StatusDoneStyle,    &StatusAskingStyle,  &StatusExitedStyle};
  using Table = std::array<std::array<Glyph, kProfiles>, kStyles.size()>;
  static const Table kGlyphs = [] {
    Table table;
    for (std::size_t s = 0; s < kStyles.size(); ++s) {
      for (std::size_t p = 0; p < kProfiles; ++p) {
        std::string text = StatusGlyph(*kStyles[s], static_cast<style::Profile>(p));
        const int cells = style::Width(text);
        table[s][p] = Glyph{std::move(text), cells};
      }
    }
    return table;
  }();
  static const Glyph kNone;
  const auto it = std::find(kStyles.begin(), kStyles.end(), status);
  const auto p = static_cast<std::size_t>(profile);
  if (it == kStyles.end() || p >= kProfiles) return kNone;
  return kGlyphs[static_cast<std::size_t>(it - kStyles.begin())][p];
}

// Text drawn on a row and the cells it takes.
struct Drawn {
  std::string Text;
  int Cells = 0;
};

// The title cut to `cells` (ending in "…" when it does not fit); only as
// much of it as that takes is read.
Drawn CutTitle(std::string_view title, int cells) {
  if (cells <= 0) return {};
  text::Sanitized cut = text::ShortenWithin(title, static_cast<std::size_t>(cells));
  return {std::move(cut.Text), static_cast<int>(cut.Cells)};
}

// The last part of the directory `dir` ("/src/web/" gives "web").
std::string_view BaseName(std::string_view dir) {
  while (dir.size() > 1 && dir.back() == '/') dir.remove_suffix(1);
  const std::size_t slash = dir.rfind('/');
  return slash == std::string_view::npos || dir.size() == 1 ? dir : dir.substr(slash + 1);
}

// The cells a repository's label takes besides its name: " [" and "]".
constexpr int kLabelFrame = 3;

// An entry's title and, when it belongs to the other repository
// `repository`, the label that names it (" [web]"), in `cells` (zero or
// less: nothing), with the cells they take. Both show whole when they fit;
// else each gets at least half of the cells, and what one does not need the
// other takes, each cut with "…". A label is left out rather than drawn in
// fewer than four cells (" […]"). A found entry's mark follows them.
Drawn TitleAndLabel(std::string_view title, std::string_view repository, bool found, int cells,
                    style::Profile profile) {
  // A found row ends in its mark when the title keeps a few cells beside it.
  constexpr std::string_view kFoundMark = " (found)";
  constexpr int kFoundCells = static_cast<int>(kFoundMark.size());
  if (found && cells >= kFoundCells + 4) {
    Drawn marked = TitleAndLabel(title, repository, false, cells - kFoundCells, profile);
    marked.Text += RepositoryStyle.Render(kFoundMark, profile);
    marked.Cells += kFoundCells;
    return marked;
  }
  if (repository.empty() || cells <= 0) return CutTitle(title, cells);
  const std::string_view dir = BaseName(repository);
  const auto measure = [cells](std::string_view text) {
    return static_cast<int>(
        text::SanitizeWithin(text, text::Keep::PlainLine,
                             text::Limit::Cells(static_cast<std::size_t>(cells) + 2))
            .Cells);
  };
  const int titleCells = measure(title);
  const int labelCells = measure(dir) + kLabelFrame;
  int labelRoom = labelCells;
  if (titleCells + labelCells > cells) {
    labelRoom = std::min(std::max(cells / 2, cells - titleCells), labelCells);
  }
  if (labelRoom < kLabelFrame + 1) return CutTitle(title, cells);
  const Drawn name = CutTitle(dir, labelRoom - kLabelFrame);
  const int nameCells = name.Cells + kLabelFrame;
  Drawn out = CutTitle(title, cells - nameCells);
  out.Text += RepositoryStyle.Render(" [" + name.Text + "]", profile);
  out.Cells += nameCells;
  return out;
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

// The window of a list `height` lines high whose selected entry is on row
// `sel` of the order shown.
ListWindow WindowOf(const State& state, int height, int sel) {
  const int n = static_cast<int>(state.Entries.size());
  if (n == 0) return {};
  if (height <= 0 || n <= height) return {0, n, false, false};
  int off = std::clamp(state.ListOffset, 0, n - 1);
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

// The row of the order shown that holds the entry at `index` (index
// itself when it is not listed).
int RowOf(const std::vector<int>& order, int index) {
  const auto it = std::find(order.begin(), order.end(), index);
  return it == order.end() ? index : static_cast<int>(it - order.begin());
}

// The order shown, as indexes into the entries: none (empty) for the
// file's order, which needs no list of its own.
std::vector<int> ShownOrder(const State& state) {
  if (state.Order == ListOrder::File) return {};
  return OrderedBy(state, state.Order);
}

int SelectedRow(const State& state, const std::vector<int>& order) {
  return order.empty() ? state.Selected : RowOf(order, state.Selected);
}

int EntryAtRow(const std::vector<int>& order, int row) {
  return order.empty() ? row : order[static_cast<std::size_t>(row)];
}

}  // namespace

std::optional<session::AgentState> ShownState(const Entry& entry) {
  if (entry.Starting || entry.Busy) return std::nullopt;
  if (entry.Exited) return session::AgentState::Exited;
  switch (entry.Record().Status) {
    case session::Status::Running:
    case session::Status::Ready:
      return entry.Live;
    case session::Status::Paused:
      return session::AgentState::Paused;
    case session::Status::Loading:
    case session::Status::Done:
      break;
  }
  return std::nullopt;
}

int NeedRank(const Entry& entry) {
  switch (ShownState(entry).value_or(session::AgentState::Working)) {
    case session::AgentState::Asking:
      return 0;
    case session::AgentState::Waiting:
      return 1;
    case session::AgentState::Exited:
      return 2;
    case session::AgentState::Working:
    case session::AgentState::Paused:
      break;
  }
  return 3;
}

std::vector<int> OrderedBy(const State& state, ListOrder by) {
  const int n = static_cast<int>(state.Entries.size());
  std::vector<int> order(static_cast<std::size_t>(n));
  for (int i = 0; i < n; ++i) order[static_cast<std::size_t>(i)] = i;
  if (by == ListOrder::File) return order;
  struct Key {
    int Rank;
    std::chrono::system_clock::time_point Since;
  };
  std::vector<Key> keys(order.size());
  for (int i = 0; i < n; ++i) {
    const Entry& entry = state.Entries[static_cast<std::size_t>(i)];
    const int rank = NeedRank(entry);
    keys[static_cast<std::size_t>(i)] = {
        rank, rank < 3 ? entry.LiveSince : std::chrono::system_clock::time_point{}};
  }
  std::stable_sort(order.begin(), order.end(), [&keys](int a, int b) {
    const Key& ka = keys[static_cast<std::size_t>(a)];
    const Key& kb = keys[static_cast<std::size_t>(b)];
    if (ka.Rank != kb.Rank) return ka.Rank < kb.Rank;
    return ka.Since < kb.Since;
  });
  return order;
}

int EntryRowsAway(const State& state, int rows) {
  const int n = static_cast<int>(state.Entries.size());
  if (n == 0) return 0;
  const std::vector<int> order = ShownOrder(state);
  const int row = std::clamp(SelectedRow(state, order) + rows, 0, n - 1);
  return EntryAtRow(order, row);
}

std::string LiveFor(const Entry& entry, std::chrono::system_clock::time_point now) {
  using std::chrono::duration_cast;
  if (!ShownState(entry) || now == std::chrono::system_clock::time_point{} ||
      entry.LiveSince == std::chrono::system_clock::time_point{}) {
    return "";
  }
  const auto minutes = duration_cast<std::chrono::minutes>(now - entry.LiveSince).count();
  if (minutes < 1) return "";
  if (minutes < 60) return std::to_string(minutes) + "m";
  if (minutes < 24 * 60) return std::to_string(minutes / 60) + "h";
  return std::to_string(minutes / (24 * 60)) + "d";
}

std::string RenderRow(const Entry& entry, int index, bool selected, int width,
                      style::Profile profile, int numberCells,
                      std::chrono::system_clock::time_point now) {
  const session::Instance& inst = entry.Record();
  const Glyph& glyph = GlyphOf(GlyphStyle(entry), profile);

  // Every piece is measured once, as it is made: the number and the spaces
  // are ASCII, the glyph's cells are known, the title's are told by the
  // cutting, the counts' are ASCII but for the minus sign.
  const std::string number = std::to_string(index + 1);
  const std::size_t pad =
      1 + static_cast<std::size_t>(std::max(numberCells - static_cast<int>(number.size()), 0));
  std::string prefix(pad, ' ');
  prefix += number;
  prefix += ' ';
  prefix += glyph.Text;
  prefix += ' ';
  const int prefixCells = static_cast<int>(pad + number.size()) + 2 + glyph.Cells;
  std::string suffix;
  int suffixCells = 0;
  if (const std::string since = LiveFor(entry, now); !since.empty()) {
    suffix += ' ';
    suffix += LiveForStyle.Render(since, profile);
    suffixCells += 1 + static_cast<int>(since.size());
  }
  if (entry.Lines.Added != 0 || entry.Lines.Removed != 0) {
    const std::string added = "+" + std::to_string(entry.Lines.Added);
    const std::string removed = "−" + std::to_string(entry.Lines.Removed);
    suffix += ' ';
    suffix += LinesAddedStyle.Render(added, profile);
    suffix += ' ';
    suffix += LinesRemovedStyle.Render(removed, profile);
    suffixCells += 2 + style::Width(added) + style::Width(removed);
  }
  if (inst.TasksTotal > 0) {
    const std::string progress =
        " " + std::to_string(inst.TasksDone) + "/" + std::to_string(inst.TasksTotal);
    suffix += progress;
    suffixCells += static_cast<int>(progress.size());
  }

  const int titleCells =
      width > 0 ? width - prefixCells - suffixCells : static_cast<int>(kUnboundedTitleCells);
  const Drawn title =
      TitleAndLabel(inst.Title, entry.OtherRepository, entry.Found, titleCells, profile);
  std::string text;
  text.reserve(prefix.size() + title.Text.size() + suffix.size());
  text += prefix;
  text += title.Text;
  text += suffix;
  int cells = prefixCells + title.Cells + suffixCells;
  // Too narrow even for the number, the glyph and the counts: cut at the
  // row's end, so that the row stays one line.
  if (width > 0 && cells > width) {
    text::Cut cut = text::CutToWidth(text, width);
    text = std::move(cut.Text);
    cells = cut.Width;
  }
  const style::Style& rowStyle = selected ? SelectedItemStyle : NormalItemStyle;
  // Its styled pieces were each rendered, so each closes what it sets.
  const style::MeasuredLine row{text, cells, true};
  return rowStyle.Width(width).RenderLines({&row, 1}, profile);
}

int ListOffsetFor(const State& state) {
  return WindowOf(state, LayoutOf(state).ListText.Height, SelectedRow(state, ShownOrder(state)))
      .First;
}

std::optional<int> EntryAtLine(const State& state, int y) {
  const Rect area = LayoutOf(state).ListText;
  const int line = y - area.Y;
  if (line < 0 || (area.Height > 0 && line >= area.Height)) return std::nullopt;
  const std::vector<int> order = ShownOrder(state);
  const ListWindow window = WindowOf(state, area.Height, SelectedRow(state, order));
  // The marker above the rows is no row.
  const int row = line - (window.Above ? 1 : 0);
  if (row < 0 || row >= window.Count) return std::nullopt;
  return EntryAtRow(order, window.First + row);
}

std::vector<std::string> ListLines(const State& state, const Rect& area) {
  std::vector<std::string> lines;
  if (state.Entries.empty()) return lines;
  const int n = static_cast<int>(state.Entries.size());
  // Every number takes the cells of the largest, so that titles line up.
  const int numberCells = static_cast<int>(std::to_string(n).size());
  const std::vector<int> order = ShownOrder(state);
  const ListWindow window = WindowOf(state, area.Height, SelectedRow(state, order));
  lines.reserve(static_cast<std::size_t>(window.Count) + 2);
  if (window.Above) lines.push_back(Marker(true, window.First, area.Width, state.Profile));
  for (int row = window.First; row < window.First + window.Count; ++row) {
    // A row keeps the number of its place in the file, whatever the order.
    const int i = EntryAtRow(order, row);
    lines.push_back(RenderRow(state.Entries[static_cast<std::size_t>(i)], i, i == state.Selected,
                              area.Width, state.Profile, numberCells, state.Now));
  }
  if (window.Below) {
    lines.push_back(Marker(false, n - window.First - window.Count, area.Width, state.Profile));
  }
  return lines;
}

std::string DrawList(const State& state, const Rect& area) {
  if (state.Entries.empty()) {
    return style::Style().Foreground(ColorMuted).Render(kEmptyText, state.Profile);
  }
  const std::vector<std::string> lines = ListLines(state, area);
  std::string out;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (i > 0) out += '\n';
    out += lines[i];
  }
  return out;
}

}  // namespace corvalith::tui
