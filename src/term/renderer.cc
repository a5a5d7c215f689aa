#include "term/renderer.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <limits>
#include <span>
#include <type_traits>
#include <unordered_map>

#include "term/text.h"
#include "text/escape.h"
#include "text/scan.h"

namespace corvalith::term {
namespace {

constexpr std::string_view kSyncBegin = "\x1b[?2026h";
constexpr std::string_view kSyncEnd = "\x1b[?2026l";
constexpr std::string_view kReset = "\x1b[0m";
constexpr std::string_view kEraseLine = "\x1b[K";
constexpr std::string_view kEraseBelow = "\x1b[J";

// A colour as SGR sets it. The forms are kept apart (31 is not 38;5;1)
// because terminals keep them apart too.
struct Colour {
  enum class Kind : uint8_t { Default, Basic, Indexed, Rgb };
  Kind Type = Kind::Default;
  uint8_t R = 0, G = 0, B = 0;  // Basic (0-15) and Indexed: the index in R
  bool operator==(const Colour&) const = default;
};

// Attribute flags of a Pen.
enum : uint16_t {
  KBold = 1 << 0,
  KFaint = 1 << 1,
  KItalic = 1 << 2,
  KBlink = 1 << 3,
  KReverse = 1 << 4,
  KConceal = 1 << 5,
  KStrike = 1 << 6,
  KOverline = 1 << 7,
};

// The attributes SGR sequences put in force, as far as the renderer knows
// them (a line with SGR parameters it does not know is not read as cells).
struct Pen {
  uint16_t Flags = 0;
  uint16_t Underline = 0;  // 0 none, 1 single, 2 double, 3 curly, 4 dotted, 5 dashed (4:n)
  Colour Fg, Bg, Ul;
  // Compared for every cell of every changed line: as one block of bytes.
  bool operator==(const Pen& other) const { return std::memcmp(this, &other, sizeof(Pen)) == 0; }
};
static_assert(std::has_unique_object_representations_v<Pen> && sizeof(Pen) % 4 == 0);

// The parameters of one SGR sequence, split at ';' into fields and each
// field at ':' into sub-parameters; an empty one is -1. Holds up to
// kCapacity numbers; Overflow tells when there were more.
class SgrParams {
 public:
  static constexpr size_t kCapacity = 64;

  explicit SgrParams(std::string_view params) {
    size_t i = 0;
    starts_[0] = 0;
    fields_ = 1;
    while (true) {
      const size_t end = std::min(params.find_first_of(";:", i), params.size());
      if (count_ == kCapacity) {
        overflow_ = true;
        return;
      }
      values_[count_++] = Number(params.substr(i, end - i));
      if (end >= params.size()) break;
      if (params[end] == ';') {
        if (fields_ == kCapacity) {
          overflow_ = true;
          return;
        }
        starts_[fields_++] = count_;
      }
      i = end + 1;
    }
    starts_[fields_] = count_;
  }
  bool Overflow() const { return overflow_; }
  size_t Size() const { return fields_; }
  // Field `i`: its sub-parameters.
  std::span<const int> operator[](size_t i) const {
    return std::span<const int>(values_.data() + starts_[i], starts_[i + 1] - starts_[i]);
  }

 private:
  static int Number(std::string_view s) {
    if (s.empty()) return -1;
    int v = 0;
    for (char c : s) {
      if (c < '0' || c > '9') return -2;  // never a code the renderer knows
      v = std::min(v * 10 + (c - '0'), 1 << 20);
    }
    return v;
  }
  std::array<int, kCapacity> values_{};
  std::array<size_t, kCapacity + 1> starts_{};
  size_t count_ = 0;
  size_t fields_ = 0;
  bool overflow_ = false;
};

bool IsByte(int v) { return v >= 0 && v <= 255; }

// An extended colour (after 38, 48 or 58) starting at field `i`: in the
// colon form inside that field, or in the semicolon form in the fields that
// follow, whose count is added to `i`. False when malformed.
bool ExtendedColour(const SgrParams& p, size_t& i, Colour& colour) {
  const std::span<const int> f = p[i];
  if (f.size() > 1) {
    if (f[1] == 5 && f.size() == 3 && IsByte(f[2])) {
      colour = Colour{Colour::Kind::Indexed, static_cast<uint8_t>(f[2]), 0, 0};
      return true;
    }
    if (f[1] == 2 && (f.size() == 5 || f.size() == 6)) {
      const size_t at = f.size() == 6 ? 3 : 2;  // with or without a colour space
      if (IsByte(f[at]) && IsByte(f[at + 1]) && IsByte(f[at + 2])) {
        colour = Colour{Colour::Kind::Rgb, static_cast<uint8_t>(f[at]),
                        static_cast<uint8_t>(f[at + 1]), static_cast<uint8_t>(f[at + 2])};
        return true;
      }
    }
    return false;
  }
  if (i + 1 >= p.Size() || p[i + 1].size() != 1) return false;
  const int kind = p[i + 1][0];
  if (kind == 5 && i + 2 < p.Size() && p[i + 2].size() == 1 && IsByte(p[i + 2][0])) {
    colour = Colour{Colour::Kind::Indexed, static_cast<uint8_t>(p[i + 2][0]), 0, 0};
    i += 2;
    return true;
  }
  if (kind == 2 && i + 4 < p.Size()) {
    for (size_t k = i + 2; k <= i + 4; ++k) {
      if (p[k].size() != 1 || !IsByte(p[k][0])) return false;
    }
    colour = Colour{Colour::Kind::Rgb, static_cast<uint8_t>(p[i + 2][0]),
                    static_cast<uint8_t>(p[i + 3][0]), static_cast<uint8_t>(p[i + 4][0])};
    i += 4;
    return true;
  }
  return false;
}

// `pen` after the SGR sequence whose parameters are `params`; false when
// they hold something the renderer does not know (it then leaves the line
// to the terminal as it is) or are too many to follow.
bool ApplySgr(Pen& pen, std::string_view params) {
  const SgrParams p(params);
  if (p.Overflow()) return false;
  for (size_t i = 0; i < p.Size(); ++i) {
    const int code = p[i][0];
    // Sub-parameters belong to the underline style and extended colours.
    if (p[i].size() > 1 && code != 4 && code != 38 && code != 48 && code != 58) return false;
    switch (code) {
      case -1:
      case 0:
        pen = Pen{};
        break;
      case 1:
        pen.Flags |= KBold;
        break;
      case 2:
        pen.Flags |= KFaint;
        break;
      case 3:
        pen.Flags |= KItalic;
        break;
      case 4:
        if (p[i].size() == 1) {
          pen.Underline = 1;
        } else if (p[i].size() == 2 && p[i][1] >= 0 && p[i][1] <= 5) {
          pen.Underline = static_cast<uint16_t>(p[i][1]);
        } else {
          return false;
        }
        break;
      case 5:
        pen.Flags |= KBlink;
        break;
      case 7:
        pen.Flags |= KReverse;
        break;
      case 8:
        pen.Flags |= KConceal;
        break;
      case 9:
        pen.Flags |= KStrike;
        break;
      case 22:
        pen.Flags &= static_cast<uint16_t>(~(KBold | KFaint));
        break;
      case 23:
        pen.Flags &= static_cast<uint16_t>(~KItalic);
        break;
      case 24:
        pen.Underline = 0;
        break;
      case 25:
        pen.Flags &= static_cast<uint16_t>(~KBlink);
        break;
      case 27:
        pen.Flags &= static_cast<uint16_t>(~KReverse);
        break;
      case 28:
        pen.Flags &= static_cast<uint16_t>(~KConceal);
        break;
      case 29:
        pen.Flags &= static_cast<uint16_t>(~KStrike);
        break;
      case 38:
        if (!ExtendedColour(p, i, pen.Fg)) return false;
        break;
      case 39:
        pen.Fg = Colour{};
        break;
      case 48:
        if (!ExtendedColour(p, i, pen.Bg)) return false;
        break;
      case 49:
        pen.Bg = Colour{};
        break;
      case 53:
        pen.Flags |= KOverline;
        break;
      case 55:
        pen.Flags &= static_cast<uint16_t>(~KOverline);
        break;
      case 58:
        if (!ExtendedColour(p, i, pen.Ul)) return false;
        break;
      case 59:
        pen.Ul = Colour{};
        break;
      default:
        if (code >= 30 && code <= 37) {
          pen.Fg = Colour{Colour::Kind::Basic, static_cast<uint8_t>(code - 30), 0, 0};
        } else if (code >= 40 && code <= 47) {
          pen.Bg = Colour{Colour::Kind::Basic, static_cast<uint8_t>(code - 40), 0, 0};
        } else if (code >= 90 && code <= 97) {
          pen.Fg = Colour{Colour::Kind::Basic, static_cast<uint8_t>(code - 90 + 8), 0, 0};
        } else if (code >= 100 && code <= 107) {
          pen.Bg = Colour{Colour::Kind::Basic, static_cast<uint8_t>(code - 100 + 8), 0, 0};
        } else {
          return false;
        }
        break;
    }
  }
  return true;
}

void AddParam(std::string& out, std::string_view param) {
  if (!out.empty()) out += ';';
  out += param;
}

void AddParam(std::string& out, int param) { AddParam(out, std::to_string(param)); }

// `base` is 30, 40 or 50 (for 38/48/58); 50 has no basic form.
void AddColour(std::string& out, const Colour& c, int base) {
  switch (c.Type) {
    case Colour::Kind::Default:
      AddParam(out, base + 9);
      break;
    case Colour::Kind::Basic:
      AddParam(out, c.R < 8 ? base + c.R : base + 60 + (c.R - 8));
      break;
    case Colour::Kind::Indexed:
      AddParam(out, std::to_string(base + 8) + ";5;" + std::to_string(c.R));
      break;
    case Colour::Kind::Rgb:
      AddParam(out, std::to_string(base + 8) + ";2;" + std::to_string(c.R) + ";" +
                        std::to_string(c.G) + ";" + std::to_string(c.B));
      break;
  }
}

void AddUnderline(std::string& out, uint16_t underline) {
  if (underline == 0) {
    AddParam(out, 24);
  } else if (underline == 1) {
    AddParam(out, 4);
  } else {
    AddParam(out, "4:" + std::to_string(underline));
  }
}

struct FlagCode {
  uint16_t Flag;
  int On;
  int Off;  // 22 turns bold and faint off together
};
constexpr FlagCode kFlagCodes[] = {
    {KBold, 1, 22},    {KFaint, 2, 22},   {KItalic, 3, 23}, {KBlink, 5, 25},
    {KReverse, 7, 27}, {KConceal, 8, 28}, {KStrike, 9, 29}, {KOverline, 53, 55},
};

// The parameters that set everything of `pen` after a reset.
void AddPen(std::string& out, const Pen& pen) {
  for (const auto& f : kFlagCodes) {
    if (pen.Flags & f.Flag) AddParam(out, f.On);
  }
  if (pen.Underline != 0) AddUnderline(out, pen.Underline);
  if (pen.Fg.Type != Colour::Kind::Default) AddColour(out, pen.Fg, 30);
  if (pen.Bg.Type != Colour::Kind::Default) AddColour(out, pen.Bg, 40);
  if (pen.Ul.Type != Colour::Kind::Default) AddColour(out, pen.Ul, 50);
}

// The parameters that change `from` into `to` attribute by attribute.
void AddPenChange(std::string& out, const Pen& from, const Pen& to) {
  uint16_t on = to.Flags & static_cast<uint16_t>(~from.Flags);
  const uint16_t off = from.Flags & static_cast<uint16_t>(~to.Flags);
  if (off & (KBold | KFaint)) {
    AddParam(out, 22);
    on |= to.Flags & (KBold | KFaint);  // 22 took both away
  }
  for (const auto& f : kFlagCodes) {
    if (f.Off != 22 && (off & f.Flag)) AddParam(out, f.Off);
  }
  for (const auto& f : kFlagCodes) {
    if (on & f.Flag) AddParam(out, f.On);
  }
  if (from.Underline != to.Underline) AddUnderline(out, to.Underline);
  if (!(from.Fg == to.Fg)) AddColour(out, to.Fg, 30);
  if (!(from.Bg == to.Bg)) AddColour(out, to.Bg, 40);
  if (!(from.Ul == to.Ul)) AddColour(out, to.Ul, 50);
}

// The shortest SGR sequence that changes `from` into `to` ("" when equal).
std::string PenChange(const Pen& from, const Pen& to) {
  if (from == to) return "";
  std::string reset = "0";
  AddPen(reset, to);
  std::string change;
  AddPenChange(change, from, to);
  const std::string& params = change.size() < reset.size() ? change : reset;
  return "\x1b[" + params + "m";
}

bool IsSgr(std::string_view seq) {
  if (seq.size() < 3 || seq[1] != '[' || seq.back() != 'm') return false;
  for (char c : seq.substr(2, seq.size() - 3)) {
    if ((c < '0' || c > '9') && c != ';' && c != ':') return false;
  }
  return true;
}

// A cell as one number: its grapheme cluster (a printable ASCII byte
// itself, any other cluster 128 + its number), its width (0 for the right
// half of a wide cluster) and its attributes (by number; 0 is plain). Two
// cells look the same exactly when their numbers are equal.
using CellCode = uint64_t;
constexpr int kWidthShift = 32;
constexpr int kPenShift = 34;
constexpr uint32_t kFirstCluster = 128;

constexpr CellCode MakeCell(uint32_t cluster, uint32_t width, uint32_t pen) {
  return cluster | (static_cast<uint64_t>(width) << kWidthShift) |
         (static_cast<uint64_t>(pen) << kPenShift);
}
constexpr uint32_t ClusterOf(CellCode c) { return static_cast<uint32_t>(c); }
constexpr uint32_t WidthOf(CellCode c) { return static_cast<uint32_t>(c >> kWidthShift) & 3; }
constexpr uint32_t PenOf(CellCode c) { return static_cast<uint32_t>(c >> kPenShift); }

constexpr CellCode kBlank = MakeCell(' ', 1, 0);

// Numbered clusters and attribute sets are forgotten (and the screen
// repainted) once this many have been seen, so that a stream of ever new
// colours cannot grow them without end.
constexpr size_t kMaxInterned = 1 << 16;

struct StringHash {
  using is_transparent = void;  // NOLINT(readability-identifier-naming): the standard's name
  size_t operator()(std::string_view s) const { return std::hash<std::string_view>()(s); }
};

struct PenHash {
  size_t operator()(const Pen& pen) const {
    return std::hash<std::string_view>()(
        std::string_view(reinterpret_cast<const char*>(&pen), sizeof(Pen)));
  }
};

// Length of the decimal form of `n` (n >= 0).
size_t Digits(int n) {
  size_t d = 1;
  while (n >= 10) {
    n /= 10;
    ++d;
  }
  return d;
}

// Length of "CSI n x" (x one byte).
size_t CsiLength(int n) { return 3 + Digits(n); }

void AppendCsi(std::string& out, int n, char final) {
  out += "\x1b[";
  out += std::to_string(n);
  out += final;
}

}  // namespace

struct Renderer::Interned {
  std::vector<std::string> Clusters;  // cluster kFirstCluster + i
  std::unordered_map<std::string, uint32_t, StringHash, std::equal_to<>> ClusterNumbers;
  std::vector<Pen> Pens{Pen{}};  // pen 0 is plain
  std::unordered_map<Pen, uint32_t, PenHash> PenNumbers{{Pen{}, 0}};
  // The SGR sequence from one pen to another, by their numbers.
  std::unordered_map<uint64_t, std::string> Changes;

  bool Full() const {
    return Clusters.size() > kMaxInterned || Pens.size() > kMaxInterned ||
           Changes.size() > kMaxInterned;
  }

  uint32_t Cluster(std::string_view text) {
    if (text.size() == 1 && static_cast<unsigned char>(text[0]) < kFirstCluster)
      return static_cast<unsigned char>(text[0]);
    if (auto it = ClusterNumbers.find(text); it != ClusterNumbers.end()) return it->second;
    const auto number = static_cast<uint32_t>(kFirstCluster + Clusters.size());
    Clusters.emplace_back(text);
    ClusterNumbers.emplace(Clusters.back(), number);
    return number;
  }
  void AppendCluster(std::string& out, uint32_t cluster) const {
    if (cluster < kFirstCluster) {
      out += static_cast<char>(cluster);
    } else {
      out += Clusters[cluster - kFirstCluster];
    }
  }
  size_t ClusterSize(uint32_t cluster) const {
    return cluster < kFirstCluster ? 1 : Clusters[cluster - kFirstCluster].size();
  }

  uint32_t Number(const Pen& pen) {
    auto [it, added] = PenNumbers.try_emplace(pen, static_cast<uint32_t>(Pens.size()));
    if (added) Pens.push_back(pen);
    return it->second;
  }
  const std::string& Change(uint32_t from, uint32_t to) {
    const uint64_t key = (static_cast<uint64_t>(from) << 32) | to;
    auto it = Changes.find(key);
    if (it == Changes.end()) it = Changes.emplace(key, PenChange(Pens[from], Pens[to])).first;
    return it->second;
  }
};

struct Renderer::Line {
  std::string Raw;              // as the view had it
  std::string Text;             // as written whole: sanitized and cut to the width
  int Width = 0;                // display cells
  bool HasCells = false;        // false when Text holds more than text and SGR
  bool Styled = false;          // Text holds an escape sequence
  std::vector<CellCode> Cells;  // one per cell up to Width, when HasCells

  // Cell `col` (a blank past the end).
  CellCode At(size_t col) const { return col < Cells.size() ? Cells[col] : kBlank; }
};

struct Renderer::Output {
  explicit Output(Interned& interned) : Numbers(interned) { Bytes.reserve(4096); }
  Interned& Numbers;
  std::string Bytes;
  std::vector<uint8_t> Differs;  // per cell of the row being written
  uint32_t Current = 0;          // the attributes in force, by number
  int Cursor = 0;                // inline: the cursor's row relative to the frame's top
  int Drawn = 1;                 // inline: rows of the screen the frame has reached

  void SetPen(uint32_t pen) {
    if (pen == Current) return;
    Bytes += Numbers.Change(Current, pen);
    Current = pen;
  }
};

namespace {

// Reads `text` (sanitized, cut) into cells; false when it holds something
// cells cannot show: an escape sequence other than SGR, or a cluster of no
// width (which a terminal would join to whatever cell comes before).
template <class Interned>
bool ReadCells(const std::string& text, Interned& interned, std::vector<CellCode>& cells) {
  Pen pen;
  uint32_t number = 0;
  bool changed = false;  // `number` is not yet that of `pen`
  size_t i = 0;
  while (i < text.size()) {
    if (text[i] == '\x1b') {
      const text::Escape escape = text::ScanEscape(std::string_view(text).substr(i));
      if (!escape.Complete()) return false;
      const size_t len = escape.Length;
      const std::string_view seq = std::string_view(text).substr(i, len);
      if (!IsSgr(seq)) return false;
      if (!ApplySgr(pen, seq.substr(2, seq.size() - 3))) return false;
      changed = true;
      i += len;
      continue;
    }
    if (changed) {
      number = interned.Number(pen);
      changed = false;
    }
    const size_t end = std::min(text.find('\x1b', i), text.size());
    while (i < end) {
      // Printable ASCII not followed by a combining character.
      const auto c = static_cast<unsigned char>(text[i]);
      if (c >= 0x20 && c < 0x7f &&
          (i + 1 == end || static_cast<unsigned char>(text[i + 1]) < 0x80)) {
        cells.push_back(MakeCell(c, 1, number));
        ++i;
        continue;
      }
      text::Scanner scanner(std::string_view(text).substr(i, end - i));
      text::Piece piece;
      if (!scanner.Next(piece)) return false;
      if (piece.Kind != text::PieceKind::Grapheme || piece.Width <= 0 || piece.Width > 2) return false;
      const uint32_t cluster = interned.Cluster(piece.Text);
      cells.push_back(MakeCell(cluster, static_cast<uint32_t>(piece.Width), number));
      if (piece.Width == 2) cells.push_back(MakeCell(cluster, 0, number));
      i += piece.Text.size();
    }
  }
  return true;
}

}  // namespace

Renderer::Renderer(bool altScreen)
    : altScreen_(altScreen), interned_(std::make_unique<Interned>()) {}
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

Renderer::LinePtr Renderer::MakeLine(std::string_view raw) {
  auto line = std::make_shared<Line>();
  line->Raw.assign(raw);
  CutLine cut = CutToWidth(SanitizeLine(raw), width_);
  line->Text = std::move(cut.Text);
  line->Width = cut.Width;
  line->Styled = line->Text.find('\x1b') != std::string::npos;
  line->Cells.reserve(static_cast<size_t>(line->Width));
  line->HasCells = ReadCells(line->Text, *interned_, line->Cells) &&
                   static_cast<int>(line->Cells.size()) == line->Width;
  if (!line->HasCells) line->Cells.clear();
  return line;
}

std::vector<Renderer::LinePtr> Renderer::Layout(std::string_view view) {
  std::vector<std::string_view> raw;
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
  const bool reusable = linesWidth_ == width_;
  std::vector<LinePtr> lines;
  lines.reserve(raw.size() - first);
  for (size_t i = first; i < raw.size(); ++i) {
    const size_t row = i - first;
    // A line of the last frame is not laid out again: looked for in the
    // same row first, then in the next and the one before (a scroll by one
    // line), then anywhere.
    const LinePtr* found = nullptr;
    auto matches = [&](size_t at) { return at < lines_.size() && lines_[at]->Raw == raw[i]; };
    if (reusable) {
      if (matches(row)) {
        found = &lines_[row];
      } else if (matches(row + 1)) {
        found = &lines_[row + 1];
      } else if (row > 0 && matches(row - 1)) {
        found = &lines_[row - 1];
      } else {
        for (size_t at = 0; at < lines_.size() && found == nullptr; ++at) {
          if (matches(at)) found = &lines_[at];
        }
      }
    }
    lines.push_back(found != nullptr ? *found : MakeLine(raw[i]));
  }
  return lines;
}

void Renderer::MoveToRow(Output& out, int row) const {
  int& cursor = out.Cursor;
  if (row < cursor) {
    out.Bytes += '\r';
    AppendCsi(out.Bytes, cursor - row, 'A');
  } else if (row > cursor) {
    const int existing = std::min(row, out.Drawn - 1);
    if (existing > cursor) {
      AppendCsi(out.Bytes, existing - cursor, 'B');
      cursor = existing;
    }
    // Rows the frame has not reached yet are made with newlines, which
    // scroll the screen when the frame reaches its bottom.
    while (cursor < row) {
      out.Bytes += "\r\n";
      ++cursor;
    }
    out.Bytes += '\r';
  } else {
    out.Bytes += '\r';
  }
  cursor = row;
  out.Drawn = std::max(out.Drawn, row + 1);
}

void Renderer::MoveTo(Output& out, int row, int col) const {
  if (altScreen_) {
    out.Bytes += "\x1b[";
    out.Bytes += std::to_string(row + 1);
    out.Bytes += ';';
    out.Bytes += std::to_string(col + 1);
    out.Bytes += 'H';
    return;
  }
  MoveToRow(out, row);
  if (col > 0) AppendCsi(out.Bytes, col + 1, 'G');
}

// What a jump to a column of a row costs, for deciding whether to rewrite
// unchanged cells instead; inline, the move within the row.
size_t Renderer::MoveCost(int row, int col) const {
  if (altScreen_) return 4 + Digits(row + 1) + Digits(col + 1);
  return 1 + CsiLength(col + 1);
}

// Writes `line` whole from the start of `row` (for lines that are not cells).
void Renderer::WriteWhole(Output& out, int row, const Line& line, bool erase) const {
  out.SetPen(0);  // the line's own SGR start from plain text
  MoveTo(out, row, 0);
  out.Bytes += line.Text;
  // Attributes must not leak into the erase or into the next line written.
  const bool reset = line.Text.size() >= kReset.size() &&
                     std::string_view(line.Text).substr(line.Text.size() - kReset.size()) == kReset;
  // Erasing after a line that fills the width would erase its last cell,
  // because the cursor is then waiting to wrap on that cell.
  if (erase && line.Width < width_) {
    if (line.Styled && !reset) out.Bytes += kReset;
    out.Bytes += kEraseLine;
  } else if (line.Styled && !reset) {
    out.Bytes += kReset;
  }
  out.Current = 0;
}

// Writes the cells of `row` that differ between `old` (what the screen
// shows; null for a blank row) and `now`.
void Renderer::WriteChanges(Output& out, int row, const Line* old, const Line& now) const {
  static const Line kBlankLine{{}, {}, 0, true, false, {}};
  if (old == nullptr) old = &kBlankLine;
  if (old->Text == now.Text) return;
  if (!old->HasCells || !now.HasCells) {
    WriteWhole(out, row, now, true);
    return;
  }
  const Interned& numbers = out.Numbers;
  const auto width = static_cast<size_t>(width_);
  // From this column on `now` is blank to the end of the row (where EL can
  // finish the row).
  size_t blankFrom = std::min(now.Cells.size(), width);
  while (blankFrom > 0 && now.Cells[blankFrom - 1] == kBlank) --blankFrom;

  // Which cells differ.
  std::vector<uint8_t>& differs = out.Differs;
  differs.resize(width);
  const size_t common = std::min({old->Cells.size(), now.Cells.size(), width});
  for (size_t col = 0; col < common; ++col) differs[col] = old->Cells[col] != now.Cells[col];
  for (size_t col = common; col < width; ++col) differs[col] = old->At(col) != now.At(col);

  // Spans of differing cells. A span never starts or ends inside a wide
  // cluster of either line, so a wide cluster partly covered by a change is
  // written whole: the right half of a wide cluster is a cell of its own
  // that names the cluster, so the two halves differ or agree together,
  // and where a cluster of one line covers the right half of a cluster of
  // the other, the cells before differ as well.
  struct Span {
    size_t Begin, End;
  };
  std::vector<Span> spans;
  for (size_t col = 0; col < width;) {
    if (!differs[col]) {
      ++col;
      continue;
    }
    size_t begin = col, end = col + 1;
    while (end < width && differs[end]) ++end;
    if (!spans.empty() && spans.back().End >= begin) {
      spans.back().End = end;
    } else if (!spans.empty()) {
      // Joins the span to the last one when rewriting the unchanged cells
      // between them costs no more than the cursor move that skips them.
      size_t cost = 0;
      uint32_t pen = PenOf(now.At(spans.back().End - 1));
      for (size_t c = spans.back().End; c <= begin; ++c) {
        const CellCode cell = now.At(c);
        if (PenOf(cell) != pen) {
          cost += out.Numbers.Change(pen, PenOf(cell)).size();
          pen = PenOf(cell);
        }
        if (c < begin && WidthOf(cell) != 0) cost += numbers.ClusterSize(ClusterOf(cell));
      }
      if (cost <= MoveCost(row, static_cast<int>(begin))) {
        spans.back().End = end;
      } else {
        spans.push_back(Span{begin, end});
      }
    } else {
      spans.push_back(Span{begin, end});
    }
    col = end;
  }

  for (const Span& span : spans) {
    MoveTo(out, row, static_cast<int>(span.Begin));
    size_t col = span.Begin;
    while (col < span.End) {
      const CellCode cell = now.At(col);
      if (WidthOf(cell) == 0) {
        ++col;
        continue;
      }
      if (cell != kBlank) {
        out.SetPen(PenOf(cell));
        const uint32_t cluster = ClusterOf(cell);
        if (cluster < kFirstCluster) {
          out.Bytes.push_back(static_cast<char>(cluster));
        } else {
          numbers.AppendCluster(out.Bytes, cluster);
        }
        col += WidthOf(cell);
        continue;
      }
      // A run of blanks: erased (an erase fills with the background in
      // force, so the attributes are reset first) or written as spaces.
      out.SetPen(0);
      if (col >= blankFrom) {
        const size_t rest = width - col;
        if (rest <= kEraseLine.size()) {
          out.Bytes.append(rest, ' ');
        } else {
          out.Bytes += kEraseLine;
        }
        return;  // nothing but blanks from here on
      }
      size_t run = 1;
      while (col + run < span.End && now.At(col + run) == kBlank) ++run;
      const int n = static_cast<int>(run);
      const bool more = col + run < span.End;
      const size_t erase = CsiLength(n) + (more ? CsiLength(n) : 0);
      if (erase < run) {
        AppendCsi(out.Bytes, n, 'X');
        if (more) AppendCsi(out.Bytes, n, 'C');
      } else {
        out.Bytes.append(run, ' ');
      }
      col += run;
    }
  }
}

std::string Renderer::Render(std::string_view view) {
  hasPending_ = false;
  if (!invalid_ && view == lastView_) return "";
  if (interned_->Full()) {
    // Cells of the lines kept refer to the numbers: start afresh.
    *interned_ = Interned{};
    lines_.clear();
    invalid_ = true;
  }
  std::vector<LinePtr> lines = Layout(view);
  Output out(*interned_);
  out.Cursor = cursorRow_;
  out.Drawn = std::max(drawnRows_, 1);
  if (invalid_) {
    if (altScreen_) {
      out.Bytes += kReset;
      out.Bytes += "\x1b[2J";
    } else {
      MoveToRow(out, 0);
      out.Bytes += kReset;
      out.Bytes += kEraseBelow;
    }
    for (size_t i = 0; i < lines.size(); ++i) {
      if (lines[i]->Text.empty()) continue;
      if (lines[i]->HasCells) {
        WriteChanges(out, static_cast<int>(i), nullptr, *lines[i]);
      } else {
        WriteWhole(out, static_cast<int>(i), *lines[i], false);
      }
    }
  } else {
    for (size_t i = 0; i < lines.size(); ++i) {
      const Line* old = i < lines_.size() ? lines_[i].get() : nullptr;
      if (old == lines[i].get()) continue;
      WriteChanges(out, static_cast<int>(i), old, *lines[i]);
    }
    if (lines.size() < lines_.size()) {
      MoveTo(out, static_cast<int>(lines.size()), 0);
      out.SetPen(0);
      out.Bytes += kEraseBelow;
    }
  }
  // The next frame starts from plain attributes.
  out.SetPen(0);
  if (out.Bytes.empty()) {
    // Same screen (e.g. only text beyond the width changed): nothing to
    // write, so nothing can fail; take the frame at once.
    lastView_.assign(view);
    lines_ = std::move(lines);
    linesWidth_ = width_;
    return "";
  }
  pendingView_.assign(view);
  pendingLines_ = std::move(lines);
  pendingWidth_ = width_;
  pendingCursor_ = out.Cursor;
  pendingDrawn_ = out.Drawn;
  hasPending_ = true;
  std::string bytes;
  bytes.reserve(out.Bytes.size() + kSyncBegin.size() + kSyncEnd.size());
  bytes += kSyncBegin;
  bytes += out.Bytes;
  bytes += kSyncEnd;
  return bytes;
}

void Renderer::Commit() {
  if (!hasPending_) return;
  lastView_ = std::move(pendingView_);
  lines_ = std::move(pendingLines_);
  linesWidth_ = pendingWidth_;
  cursorRow_ = pendingCursor_;
  drawnRows_ = pendingDrawn_;
  invalid_ = false;
  hasPending_ = false;
}

std::string Renderer::Finish() {
  if (altScreen_ || lines_.empty()) return "";
  Output out(*interned_);
  out.Bytes = kReset;
  out.Cursor = cursorRow_;
  out.Drawn = std::max(drawnRows_, 1);
  MoveToRow(out, static_cast<int>(lines_.size()) - 1);
  out.Bytes += "\r\n";
  lines_.clear();
  lastView_.clear();
  cursorRow_ = 0;
  drawnRows_ = 0;
  invalid_ = true;
  return out.Bytes;
}

}  // namespace corvalith::term
