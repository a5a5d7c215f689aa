/*
 * Turns the shared records into wrapped, styled rows and decides which of them the panel shows.
 * Changing the rows, the selection or the size updates the stored offset, and FirstVisible derives
 * the first row from that offset again, so View and IndexAtRow start at the same row. rowLines
 * measures a row without styling it while renderRow draws it; the two must agree on the row's
 * text, or scrolling and the mapping of lines to rows drift from what is on screen.
 */
#include "tui/instancelist.h"

#include <algorithm>

#include "style/width.h"
#include "style/wrap.h"
#include "tui/styles.h"

namespace corvalith::tui {

namespace {

constexpr std::string_view kEmptyText = "No instances.\n\nPress 'n' to create one.";

// The style that draws the glyph of `status`, or nullptr for a value
// outside the enumeration.
const style::Style* GlyphStyle(session::Status status) {
  // The session:: names are the enumeration's values; the unqualified ones are the styles that
  // carry the glyphs.
  switch (status) {
    case session::StatusLoading:
      return &StatusLoading;
    case session::StatusRunning:
      return &StatusRunning;
    case session::StatusReady:
      return &StatusReady;
    case session::StatusPaused:
      return &StatusPaused;
    case session::StatusDone:
      return &StatusDone;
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

}  // namespace

// A shorter list can leave the selection past its end. Until SetSelected lowers it, Selected gives
// nullptr and the scrolling ignores the selection.
void InstanceList::SetInstances(std::vector<session::InstancePtr> instances) {
  instances_ = std::move(instances);
  updateScroll();
}

void InstanceList::SetSelected(int index) {
  if (index < 0) index = 0;
  const int n = static_cast<int>(instances_.size());
  // An empty list has no last row to lower to, so a positive index is stored as given.
  if (n > 0 && index >= n) index = n - 1;
  selectedIndex_ = index;
  updateScroll();
}

session::InstancePtr InstanceList::Selected() const {
  if (selectedIndex_ < 0 || selectedIndex_ >= static_cast<int>(instances_.size())) return nullptr;
  return instances_[static_cast<std::size_t>(selectedIndex_)];
}

void InstanceList::SetSize(int width, int height) {
  width_ = width;
  height_ = height;
  updateScroll();
}

const style::Style* InstanceList::glyphStyle(const session::Instance& inst) const {
  // Busy records are matched by address, so a mark holds for that very record and not for another
  // with the same title.
  if (busy_.count(&inst) != 0) return &StatusLoading;
  return GlyphStyle(inst.Status);
}

std::string InstanceList::renderRow(int index, const session::Instance& inst, bool selected,
                                    style::Profile profile) const {
  const style::Style* glyphStyle = this->glyphStyle(inst);
  const std::string glyph = glyphStyle != nullptr ? glyphStyle->Render(profile) : "";
  const style::Style& rowStyle = selected ? SelectedItemStyle : NormalItemStyle;
  return rowStyle.Width(width_).Render(RowText(index, glyph, inst), profile);
}

// Counts a row's lines from the unstyled glyph. Titles without a line break take the short ways
// out; only a row that may span several lines is built and wrapped.
int InstanceList::rowLines(int index) const {
  const session::Instance& inst = *instances_[static_cast<std::size_t>(index)];
  const style::Style* glyphStyle = this->glyphStyle(inst);
  std::string_view glyph;
  if (glyphStyle != nullptr) glyph = glyphStyle->GetString();
  if (width_ <= 0 && inst.Title.find('\n') == std::string::npos) return 1;
  if (width_ > 0 && inst.Title.find('\n') == std::string::npos) {
    // The row's width without building it: " N GLYPH TITLE[ D/T]".
    int w = 3 + static_cast<int>(std::to_string(index + 1).size()) + style::Width(glyph) +
            style::Width(inst.Title);
    if (inst.TasksTotal > 0) {
      w += 2 + static_cast<int>(std::to_string(inst.TasksDone).size() +
                                std::to_string(inst.TasksTotal).size());
    }
    if (w <= width_) return 1;
  }
  return static_cast<int>(style::Wrap(RowText(index, glyph, inst), width_).size());
}

// Works in two passes: first move the offset so that the selected row is in view, then pull it
// back up if the rows after it leave lines empty. Without rows or a height limit nothing scrolls,
// so the answer is 0.
int InstanceList::firstVisibleFrom(int offset) const {
  const int n = static_cast<int>(instances_.size());
  if (n == 0 || height_ <= 0) return 0;
  int off = std::clamp(offset, 0, n - 1);

  const int sel = selectedIndex_;
  if (sel >= 0 && sel < n) {
    if (sel < off) {
      off = sel;
    } else {
      // The smallest first row at or after `off` from which the selected
      // row still fits entirely.
      int first = sel;
      int used = rowLines(sel);
      // Walks up from the selected row while the rows still fit. With a height of 5, one-line
      // rows, `off` 0 and row 7 selected, it stops at row 3, showing rows 3 to 7. A selected row
      // taller than the height stops at once and becomes the first row.
      while (first > off) {
        const int above = rowLines(first - 1);
        if (used + above > height_) break;
        used += above;
        --first;
      }
      off = first;
    }
  }

  // Scroll back up when the rows from `off` to the end leave space below
  // (never the case while more rows than lines remain: each takes one).
  if (n - off > height_) return off;
  int used = 0;
  for (int i = off; i < n && used <= height_; ++i) used += rowLines(i);
  // An earlier row is added only if everything from it to the end still fits, so this cannot push
  // the selected row out of view. With 10 one-line rows, a height of 5 and `off` 8, two lines are
  // used and `off` moves back to 5.
  while (off > 0 && used <= height_) {
    const int above = rowLines(off - 1);
    if (used + above > height_) break;
    used += above;
    --off;
  }
  return off;
}

// Computed afresh because SetBusy leaves offset_ alone, though it can change a row's glyph and so
// its measure.
int InstanceList::FirstVisible() const { return firstVisibleFrom(offset_); }

std::optional<int> InstanceList::IndexAtRow(int row) const {
  const int n = static_cast<int>(instances_.size());
  if (row < 0 || (height_ > 0 && row >= height_)) return std::nullopt;
  int top = 0;
  for (int i = FirstVisible(); i < n; ++i) {
    top += rowLines(i);
    if (row < top) return i;
  }
  return std::nullopt;
}

std::string InstanceList::View(style::Profile profile) const {
  if (instances_.empty()) return style::Style().Foreground(ColorMuted).Render(kEmptyText, profile);

  const int n = static_cast<int>(instances_.size());
  std::string out;
  int lines = 0;
  for (int i = FirstVisible(); i < n; ++i) {
    if (height_ > 0 && lines >= height_) break;
    const std::string row =
        renderRow(i, *instances_[static_cast<std::size_t>(i)], i == selectedIndex_, profile);
    for (std::string_view line : style::SplitLines(row)) {
      // Checked for each line too, since a wrapped row may reach the bottom with only part of it
      // drawn.
      if (height_ > 0 && lines >= height_) break;
      if (lines > 0) out += '\n';
      out.append(line);
      ++lines;
    }
  }
  return out;
}

std::shared_ptr<InstanceList> NewInstanceList() { return std::make_shared<InstanceList>(); }

}  // namespace corvalith::tui
