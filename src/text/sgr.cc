#include "text/sgr.h"

#include <algorithm>
#include <array>
#include <span>

#include "text/bytes.h"

namespace corvalith::text {

namespace {

// Digits, ':' and ';'.
bool IsParamByte(char c) { return static_cast<unsigned char>(c) - 0x30u < 0x0Cu; }

// The end of the digits, ':' and ';' that start at `i`: eight bytes at a
// time while all of them are.
std::size_t ParamsEnd(std::string_view text, std::size_t i) {
  while (i + kWord <= text.size()) {
    const std::uint64_t stops = OutsideBytes<0x30, 0x3B>(LoadWord(text, i));
    if (stops != 0) return i + FirstFlagged(stops);
    i += kWord;
  }
  while (i < text.size() && IsParamByte(text[i])) ++i;
  return i;
}

// The numbers of an empty parameter, and of one that is not a number
// (never a code this reader knows).
constexpr int kEmpty = -1;
constexpr int kNotANumber = -2;

// The parameters of one SGR sequence, split at ';' into fields and each
// field at ':' into sub-parameters; an empty one is kEmpty. Holds up to
// kCapacity numbers; Overflow tells when there were more.
class SgrParams {
 public:
  static constexpr std::size_t kCapacity = 64;

  explicit SgrParams(std::string_view params) {
    std::size_t i = 0;
    starts_[0] = 0;
    fields_ = 1;
    while (true) {
      const std::size_t end = std::min(params.find_first_of(";:", i), params.size());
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
  std::size_t Size() const { return fields_; }
  // Field `i`: its sub-parameters.
  std::span<const int> operator[](std::size_t i) const {
    return std::span<const int>(values_.data() + starts_[i], starts_[i + 1] - starts_[i]);
  }

 private:
  static int Number(std::string_view s) {
    if (s.empty()) return kEmpty;
    int v = 0;
    for (char c : s) {
      if (c < '0' || c > '9') return kNotANumber;
      v = std::min(v * 10 + (c - '0'), 1 << 20);
    }
    return v;
  }
  // Only the entries up to count_ and fields_ are ever set and read.
  std::array<int, kCapacity> values_;
  std::array<std::size_t, kCapacity + 1> starts_;
  std::size_t count_ = 0;
  std::size_t fields_ = 0;
  bool overflow_ = false;
};

// The attributes of one flag each: the code that sets it and the one that
// clears it (22 clears bold and faint together).
struct FlagCode {
  std::uint16_t Flag;
  int On;
  int Off;
};
constexpr FlagCode kFlagCodes[] = {
    {Pen::kBold, 1, 22},    {Pen::kFaint, 2, 22},   {Pen::kItalic, 3, 23}, {Pen::kBlink, 5, 25},
    {Pen::kReverse, 7, 27}, {Pen::kConceal, 8, 28}, {Pen::kStrike, 9, 29}, {Pen::kOverline, 53, 55},
};

// By code: the flags it sets and those it clears (none for a code that is
// not one of kFlagCodes).
struct FlagChange {
  std::uint16_t Set = 0;
  std::uint16_t Clear = 0;
};
constexpr std::size_t kFlagTableSize = 64;
constexpr std::array<FlagChange, kFlagTableSize> kFlagChanges = [] {
  std::array<FlagChange, kFlagTableSize> table{};
  for (const FlagCode& f : kFlagCodes) {
    table[static_cast<std::size_t>(f.On)].Set |= f.Flag;
    table[static_cast<std::size_t>(f.Off)].Clear |= f.Flag;
  }
  return table;
}();

// The three colours of a pen by the base of their codes: base + 8 sets an
// extended colour (38, 48, 58), base + 9 the default one (39, 49, 59).
struct ColourCode {
  int Base;
  Colour Pen::*Member;
};
constexpr ColourCode kColourCodes[] = {{30, &Pen::Fg}, {40, &Pen::Bg}, {50, &Pen::Ul}};

// The codes of the sixteen basic colours: eight from First on, of the
// colour Member, from index Index on.
struct BasicRange {
  int First;
  Colour Pen::*Member;
  std::uint8_t Index;
};
constexpr BasicRange kBasicRanges[] = {
    {30, &Pen::Fg, 0}, {40, &Pen::Bg, 0}, {90, &Pen::Fg, 8}, {100, &Pen::Bg, 8}};

bool IsByte(int v) { return v >= 0 && v <= 255; }

Colour Indexed(int index) {
  return Colour{Colour::Kind::Indexed, static_cast<std::uint8_t>(index), 0, 0};
}

Colour Rgb(int r, int g, int b) {
  return Colour{Colour::Kind::Rgb, static_cast<std::uint8_t>(r), static_cast<std::uint8_t>(g),
                static_cast<std::uint8_t>(b)};
}

// An extended colour in the colon form, inside field `f` (38:5:n,
// 38:2:r:g:b or 38:2:space:r:g:b).
bool ColonColour(std::span<const int> f, Colour& colour) {
  if (f[1] == 5 && f.size() == 3 && IsByte(f[2])) {
    colour = Indexed(f[2]);
    return true;
  }
  if (f[1] == 2 && (f.size() == 5 || f.size() == 6)) {
    const std::size_t at = f.size() == 6 ? 3 : 2;  // with or without a colour space
    if (IsByte(f[at]) && IsByte(f[at + 1]) && IsByte(f[at + 2])) {
      colour = Rgb(f[at], f[at + 1], f[at + 2]);
      return true;
    }
  }
  return false;
}

// An extended colour (after 38, 48 or 58) starting at field `i`: in the
// colon form inside that field, or in the semicolon form in the fields that
// follow, whose count is added to `i`. False when malformed.
bool ExtendedColour(const SgrParams& p, std::size_t& i, Colour& colour) {
  if (p[i].size() > 1) return ColonColour(p[i], colour);
  // A field of one number at `k`.
  auto single = [&p](std::size_t k) { return k < p.Size() && p[k].size() == 1; };
  if (!single(i + 1)) return false;
  const int kind = p[i + 1][0];
  if (kind == 5 && single(i + 2) && IsByte(p[i + 2][0])) {
    colour = Indexed(p[i + 2][0]);
    i += 2;
    return true;
  }
  if (kind == 2 && i + 4 < p.Size()) {
    for (std::size_t k = i + 2; k <= i + 4; ++k) {
      if (!single(k) || !IsByte(p[k][0])) return false;
    }
    colour = Rgb(p[i + 2][0], p[i + 3][0], p[i + 4][0]);
    i += 4;
    return true;
  }
  return false;
}

// 4 (single), 4:n (a style from none to dashed).
bool SetUnderline(Pen& pen, std::span<const int> f) {
  if (f.size() == 1) {
    pen.Underline = 1;
  } else if (f.size() == 2 && f[1] >= 0 && f[1] <= 5) {
    pen.Underline = static_cast<std::uint16_t>(f[1]);
  } else {
    return false;
  }
  return true;
}

// A code without sub-parameters: a reset, a flag, the underline off, a
// default or basic colour.
bool ApplyCode(Pen& pen, int code) {
  if (code == 0 || code == kEmpty) {
    pen = Pen{};
    return true;
  }
  if (code == 24) {
    pen.Underline = 0;
    return true;
  }
  if (static_cast<std::size_t>(code) < kFlagTableSize) {
    const FlagChange& change = kFlagChanges[static_cast<std::size_t>(code)];
    if ((change.Set | change.Clear) != 0) {
      pen.Flags = static_cast<std::uint16_t>((pen.Flags | change.Set) & ~change.Clear);
      return true;
    }
  }
  for (const ColourCode& c : kColourCodes) {
    if (code == c.Base + 9) {
      pen.*c.Member = Colour{};
      return true;
    }
  }
  for (const BasicRange& r : kBasicRanges) {
    if (code >= r.First && code < r.First + 8) {
      pen.*r.Member =
          Colour{Colour::Kind::Basic, static_cast<std::uint8_t>(code - r.First + r.Index), 0, 0};
      return true;
    }
  }
  return false;
}

// Field `i` of `p` applied to `pen`; `i` moves past the fields an extended
// colour in the semicolon form takes.
bool ApplyField(Pen& pen, const SgrParams& p, std::size_t& i) {
  const int code = p[i][0];
  if (code == 4) return SetUnderline(pen, p[i]);
  for (const ColourCode& c : kColourCodes) {
    if (code == c.Base + 8) return ExtendedColour(p, i, pen.*c.Member);
  }
  // Sub-parameters belong to the underline style and extended colours.
  return p[i].size() == 1 && ApplyCode(pen, code);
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

void AddUnderline(std::string& out, std::uint16_t underline) {
  if (underline == 0) {
    AddParam(out, 24);
  } else if (underline == 1) {
    AddParam(out, 4);
  } else {
    AddParam(out, "4:" + std::to_string(underline));
  }
}

// The parameters that set everything of `pen` after a reset.
void AddPen(std::string& out, const Pen& pen) {
  for (const FlagCode& f : kFlagCodes) {
    if (pen.Flags & f.Flag) AddParam(out, f.On);
  }
  if (pen.Underline != 0) AddUnderline(out, pen.Underline);
  for (const ColourCode& c : kColourCodes) {
    if ((pen.*c.Member).Type != Colour::Kind::Default) AddColour(out, pen.*c.Member, c.Base);
  }
}

// The parameters that change `from` into `to` attribute by attribute.
void AddPenChange(std::string& out, const Pen& from, const Pen& to) {
  constexpr std::uint16_t kBoldOrFaint = Pen::kBold | Pen::kFaint;
  std::uint16_t on = to.Flags & static_cast<std::uint16_t>(~from.Flags);
  const std::uint16_t off = from.Flags & static_cast<std::uint16_t>(~to.Flags);
  if (off & kBoldOrFaint) {
    AddParam(out, 22);
    on |= to.Flags & kBoldOrFaint;  // 22 took both away
  }
  for (const FlagCode& f : kFlagCodes) {
    if (f.Off != 22 && (off & f.Flag)) AddParam(out, f.Off);
  }
  for (const FlagCode& f : kFlagCodes) {
    if (on & f.Flag) AddParam(out, f.On);
  }
  if (from.Underline != to.Underline) AddUnderline(out, to.Underline);
  for (const ColourCode& c : kColourCodes) {
    if (!(from.*c.Member == to.*c.Member)) AddColour(out, to.*c.Member, c.Base);
  }
}

}  // namespace

std::size_t SgrLength(std::string_view s) {
  if (s.size() < 3 || s[0] != '\x1b' || s[1] != '[') return 0;
  const std::size_t end = ParamsEnd(s, 2);
  return end < s.size() && s[end] == 'm' ? end + 1 : 0;
}

bool IsSgr(std::string_view seq) { return !seq.empty() && SgrLength(seq) == seq.size(); }

bool IsSgrReset(std::string_view seq) { return EffectOf(seq) == SgrEffect::Reset; }

namespace {

// The effect of the SGR sequence whose parameters are `params`.
SgrEffect EffectOfParams(std::string_view params) {
  return params.find_first_not_of('0') == std::string_view::npos ? SgrEffect::Reset
                                                                 : SgrEffect::Set;
}

}  // namespace

SgrEffect EffectOf(std::string_view seq) {
  const std::size_t length = SgrLength(seq);
  if (length == 0 || length != seq.size()) return SgrEffect::None;
  return EffectOfParams(seq.substr(2, length - 3));
}

EscapeStep ReadEscape(std::string_view s) {
  if (s.size() >= 3 && s[1] == '[') {
    const std::size_t end = ParamsEnd(s, 2);
    if (end < s.size() && s[end] == 'm') {
      return {{end + 1, EscapeKind::Csi, EscapeEnd::Complete},
              EffectOfParams(s.substr(2, end - 2))};
    }
  }
  return {ScanEscape(s), SgrEffect::None};
}

bool EndsWithReset(std::string_view text) {
  return text.ends_with("\x1b[0m") || text.ends_with("\x1b[m");
}

bool ApplySgr(Pen& pen, std::string_view params) {
  const SgrParams p(params);
  if (p.Overflow()) return false;
  Pen next = pen;
  for (std::size_t i = 0; i < p.Size(); ++i) {
    if (!ApplyField(next, p, i)) return false;
  }
  pen = next;
  return true;
}

std::string SgrChange(const Pen& from, const Pen& to) {
  if (from == to) return "";
  std::string reset = "0";
  AddPen(reset, to);
  std::string change;
  AddPenChange(change, from, to);
  const std::string& params = change.size() < reset.size() ? change : reset;
  return "\x1b[" + params + "m";
}

}  // namespace corvalith::text
