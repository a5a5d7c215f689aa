// The tab panel: a bar of three tab labels (Preview, Diff, Terminal) with
// the active one underlined, and below it the active tab's live text, or
// that tab's placeholder when it has none.
#include <algorithm>
#include <array>

#include "style/join.h"
#include "style/width.h"
#include "text/line.h"
#include "tui/fit.h"
#include "tui/outside_text.h"
#include "tui/styles.h"
#include "tui/view.h"

namespace corvalith::tui {

namespace {

// The entry the live texts were taken from, if it is still listed.
const Entry* LiveEntry(const State& state) {
  if (!state.Live.For) return nullptr;
  for (const Entry& entry : state.Entries) {
    if (entry.Id == *state.Live.For) return &entry;
  }
  return nullptr;
}

// Whether the Preview shows lines of the pane's history: it is scrolled
// back and they have been taken.
bool ShowsRange(const State& state) { return state.Scroll > 0 && state.Live.History >= 0; }

// The `rows` lines of the pane the scrolled Preview shows, from the lines
// taken of its history; a line not taken (yet) is blank.
std::string RangeWindow(const State& state, int rows) {
  const LiveView& live = state.Live;
  const int top = LiveTop(live.History, ContentLines(live.Preview), rows) - state.Scroll;
  const std::vector<std::string_view> lines = style::SplitLines(live.Range);
  std::string text;
  for (int i = 0; i < rows; ++i) {
    if (i > 0) text += '\n';
    const int n = top + i - live.RangeTop;
    if (n >= 0 && n < static_cast<int>(lines.size()) && n < live.RangeCount) {
      text.append(lines[static_cast<std::size_t>(n)]);
    }
  }
  return text;
}

// The pane of an agent that exited without the line tmux writes at its
// bottom ("Pane is dead (status 1, DATE)"): the Preview tells it in its own
// words, on that very line.
std::string_view WithoutDeadLine(std::string_view pane) {
  std::size_t end = pane.size();
  while (end > 0) {
    const std::size_t start = pane.rfind('\n', end - 1);
    const std::size_t from = start == std::string_view::npos ? 0 : start + 1;
    const std::string line = style::StripAnsi(pane.substr(from, end - from));
    if (line.find_first_not_of(' ') == std::string::npos) {
      if (from == 0) return pane;
      end = from - 1;
      continue;
    }
    return line.starts_with("Pane is dead") ? pane.substr(0, from) : pane;
  }
  return pane;
}

// `text`, each of whose lines is measured.
DrawnText Measured(std::string text) {
  DrawnText drawn;
  for (std::string_view line : style::SplitLines(text)) drawn.Widths.push_back(style::Width(line));
  drawn.Text = std::move(text);
  return drawn;
}

DrawnText FromFitted(Fitted fitted) { return {std::move(fitted.Text), std::move(fitted.Widths)}; }

DrawnText PreviewText(const State& state, int width, int height) {
  const Entry* entry = LiveEntry(state);
  // A paused agent that did not leave its pane shows how to bring it back,
  // never a screen taken before it stopped.
  if (entry != nullptr && entry->Record().Status == session::Status::Paused && !entry->Exited) {
    return Measured("The agent of " + ShortTitle(entry->Record().Title) +
                    " is not running; r resumes it.");
  }
  const bool exited = entry != nullptr && entry->Exited;
  int rows = height;
  if (exited && height > 0) rows = std::max(height - 1, 1);
  const std::string_view pane =
      exited ? WithoutDeadLine(state.Live.Preview) : std::string_view(state.Live.Preview);
  DrawnText text =
      FromFitted(ShowsRange(state) ? FitText(RangeWindow(state, std::max(rows, 1)), width, rows, 0)
                                   : FitText(pane, width, rows, state.Scroll));
  if (exited) {
    // tmux does not always keep the status of a program that exited (it may
    // miss it while it answers another command), and then reports none, which
    // reads as 0: only a failure's status is told.
    const std::string notice =
        *entry->Exited > 0
            ? "The agent exited with status " + std::to_string(*entry->Exited) + "; r resumes it."
            : "The agent exited; r resumes it.";
    const text::Cut shown = text::CutToWidth(notice, width > 0 ? width : style::Width(notice));
    if (text.Text.empty()) {
      text.Widths.clear();
    } else {
      text.Text += '\n';
    }
    text.Text += ExitNoticeStyle.Render(shown.Text, state.Profile);
    text.Widths.push_back(shown.Width);
    return text;
  }
  if (!text.Text.empty()) return text;
  // With the live view on an entry its pane is shown, even when empty: the
  // "select an instance" placeholder is for when there is none.
  return Measured(state.Live.For ? " " : "Select an instance to preview.");
}

// The active tab's text fitted to `width` x `height`, or its placeholder.
DrawnText TabText(const State& state, int width, int height) {
  DrawnText text;
  switch (state.ActiveTab) {
    case Tab::Preview:
      return PreviewText(state, width, height);
    case Tab::Diff:
      text = FromFitted(FitTextFrom(state.Live.Diff, width, height, state.DiffTop));
      return text.Text.empty() ? Measured("No diff available.") : text;
    case Tab::Terminal:
      text = FromFitted(FitText(state.Live.Terminal, width, height, 0));
      return text.Text.empty() ? Measured("Press Enter to open terminal.") : text;
  }
  return Measured("");
}

// The first line of the tab bar with `label` at the right end of `width`
// cells, when it fits there.
std::string WithLabel(std::string bar, const std::string& label, int width,
                      style::Profile profile) {
  if (label.empty()) return bar;
  const std::size_t eol = bar.find('\n');
  const std::string first = bar.substr(0, eol);
  const int gap = width - style::Width(first) - style::Width(label);
  if (gap < 1) return bar;
  std::string out = first + std::string(static_cast<std::size_t>(gap), ' ') +
                    ScrollLabelStyle.Render(label, profile);
  if (eol != std::string::npos) out += bar.substr(eol);
  return out;
}

}  // namespace

std::string_view TabName(Tab tab) {
  switch (tab) {
    case Tab::Preview:
      return "Preview";
    case Tab::Diff:
      return "Diff";
    case Tab::Terminal:
      return "Terminal";
  }
  return "Unknown";
}

namespace {

std::string MakeTabBar(Tab active, style::Profile profile) {
  std::string labels[kTabCount];
  for (int i = 0; i < kTabCount; ++i) {
    const Tab tab = static_cast<Tab>(i);
    const style::Style& s = tab == active ? ActiveTabStyle : InactiveTabStyle;
    labels[i] = s.Render(TabName(tab), profile);
  }
  return style::JoinHorizontal({labels[0], labels[1], labels[2]});
}

}  // namespace

std::string TabBar(Tab active, style::Profile profile) {
  // The bar of every tab under every profile, made once.
  constexpr std::size_t kProfiles = style::kProfileCount;
  using Table = std::array<std::array<std::string, kProfiles>, kTabCount>;
  static const Table kBars = [] {
    Table table;
    for (std::size_t t = 0; t < table.size(); ++t) {
      for (std::size_t p = 0; p < kProfiles; ++p) {
        table[t][p] = MakeTabBar(static_cast<Tab>(t), static_cast<style::Profile>(p));
      }
    }
    return table;
  }();
  const auto t = static_cast<std::size_t>(active);
  const auto p = static_cast<std::size_t>(profile);
  if (t >= kBars.size() || p >= kProfiles) return MakeTabBar(active, profile);
  return kBars[t][p];
}

int PaneRows(const State& state) {
  const int height = LayoutOf(state).TabText.Height;
  const Entry* entry = LiveEntry(state);
  if (entry != nullptr && entry->Exited && height > 1) return height - 1;
  return height;
}

int MaxScroll(const State& state) {
  switch (state.ActiveTab) {
    case Tab::Preview: {
      // Back from the live end: not known until the history's size is.
      if (state.Live.History < 0) {
        if (state.Scroll > 0) return state.Scroll;
        return MaxScrollOf(state.Live.Preview, PaneRows(state));
      }
      const int rows = PaneRows(state);
      return rows > 0 ? LiveTop(state.Live.History, ContentLines(state.Live.Preview), rows) : 0;
    }
    case Tab::Diff:
      return MaxScrollOf(state.Live.Diff, LayoutOf(state).TabText.Height);
    case Tab::Terminal:
      return 0;
  }
  return 0;
}

std::string ScrollLabel(const State& state) {
  switch (state.ActiveTab) {
    case Tab::Preview:
      if (state.Scroll <= 0) return "";
      // All the way up before the history is known: how far is not known.
      if (state.Scroll >= kScrollTop) return "↑";
      return "↑ " + std::to_string(state.Scroll);
    case Tab::Diff:
      return state.DiffTop > 0 ? "↓ " + std::to_string(state.DiffTop) : "";
    case Tab::Terminal:
      return "";
  }
  return "";
}

DrawnText TabsText(const State& state, const Rect& area) {
  // The tab bar takes the first two of the area's lines.
  DrawnText out = Measured(WithLabel(TabBar(state.ActiveTab, state.Profile), ScrollLabel(state),
                                     area.Width, state.Profile));
  DrawnText text = TabText(state, area.Width, area.Height - 2);
  out.Text += '\n';
  out.Text += text.Text;
  out.Widths.insert(out.Widths.end(), text.Widths.begin(), text.Widths.end());
  return out;
}

std::string DrawTabs(const State& state, const Rect& area) { return TabsText(state, area).Text; }

}  // namespace corvalith::tui
