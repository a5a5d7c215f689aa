// The bytes of one frame: cursor moves, attribute changes, and the cells
// of each line that differ from what the screen shows, in spans. Within a
// changed line only the cells that differ are written, with cursor moves
// between spans unless rewriting the cells between costs no more; a run of
// blanks inside a span is erased with ECH where that is shorter, blanks up
// to the end of the line with EL. On the alternate screen positions are
// absolute; inline (without it) the frame is drawn from the cursor's line
// downwards with relative moves. Not thread-safe.
#pragma once

#include <cstddef>
#include <cstdint>

#include "term/renderer_bytes.h"
#include "term/renderer_cells.h"
#include "term/renderer_line.h"

namespace corvalith::term {

class FrameWriter {
 public:
  // For a screen `width` cells wide; inline, the cursor is on row `cursor`
  // of the frame and the frame has reached `drawn` rows of the screen.
  FrameWriter(CellNames& names, bool altScreen, int width, std::size_t expected, int cursor,
              int drawn);

  ByteBuffer& Bytes() { return bytes_; }
  int Cursor() const { return cursor_; }
  int Drawn() const { return drawn_; }

  // Puts the attributes of pen `pen` in force.
  void SetPen(std::uint32_t pen);
  void MoveTo(int row, int col);
  // Inline: to the start of `row`.
  void MoveToRow(int row);

  // Writes `line` whole from the start of `row` (for lines that are not
  // cells), erasing the rest of the row when `erase`.
  void WriteWhole(int row, const ScreenLine& line, bool erase);
  // Writes the cells of `row` that differ between `old` (what the screen
  // shows; null for a blank row) and `now`.
  void WriteChanges(int row, const ScreenLine* old, const ScreenLine& now);

 private:
  std::size_t MoveCost(int row, int col) const;
  void PutBlanks(std::size_t run, bool more);
  void PutCells(const ScreenLine& now, std::size_t col, std::size_t stop);
  void EraseToEnd(std::size_t col);
  bool Bridges(int row, const ScreenLine& now, std::size_t end, std::size_t begin);
  bool WriteSpan(int row, const ScreenLine& now, std::size_t begin, std::size_t end,
                 std::size_t blankFrom);
  void WriteOverBlank(int row, const ScreenLine& now);
  bool BridgeGap(int row, const ScreenLine& now, std::size_t col, std::size_t next);

  CellNames& names_;
  ByteBuffer bytes_;
  bool altScreen_;
  int width_;
  std::uint32_t current_ = 0;  // the attributes in force, by number
  int cursor_;                 // inline: the cursor's row relative to the frame's top
  int drawn_;                  // inline: rows of the screen the frame has reached
};

}  // namespace corvalith::term
