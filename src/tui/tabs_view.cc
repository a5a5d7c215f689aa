// The tab panel: a bar of three tab labels (Preview, Diff, Terminal) with
// the active one underlined, and below it the active tab's live text, or
// that tab's placeholder when it has none.
#include "style/join.h"
#include "tui/fit.h"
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

// The raw live text of `tab` and whether it scrolls.
const std::string* LiveText(const State& state, Tab tab, bool* scrolls) {
  *scrolls = tab == Tab::Preview || tab == Tab::Diff;
  switch (tab) {
    case Tab::Preview:
      return &state.Live.Preview;
    case Tab::Diff:
      return &state.Live.Diff;
    case Tab::Terminal:
      return &state.Live.Terminal;
  }
  return nullptr;
}

// The active tab's text fitted to `width` x `height`, or its placeholder.
std::string TabText(const State& state, int width, int height) {
  bool scrolls = false;
  const std::string* raw = LiveText(state, state.ActiveTab, &scrolls);
  if (raw == nullptr) return "";
  std::string text = FitText(*raw, width, height, scrolls ? state.Scroll : 0).Text;
  if (!text.empty()) return text;
  switch (state.ActiveTab) {
    case Tab::Preview:
      // With the live view on an entry its pane is shown, even when empty:
      // the "select an instance" placeholder is for when there is none.
      if (state.Live.For) {
        const Entry* entry = LiveEntry(state);
        if (entry != nullptr && entry->Record.Status == session::Status::Paused) {
          return "The agent of " + entry->Record.Title + " is not running; r resumes it.";
        }
        return " ";
      }
      return "Select an instance to preview.";
    case Tab::Diff:
      return "No diff available.";
    case Tab::Terminal:
      return "Press Enter to open terminal.";
  }
  return "";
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

std::string TabBar(Tab active, style::Profile profile) {
  std::string labels[kTabCount];
  for (int i = 0; i < kTabCount; ++i) {
    const Tab tab = static_cast<Tab>(i);
    const style::Style& s = tab == active ? ActiveTabStyle : InactiveTabStyle;
    labels[i] = s.Render(TabName(tab), profile);
  }
  return style::JoinHorizontal({labels[0], labels[1], labels[2]});
}

int MaxScroll(const State& state) {
  bool scrolls = false;
  const std::string* raw = LiveText(state, state.ActiveTab, &scrolls);
  if (raw == nullptr || !scrolls) return 0;
  return MaxScrollOf(*raw, LayoutOf(state).TabText.Height);
}

std::string DrawTabs(const State& state, const Rect& area) {
  // The tab bar takes the first two of the area's lines.
  std::string out = TabBar(state.ActiveTab, state.Profile);
  out += '\n';
  out += TabText(state, area.Width, area.Height - 2);
  return out;
}

}  // namespace corvalith::tui
