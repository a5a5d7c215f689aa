#include "text/sanitize.h"

#include <algorithm>
#include <cstdint>
#include <iterator>

#include "text/bytes.h"
#include "text/escape.h"
#include "text/scan.h"
#include "text/sgr.h"
#include "text/utf8.h"

namespace corvalith::text {

namespace {

constexpr char kEsc = '\x1b';
constexpr std::size_t kTabStop = 8;
// Text from outside: an escape sequence longer than this counts as broken.
constexpr std::size_t kMaxEscape = 4096;
// Bytes read per cell kept, at most, under a limit of cells (escape
// sequences and left-out bytes take no cells).
constexpr std::size_t kBytesPerCell = 64;

// What a kind of text keeps, rule by rule.
enum class SequenceRule : std::uint8_t { Dropped, SgrKept, Kept, NotRead };
enum class BrokenRule : std::uint8_t { DroppedWhole, EscDropped };
enum class TabRule : std::uint8_t { Expanded, Kept, Dropped };

struct Rules {
  SequenceRule Sequences;
  BrokenRule Broken;
  TabRule Tabs;
  bool LineFeeds;
};

// By Keep, in its order.
constexpr Rules kRules[] = {
    // Lines laid out for the terminal: Nothing, Sgr, Sequences.
    {SequenceRule::Dropped, BrokenRule::DroppedWhole, TabRule::Expanded, false},
    {SequenceRule::SgrKept, BrokenRule::DroppedWhole, TabRule::Expanded, false},
    {SequenceRule::Kept, BrokenRule::DroppedWhole, TabRule::Expanded, false},
    // Text from outside: PlainLine, PlainLines, SgrLines.
    {SequenceRule::Dropped, BrokenRule::EscDropped, TabRule::Dropped, false},
    {SequenceRule::Dropped, BrokenRule::EscDropped, TabRule::Kept, true},
    {SequenceRule::SgrKept, BrokenRule::EscDropped, TabRule::Kept, true},
    // Title.
    {SequenceRule::NotRead, BrokenRule::EscDropped, TabRule::Dropped, false},
};
static_assert(std::size(kRules) == static_cast<std::size_t>(Keep::Title) + 1);

constexpr Rules RulesOf(Keep keep) { return kRules[static_cast<std::size_t>(keep)]; }

bool IsPrintableCodePoint(char32_t cp) { return cp >= 0x20 && (cp < 0x7F || cp >= 0xA0); }

// The printable code points of `cluster`, in order.
std::string PrintablePart(std::string_view cluster) {
  std::string out;
  while (!cluster.empty()) {
    char32_t cp = 0;
    const int len = DecodeUtf8(cluster, cp);
    const std::size_t size = len > 0 ? static_cast<std::size_t>(len) : 1;
    if (len > 0 && IsPrintableCodePoint(cp)) out.append(cluster.substr(0, size));
    cluster.remove_prefix(size);
  }
  return out;
}

// One pass over the text, from the front.
class Sanitizer {
 public:
  Sanitizer(std::string_view text, Keep keep, Limit limit)
      : text_(text), rules_(RulesOf(keep)), limit_(limit), end_(text.size()) {
    if (limit.MaxCells != kNoLimit) {
      const bool huge = limit.MaxCells > (kNoLimit - kMaxEscape) / kBytesPerCell;
      end_ = std::min(end_, huge ? kNoLimit : limit.MaxCells * kBytesPerCell + kMaxEscape);
    }
    out_.Text.reserve(std::min<std::size_t>(end_, 1 << 16));
  }

  Sanitized Run() && {
    while (i_ < end_ && !out_.Cut) {
      // A run of printable ASCII, each character a cluster of its own,
      // read no further than one byte past what can be kept: a run cut
      // short there is followed by more ASCII, which joins nothing.
      const std::size_t most = std::min(end_ - i_, Room()) + 1;
      if (const std::size_t run = AsciiClusters(text_.substr(i_, most)); run > 0) {
        const std::size_t n = std::min(run, end_ - i_);
        PutSome(text_.substr(i_, n));
        i_ += n;
        continue;
      }
      const char c = text_[i_];
      if (c == kEsc && rules_.Sequences != SequenceRule::NotRead) {
        Escape();
      } else if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) {
        Control(c);
        ++i_;
      } else {
        Cluster();
      }
    }
    return std::move(out_);
  }

 private:
  // Appends `bytes` of `cells` cells unless that would pass the limit,
  // which then ends the text.
  void Put(std::string_view bytes, std::size_t cells) {
    if (cells > limit_.MaxCells - out_.Cells || bytes.size() > limit_.MaxBytes - out_.Text.size()) {
      out_.Cut = true;
      return;
    }
    out_.Text.append(bytes);
    out_.Cells += cells;
    column_ += cells;
  }

  // The cells, and bytes, of printable ASCII that still fit.
  std::size_t Room() const {
    return std::min(limit_.MaxCells - out_.Cells, limit_.MaxBytes - out_.Text.size());
  }

  // Appends what fits of `bytes`, one cell a byte (printable ASCII, or
  // the spaces of a tab).
  void PutSome(std::string_view bytes) {
    const std::size_t room = Room();
    if (bytes.size() > room) out_.Cut = true;
    const std::size_t n = std::min(bytes.size(), room);
    out_.Text.append(bytes.substr(0, n));
    out_.Cells += n;
    column_ += n;
  }

  void Escape() {
    const bool wholeIfBroken = rules_.Broken == BrokenRule::DroppedWhole;
    const std::string_view rest = text_.substr(i_, wholeIfBroken ? kNoLimit : kMaxEscape);
    const EscapeStep step = ReadEscape(rest);
    const text::Escape& escape = step.Sequence;
    if (!escape.Complete()) {
      i_ += wholeIfBroken ? escape.Length : 1;
      return;
    }
    const std::string_view seq = rest.substr(0, escape.Length);
    i_ += escape.Length;
    if (Kept(step)) Put(seq, 0);
  }

  bool Kept(const EscapeStep& step) const {
    switch (rules_.Sequences) {
      case SequenceRule::SgrKept:
        return step.Effect != SgrEffect::None;
      case SequenceRule::Kept:
        return step.Sequence.Kind != EscapeKind::SingleShift;
      case SequenceRule::Dropped:
      case SequenceRule::NotRead:
        return false;
    }
    return false;
  }

  void Control(char c) {
    if (c == '\n' && rules_.LineFeeds) {
      Put("\n", 0);
      column_ = 0;
    } else if (c == '\t' && rules_.Tabs == TabRule::Kept) {
      Put("\t", 0);
    } else if (c == '\t' && rules_.Tabs == TabRule::Expanded) {
      static constexpr std::string_view kSpaces = "        ";
      PutSome(kSpaces.substr(0, kTabStop - column_ % kTabStop));
    }
  }

  // A grapheme cluster that does not start with a control character (a
  // scanner reads each of those as a cluster of its own), without the
  // code points in it that are not printable.
  void Cluster() {
    Scanner scanner(text_.substr(i_));
    Piece piece;
    scanner.Next(piece);
    i_ += piece.Text.size();
    if (IsPrintable(piece.Text)) {
      Put(piece.Text, static_cast<std::size_t>(piece.Width));
      return;
    }
    const std::string kept = PrintablePart(piece.Text);
    if (!kept.empty()) Put(kept, static_cast<std::size_t>(ClusterWidth(kept)));
  }

  std::string_view text_;
  Rules rules_;
  Limit limit_;
  std::size_t end_;         // where reading stops
  std::size_t i_ = 0;       // the next byte to read
  std::size_t column_ = 0;  // of the line being written, for tab stops
  Sanitized out_;
};

}  // namespace

bool IsPrintable(std::string_view text) {
  while (!text.empty()) {
    char32_t cp = 0;
    const int len = DecodeUtf8(text, cp);
    if (len <= 0 || !IsPrintableCodePoint(cp)) return false;
    text.remove_prefix(static_cast<std::size_t>(len));
  }
  return true;
}

Sanitized SanitizeWithin(std::string_view text, Keep keep, Limit limit) {
  if (text.size() <= std::min(limit.MaxCells, limit.MaxBytes) && AsciiRun(text) == text.size()) {
    return Sanitized{std::string(text), text.size(), false};
  }
  return Sanitizer(text, keep, limit).Run();
}

std::string Sanitize(std::string_view text, Keep keep, Limit limit) {
  return SanitizeWithin(text, keep, limit).Text;
}

Sanitized ShortenWithin(std::string_view text, std::size_t cells) {
  Sanitized shown = SanitizeWithin(text, Keep::PlainLine, Limit::Cells(cells));
  if (!shown.Cut || cells == 0) return shown;
  static constexpr std::string_view kEllipsis = "…";
  Sanitized cut = SanitizeWithin(shown.Text, Keep::PlainLine, Limit::Cells(cells - 1));
  while (!cut.Text.empty() && cut.Text.back() == ' ') {
    cut.Text.pop_back();
    --cut.Cells;
  }
  cut.Text.append(kEllipsis);
  cut.Cells += static_cast<std::size_t>(ClusterWidth(kEllipsis));
  cut.Cut = true;
  return cut;
}

std::string Shorten(std::string_view text, std::size_t cells) {
  return ShortenWithin(text, cells).Text;
}

}  // namespace corvalith::text
