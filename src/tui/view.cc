// The screen's layout and its composition from the parts. The screen is
// never taller than the terminal: when the hint bar wraps onto more lines,
// the boxes get shorter by as many.
#include "tui/view.h"

#include <algorithm>
#include <cstddef>
#include <optional>
#include <tuple>
#include <type_traits>
#include <utility>

#include "style/join.h"
#include "style/width.h"
#include "tui/styles.h"

namespace corvalith::tui {

namespace {

// `block`, a box rendered `height` lines high inside its border (zero or
// less: as high as its text), keeping only the first lines of the interior
// when the text made it taller, so that a box is never taller than it was
// given.
std::string KeepHeight(std::string block, int height) {
  if (height <= 0 || style::Height(block) <= height + 2) return block;
  const std::vector<std::string_view> lines = style::SplitLines(block);
  std::string cut;
  for (int i = 0; i <= height; ++i) {
    cut.append(lines[static_cast<std::size_t>(i)]);
    cut += '\n';
  }
  cut.append(lines.back());
  return cut;
}

// A panel box around `text` whose outer size is `box` (a side of zero or
// less inside the border: the text's size).
std::string Box(const style::Style& panel, const Rect& box, std::string_view text,
                style::Profile profile) {
  return KeepHeight(panel.Width(box.Width - 2).Height(box.Height - 2).Render(text, profile),
                    box.Height - 2);
}

// The same around lines of rendered blocks, each `cells` wide.
std::string Box(const style::Style& panel, const Rect& box, const std::vector<std::string>& lines,
                int cells, style::Profile profile) {
  std::vector<style::MeasuredLine> measured;
  measured.reserve(lines.size());
  for (const std::string& line : lines) measured.push_back({line, cells, true});
  return KeepHeight(
      panel.Width(box.Width - 2).Height(box.Height - 2).RenderLines(measured, profile),
      box.Height - 2);
}

// The same around lines whose cells are known.
std::string Box(const style::Style& panel, const Rect& box, const DrawnText& text,
                style::Profile profile) {
  const std::vector<std::string_view> lines = style::SplitLines(text.Text);
  if (lines.size() != text.Widths.size()) return Box(panel, box, text.Text, profile);
  std::vector<style::MeasuredLine> measured;
  measured.reserve(lines.size());
  for (std::size_t i = 0; i < lines.size(); ++i) {
    measured.push_back({lines[i], text.Widths[i], true});
  }
  return KeepHeight(
      panel.Width(box.Width - 2).Height(box.Height - 2).RenderLines(measured, profile),
      box.Height - 2);
}

// The first line of `block`.
std::string_view FirstLine(std::string_view block) { return block.substr(0, block.find('\n')); }

// The two boxes side by side above the bar. Rendered blocks are
// rectangular, so boxes of the same height are joined line by line, and a
// bar as wide as they are put below them, without measuring every line.
std::string Screen(std::string_view left, std::string_view right, std::string_view bar) {
  const std::vector<std::string_view> l = style::SplitLines(left);
  const std::vector<std::string_view> r = style::SplitLines(right);
  if (l.size() != r.size() ||
      style::Width(l.front()) + style::Width(r.front()) != style::Width(FirstLine(bar))) {
    return style::JoinVertical({style::JoinHorizontal({left, right}), bar});
  }
  std::string out;
  out.reserve(left.size() + right.size() + bar.size() + l.size());
  for (std::size_t i = 0; i < l.size(); ++i) {
    out.append(l[i]);
    out.append(r[i]);
    out += '\n';
  }
  out.append(bar);
  return out;
}

// The label the left box's top border carries while the list is in the
// order that puts who needs the user first.
constexpr std::string_view kNeedsYouFirstLabel = " needs you first ";

// `block` (a box `width` cells wide) with `label` in its top border, after
// its corner and one rule, when the border is wide enough for it.
std::string LabelTop(std::string block, std::string_view label, int width, style::Profile profile) {
  const int labelCells = static_cast<int>(label.size());
  if (width < labelCells + 4) return block;
  std::string rules;
  for (int i = 0; i < width - labelCells - 3; ++i) rules += "─";
  const style::Style frame = style::Style().Foreground(ColorBorder);
  const std::string top = frame.Render("╭─", profile) + ListMarkerStyle.Render(label, profile) +
                          frame.Render(rules + "╮", profile);
  const std::size_t end = block.find('\n');
  return top + (end == std::string::npos ? std::string() : block.substr(end));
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
  // Rows of a known width are placed as they are; the placeholder of an
  // empty list is measured.
  std::string left =
      state.Entries.empty() || layout.ListText.Width <= 0
          ? Box(LeftPanelStyle, layout.ListBox, DrawList(state, layout.ListText), state.Profile)
          : Box(LeftPanelStyle, layout.ListBox, ListLines(state, layout.ListText),
                layout.ListText.Width, state.Profile);
  if (state.Order == ListOrder::NeedsYouFirst) {
    left = LabelTop(std::move(left), kNeedsYouFirstLabel, layout.ListBox.Width, state.Profile);
  }
  const std::string right =
      Box(RightPanelStyle, layout.TabsBox, TabsText(state, layout.TabsText), state.Profile);
  return Screen(left, right, bar);
}

namespace {

// What the views read of a state, of its dialog and of an entry, as
// references. Whatever a view comes to read must be added here, or a
// change of it would not be drawn until something else changed.
auto StateFields(const State& s) {
  return std::tie(s.Width, s.Height, s.Quitting, s.Profile, s.Selected, s.ListOffset, s.ActiveTab,
                  s.Scroll, s.DiffTop, s.Message.Text, s.Message.Kind, s.Live.For, s.Live.History,
                  s.Live.RangeTop, s.Live.RangeCount, s.Order);
}
auto DialogFields(const Dialog& d) {
  return std::tie(d.Kind, d.Title, d.Text, d.Input, d.Confirm, d.Target, d.Step, d.AskPrompt,
                  d.Checking, d.Reason, d.Name, d.Question);
}
auto EntryFields(const Entry& e, std::chrono::system_clock::time_point now) {
  const session::Instance& r = e.Record();
  // A row shows the state the ticks work out from the pane's activity and
  // screen, not those; of the time in its state, only the whole units it
  // tells.
  return std::tuple_cat(
      std::tie(e.Id, r.Title, r.Status, r.TasksDone, r.TasksTotal, e.Starting, e.Busy, e.Live,
               e.Found, e.OtherRepository, e.Lines.Added, e.Lines.Removed, e.Exited),
      std::make_tuple(LiveFor(e, now)));
}

// What the tab panel reads of the entry whose pane it shows.
auto LiveFields(const Entry& e) {
  const session::Instance& r = e.Record();
  return std::tie(e.Id, r.Title, r.Status, e.Exited);
}

// A copy of the values that `fields` holds or refers to.
template <class... T>
std::tuple<std::remove_cvref_t<T>...> Copy(const std::tuple<T...>& fields) {
  return std::tuple<std::remove_cvref_t<T>...>(fields);
}

// The texts of the tab shown: only the active one is drawn.
std::pair<std::string_view, std::string_view> ShownTexts(const State& s) {
  switch (s.ActiveTab) {
    case Tab::Preview:
      return {s.Live.Preview, s.Live.Range};
    case Tab::Diff:
      return {s.Live.Diff, {}};
    case Tab::Terminal:
      return {s.Live.Terminal, {}};
  }
  return {s.Live.Preview, s.Live.Range};
}

}  // namespace

// Of the entries, the screen shows the rows in the list's window and the
// entry the tab texts were taken from; the others are neither kept nor
// compared, so that a long list costs no more than the rows on screen.
using EntryValues = decltype(Copy(EntryFields(std::declval<const Entry&>(), {})));

struct ViewInputs::Values {
  decltype(Copy(StateFields(std::declval<const State&>()))) Fields;
  decltype(Copy(DialogFields(std::declval<const Dialog&>()))) Open;
  std::size_t Count = 0;  // entries in the list
  std::size_t First = 0;  // the first of Rows
  std::vector<EntryValues> Rows;
  // The entries of Rows in the order shown, when that is not the file's.
  std::vector<int> Shown;
  std::size_t LiveIndex = 0;  // where the live entry was
  std::optional<decltype(Copy(LiveFields(std::declval<const Entry&>())))> Live;
  std::string Text, Range;
};

namespace {

// The entries [first, first + count) that the list may draw: its window
// (never more rows than the list has lines, or all when it has no limit).
std::pair<std::size_t, std::size_t> RowsInView(const State& state) {
  const std::size_t n = state.Entries.size();
  if (n == 0) return {0, 0};
  const int lines = LayoutOf(state).ListText.Height;
  if (lines <= 0 || n <= static_cast<std::size_t>(lines)) return {0, n};
  const auto first =
      static_cast<std::size_t>(std::clamp(ListOffsetFor(state), 0, static_cast<int>(n) - 1));
  return {first, std::min(static_cast<std::size_t>(lines), n - first)};
}

// The index of the entry the tab texts were taken from, looked for first at
// `hint`; Entries.size() when it is not listed.
std::size_t LiveIndexOf(const State& state, std::size_t hint) {
  const std::size_t n = state.Entries.size();
  if (!state.Live.For) return n;
  if (hint < n && state.Entries[hint].Id == *state.Live.For) return hint;
  for (std::size_t i = 0; i < n; ++i) {
    if (state.Entries[i].Id == *state.Live.For) return i;
  }
  return n;
}

}  // namespace

ViewInputs::ViewInputs(const State& state) {
  auto values = std::make_unique<Values>();
  values->Fields = Copy(StateFields(state));
  values->Open = Copy(DialogFields(state.Open));
  values->Count = state.Entries.size();
  const auto [first, count] = RowsInView(state);
  values->First = first;
  values->Rows.reserve(count);
  if (state.Order != ListOrder::File) {
    const std::vector<int> order = OrderedBy(state, state.Order);
    values->Shown.assign(order.begin() + static_cast<std::ptrdiff_t>(first),
                         order.begin() + static_cast<std::ptrdiff_t>(first + count));
  }
  for (std::size_t row = first; row < first + count; ++row) {
    const std::size_t i =
        values->Shown.empty() ? row : static_cast<std::size_t>(values->Shown[row - first]);
    values->Rows.push_back(Copy(EntryFields(state.Entries[i], state.Now)));
  }
  values->LiveIndex = LiveIndexOf(state, 0);
  if (values->LiveIndex < state.Entries.size()) {
    values->Live = Copy(LiveFields(state.Entries[values->LiveIndex]));
  }
  const auto [text, range] = ShownTexts(state);
  values->Text = text;
  values->Range = range;
  values_ = std::move(values);
}

ViewInputs::~ViewInputs() = default;
ViewInputs::ViewInputs(ViewInputs&&) noexcept = default;
ViewInputs& ViewInputs::operator=(ViewInputs&&) noexcept = default;

bool ViewInputs::Shows(const State& state) const {
  const Values& v = *values_;
  if (!(v.Fields == StateFields(state)) || !(v.Open == DialogFields(state.Open))) return false;
  // The same size, offset, selection and count give the same window.
  if (v.Count != state.Entries.size()) return false;
  if (state.Order != ListOrder::File) {
    const std::vector<int> order = OrderedBy(state, state.Order);
    if (!std::equal(v.Shown.begin(), v.Shown.end(),
                    order.begin() + static_cast<std::ptrdiff_t>(v.First))) {
      return false;
    }
  }
  for (std::size_t row = 0; row < v.Rows.size(); ++row) {
    const std::size_t i = v.Shown.empty() ? v.First + row : static_cast<std::size_t>(v.Shown[row]);
    if (!(v.Rows[row] == EntryFields(state.Entries[i], state.Now))) return false;
  }
  const std::size_t live = LiveIndexOf(state, v.LiveIndex);
  if ((live < state.Entries.size()) != v.Live.has_value()) return false;
  if (v.Live && !(*v.Live == LiveFields(state.Entries[live]))) return false;
  const auto [text, range] = ShownTexts(state);
  return v.Text == text && v.Range == range;
}

bool OnList(const State& state, int x) { return x < LayoutOf(state).ListColumns; }

bool OnTabBar(const State& state, int x, int y) {
  const Layout layout = LayoutOf(state);
  return x >= layout.ListColumns && y < layout.TabBar.Y + layout.TabBar.Height;
}

}  // namespace corvalith::tui
