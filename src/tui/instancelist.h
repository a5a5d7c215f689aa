// InstanceList: the content of the left panel. It shows one row per
// instance (number, coloured status glyph, title, task progress), holds the
// selection, and scrolls so that the selected row stays in view when the
// rows do not all fit in its height. The records are shared with the
// application (the same InstancePtrs, never copies) and only read here.
// Used on the interface's event loop only; no locking.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <unordered_set>
#include <vector>

#include "session/instance.h"
#include "style/color.h"
#include "style/style.h"

namespace corvalith::tui {

class InstanceList {
 public:
  InstanceList() = default;

  // Replaces the rows; the selection is left as it is (follow with
  // SetSelected).
  void SetInstances(std::vector<session::InstancePtr> instances);

  // Stores `index`, raised to 0 when negative and, when the list is not
  // empty, lowered to the last row when past it.
  void SetSelected(int index);

  // The selected record, or nullptr when the stored index is outside the
  // list.
  session::InstancePtr Selected() const;
  int SelectedIndex() const { return selectedIndex_; }

  // Records doing background work (a push, a checkout, a resume): their
  // rows show the loading glyph whatever their status.
  void SetBusy(std::unordered_set<const session::Instance*> busy) { busy_ = std::move(busy); }

  // Width of every row in cells, and the number of lines the list may use
  // (zero or less: no limit, every row is drawn).
  void SetSize(int width, int height);
  int Width() const { return width_; }
  int Height() const { return height_; }

  // The list's text: the placeholder when empty, else the rows that fit in
  // the height, starting at FirstVisible(), at most Height() lines.
  std::string View(style::Profile profile) const;

  // The index of the first row drawn by View (0 when nothing scrolls).
  int FirstVisible() const;

  // The index of the instance drawn on line `row` of the list's text (0 =
  // its first line, screen line 1), or none when that line shows no row.
  std::optional<int> IndexAtRow(int row) const;

  // The text of one row: " N GLYPH TITLE[ DONE/TOTAL]" at the list's width,
  // highlighted when selected.
  std::string renderRow(int index, const session::Instance& inst, bool selected,
                        style::Profile profile) const;

 private:
  // The number of lines row `index` takes at the current width.
  int rowLines(int index) const;
  // The first visible row for `offset` as the previous first row: the
  // selected row is kept fully in view, the offset moves as little as
  // possible, and no blank space is left below the last row when earlier
  // rows could fill it.
  int firstVisibleFrom(int offset) const;
  void updateScroll() { offset_ = firstVisibleFrom(offset_); }

  const style::Style* glyphStyle(const session::Instance& inst) const;

  std::vector<session::InstancePtr> instances_;
  std::unordered_set<const session::Instance*> busy_;
  int selectedIndex_ = 0;
  int width_ = 0;
  int height_ = 0;
  int offset_ = 0;
};

// A new, empty list: no rows, selection 0, size 0.
std::shared_ptr<InstanceList> NewInstanceList();

}  // namespace corvalith::tui
