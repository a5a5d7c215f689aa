#include "term/renderer.h"

#include <algorithm>

#include "term/renderer_bytes.h"
#include "term/renderer_cells.h"
#include "term/renderer_line.h"
#include "term/renderer_writer.h"

namespace corvalith::term {
namespace {

constexpr std::string_view kSyncBegin = "\x1b[?2026h";
constexpr std::string_view kSyncEnd = "\x1b[?2026l";
constexpr std::string_view kReset = "\x1b[0m";
constexpr std::string_view kEraseBelow = "\x1b[J";

}  // namespace

Renderer::Renderer(bool altScreen)
    : altScreen_(altScreen),
      names_(std::make_unique<CellNames>()),
      blocks_(std::make_unique<BlockPool>()) {}
Renderer::~Renderer() = default;
Renderer::Renderer(Renderer&&) noexcept = default;
Renderer& Renderer::operator=(Renderer&&) noexcept = default;

void Renderer::Resize(int width, int height) {
  width = std::max(width, 1);
  height = std::max(height, 1);
  if (width != width_ || height != height_) invalid_ = true;
  width_ = width;
  height_ = height;
}

// A line that lost nothing to the width it was laid out for is the same at
// any width it still fits in.
bool Renderer::Fits(const ScreenLine& line) const {
  return line.Cut ? linesWidth_ == width_ : line.Width <= width_;
}

// The line of the last frame that shows `text` on row `row` as it is, if
// any: looked for in the same row first, then in the next and the one
// before (a scroll by one line), then anywhere by its fingerprint, which is
// left in `hash` when that was needed.
const LinePtr* Renderer::Find(std::string_view text, size_t row, uint64_t& hash) const {
  auto matches = [&](size_t at) {
    return at < lines_.size() && lines_[at]->RawText() == text && Fits(*lines_[at]);
  };
  if (matches(row)) return &lines_[row];
  if (matches(row + 1)) return &lines_[row + 1];
  if (row > 0 && matches(row - 1)) return &lines_[row - 1];
  hash = Fingerprint(text);
  for (size_t at = 0; at < lines_.size(); ++at) {
    if (lines_[at]->Hash == hash && matches(at)) return &lines_[at];
  }
  return nullptr;
}

std::vector<LinePtr> Renderer::Layout(std::string_view view) {
  std::vector<std::string_view>& raw = rawLines_;
  raw.clear();
  size_t begin = 0;
  while (true) {
    const size_t nl = view.find('\n', begin);
    if (nl == std::string_view::npos) {
      raw.push_back(view.substr(begin));
      break;
    }
    raw.push_back(view.substr(begin, nl - begin));
    begin = nl + 1;
  }
  // A frame taller than the terminal shows its last lines.
  const size_t first =
      raw.size() > static_cast<size_t>(height_) ? raw.size() - static_cast<size_t>(height_) : 0;
  std::vector<LinePtr> lines;
  lines.reserve(raw.size() - first);
  for (size_t i = first; i < raw.size(); ++i) {
    // A line of the last frame is not laid out again.
    uint64_t hash = 0;
    const LinePtr* found = Find(raw[i], i - first, hash);
    lines.push_back(found != nullptr ? *found : MakeLine(raw[i], hash, width_, *names_, *blocks_));
  }
  return lines;
}

// Clears the screen and draws every line of `lines`.
void Renderer::Repaint(FrameWriter& out, const std::vector<LinePtr>& lines) const {
  if (altScreen_) {
    out.Bytes().Put(kReset);
    out.Bytes().Put("\x1b[2J");
  } else {
    out.MoveToRow(0);
    out.Bytes().Put(kReset);
    out.Bytes().Put(kEraseBelow);
  }
  for (size_t i = 0; i < lines.size(); ++i) {
    if (lines[i]->Text.empty()) continue;
    if (lines[i]->HasCells) {
      out.WriteChanges(static_cast<int>(i), nullptr, *lines[i]);
    } else {
      out.WriteWhole(static_cast<int>(i), *lines[i], false);
    }
  }
}

// Draws what changed from the committed frame to `lines`.
void Renderer::WriteChanged(FrameWriter& out, const std::vector<LinePtr>& lines) const {
  for (size_t i = 0; i < lines.size(); ++i) {
    const ScreenLine* old = i < lines_.size() ? lines_[i].get() : nullptr;
    if (old == lines[i].get()) continue;
    out.WriteChanges(static_cast<int>(i), old, *lines[i]);
  }
  if (lines.size() < lines_.size()) {
    out.MoveTo(static_cast<int>(lines.size()), 0);
    out.SetPen(0);
    out.Bytes().Put(kEraseBelow);
  }
}

std::string Renderer::Render(std::string_view view) {
  hasPending_ = false;
  if (!invalid_ && view == lastView_) return "";
  if (names_->Full()) {
    // Cells of the lines kept refer to the numbers: start afresh.
    *names_ = CellNames{};
    lines_.clear();
    invalid_ = true;
  }
  std::vector<LinePtr> lines = Layout(view);
  // A repaint writes about as much as the view holds.
  FrameWriter out(*names_, altScreen_, width_, std::min<size_t>(view.size(), 1 << 16) + 256,
                  cursorRow_, std::max(drawnRows_, 1));
  out.Bytes().Put(kSyncBegin);
  if (invalid_) {
    Repaint(out, lines);
  } else {
    WriteChanged(out, lines);
  }
  // The next frame starts from plain attributes.
  out.SetPen(0);
  if (out.Bytes().Size() == kSyncBegin.size()) {
    // Same screen (e.g. only text beyond the width changed): nothing to
    // write, so nothing can fail; take the frame at once.
    lastView_.assign(view);
    Recycle(lines_);
    lines_ = std::move(lines);
    linesWidth_ = width_;
    return "";
  }
  pendingView_.assign(view);
  pendingLines_ = std::move(lines);
  pendingWidth_ = width_;
  pendingCursor_ = out.Cursor();
  pendingDrawn_ = out.Drawn();
  hasPending_ = true;
  out.Bytes().Put(kSyncEnd);
  return out.Bytes().Take();
}

// Keeps the blocks of the lines in `gone` that nothing else holds (that
// the frame taking their place does not share) for new lines.
void Renderer::Recycle(const std::vector<LinePtr>& gone) {
  for (const LinePtr& line : gone) {
    if (line.use_count() == 1) line->GiveBlock(*blocks_);
  }
}

void Renderer::Commit() {
  if (!hasPending_) return;
  lastView_.swap(pendingView_);  // the old buffer serves the next frame's
  Recycle(lines_);
  lines_ = std::move(pendingLines_);
  linesWidth_ = pendingWidth_;
  cursorRow_ = pendingCursor_;
  drawnRows_ = pendingDrawn_;
  invalid_ = false;
  hasPending_ = false;
}

std::string Renderer::Finish() {
  if (altScreen_ || lines_.empty()) return "";
  FrameWriter out(*names_, altScreen_, width_, 64, cursorRow_, std::max(drawnRows_, 1));
  out.Bytes().Put(kReset);
  out.MoveToRow(static_cast<int>(lines_.size()) - 1);
  out.Bytes().Put("\r\n");
  lines_.clear();
  lastView_.clear();
  cursorRow_ = 0;
  drawnRows_ = 0;
  invalid_ = true;
  return out.Bytes().Take();
}

}  // namespace corvalith::term
