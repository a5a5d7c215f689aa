/*
 * Draws the right panel from three stored texts, of which View shows the one activeTab_ selects.
 * View first picks the text or a placeholder, then cuts it to the height, and last puts the tab
 * bar above it.
 */
#include "tui/tabs.h"

#include "style/join.h"
#include "tui/styles.h"

namespace corvalith::tui {

std::string String(Tab tab) {
  switch (tab) {
    case TabPreview:
      return "Preview";
    case TabDiff:
      return "Diff";
    case TabTerminal:
      return "Terminal";
  }
  return "Unknown";
}

std::string TabContent::renderTabBar(style::Profile profile) const {
  std::string labels[3];
  for (int i = 0; i < 3; ++i) {
    // The cast relies on the Tab values running from 0 to 2 in drawing order.
    const Tab tab = static_cast<Tab>(i);
    const style::Style& s = tab == activeTab_ ? ActiveTabStyle : InactiveTabStyle;
    labels[i] = s.Render(String(tab), profile);
  }
  return style::JoinHorizontal({labels[0], labels[1], labels[2]});
}

std::string TabContent::View(style::Profile profile) const {
  // Only views a member or a literal, so choosing and cutting copy nothing until the final append.
  std::string_view text;
  switch (activeTab_) {
    case TabPreview:
      text = previewContent_;
      if (text.empty()) text = "Select an instance to preview.";
      break;
    case TabDiff:
      text = diffContent_;
      if (text.empty()) text = "No diff available.";
      break;
    case TabTerminal:
      text = terminalContent_;
      if (text.empty()) text = "Press Enter to open terminal.";
      break;
  }

  const int maxLines = height_ - 2;
  if (maxLines > 0) {
    // Cut the text at its maxLines-th line feed, if it has that many.
    std::size_t from = 0;
    int found = 0;
    std::size_t cut = std::string_view::npos;
    // With maxLines 2, "a\nb\nc" is cut at its second feed to "a\nb"; a text with fewer feeds
    // stays whole.
    while (found < maxLines) {
      const std::size_t nl = text.find('\n', from);
      if (nl == std::string_view::npos) break;
      ++found;
      cut = nl;
      from = nl + 1;
    }
    if (found == maxLines) text = text.substr(0, cut);
  }

  std::string out = renderTabBar(profile);
  out += '\n';
  out.append(text);
  return out;
}

std::shared_ptr<TabContent> NewTabContent() { return std::make_shared<TabContent>(); }

}  // namespace corvalith::tui
