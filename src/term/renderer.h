// Renderer: turns successive frames (a view: lines of text separated by
// '\n') into the bytes that bring the terminal from the last frame to the
// new one. It is pure: it never touches the terminal, so the caller writes
// the bytes and then calls Commit.
//
// Each frame is cut to the terminal: when it has more lines than the
// terminal, the last lines are shown; every line is cut at the width in
// display cells without breaking an escape sequence. Only lines that changed
// are written, and an unchanged frame produces no bytes at all. Every
// non-empty output is wrapped in synchronised-output mode (2026) so the
// terminal shows it at once.
//
// On the alternate screen lines are placed absolutely; inline (without the
// alternate screen) the frame is drawn from the cursor's line downwards with
// relative moves. Not thread-safe.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace corvalith::term {

class Renderer {
 public:
  explicit Renderer(bool alt_screen = true) : alt_screen_(alt_screen) {}

  // Sets the terminal size; a change forces a full repaint.
  void Resize(int width, int height);
  int width() const { return width_; }
  int height() const { return height_; }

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
  struct Line {
    std::string raw;   // as the view had it
    std::string text;  // as written: sanitized and cut to the width
    int width = 0;     // display cells
  };
  std::vector<Line> Layout(std::string_view view) const;
  void MoveTo(std::string& out, int row, int& cursor, int& drawn) const;
  void WriteLine(std::string& out, const Line& line, bool erase) const;

  bool alt_screen_;
  int width_ = 80;
  int height_ = 24;
  bool invalid_ = true;

  // The committed frame.
  std::string last_view_;
  std::vector<Line> lines_;
  int lines_width_ = 0;  // the width lines_ were cut to
  int cursor_row_ = 0;   // inline: the cursor's row relative to the frame's top
  int drawn_rows_ = 0;   // inline: rows of the screen the frame has reached

  // The frame of the last Render, until Commit.
  std::string pending_view_;
  std::vector<Line> pending_lines_;
  int pending_width_ = 0;
  int pending_cursor_ = 0;
  int pending_drawn_ = 0;
  bool has_pending_ = false;
};

}  // namespace corvalith::term
