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

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace corvalith::term {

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
  // One line of a frame as laid out for the screen; the grapheme clusters
  // and attribute sets seen so far, numbered (cells refer to them by
  // number); and what a frame's bytes have done to the terminal so far
  // (all in renderer.cc).
  struct Line;
  struct Interned;
  struct Output;
  using LinePtr = std::shared_ptr<const Line>;

  std::vector<LinePtr> Layout(std::string_view view);
  LinePtr MakeLine(std::string_view raw, uint64_t hash);
  bool Fits(const Line& line) const;
  void Recycle(const std::vector<LinePtr>& gone);
  void MoveTo(Output& out, int row, int col) const;
  void MoveToRow(Output& out, int row) const;
  size_t MoveCost(int row, int col) const;
  void WriteWhole(Output& out, int row, const Line& line, bool erase) const;
  bool Bridges(Output& out, int row, const Line& now, size_t end, size_t begin) const;
  bool WriteSpan(Output& out, int row, const Line& now, size_t begin, size_t end,
                 size_t blankFrom) const;
  void WriteOverBlank(Output& out, int row, const Line& now) const;
  void WriteChanges(Output& out, int row, const Line* old, const Line& now) const;

  bool altScreen_;
  std::unique_ptr<Interned> interned_;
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
