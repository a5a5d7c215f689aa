#include "style/wrap.h"

#include "style/width.h"
#include "text/scan.h"
#include "text/sgr.h"

namespace corvalith::style {

namespace {

using text::Piece;
using text::PieceKind;

constexpr std::string_view kReset = "\x1b[0m";

// Collects output lines and keeps track of the SGR sequences in force, so
// that a break closes them and the next line opens them again.
class LineBuilder {
 public:
  void Escape(std::string_view seq) {
    current_.append(seq);
    Follow(seq, text::EffectOf(seq));
  }
  void Text(std::string_view text, int width) {
    current_.append(text);
    width_ += width;
  }
  // A whole piece of a line, `width` cells wide, taken as it is.
  void Run(std::string_view text, int width) {
    current_.append(text);
    width_ += width;
    if (text::EndsWithReset(text)) {
      active_.clear();
      return;
    }
    std::size_t esc = text.find('\x1b');
    while (esc != std::string_view::npos) {
      const text::EscapeStep step = text::ReadEscape(text.substr(esc));
      Follow(text.substr(esc, step.Sequence.Length), step.Effect);
      esc = text.find('\x1b', esc + step.Sequence.Length);
    }
  }
  void Break() {
    if (!active_.empty()) current_.append(kReset);
    lines_.push_back(std::move(current_));
    widths_.push_back(width_);
    current_ = active_;
    width_ = 0;
  }
  int Width() const { return width_; }
  std::vector<std::string> Finish(std::vector<int>* widths) {
    lines_.push_back(std::move(current_));
    widths_.push_back(width_);
    if (widths != nullptr) *widths = std::move(widths_);
    return std::move(lines_);
  }

 private:
  // The attributes in force after `seq`, which has `effect`.
  void Follow(std::string_view seq, text::SgrEffect effect) {
    if (effect == text::SgrEffect::Reset) {
      active_.clear();
    } else if (effect == text::SgrEffect::Set) {
      active_.append(seq);
    }
  }

  std::vector<std::string> lines_;
  std::vector<int> widths_;
  std::string current_;
  std::string active_;
  int width_ = 0;
};

// A run of pieces that is placed as a whole: a word, or the spaces (and any
// escapes among them) between two words.
struct Run {
  std::vector<Piece> Pieces;
  int Width = 0;
  bool Empty() const { return Pieces.empty(); }
  void Add(const Piece& p) {
    Pieces.push_back(p);
    Width += p.Width;
  }
  void Clear() {
    Pieces.clear();
    Width = 0;
  }
};

// Wraps one line of the text (no line feeds) into `out`.
class Wrapper {
 public:
  Wrapper(int limit, LineBuilder& out) : limit_(limit), out_(out) {}

  void Feed(const Piece& p) {
    switch (p.Kind) {
      case PieceKind::Newline:
        EndLine();
        out_.Break();
        break;
      case PieceKind::Escape:
        (word_.Empty() ? spaces_ : word_).Add(p);
        break;
      case PieceKind::Grapheme:
        if (p.Text == " ") {
          FlushWord();
          spaces_.Add(p);
        } else {
          word_.Add(p);
          if (p.Text == "-") FlushWord();
        }
        break;
    }
  }

  // At the end of the line: the word, then the trailing spaces that still
  // fit.
  void EndLine() {
    FlushWord();
    PutFitting(spaces_);
    spaces_.Clear();
  }

 private:
  // Places the pending spaces and word on the current line, or breaks.
  void FlushWord() {
    if (word_.Empty()) return;
    if (out_.Width() + spaces_.Width + word_.Width <= limit_) {
      Emit(spaces_, false);
      Emit(word_, false);
    } else if (out_.Width() > 0) {
      out_.Break();
      Emit(spaces_, true);  // spaces at a break are dropped, escapes kept
      PlaceLongWord();
    } else {
      PutFitting(spaces_);  // leading spaces of a line of the text
      PlaceLongWord();
    }
    spaces_.Clear();
    word_.Clear();
  }

  // Puts word_ on the line, breaking it at the width where it does not fit.
  void PlaceLongWord() {
    for (const Piece& p : word_.Pieces) {
      if (p.Kind == PieceKind::Grapheme && out_.Width() > 0 && out_.Width() + p.Width > limit_) {
        out_.Break();
      }
      Put(p);
    }
  }

  // The escapes of `run` and those of its cells that still fit on the line.
  void PutFitting(const Run& run) {
    for (const Piece& p : run.Pieces) {
      if (p.Kind == PieceKind::Escape || out_.Width() + p.Width <= limit_) Put(p);
    }
  }

  void Emit(const Run& run, bool escapesOnly) {
    for (const Piece& p : run.Pieces) {
      if (!escapesOnly || p.Kind == PieceKind::Escape) Put(p);
    }
  }

  void Put(const Piece& p) {
    if (p.Kind == PieceKind::Escape) {
      out_.Escape(p.Text);
    } else {
      out_.Text(p.Text, p.Width);
    }
  }

  int limit_;
  LineBuilder& out_;
  Run spaces_;
  Run word_;
};

}  // namespace

std::vector<std::string> Wrap(std::string_view text, int width, std::vector<int>* widths) {
  LineBuilder out;
  std::size_t start = 0;
  while (true) {
    const std::size_t nl = text.find('\n', start);
    const std::string_view line =
        text.substr(start, nl == std::string_view::npos ? std::string_view::npos : nl - start);
    const int lineWidth = Width(line);
    if (width <= 0 || lineWidth <= width) {
      out.Run(line, lineWidth);
    } else {
      Wrapper wrapper(width, out);
      text::Scanner scanner(line);
      Piece p;
      while (scanner.Next(p)) wrapper.Feed(p);
      wrapper.EndLine();
    }
    if (nl == std::string_view::npos) break;
    out.Break();
    start = nl + 1;
  }
  return out.Finish(widths);
}

}  // namespace corvalith::style
