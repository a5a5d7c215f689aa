// Renderer: turns successive frames (a view: lines of text separated by
// '\n') into the bytes that bring the terminal from the last frame to the
// new one. It is pure: it never touches the terminal, so the caller writes
// the bytes and then calls Commit.
//
// Each frame is cut to the terminal: when it has more lines than the
// terminal, the last lines are shown; every line is cut at the width in
// display cells without breaking an escape sequence. An unchanged frame
// produces no bytes at all, and within a changed line only the cells that
// changed are written: each line is read as cells (grapheme clusters with
// their display width and the SGR attributes in force), the cells that
// differ from the screen are written in spans placed with cursor moves, a
// run of blanks inside a span is erased with ECH where that is shorter, and
// blanks up to the end of the line with EL. A wide character that is partly
// covered by a change is written whole. A line that moved (a scroll) is
// found in the last frame rather than laid out again, and so is a line
// that still fits after a resize. A line holding escape
// sequences other than SGR, or SGR parameters the renderer does not know,
// cannot be read as cells: it is rewritten whole, as it is, when it
// changes. Every non-empty output is wrapped in synchronised-output mode
// (2026) so the terminal shows it at once; every frame leaves the
// attributes reset.
//
// On the alternate screen positions are absolute; inline (without the
// alternate screen) the frame is drawn from the cursor's line downwards with
// relative line moves. Not thread-safe.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace corvalith::term {

// The parts of a renderer (renderer_cells.h, renderer_line.h,
// renderer_writer.h).
class BlockPool;
class CellNames;
class FrameWriter;
struct ScreenLine;
using LinePtr = std::shared_ptr<const ScreenLine>;

class Renderer {
 public:
  explicit Renderer(bool altScreen = true);
  ~Renderer();
  Renderer(Renderer&&) noexcept;
  Renderer& operator=(Renderer&&) noexcept;

  // Sets the terminal size; a change forces a full repaint.
  void Resize(int width, int height);
  int Width() const { return width_; }
  int Height() const { return height_; }

  // Forgets what is on the screen: the next frame clears and repaints all.
  void Invalidate() { invalid_ = true; }

  // The bytes that draw `view` over the last committed frame; "" when the
  // screen would not change. Call Commit once they have been written; until
  // then the next Render still starts from the last committed frame.
  std::string Render(std::string_view view);
  void Commit();

  // Bytes to write before leaving: inline, moves the cursor below the
  // frame; on the alternate screen nothing.
  std::string Finish();

 private:
  std::vector<LinePtr> Layout(std::string_view view);
  const LinePtr* Find(std::string_view text, std::size_t row, std::uint64_t& hash) const;
  bool Fits(const ScreenLine& line) const;
  void Repaint(FrameWriter& out, const std::vector<LinePtr>& lines) const;
  void WriteChanged(FrameWriter& out, const std::vector<LinePtr>& lines) const;
  void Recycle(const std::vector<LinePtr>& gone);

  bool altScreen_;
  std::unique_ptr<CellNames> names_;
  std::unique_ptr<BlockPool> blocks_;
  int width_ = 80;
  int height_ = 24;
  bool invalid_ = true;
  std::vector<std::string_view> rawLines_;  // Layout's split of the view, kept for its buffer

  // The committed frame.
  std::string lastView_;
  std::vector<LinePtr> lines_;
  int linesWidth_ = 0;  // the width lines_ were cut to
  int cursorRow_ = 0;   // inline: the cursor's row relative to the frame's top
  int drawnRows_ = 0;   // inline: rows of the screen the frame has reached

  // The frame of the last Render, until Commit.
  std::string pendingView_;
  std::vector<LinePtr> pendingLines_;
  int pendingWidth_ = 0;
  int pendingCursor_ = 0;
  int pendingDrawn_ = 0;
  bool hasPending_ = false;
};

}  // namespace corvalith::term
