/*
 * Holds the copying setters of Style and the rendering that turns a text into a rectangular block
 * with escape sequences. Render first settles the lines and their widths, then builds the
 * sequences for text, background and border, then derives the block's size, and lastly writes it
 * row by row. Text, fill and border pieces each set their own attributes and reset them, so none
 * relies on what the piece before it left in force.
 */
#include "style/style.h"

#include <algorithm>
#include <vector>

#include "style/width.h"
#include "style/wrap.h"
#include "text/escape.h"
#include "text/sgr.h"

namespace corvalith::style {

namespace {

constexpr std::string_view kReset = "\x1b[0m";

// Empty parameters give an empty string rather than "\x1b[m", which would act as a reset. Callers
// test for emptiness to decide whether a closing reset is due.
std::string Sgr(std::string_view params) {
  if (params.empty()) return "";
  std::string s = "\x1b[";
  s.append(params);
  s += 'm';
  return s;
}

// `n` spaces, on `bgSgr` when it is not empty.
void AppendSpaces(std::string& out, int n, const std::string& bgSgr) {
  if (n <= 0) return;
  if (!bgSgr.empty()) out.append(bgSgr);
  out.append(static_cast<std::size_t>(n), ' ');
  if (!bgSgr.empty()) out.append(kReset);
}

// `line` with the attributes `attrs` (possibly none) in force throughout:
// set at its start, set again after every reset inside it, and reset at its
// end, as is anything else the line itself leaves set.
void AppendStyled(std::string& out, std::string_view line, const std::string& attrs) {
  if (line.find('\x1b') == std::string_view::npos) {
    if (attrs.empty() || line.empty()) {
      out.append(line);
      return;
    }
    out.append(attrs);
    out.append(line);
    out.append(kReset);
    return;
  }
  out.append(attrs);
  bool afterReset = false;     // the last thing written was a reset
  bool open = !attrs.empty();  // some attribute may be in force
  // Attributes come back only when something follows the reset. A line that ends in a reset
  // therefore gets no useless pair of set and reset, and several resets in a row restore them
  // once.
  auto resume = [&] {
    if (!afterReset) return;
    out.append(attrs);
    open = !attrs.empty();
    afterReset = false;
  };
  std::size_t pos = 0;
  while (pos < line.size()) {
    const std::size_t esc = std::min(line.find('\x1b', pos), line.size());
    if (esc > pos) {
      resume();
      out.append(line.substr(pos, esc - pos));
    }
    if (esc == line.size()) break;
    const std::string_view seq = line.substr(esc, text::ScanEscape(line.substr(esc)).Length);
    if (text::IsSgrReset(seq)) {
      out.append(seq);
      afterReset = true;
      open = false;
    } else {
      // Restoring comes before the sequence is copied, so a colour set inside the line overrides
      // the style's own.
      resume();
      out.append(seq);
      if (text::IsSgr(seq)) open = true;
    }
    pos = esc + seq.size();
  }
  if (open) out.append(kReset);
}

void AppendRepeated(std::string& out, std::string_view glyph, int n) {
  for (int i = 0; i < n; ++i) out.append(glyph);
}

}  // namespace

BorderGlyphs Glyphs(BorderKind kind) {
  switch (kind) {
    case BorderKind::Rounded:
      return {"─", "│", "╭", "╮", "╰", "╯"};
    case BorderKind::Normal:
      return {"─", "│", "┌", "┐", "└", "┘"};
    case BorderKind::None:
      break;
  }
  // Reached for None: the views are empty, so drawing them adds nothing.
  return {};
}

Style Style::Bold(bool on) const {
  Style s = *this;
  s.bold_ = on;
  return s;
}

Style Style::Foreground(Color c) const {
  Style s = *this;
  s.fg_ = c;
  return s;
}

Style Style::Background(Color c) const {
  Style s = *this;
  s.bg_ = c;
  return s;
}

Style Style::Width(int w) const {
  Style s = *this;
  s.width_ = w;
  return s;
}

Style Style::Height(int h) const {
  Style s = *this;
  s.height_ = h;
  return s;
}

Style Style::Padding(int top, int right, int bottom, int left) const {
  Style s = *this;
  // Negative padding is clamped here, so Render can add these fields up unchecked. Width and
  // height are stored as given, and Render deals with values below zero.
  s.padTop_ = std::max(top, 0);
  s.padRight_ = std::max(right, 0);
  s.padBottom_ = std::max(bottom, 0);
  s.padLeft_ = std::max(left, 0);
  return s;
}

Style Style::Border(BorderKind kind, bool top, bool right, bool bottom, bool left) const {
  Style s = *this;
  s.border_ = kind;
  s.edgeTop_ = top;
  s.edgeRight_ = right;
  s.edgeBottom_ = bottom;
  s.edgeLeft_ = left;
  return s;
}

Style Style::BorderForeground(Color c) const {
  Style s = *this;
  s.borderFg_ = c;
  return s;
}

Style Style::SetString(std::string preset) const {
  Style s = *this;
  s.preset_ = std::move(preset);
  return s;
}

std::string Style::Render(std::string_view text, Profile profile) const {
  // 1. Preset text.
  std::string joined;
  if (!preset_.empty()) {
    joined = preset_;
    if (!text.empty()) {
      joined += ' ';
      joined.append(text);
    }
    // From here `text` may point into `joined`, and so may `single` below; `joined` must stay
    // unchanged until the output is written.
    text = joined;
  }

  // 2. Wrapping.
  const int width = std::max(width_, 0);
  // Padding can use up the whole width: width 4 with 2 on both sides leaves 0. A single line is
  // then kept unwrapped and the block grows past the width.
  const int wrapAt = width > 0 ? width - padLeft_ - padRight_ : 0;
  // A single line that needs no wrapping is used as it is; anything else
  // goes through Wrap.
  std::vector<std::string> wrapped;
  std::vector<int> widths;
  std::string_view single;
  // -1 means that the lines are in `wrapped`; 0 can't serve as the mark, since it is the real
  // width of an empty text.
  int singleWidth = -1;
  if (text.find('\n') == std::string_view::npos) {
    // Qualified because the member Style::Width hides the free function here.
    const int w = style::Width(text);
    if (wrapAt <= 0 || w <= wrapAt) {
      single = text;
      singleWidth = w;
    }
  }
  if (singleWidth < 0) wrapped = Wrap(text, std::max(wrapAt, 0), &widths);
  const int lineCount = singleWidth >= 0 ? 1 : static_cast<int>(wrapped.size());
  auto lineAt = [&](int i) -> std::string_view {
    return singleWidth >= 0 ? single : std::string_view(wrapped[static_cast<std::size_t>(i)]);
  };
  auto widthAt = [&](int i) {
    return singleWidth >= 0 ? singleWidth : widths[static_cast<std::size_t>(i)];
  };

  std::string attrParams;
  // Bold goes in whatever the profile, so it survives NoColor. AppendColorParams adds the ";"
  // between it and a colour.
  if (bold_) attrParams = "1";
  if (fg_) AppendColorParams(attrParams, *fg_, false, profile);
  if (bg_) AppendColorParams(attrParams, *bg_, true, profile);
  const std::string attrs = Sgr(attrParams);
  // Built apart from the text attributes so that padding and fill take the background without bold
  // or foreground.
  std::string bgParams;
  if (bg_) AppendColorParams(bgParams, *bg_, true, profile);
  const std::string bgSgr = Sgr(bgParams);

  // 4-6. Padding, height and fill, giving a block `blockWidth` wide.
  int widest = 0;
  for (int i = 0; i < lineCount; ++i) widest = std::max(widest, widthAt(i));
  const int blockWidth = std::max(width, padLeft_ + widest + padRight_);
  const int contentLines = padTop_ + lineCount + padBottom_;
  const int blockLines = std::max(contentLines, height_);

  const BorderGlyphs g = Glyphs(border_);
  // Border(BorderKind::None) still turns on the four edge flags by default, so the kind has to be
  // tested as well.
  const bool bordered = border_ != BorderKind::None;
  const bool top = bordered && edgeTop_, bottom = bordered && edgeBottom_;
  const bool left = bordered && edgeLeft_, right = bordered && edgeRight_;
  std::string borderParams;
  if (borderFg_) AppendColorParams(borderParams, *borderFg_, false, profile);
  const std::string borderSgr = Sgr(borderParams);
  auto appendBorder = [&](std::string& out, auto&& draw) {
    out.append(borderSgr);
    draw();
    if (!borderSgr.empty()) out.append(kReset);
  };
  auto appendEdgeLine = [&](std::string& out, std::string_view l, std::string_view r) {
    appendBorder(out, [&] {
      // Corners appear only beside an edge that is drawn, which keeps this line as wide as the
      // rows below or above it.
      if (left) out.append(l);
      AppendRepeated(out, g.Horizontal, blockWidth);
      if (right) out.append(r);
    });
  };

  std::string out;
  out.reserve(static_cast<std::size_t>(blockLines + 2) * static_cast<std::size_t>(blockWidth + 16) +
              text.size());
  if (top) {
    appendEdgeLine(out, g.TopLeft, g.TopRight);
    out += '\n';
  }
  for (int i = 0; i < blockLines; ++i) {
    if (i > 0) out += '\n';
    if (left) appendBorder(out, [&] { out.append(g.Vertical); });
    // Negative in the top padding, and lineCount or more in the bottom padding and height fill.
    // With a top padding of 1, two lines and height 5, rows 1 and 2 hold text and rows 0, 3 and 4
    // are blank.
    const int li = i - padTop_;
    if (li >= 0 && li < lineCount) {
      AppendSpaces(out, padLeft_, bgSgr);
      AppendStyled(out, lineAt(li), attrs);  // 3. attributes per line
      // Covers right padding and shortfall in one run: a 7-cell line in a block of 20 with left
      // padding 2 gets 11 spaces.
      AppendSpaces(out, blockWidth - padLeft_ - widthAt(li), bgSgr);
    } else {
      AppendSpaces(out, blockWidth, bgSgr);
    }
    if (right) appendBorder(out, [&] { out.append(g.Vertical); });
  }
  if (bottom) {
    out += '\n';
    appendEdgeLine(out, g.BottomLeft, g.BottomRight);
  }
  return out;
}

}  // namespace corvalith::style
