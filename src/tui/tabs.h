// TabContent: the content of the right panel, a bar of three tab labels
// (Preview, Diff, Terminal) with the active one underlined, and below it the
// text of the active tab, or that tab's placeholder when it has none. Used
// on the interface's event loop only; no locking.
#pragma once

#include <memory>
#include <string>

#include "style/color.h"

namespace corvalith::tui {

enum Tab : int {
  TabPreview = 0,
  TabDiff = 1,
  TabTerminal = 2,
};

// "Preview", "Diff", "Terminal"; "Unknown" for any other value.
std::string String(Tab tab);

class TabContent {
 public:
  TabContent() = default;

  void SetActiveTab(Tab tab) { activeTab_ = tab; }
  Tab ActiveTab() const { return activeTab_; }

  // The width is stored only; the height limits the lines of View, tab bar
  // included (zero or less: no limit).
  void SetSize(int width, int height) {
    width_ = width;
    height_ = height;
  }
  int Width() const { return width_; }
  int Height() const { return height_; }

  void SetPreview(std::string text) { previewContent_ = std::move(text); }
  void SetDiff(std::string text) { diffContent_ = std::move(text); }
  void SetTerminal(std::string text) { terminalContent_ = std::move(text); }

  // The tab bar, a line feed, and the active tab's text (or placeholder),
  // of which only the first Height() - 2 lines are kept when that is
  // positive.
  std::string View(style::Profile profile) const;

  // The tab bar: two lines, 25 cells, the active label bold in ColorPrimary
  // over a rule; a single line when no label is active.
  std::string renderTabBar(style::Profile profile) const;

 private:
  Tab activeTab_ = TabPreview;
  int width_ = 0;
  int height_ = 0;
  std::string previewContent_;
  std::string diffContent_;
  std::string terminalContent_;
};

// A new panel: Preview active, size 0, no texts.
std::shared_ptr<TabContent> NewTabContent();

}  // namespace corvalith::tui
