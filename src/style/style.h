// Style: an immutable description of how to draw a block of text (bold,
// colours, size, padding, border, preset text). Every setter returns a
// modified copy, so named styles can be shared freely and a caller sets a
// width or height on its own copy for one rendering. Render turns a text
// into a rectangular block of lines, each closed with an SGR reset, so that
// blocks can be joined and placed without attributes leaking. Styles are
// plain values: safe to read from any thread.
#pragma once

#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "style/color.h"

namespace corvalith::style {

enum class BorderKind { None, Rounded, Normal };

struct BorderGlyphs {
  std::string_view Horizontal, Vertical, TopLeft, TopRight, BottomLeft, BottomRight;
};

// The glyphs of a border kind; all empty for BorderKind::None.
BorderGlyphs Glyphs(BorderKind kind);

// One line of styled text (no line feed) and its width in cells, as the
// caller that laid it out knows it. Closed tells that no attribute it sets
// is in force at its end, as on every line of a block Render made (and of
// text joined from such lines), so that it need not be read for them.
struct MeasuredLine {
  std::string_view Text;
  int Width = 0;
  bool Closed = false;
};

class Style {
 public:
  Style() = default;

  Style Bold(bool on = true) const;
  Style Foreground(Color c) const;
  Style Background(Color c) const;
  // Width and height of the block in cells and lines, padding included and
  // border excluded; zero or less means none.
  Style Width(int w) const;
  Style Height(int h) const;
  Style Padding(int top, int right, int bottom, int left) const;
  // A border of `kind` on the chosen edges.
  Style Border(BorderKind kind, bool top = true, bool right = true, bool bottom = true,
               bool left = true) const;
  Style BorderForeground(Color c) const;
  // The preset text, put in front of every rendered text.
  Style SetString(std::string preset) const;

  bool IsBold() const { return bold_; }
  std::optional<Color> GetForeground() const { return fg_; }
  std::optional<Color> GetBackground() const { return bg_; }
  int GetWidth() const { return width_; }
  int GetHeight() const { return height_; }
  int GetPaddingTop() const { return padTop_; }
  int GetPaddingRight() const { return padRight_; }
  int GetPaddingBottom() const { return padBottom_; }
  int GetPaddingLeft() const { return padLeft_; }
  BorderKind GetBorderKind() const { return border_; }
  bool HasBorderTop() const { return edgeTop_; }
  bool HasBorderRight() const { return edgeRight_; }
  bool HasBorderBottom() const { return edgeBottom_; }
  bool HasBorderLeft() const { return edgeLeft_; }
  std::optional<Color> GetBorderForeground() const { return borderFg_; }
  const std::string& GetString() const { return preset_; }

  // The text drawn with this style, lines separated by "\n":
  //  1. the preset text goes in front, joined by one space (alone when the
  //     text is empty);
  //  2. with a width, the text is wrapped to the width less the horizontal
  //     padding (see Wrap);
  //  3. each line gets bold and the colours; text rendered earlier with
  //     another style keeps its attributes, and these are in force again
  //     after each reset within it;
  //  4. padding is added around the lines;
  //  5. blank lines are added at the bottom up to the height (a taller block
  //     keeps all its lines);
  //  6. every line is filled with spaces to the width, or to the widest line
  //     when no width is set (or a line is wider); padding and fill carry
  //     the background colour;
  //  7. the border is drawn outside the block in its colour; a bottom-only
  //     border is a line of horizontal glyphs as wide as the block.
  // Colours are written as `profile` allows (none for NoColor).
  std::string Render(std::string_view text, Profile profile) const;

  // The preset text alone, styled.
  std::string Render(Profile profile) const { return Render({}, profile); }

  // Render of the lines joined by "\n", each taken to be as wide as it
  // says rather than measured again; a line wider than the width less the
  // padding is wrapped as Render wraps it. With a preset text, the same as
  // Render.
  std::string RenderLines(std::span<const MeasuredLine> lines, Profile profile) const;

 private:
  bool bold_ = false;
  std::optional<Color> fg_;
  std::optional<Color> bg_;
  int width_ = 0;
  int height_ = 0;
  int padTop_ = 0, padRight_ = 0, padBottom_ = 0, padLeft_ = 0;
  BorderKind border_ = BorderKind::None;
  bool edgeTop_ = false, edgeRight_ = false, edgeBottom_ = false, edgeLeft_ = false;
  std::optional<Color> borderFg_;
  std::string preset_;
  // The SGR sequences of the attributes and colours under every profile,
  // made whenever one of them is set, and shared by the copies (none: the
  // style sets none).
  struct Sequences;
  std::shared_ptr<const Sequences> sequences_;
  void MakeSequences();

  // Steps 3 to 7 of Render, for lines already wrapped.
  std::string Draw(std::span<const MeasuredLine> lines, Profile profile) const;
};

}  // namespace corvalith::style
