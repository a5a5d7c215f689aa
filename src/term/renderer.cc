#include "term/renderer.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstddef>
#include <cstring>
#include <limits>
#include <span>
#include <type_traits>
#include <unordered_map>

#include "term/text.h"
#include "text/scan.h"
#include "text/utf8.h"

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
  // Only the entries up to count_ and fields_ are ever set and read.
  std::array<int, kCapacity> values_;
  std::array<size_t, kCapacity + 1> starts_;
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
constexpr uint32_t WidthOf(CellCode c) { return static_cast<uint32_t>(c >> kWidthShift) & 3; }
constexpr uint32_t PenOf(CellCode c) { return static_cast<uint32_t>(c >> kPenShift); }

constexpr CellCode kBlank = MakeCell(' ', 1, 0);

// Numbered clusters and attribute sets are forgotten (and the screen
// repainted) once this many have been seen, so that a stream of ever new
// colours cannot grow them without end.
constexpr size_t kMaxInterned = 1 << 16;

// Slots of the small caches in front of the interning maps.
constexpr int kMemoBits = 6;
constexpr size_t kMemoSlots = size_t{1} << kMemoBits;

uint64_t Mix(uint64_t x) {
  x ^= x >> 33;
  x *= 0xff51afd7ed558ccdULL;
  x ^= x >> 33;
  x *= 0xc4ceb9fe1a85ec53ULL;
  return x ^ (x >> 33);
}

uint64_t HashOf(std::string_view s) { return std::hash<std::string_view>()(s); }

// A cheap hash of `s` from its length and a few of its bytes (up to eight
// at each end and in the middle): for finding a string among a few, where
// equal fingerprints are then compared in full.
uint64_t Fingerprint(std::string_view s) {
  auto word = [&s](size_t at) {
    uint64_t w = 0;
    std::memcpy(&w, s.data() + at, std::min<size_t>(sizeof w, s.size() - at));
    return w;
  };
  const size_t n = s.size();
  if (n <= sizeof(uint64_t)) return Mix(n ^ word(0));
  return Mix(n ^ word(0) ^ Mix(word(n - sizeof(uint64_t)) ^ Mix(word(n / 2 - 4))));
}

struct StringHash {
  using is_transparent = void;  // NOLINT(readability-identifier-naming): the standard's name
  size_t operator()(std::string_view s) const { return HashOf(s); }
};

struct PenHash {
  size_t operator()(const Pen& pen) const {
    static_assert(sizeof(Pen) == 2 * sizeof(uint64_t));
    uint64_t words[2];
    std::memcpy(words, &pen, sizeof(Pen));
    return Mix(words[0] ^ Mix(words[1]));
  }
};

// Length of the decimal form of `n` (n >= 0).
size_t Digits(int n) {
  if (n < 10000) return 1 + size_t{n >= 10} + size_t{n >= 100} + size_t{n >= 1000};
  size_t d = 4;
  for (n /= 10000; n > 0; n /= 10) ++d;
  return d;
}

// Writes the decimal form of `n` (n >= 0) at `out`; returns its end.
char* WriteNumber(char* out, int n) {
  char* const end = out + Digits(n);
  char* p = end;
  auto u = static_cast<unsigned>(n);
  do {
    *--p = static_cast<char>('0' + u % 10);
    u /= 10;
  } while (u > 0);
  return end;
}

// Length of "CSI n x" (x one byte).
size_t CsiLength(int n) { return 3 + Digits(n); }

// Bytes read as one word.
constexpr size_t kWord = sizeof(uint64_t);

// Bytes that are copied in blocks of kBlock bytes may be read up to the
// next multiple of it: the strings they come from are padded that far.
constexpr size_t kBlock = 16;

// Room for `n` bytes and their padding.
constexpr size_t Padded(size_t n) { return n + kBlock; }

// Bytes written at a cursor, with room made ahead of each write so that
// the writes themselves are plain copies.
class ByteBuffer {
 public:
  explicit ByteBuffer(size_t expected) : bytes_(expected + kSlack, '\0') {}

  // Room for `n` more bytes at the cursor; write them, then Advance.
  char* Room(size_t n) {
    if (used_ + n + kSlack > bytes_.size()) {
      bytes_.resize(std::max(2 * bytes_.size(), used_ + n + kSlack));
    }
    return bytes_.data() + used_;
  }
  void Advance(size_t n) { used_ += n; }
  void Advance(const char* end) { used_ = static_cast<size_t>(end - bytes_.data()); }

  void Put(char c) {
    *Room(1) = c;
    ++used_;
  }
  void Put(std::string_view s) {
    std::memcpy(Room(s.size()), s.data(), s.size());
    used_ += s.size();
  }
  void Put(size_t n, char c) {
    std::memset(Room(n), c, n);
    used_ += n;
  }
  // Copies `n` bytes from `src`, which may be read up to Padded(n), in
  // blocks.
  void PutPadded(const char* src, size_t n) {
    char* dst = Room(Padded(n));
    for (size_t k = 0; k < n; k += kBlock) std::memcpy(dst + k, src + k, kBlock);
    used_ += n;
  }

  size_t Size() const { return used_; }
  std::string Take() {
    bytes_.resize(used_);
    used_ = 0;
    return std::move(bytes_);
  }

 private:
  static constexpr size_t kSlack = 64;  // more than any one write that asks for no room
  std::string bytes_;
  size_t used_ = 0;
};

void AppendCsi(ByteBuffer& out, int n, char final) {
  char* p = out.Room(16);
  *p++ = '\x1b';
  *p++ = '[';
  p = WriteNumber(p, n);
  *p++ = final;
  out.Advance(p);
}

// No cursor move to a column takes fewer bytes (CR CSI n G inline; CSI
// r ; c H on the alternate screen).
constexpr size_t kShortestMove = 5;

// Whether a run of `run` blanks is shorter erased with ECH (and, when
// `more` follows, skipped with CUF) than written as spaces.
bool EraseIsShorter(size_t run, bool more) {
  if (run < 5) return false;  // ECH alone takes at least four bytes
  const int n = static_cast<int>(std::min<size_t>(run, std::numeric_limits<int>::max()));
  return CsiLength(n) + (more ? CsiLength(n) : 0) < run;
}

bool IsPrintableAscii(unsigned char c) { return c - 0x20u < 0x5fu; }

// The eight bytes of `s` from `i` on as one word, the first in the lowest
// bits.
uint64_t LoadWord(std::string_view s, size_t i) {
  uint64_t w = 0;
  if constexpr (std::endian::native == std::endian::little) {
    std::memcpy(&w, s.data() + i, sizeof w);
  } else {
    for (size_t k = 0; k < sizeof w; ++k)
      w |= static_cast<uint64_t>(static_cast<unsigned char>(s[i + k])) << (8 * k);
  }
  return w;
}

// The index of the first byte of a word whose high bit is set in `flags`
// (not 0). Borrows and carries of the tests that set them only run
// towards later bytes, so the first flag is always a true one.
size_t FirstFlagged(uint64_t flags) { return static_cast<size_t>(std::countr_zero(flags)) / 8; }

// The bytes of `w` that are not printable ASCII (control characters, DEL,
// anything beyond ASCII), flagged by their high bit.
uint64_t NotPrintable(uint64_t w) {
  constexpr uint64_t kOnes = 0x0101010101010101ULL;
  constexpr uint64_t kHigh = 0x8080808080808080ULL;
  const uint64_t below = (w - kOnes * 0x20) & ~w & kHigh;            // a byte below 0x20
  const uint64_t above = ((w + kOnes * (0x7f - 0x7e)) | w) & kHigh;  // a byte above 0x7e
  return below | above;
}

// Digits, ':' and ';'.
bool IsParamByte(char c) { return static_cast<unsigned char>(c) - 0x30u < 0x0cu; }

// The end of the digits, ':' and ';' that start at `i`: eight bytes at a
// time while all of them are.
size_t ParamsEnd(std::string_view text, size_t i) {
  constexpr uint64_t kOnes = 0x0101010101010101ULL;
  constexpr uint64_t kHigh = 0x8080808080808080ULL;
  while (i + sizeof(uint64_t) <= text.size()) {
    const uint64_t w = LoadWord(text, i);
    const uint64_t below = (w - kOnes * 0x30) & ~w & kHigh;            // a byte below '0'
    const uint64_t above = ((w + kOnes * (0x7f - 0x3b)) | w) & kHigh;  // a byte above ';'
    if ((below | above) != 0) return i + FirstFlagged(below | above);
    i += sizeof w;
  }
  while (i < text.size() && IsParamByte(text[i])) ++i;
  return i;
}

// True when `s` holds a box-drawing character (U+2500..U+257F) at `i`.
bool IsBoxDrawing(std::string_view s, size_t i) {
  if (i + 2 >= s.size() || s[i] != '\xe2') return false;
  const auto b1 = static_cast<unsigned char>(s[i + 1]);
  const auto b2 = static_cast<unsigned char>(s[i + 2]);
  return (b1 == 0x94 || b1 == 0x95) && b2 >= 0x80 && b2 <= 0xbf;
}

// True when `cluster` is made of code points that a terminal prints as they
// are: valid UTF-8, no control characters (C0, DEL, C1).
bool Printable(std::string_view cluster) {
  while (!cluster.empty()) {
    char32_t cp = 0;
    const int len = text::DecodeUtf8(cluster, cp);
    if (len <= 0 || cp < 0x20 || (cp >= 0x7f && cp < 0xa0)) return false;
    cluster.remove_prefix(static_cast<size_t>(len));
  }
  return true;
}

// An SGR sequence kept padded for PutPadded.
struct PenSequence {
  std::string Padded;  // the sequence, then kBlock zeros
  size_t Size = 0;

  explicit PenSequence(const std::string& seq) : Padded(seq), Size(seq.size()) {
    Padded.append(kBlock, '\0');
  }
};

}  // namespace

struct Renderer::Interned {
  std::vector<std::string> Clusters;  // cluster kFirstCluster + i
  std::unordered_map<std::string, uint32_t, StringHash, std::equal_to<>> ClusterNumbers;
  // The cluster numbered last (runs of one character are common); 0
  // before any.
  uint32_t LastCluster = 0;
  // The numbers of the box-drawing characters (U+2500..U+257F), the bulk of
  // every border; 0 until seen.
  std::array<uint32_t, 128> BoxClusters{};
  std::vector<Pen> Pens{Pen{}};  // pen 0 is plain
  std::unordered_map<Pen, uint32_t, PenHash> PenNumbers{{Pen{}, 0}};
  // The SGR sequence from one pen to another, by their numbers.
  std::unordered_map<uint64_t, PenSequence> Changes;

  // Recently read SGR sequences: the pen each led to from a pen. A line's
  // few sequences recur on every line like it. A sequence is known by its
  // length and its first and last bytes (eight of each, four for one
  // shorter than eight), which are all of it up to sixteen bytes; a longer
  // one is compared in full.
  struct SgrMemo {
    uint32_t From = std::numeric_limits<uint32_t>::max();  // none yet
    uint32_t To = 0;
    size_t Size = 0;
    uint64_t Head = 0, Tail = 0;
    std::string Seq;  // only when longer than sixteen bytes
  };
  std::array<SgrMemo, kMemoSlots> SgrMemos;
  // The changes between the first kTablePens pens, pointing into Changes
  // (whose entries stay where they are); null until asked for.
  static constexpr uint32_t kTablePens = 32;
  std::vector<const PenSequence*> ChangeTable =
      std::vector<const PenSequence*>(kTablePens * kTablePens, nullptr);
  // The blocks of lines that were dropped, kept for new lines, by size:
  // class c holds blocks of kSmallestBlock << c bytes; at most
  // kSpareBytes in all.
  static constexpr size_t kSmallestBlock = 256;
  static constexpr size_t kBlockClasses = 12;
  static constexpr size_t kSpareBytes = size_t{4} << 20;
  std::array<std::vector<std::unique_ptr<std::byte[]>>, kBlockClasses> SpareBlocks;
  size_t SpareSize = 0;  // bytes in SpareBlocks

  static size_t BlockClass(size_t bytes) {
    size_t c = 0;
    while (c < kBlockClasses && (kSmallestBlock << c) < bytes) ++c;
    return c;  // kBlockClasses when too big to keep
  }
  // A block of at least `bytes` bytes, its size in `size`.
  std::unique_ptr<std::byte[]> TakeBlock(size_t bytes, size_t& size) {
    const size_t c = BlockClass(bytes);
    if (c == kBlockClasses) {
      size = bytes;
      return std::unique_ptr<std::byte[]>(new std::byte[bytes]);
    }
    size = kSmallestBlock << c;
    auto& spare = SpareBlocks[c];
    if (spare.empty()) return std::unique_ptr<std::byte[]>(new std::byte[size]);
    std::unique_ptr<std::byte[]> block = std::move(spare.back());
    spare.pop_back();
    SpareSize -= size;
    return block;
  }
  void GiveBlock(std::unique_ptr<std::byte[]> block, size_t size) {
    const size_t c = BlockClass(size);
    if (c < kBlockClasses && (kSmallestBlock << c) == size && SpareSize + size <= kSpareBytes) {
      SpareBlocks[c].push_back(std::move(block));
      SpareSize += size;
    }
  }

  static size_t Slot(uint64_t hash) { return (hash * 0x9e3779b97f4a7c15ULL) >> (64 - kMemoBits); }

  bool Full() const {
    return Clusters.size() > kMaxInterned || Pens.size() > kMaxInterned ||
           Changes.size() > kMaxInterned;
  }

  uint32_t Cluster(std::string_view text) {
    if (text.size() == 1 && static_cast<unsigned char>(text[0]) < kFirstCluster)
      return static_cast<unsigned char>(text[0]);
    if (LastCluster != 0 && Clusters[LastCluster - kFirstCluster] == text) return LastCluster;
    if (auto it = ClusterNumbers.find(text); it != ClusterNumbers.end()) {
      LastCluster = it->second;
      return LastCluster;
    }
    const auto number = static_cast<uint32_t>(kFirstCluster + Clusters.size());
    Clusters.emplace_back(text);
    ClusterNumbers.emplace(Clusters.back(), number);
    LastCluster = number;
    return number;
  }
  // The number of the box-drawing character `text` (its three bytes).
  uint32_t Box(std::string_view text) {
    const size_t at = (static_cast<unsigned char>(text[1]) - 0x94u) << 6 |
                      (static_cast<unsigned char>(text[2]) - 0x80u);
    if (BoxClusters[at] == 0) BoxClusters[at] = Cluster(text);
    return BoxClusters[at];
  }

  uint32_t Number(const Pen& pen) {
    auto [it, added] = PenNumbers.try_emplace(pen, static_cast<uint32_t>(Pens.size()));
    if (added) Pens.push_back(pen);
    return it->second;
  }

  // The pen that the whole SGR sequence `seq` makes of pen `from`, in `to`;
  // false when the renderer does not know its parameters.
  bool Sgr(uint32_t from, std::string_view seq, uint32_t& to) {
    uint64_t head = 0, tail = 0;
    const size_t n = seq.size();  // at least 3: ESC [ m
    if (n >= 8) {
      std::memcpy(&head, seq.data(), sizeof head);
      std::memcpy(&tail, seq.data() + n - sizeof tail, sizeof tail);
    } else if (n >= 4) {
      uint32_t first = 0, last = 0;
      std::memcpy(&first, seq.data(), sizeof first);
      std::memcpy(&last, seq.data() + n - sizeof last, sizeof last);
      head = first | static_cast<uint64_t>(last) << 32;
    } else {
      head = static_cast<unsigned char>(seq[0]) | static_cast<unsigned char>(seq[1]) << 8 |
             static_cast<uint64_t>(static_cast<unsigned char>(seq[n - 1])) << 16;
    }
    SgrMemo& memo = SgrMemos[Slot(head ^ (tail * 0xc2b2ae3d27d4eb4fULL) ^
                                  (static_cast<uint64_t>(from) << 40) ^ seq.size())];
    if (memo.From == from && memo.Size == seq.size() && memo.Head == head && memo.Tail == tail &&
        (seq.size() <= 2 * sizeof head || memo.Seq == seq)) {
      to = memo.To;
      return true;
    }
    return NewSgr(from, seq, memo, head, tail, to);
  }
  bool NewSgr(uint32_t from, std::string_view seq, SgrMemo& memo, uint64_t head, uint64_t tail,
              uint32_t& to) {
    Pen pen = Pens[from];
    if (!ApplySgr(pen, seq.substr(2, seq.size() - 3))) return false;
    to = Number(pen);
    memo.From = from;
    memo.To = to;
    memo.Size = seq.size();
    memo.Head = head;
    memo.Tail = tail;
    if (seq.size() > 2 * sizeof head) {
      memo.Seq.assign(seq);
    } else {
      memo.Seq.clear();
    }
    return true;
  }

  const PenSequence& Change(uint32_t from, uint32_t to) {
    if (from < kTablePens && to < kTablePens) {
      const PenSequence*& known = ChangeTable[from * kTablePens + to];
      if (known == nullptr) known = &NewChange(from, to);
      return *known;
    }
    return NewChange(from, to);
  }
  const PenSequence& NewChange(uint32_t from, uint32_t to) {
    const uint64_t key = (static_cast<uint64_t>(from) << 32) | to;
    auto it = Changes.find(key);
    if (it == Changes.end()) {
      it = Changes.emplace(key, PenSequence(PenChange(Pens[from], Pens[to]))).first;
    }
    return it->second;
  }
};

struct Renderer::Line {
  std::string Raw;         // as the view had it, unless that is Text
  std::string Text;        // as written whole: sanitized and cut to the width
  uint64_t Hash = 0;       // the view's line's fingerprint
  int Width = 0;           // display cells
  bool TextIsRaw = false;  // the view's line needed neither sanitizing nor cutting
  bool Cut = false;        // text was dropped at the width the line was laid out for
  bool HasCells = false;   // false when Text holds more than text and SGR
  bool Styled = false;     // Text holds an escape sequence
  // With HasCells: Count cells, one per column up to Width; the bytes of
  // their clusters one after the other (Text without its escape
  // sequences); and where each cell's bytes begin there, with one more
  // entry for the end, so that cells [a, b) are Glyphs[Starts[a],
  // Starts[b]). All three live in Block, the glyphs padded for PutPadded.
  size_t Count = 0;
  const CellCode* Cells = nullptr;
  const uint32_t* Starts = nullptr;
  const char* Glyphs = nullptr;
  // Handed back to the renderer's spare blocks when the line is dropped.
  mutable std::unique_ptr<std::byte[]> Block;
  mutable size_t BlockSize = 0;

  std::string_view RawText() const { return TextIsRaw ? std::string_view(Text) : Raw; }
  // Cell `col` (a blank past the end).
  CellCode At(size_t col) const { return col < Count ? Cells[col] : kBlank; }
};

struct Renderer::Output {
  Output(Interned& interned, size_t expected) : Numbers(interned), Bytes(expected) {}
  Interned& Numbers;
  ByteBuffer Bytes;
  uint32_t Current = 0;  // the attributes in force, by number
  int Cursor = 0;        // inline: the cursor's row relative to the frame's top
  int Drawn = 1;         // inline: rows of the screen the frame has reached

  void SetPen(uint32_t pen) {
    if (pen == Current) return;
    const PenSequence& change = Numbers.Change(Current, pen);
    Bytes.PutPadded(change.Padded.data(), change.Size);
    Current = pen;
  }
};

namespace {

// Reads `text` as cells into `line`; false when it holds anything but
// printable text and SGR sequences the renderer knows: another escape
// sequence, a control character, bytes that are not valid UTF-8, a cluster
// of no width (which a terminal would join to whatever cell comes before),
// or more than `limit` cells. Text that is read whole is shown by a
// terminal as it is: sanitizing it, and cutting it to `limit` cells, leave
// it unchanged.
template <class Interned, class Line>
bool ReadCells(std::string_view text, size_t limit, Interned& interned, Line& line) {
  const size_t size = text.size();
  // No cluster has more cells than bytes. The block holds the cells, then
  // their starts, then the glyphs; it is not cleared, only written.
  // Runs of ASCII are written a word at a time, up to kWord entries past
  // their end.
  const size_t most = std::min(size, limit);
  const size_t startsAt = (most + kWord) * sizeof(CellCode);
  const size_t glyphsAt = startsAt + (most + 1 + kWord) * sizeof(uint32_t);
  const size_t blockBytes = glyphsAt + Padded(size + kWord);
  if (line.BlockSize < blockBytes) {
    if (line.Block) interned.GiveBlock(std::move(line.Block), line.BlockSize);
    line.Block = interned.TakeBlock(blockBytes, line.BlockSize);
  }
  auto* const cells = reinterpret_cast<CellCode*>(line.Block.get());
  auto* const starts = reinterpret_cast<uint32_t*>(line.Block.get() + startsAt);
  auto* const glyphs = reinterpret_cast<char*>(line.Block.get() + glyphsAt);
  size_t count = 0;
  uint32_t glyphBytes = 0;
  bool styled = false;
  uint32_t pen = 0;
  // The cell and bytes of a cluster of one or two cells.
  auto addCluster = [&](std::string_view bytes, uint32_t cluster, uint32_t width) {
    starts[count] = glyphBytes;
    cells[count++] = MakeCell(cluster, width, pen);
    std::memcpy(glyphs + glyphBytes, bytes.data(), bytes.size());
    glyphBytes += static_cast<uint32_t>(bytes.size());
    if (width == 2) {
      // The right half: no bytes of its own.
      starts[count] = glyphBytes;
      cells[count++] = MakeCell(cluster, 0, pen);
    }
  };
  size_t i = 0;
  while (i < size) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (IsPrintableAscii(c)) {
      // A run of printable ASCII, one cell each, but for a last character
      // that combines with a non-ASCII one after it. Eight bytes at a time
      // while they last: all eight are written, the count then taken to
      // where the run ends.
      const CellCode attributes = MakeCell(0, 1, pen);
      CellCode* const cellsOut = cells + count;
      uint32_t* const startsOut = starts + count;
      char* const glyphsOut = glyphs + glyphBytes;
      const size_t room = most - count;
      size_t n = 0;
      bool ended = false;
      while (n < room && i + n + kWord <= size) {
        const uint64_t w = LoadWord(text, i + n);
        for (size_t k = 0; k < kWord; ++k) {
          cellsOut[n + k] = attributes | ((w >> (8 * k)) & 0xff);
          startsOut[n + k] = glyphBytes + static_cast<uint32_t>(n + k);
        }
        std::memcpy(glyphsOut + n, text.data() + i + n, kWord);
        const uint64_t stops = NotPrintable(w);
        if (stops != 0) {
          n += FirstFlagged(stops);
          ended = true;
          break;
        }
        n += kWord;
      }
      while (!ended && n < room && i + n < size &&
             IsPrintableAscii(static_cast<unsigned char>(text[i + n]))) {
        cellsOut[n] = attributes | static_cast<unsigned char>(text[i + n]);
        startsOut[n] = glyphBytes + static_cast<uint32_t>(n);
        glyphsOut[n] = text[i + n];
        ++n;
      }
      // (Past `room` cells the next character is read, and refused, as a
      // cluster below.)
      size_t end = i + std::min(n, room);
      if (end < size && static_cast<unsigned char>(text[end]) >= 0x80) --end;
      if (end > i) {
        count += end - i;
        glyphBytes += static_cast<uint32_t>(end - i);
        i = end;
        continue;
      }
    } else if (c == 0x1b) {
      // A whole SGR sequence: CSI, parameters of digits, ';' and ':', 'm'.
      size_t j = i + 1;
      if (j >= size || text[j] != '[') return false;
      j = ParamsEnd(text, j + 1);
      if (j >= size || text[j] != 'm') return false;
      ++j;
      uint32_t next = 0;
      if (!interned.Sgr(pen, text.substr(i, j - i), next)) return false;
      pen = next;
      styled = true;
      i = j;
      continue;
    } else if (c < 0x80) {
      return false;  // a control character
    }
    if (IsBoxDrawing(text, i) && (i + 3 >= size || static_cast<unsigned char>(text[i + 3]) < 0x80 ||
                                  IsBoxDrawing(text, i + 3))) {
      // A box-drawing character followed by ASCII, another of them or the
      // end is a cluster of its own, one cell wide.
      if (count + 1 > most) return false;
      const std::string_view bytes = text.substr(i, 3);
      addCluster(bytes, interned.Box(bytes), 1);
      i += 3;
      continue;
    }
    text::Scanner scanner(text.substr(i));  // clusters never reach past an ESC
    text::Piece piece;
    if (!scanner.Next(piece)) return false;
    if (piece.Kind != text::PieceKind::Grapheme || piece.Width <= 0 || piece.Width > 2)
      return false;
    const auto width = static_cast<uint32_t>(piece.Width);
    if (count + width > most || !Printable(piece.Text)) return false;
    addCluster(piece.Text, interned.Cluster(piece.Text), width);
    i += piece.Text.size();
  }
  starts[count] = glyphBytes;
  std::memset(glyphs + glyphBytes, 0, kBlock);
  line.Count = count;
  line.Cells = cells;
  line.Starts = starts;
  line.Glyphs = glyphs;
  line.Styled = styled;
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

Renderer::LinePtr Renderer::MakeLine(std::string_view raw, uint64_t hash) {
  auto line = std::make_shared<Line>();
  line->Hash = hash;
  // Most lines are printable text and SGR that fit: read as they are, in
  // one pass.
  if (ReadCells(raw, static_cast<size_t>(width_), *interned_, *line)) {
    line->Text.assign(raw);
    line->TextIsRaw = true;
    line->Width = static_cast<int>(line->Count);
    line->HasCells = true;
    return line;
  }
  line->Raw.assign(raw);
  CutLine cut = CutToWidth(SanitizeLine(raw), width_);
  line->Text = std::move(cut.Text);
  line->Width = cut.Width;
  line->Cut = cut.Cut;
  line->HasCells = ReadCells(std::string_view(line->Text), std::numeric_limits<size_t>::max(),
                             *interned_, *line) &&
                   static_cast<int>(line->Count) == line->Width;
  line->Styled = line->Text.find('\x1b') != std::string::npos;
  if (!line->HasCells) {
    interned_->GiveBlock(std::move(line->Block), line->BlockSize);
    line->BlockSize = 0;
    line->Count = 0;
    line->Cells = nullptr;
    line->Starts = nullptr;
    line->Glyphs = nullptr;
  }
  return line;
}

// A line that lost nothing to the width it was laid out for is the same at
// any width it still fits in.
bool Renderer::Fits(const Line& line) const {
  return line.Cut ? linesWidth_ == width_ : line.Width <= width_;
}

std::vector<Renderer::LinePtr> Renderer::Layout(std::string_view view) {
  std::vector<std::string_view>& raw = rawLines_;
  raw.clear();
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
  std::vector<LinePtr> lines;
  lines.reserve(raw.size() - first);
  for (size_t i = first; i < raw.size(); ++i) {
    const size_t row = i - first;
    const std::string_view text = raw[i];
    // A line of the last frame is not laid out again: looked for in the
    // same row first, then in the next and the one before (a scroll by one
    // line), then anywhere by its fingerprint.
    auto matches = [&](size_t at) {
      return at < lines_.size() && lines_[at]->RawText() == text && Fits(*lines_[at]);
    };
    const LinePtr* found = nullptr;
    uint64_t hash = 0;
    if (matches(row)) {
      found = &lines_[row];
    } else if (matches(row + 1)) {
      found = &lines_[row + 1];
    } else if (row > 0 && matches(row - 1)) {
      found = &lines_[row - 1];
    } else {
      hash = Fingerprint(text);
      for (size_t at = 0; at < lines_.size(); ++at) {
        if (lines_[at]->Hash == hash && matches(at)) {
          found = &lines_[at];
          break;
        }
      }
    }
    lines.push_back(found != nullptr ? *found : MakeLine(text, hash));
  }
  return lines;
}

void Renderer::MoveToRow(Output& out, int row) const {
  int& cursor = out.Cursor;
  if (row < cursor) {
    out.Bytes.Put('\r');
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
      out.Bytes.Put("\r\n");
      ++cursor;
    }
    out.Bytes.Put('\r');
  } else {
    out.Bytes.Put('\r');
  }
  cursor = row;
  out.Drawn = std::max(out.Drawn, row + 1);
}

void Renderer::MoveTo(Output& out, int row, int col) const {
  if (altScreen_) {
    char* p = out.Bytes.Room(32);
    *p++ = '\x1b';
    *p++ = '[';
    p = WriteNumber(p, row + 1);
    *p++ = ';';
    p = WriteNumber(p, col + 1);
    *p++ = 'H';
    out.Bytes.Advance(p);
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
  out.Bytes.Put(line.Text);
  // Attributes must not leak into the erase or into the next line written.
  const bool reset = line.Text.size() >= kReset.size() &&
                     std::string_view(line.Text).substr(line.Text.size() - kReset.size()) == kReset;
  // Erasing after a line that fills the width would erase its last cell,
  // because the cursor is then waiting to wrap on that cell.
  if (erase && line.Width < width_) {
    if (line.Styled && !reset) out.Bytes.Put(kReset);
    out.Bytes.Put(kEraseLine);
  } else if (line.Styled && !reset) {
    out.Bytes.Put(kReset);
  }
  out.Current = 0;
}

// Whether rewriting the unchanged cells of `now` from `end` up to `begin`
// (where the next change starts) costs no more than the cursor move that
// skips them.
bool Renderer::Bridges(Output& out, int row, const Line& now, size_t end, size_t begin) const {
  const size_t move = MoveCost(row, static_cast<int>(begin));
  // The cells' own bytes (blanks past the line's end take one each), then
  // the changes of attributes among them.
  const size_t size = now.Count;
  const size_t from = std::min(end, size), to = std::min(begin, size);
  size_t cost = now.Starts[to] - now.Starts[from] + (begin - to) - (end - from);
  if (cost > move) return false;
  uint32_t pen = PenOf(now.At(end - 1));
  for (size_t c = end; c <= begin; ++c) {
    const uint32_t next = PenOf(now.At(c));
    if (next == pen) continue;
    cost += out.Numbers.Change(pen, next).Size;
    if (cost > move) return false;
    pen = next;
  }
  return true;
}

// Writes cells [begin, end) of `now` at `row`; true when that finished the
// row (with an erase to its end, as `now` is blank from `blankFrom` on).
bool Renderer::WriteSpan(Output& out, int row, const Line& now, size_t begin, size_t end,
                         size_t blankFrom) const {
  MoveTo(out, row, static_cast<int>(begin));
  const CellCode* cells = now.Cells;
  // Before `blankFrom` every cell is one of `now`'s; from it on all are
  // blank.
  const size_t filled = std::min(end, blankFrom);
  // The blanks from `col` (< blankFrom) on: they end before `blankFrom`.
  auto blanks = [&](size_t col) {
    size_t last = col + 1;
    while (last < filled && cells[last] == kBlank) ++last;
    return last - col;
  };
  size_t col = begin;
  while (col < end) {
    if (col >= blankFrom) {
      // Blanks to the end of the row: erased (an erase fills with the
      // background in force, so the attributes are reset first) or
      // written as spaces when that is shorter.
      out.SetPen(0);
      const size_t rest = static_cast<size_t>(width_) - col;
      if (rest <= kEraseLine.size()) {
        out.Bytes.Put(rest, ' ');
      } else {
        out.Bytes.Put(kEraseLine);
      }
      return true;  // nothing but blanks from here on
    }
    const CellCode cell = cells[col];
    if (WidthOf(cell) == 0) {
      ++col;
      continue;
    }
    if (cell == kBlank) {
      // A run of blanks: erased or written as spaces.
      out.SetPen(0);
      const size_t run = blanks(col);
      const bool more = col + run < end;
      if (EraseIsShorter(run, more)) {
        const int n = static_cast<int>(run);
        AppendCsi(out.Bytes, n, 'X');
        if (more) AppendCsi(out.Bytes, n, 'C');
      } else {
        out.Bytes.Put(run, ' ');
      }
      col += run;
      continue;
    }
    // Cells with the same attributes, and plain blanks among plain cells
    // that are not worth an erase, are copied in one go.
    const uint32_t pen = PenOf(cell);
    size_t stop = col + 1;
    if (pen != 0) {
      while (stop < filled && PenOf(cells[stop]) == pen) ++stop;  // blanks are plain
    } else {
      while (stop < filled && PenOf(cells[stop]) == 0) {
        if (cells[stop] != kBlank) {
          ++stop;
          continue;
        }
        const size_t run = blanks(stop);
        if (EraseIsShorter(run, stop + run < end)) break;
        stop += run;
      }
    }
    out.SetPen(pen);
    out.Bytes.PutPadded(now.Glyphs + now.Starts[col], now.Starts[stop] - now.Starts[col]);
    col = stop;
  }
  return false;
}

// Writes `now` over a blank row: what WriteChanges writes, found in one
// pass. The cells that differ are the runs of cells that are not blank;
// each run is written by attributes, and the blanks between two runs are
// rewritten where that is no longer than a cursor move (as spaces, or
// erased and skipped), else skipped by the move.
void Renderer::WriteOverBlank(Output& out, int row, const Line& now) const {
  const CellCode* cells = now.Cells;
  size_t filled = std::min(now.Count, static_cast<size_t>(width_));
  while (filled > 0 && cells[filled - 1] == kBlank) --filled;
  size_t col = 0;
  while (col < filled && cells[col] == kBlank) ++col;
  if (col == filled) return;
  MoveTo(out, row, static_cast<int>(col));
  while (true) {
    // The run of cells that are not blank, by attributes.
    while (col < filled && cells[col] != kBlank) {
      const uint32_t pen = PenOf(cells[col]);
      size_t stop = col + 1;
      if (pen != 0) {
        while (stop < filled && PenOf(cells[stop]) == pen) ++stop;  // blanks are plain
      } else {
        // Plain text, with the few blanks between its words: those are
        // always rewritten (they cost less than any cursor move), as
        // spaces, and are copied with it.
        while (stop < filled && PenOf(cells[stop]) == 0) {
          if (cells[stop] != kBlank) {
            ++stop;
            continue;
          }
          size_t next = stop + 1;
          while (next < filled && cells[next] == kBlank) ++next;
          if (next == filled || next - stop >= kShortestMove || PenOf(cells[next]) != 0) break;
          stop = next;
        }
      }
      out.SetPen(pen);
      out.Bytes.PutPadded(now.Glyphs + now.Starts[col], now.Starts[stop] - now.Starts[col]);
      col = stop;
    }
    if (col == filled) return;  // blank to the end of the row, as it was
    size_t next = col + 1;
    while (cells[next] == kBlank) ++next;  // a cell before `filled` is not blank
    // Rewriting the blanks costs themselves and the changes of attributes
    // into them and out of them.
    const size_t run = next - col;
    const uint32_t before = PenOf(cells[col - 1]), after = PenOf(cells[next]);
    const size_t cost = run + (before != 0 ? out.Numbers.Change(before, 0).Size : 0) +
                        (after != 0 ? out.Numbers.Change(0, after).Size : 0);
    if (cost <= MoveCost(row, static_cast<int>(next))) {
      out.SetPen(0);
      if (EraseIsShorter(run, true)) {
        const int n = static_cast<int>(run);
        AppendCsi(out.Bytes, n, 'X');
        AppendCsi(out.Bytes, n, 'C');
      } else {
        out.Bytes.Put(run, ' ');
      }
    } else {
      MoveTo(out, row, static_cast<int>(next));
    }
    col = next;
  }
}

// Writes the cells of `row` that differ between `old` (what the screen
// shows; null for a blank row) and `now`.
void Renderer::WriteChanges(Output& out, int row, const Line* old, const Line& now) const {
  static const Line kBlankLine = [] {
    Line blank;
    blank.HasCells = true;
    return blank;
  }();
  if (old == nullptr) old = &kBlankLine;
  if (old->Text == now.Text) return;
  if (!old->HasCells || !now.HasCells) {
    WriteWhole(out, row, now, true);
    return;
  }
  const auto width = static_cast<size_t>(width_);
  if (old->Count == 0) {
    WriteOverBlank(out, row, now);
    return;
  }
  const CellCode* was = old->Cells;
  const CellCode* is = now.Cells;
  const size_t wasSize = std::min(old->Count, width);
  const size_t isSize = std::min(now.Count, width);
  const size_t common = std::min(wasSize, isSize);
  // Past both lines every cell is blank in both; past the shorter one, the
  // longer one's cells differ where they are not blank.
  const size_t limit = std::max(wasSize, isSize);
  const CellCode* longer = wasSize > isSize ? was : is;
  // From this column on `now` is blank to the end of the row (where EL can
  // finish the row).
  size_t blankFrom = isSize;
  while (blankFrom > 0 && is[blankFrom - 1] == kBlank) --blankFrom;

  // Spans of differing cells, each written once the next is known to be
  // too far to join it. A span never starts or ends inside a wide cluster
  // of either line, so a wide cluster partly covered by a change is written
  // whole: the right half of a wide cluster is a cell of its own that names
  // the cluster, so the two halves differ or agree together, and where a
  // cluster of one line covers the right half of a cluster of the other,
  // the cells before differ as well.
  size_t spanBegin = 0, spanEnd = 0;  // empty while there is none
  size_t col = 0;
  while (true) {
    while (col < common && was[col] == is[col]) ++col;
    if (col >= common) {
      while (col < limit && longer[col] == kBlank) ++col;
    }
    if (col >= limit) break;
    const size_t begin = col;
    size_t end = col + 1;
    while (end < common && was[end] != is[end]) ++end;
    if (end >= common) {
      while (end < limit && longer[end] != kBlank) ++end;
    }
    col = end;
    if (spanEnd > spanBegin) {
      if (Bridges(out, row, now, spanEnd, begin)) {
        spanEnd = end;
        continue;
      }
      if (WriteSpan(out, row, now, spanBegin, spanEnd, blankFrom)) return;
    }
    spanBegin = begin;
    spanEnd = end;
  }
  if (spanEnd > spanBegin) WriteSpan(out, row, now, spanBegin, spanEnd, blankFrom);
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
  // A repaint writes about as much as the view holds.
  Output out(*interned_, std::min<size_t>(view.size(), 1 << 16) + 256);
  out.Bytes.Put(kSyncBegin);
  out.Cursor = cursorRow_;
  out.Drawn = std::max(drawnRows_, 1);
  if (invalid_) {
    if (altScreen_) {
      out.Bytes.Put(kReset);
      out.Bytes.Put("\x1b[2J");
    } else {
      MoveToRow(out, 0);
      out.Bytes.Put(kReset);
      out.Bytes.Put(kEraseBelow);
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
      out.Bytes.Put(kEraseBelow);
    }
  }
  // The next frame starts from plain attributes.
  out.SetPen(0);
  if (out.Bytes.Size() == kSyncBegin.size()) {
    // Same screen (e.g. only text beyond the width changed): nothing to
    // write, so nothing can fail; take the frame at once.
    lastView_.assign(view);
    Recycle(lines_);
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
  out.Bytes.Put(kSyncEnd);
  return out.Bytes.Take();
}

// Keeps the blocks of the lines in `gone` that nothing else holds (that
// the frame taking their place does not share) for new lines.
void Renderer::Recycle(const std::vector<LinePtr>& gone) {
  for (const LinePtr& line : gone) {
    if (line.use_count() == 1 && line->Block) {
      interned_->GiveBlock(std::move(line->Block), line->BlockSize);
      line->BlockSize = 0;
    }
  }
}

void Renderer::Commit() {
  if (!hasPending_) return;
  lastView_.swap(pendingView_);  // the old buffer serves the next frame's
  Recycle(lines_);
  lines_ = std::move(pendingLines_);
  linesWidth_ = pendingWidth_;
  cursorRow_ = pendingCursor_;
  drawnRows_ = pendingDrawn_;
  invalid_ = false;
  hasPending_ = false;
}

std::string Renderer::Finish() {
  if (altScreen_ || lines_.empty()) return "";
  Output out(*interned_, 64);
  out.Bytes.Put(kReset);
  out.Cursor = cursorRow_;
  out.Drawn = std::max(drawnRows_, 1);
  MoveToRow(out, static_cast<int>(lines_.size()) - 1);
  out.Bytes.Put("\r\n");
  lines_.clear();
  lastView_.clear();
  cursorRow_ = 0;
  drawnRows_ = 0;
  invalid_ = true;
  return out.Bytes.Take();
}

}  // namespace corvalith::term
