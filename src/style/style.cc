/*
 * Turns text into a rectangular block in two stages: the render calls decide whether the lines can
 * be used as given or must go through Wrap, and Draw then paints them with padding, fill and
 * border. A line goes on as given when it fits the width and leaves no attribute set for a line
 * after it. The escape sequences are worked out in advance when bold or a colour is set, and
 * copies of a style share them through a pointer to const. Whatever is opened on a line is closed
 * on that line, so finished blocks can stand side by side.
 */
#include "style/style.h"

#include <algorithm>
#include <array>
#include <vector>

#include "style/width.h"
#include "style/wrap.h"
#include "text/sgr.h"

namespace corvalith::style {

namespace {

constexpr std::string_view kReset = "\x1b[0m";

std::string Sgr(std::string_view params) {
  // No parameters must give no sequence at all, since "\x1b[m" is itself a reset.
  if (params.empty()) return "";
  std::string s = "\x1b[";
  s.append(params);
  s += 'm';
  return s;
}

// `n` spaces, on `bgSgr` when it is not empty.
void AppendSpaces(std::string& out, int n, std::string_view bgSgr) {
  // A negative count would become a huge size in the cast below; zero must not leave an empty pair
  // of background and reset behind.
  if (n <= 0) return;
  if (!bgSgr.empty()) out.append(bgSgr);
  out.append(static_cast<std::size_t>(n), ' ');
  if (!bgSgr.empty()) out.append(kReset);
}

// Whether attributes that `line` sets are still in force at its end.
bool LeavesOpen(std::string_view line) {
  std::size_t esc = line.find('\x1b');
  // Two cheap answers spare the walk: a line without escapes, and one that ends with a reset.
  if (esc == std::string_view::npos || text::EndsWithReset(line)) return false;
  bool open = false;
  while (esc != std::string_view::npos) {
    const text::EscapeStep step = text::ReadEscape(line.substr(esc));
    // The last sequence with an effect decides; those without one leave the state as it was. Set,
    // reset, set ends open; set, reset ends closed.
    if (step.Effect != text::SgrEffect::None) open = step.Effect == text::SgrEffect::Set;
    esc = line.find('\x1b', esc + step.Sequence.Length);
  }
  return open;
}

// `line` with the attributes `attrs` (possibly none) in force throughout:
// set at its start, set again after every reset inside it, and reset at its
// end, as is anything else the line itself leaves set.
void AppendStyled(std::string& out, const MeasuredLine& measured, std::string_view attrs) {
  const std::string_view line = measured.Text;
  if (attrs.empty()) {
    out.append(line);
    // Even a style without attributes closes what the line leaves set, or it would run into the
    // fill and the border. Closed spares the scan.
    if (!measured.Closed && LeavesOpen(line)) out.append(kReset);
    return;
  }
  if (line.empty()) return;
  out.append(attrs);
  std::size_t esc = line.find('\x1b');
  if (esc == std::string_view::npos) {
    out.append(line);
    out.append(kReset);
    return;
  }
  bool afterReset = false;  // the last thing written was a reset
  bool open = true;         // some attribute may be in force
  // Attributes come back only when something follows the reset. With bold, "a\x1b[0mb" becomes
  // "\x1b[1ma\x1b[0m\x1b[1mb\x1b[0m", while "a\x1b[0m" gets nothing after its own reset.
  auto resume = [&] {
    if (!afterReset) return;
    out.append(attrs);
    open = true;
    afterReset = false;
  };
  std::size_t pos = 0;
  while (pos < line.size()) {
    if (esc > pos) {
      resume();
      out.append(line.substr(pos, esc - pos));
    }
    if (esc == line.size()) break;
    const text::EscapeStep step = text::ReadEscape(line.substr(esc));
    const std::string_view seq = line.substr(esc, step.Sequence.Length);
    if (step.Effect == text::SgrEffect::Reset) {
      out.append(seq);
      afterReset = true;
      open = false;
    } else {
      // The style's attributes go before the line's own sequence, so that a colour the line sets
      // wins over the style's.
      resume();
      out.append(seq);
      if (step.Effect == text::SgrEffect::Set) open = true;
    }
    pos = esc + seq.size();
    // With no escape left, esc becomes the line's size, so the last stretch of text takes the same
    // path as the others and the loop then breaks.
    esc = std::min(line.find('\x1b', pos), line.size());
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
  return {};
}

// The sequences a style writes under one profile, each empty when it sets
// nothing: its attributes (bold and colours), its background alone (for
// padding and fill) and its border's colour.
struct Style::Sequences {
  struct Of {
    std::string Attrs, Background, Border;
  };
  static Of Make(bool bold, const std::optional<Color>& fg, const std::optional<Color>& bg,
                 const std::optional<Color>& border, Profile profile) {
    std::string attrs;
    // Bold and both colours share one sequence: bold with foreground #7C3AED gives
    // "1;38;2;124;58;237" in TrueColor. Under NoColor the colours add nothing and "1" remains.
    if (bold) attrs = "1";
    if (fg) AppendColorParams(attrs, *fg, false, profile);
    if (bg) AppendColorParams(attrs, *bg, true, profile);
    std::string background;
    if (bg) AppendColorParams(background, *bg, true, profile);
    std::string edge;
    if (border) AppendColorParams(edge, *border, false, profile);
    return {Sgr(attrs), Sgr(background), Sgr(edge)};
  }
  // Indexed by the numeric value of Profile, so its enumerators must run from 0 without gaps up to
  // kProfileCount.
  std::array<Of, kProfileCount> ByProfile;
};

// Must run after any change to bold_, fg_, bg_ or borderFg_, as Draw takes its sequences from the
// result. Size, padding, edges and preset play no part in it, so their setters keep the shared
// pointer.
void Style::MakeSequences() {
  if (!bold_ && !fg_ && !bg_ && !borderFg_) {
    sequences_.reset();
    return;
  }
  // A new object is made rather than the old one changed, because the style copied from still
  // points to the old one.
  auto made = std::make_shared<Sequences>();
  for (std::size_t p = 0; p < kProfileCount; ++p) {
    made->ByProfile[p] = Sequences::Make(bold_, fg_, bg_, borderFg_, static_cast<Profile>(p));
  }
  sequences_ = std::move(made);
}

Style Style::Bold(bool on) const {
  Style s = *this;
  s.bold_ = on;
  s.MakeSequences();
  return s;
}

Style Style::Foreground(Color c) const {
  Style s = *this;
  s.fg_ = c;
  s.MakeSequences();
  return s;
}

Style Style::Background(Color c) const {
  Style s = *this;
  s.bg_ = c;
  s.MakeSequences();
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
  // Negative padding becomes 0; Draw relies on this when it subtracts padding to find line numbers
  // and fill.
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
  s.MakeSequences();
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
    // The view now points into `joined`, which is declared outside this block so that it lives
    // until drawing is done.
    text = joined;
  }

  // 2. Wrapping. A single line that needs no wrapping is used as it is;
  // anything else goes through Wrap.
  const int wrapAt = width_ > 0 ? width_ - padLeft_ - padRight_ : 0;
  if (text.find('\n') == std::string_view::npos) {
    // The qualifier is needed: plain Width would name the setter of this class.
    const MeasuredLine line{text, style::Width(text)};
    // Width 10 with 2 cells of padding on both sides wraps at 6. Width 4 with the same padding
    // leaves 0, which means no wrapping, and the block grows to hold the text.
    if (wrapAt <= 0 || line.Width <= wrapAt) return Draw({&line, 1}, profile);
  } else {
    // Lines that all fit, none leaving attributes set for the next, are
    // placed as they are, each measured once.
    std::vector<MeasuredLine> lines;
    bool asGiven = true;
    for (std::string_view line : SplitLines(text)) {
      lines.push_back({line, style::Width(line)});
      asGiven = wrapAt <= 0 || lines.back().Width <= wrapAt;
      if (!asGiven) break;
    }
    // The last line is not checked, as no line follows to inherit its attributes; AppendStyled
    // closes it.
    for (std::size_t i = 0; asGiven && i + 1 < lines.size(); ++i) {
      asGiven = !LeavesOpen(lines[i].Text);
    }
    if (asGiven) return Draw(lines, profile);
  }
  std::vector<int> widths;
  const std::vector<std::string> wrapped = Wrap(text, std::max(wrapAt, 0), &widths);
  std::vector<MeasuredLine> lines(wrapped.size());
  // The measured lines only view the strings in `wrapped`, which must outlive the Draw call.
  for (std::size_t i = 0; i < wrapped.size(); ++i) lines[i] = {wrapped[i], widths[i]};
  return Draw(lines, profile);
}

std::string Style::RenderLines(std::span<const MeasuredLine> lines, Profile profile) const {
  // Wrap leaves lines that fit as they are, but closes the attributes a
  // line leaves set and opens them again on the next: such lines, and any
  // to be wrapped, go through it.
  const int wrapAt = width_ > 0 ? width_ - padLeft_ - padRight_ : 0;
  // An empty span goes to Render as empty text, which yields one blank line, so Draw gets at least
  // one line from its callers.
  bool asGiven = preset_.empty() && !lines.empty();
  for (std::size_t i = 0; asGiven && i < lines.size(); ++i) {
    asGiven = (wrapAt <= 0 || lines[i].Width <= wrapAt) &&
              (i + 1 == lines.size() || lines[i].Closed || !LeavesOpen(lines[i].Text));
  }
  if (asGiven) return Draw(lines, profile);
  std::string text;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (i > 0) text += '\n';
    text.append(lines[i].Text);
  }
  return Render(text, profile);
}

std::string Style::Draw(std::span<const MeasuredLine> lines, Profile profile) const {
  const int width = std::max(width_, 0);
  const int lineCount = static_cast<int>(lines.size());

  static const Sequences::Of kNone;
  const auto p = static_cast<std::size_t>(profile);
  // Holds sequences made on the spot for a profile value outside the table; declared here so that
  // the reference below stays valid.
  Sequences::Of other;
  if (sequences_ != nullptr && p >= kProfileCount) {
    other = Sequences::Make(bold_, fg_, bg_, borderFg_, profile);
  }
  const Sequences::Of& sequences = sequences_ == nullptr ? kNone
                                   : p < kProfileCount   ? sequences_->ByProfile[p]
                                                         : other;
  const std::string_view attrs = sequences.Attrs;
  const std::string_view bgSgr = sequences.Background;

  // 4-6. Padding, height and fill, giving a block `blockWidth` wide.
  int widest = 0;
  std::size_t bytes = 0;
  for (const MeasuredLine& line : lines) {
    widest = std::max(widest, line.Width);
    bytes += line.Text.size();
  }
  // A line too wide for the set width widens the whole block: width 10, padding 1 and 1 and a
  // 12-cell line give 14.
  const int blockWidth = std::max(width, padLeft_ + widest + padRight_);
  const int contentLines = padTop_ + lineCount + padBottom_;
  const int blockLines = std::max(contentLines, height_);

  const BorderGlyphs g = Glyphs(border_);
  const bool bordered = border_ != BorderKind::None;
  const bool top = bordered && edgeTop_, bottom = bordered && edgeBottom_;
  const bool left = bordered && edgeLeft_, right = bordered && edgeRight_;
  const std::string_view borderSgr = sequences.Border;
  auto appendBorder = [&](std::string& out, auto&& draw) {
    out.append(borderSgr);
    draw();
    if (!borderSgr.empty()) out.append(kReset);
  };
  // Corners appear only beside a drawn side edge, so a bottom-only border is exactly blockWidth
  // cells wide.
  auto appendEdgeLine = [&](std::string& out, std::string_view l, std::string_view r) {
    appendBorder(out, [&] {
      if (left) out.append(l);
      AppendRepeated(out, g.Horizontal, blockWidth);
      if (right) out.append(r);
    });
  };

  std::string out;
  out.reserve(static_cast<std::size_t>(blockLines + 2) * static_cast<std::size_t>(blockWidth + 16) +
              bytes + static_cast<std::size_t>(lineCount) * (attrs.size() + 2 * kReset.size()));
  if (top) {
    appendEdgeLine(out, g.TopLeft, g.TopRight);
    out += '\n';
  }
  for (int i = 0; i < blockLines; ++i) {
    // Line feeds go between lines, so the block does not end with one; the top edge adds its own
    // after it, the bottom edge its own before it.
    if (i > 0) out += '\n';
    if (left) appendBorder(out, [&] { out.append(g.Vertical); });
    // With padTop_ 1 and two lines, rows 0 to 3 give -1, 0, 1, 2: the first and last are blank, as
    // are rows added for the height.
    const int li = i - padTop_;
    if (li >= 0 && li < lineCount) {
      const MeasuredLine& line = lines[static_cast<std::size_t>(li)];
      AppendSpaces(out, padLeft_, bgSgr);
      AppendStyled(out, line, attrs);  // 3. attributes per line
      // Covers the right padding too, and cannot fall below it, since blockWidth was taken from
      // the widest line.
      AppendSpaces(out, blockWidth - padLeft_ - line.Width, bgSgr);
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
