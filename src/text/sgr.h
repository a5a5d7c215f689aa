// SGR (select graphic rendition): the one reader of the sequences that set
// colours and attributes, and the writer of the shortest sequence from one
// set of attributes to another. An SGR sequence is ESC [, parameters of
// digits, ';' and ':' only, then 'm'. With any other byte it is no SGR
// sequence, even when it ends in 'm': "ESC [ > 4 ; 1 m" sets a keyboard
// mode, "ESC [ ? 1 m" is a private one. Pure functions, thread-safe.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <type_traits>

#include "text/escape.h"

namespace corvalith::text {

// The length of the SGR sequence at the front of `s`; 0 when `s` does not
// start with one.
std::size_t SgrLength(std::string_view s);

// True when `seq` is one whole SGR sequence.
bool IsSgr(std::string_view seq);

// True when `seq` is an SGR sequence that resets every attribute
// ("\x1b[m", "\x1b[0m", "\x1b[00m").
bool IsSgrReset(std::string_view seq);

// What an escape sequence does to the attributes in force: nothing (it is
// no SGR sequence), reset them all, or set some.
enum class SgrEffect : std::uint8_t { None, Reset, Set };

// The effect of `seq`, one whole escape sequence: IsSgrReset and IsSgr in
// one reading.
SgrEffect EffectOf(std::string_view seq);

// The escape sequence at the front of `s` (which must start with ESC), as
// ScanEscape (escape.h) tells it, and its effect, read in one pass over its
// bytes. The readers that keep track of the attributes in force go from
// escape to escape with it.
struct EscapeStep {
  Escape Sequence;
  SgrEffect Effect = SgrEffect::None;
};
EscapeStep ReadEscape(std::string_view s);

// Whether `text` ends with a reset ("\x1b[0m", "\x1b[m"), so that none of
// its attributes is in force after it, whatever comes before: the only ESC
// that an escape sequence holds is the one of the ST (ESC and a backslash)
// that ends a string, so the reset's ESC always starts a sequence of its own.
bool EndsWithReset(std::string_view text);

// A colour as SGR sets it. The forms are kept apart (31 is not 38;5;1)
// because terminals keep them apart too.
struct Colour {
  enum class Kind : std::uint8_t { Default, Basic, Indexed, Rgb };
  Kind Type = Kind::Default;
  std::uint8_t R = 0, G = 0, B = 0;  // Basic (0-15) and Indexed: the index in R
  bool operator==(const Colour&) const = default;
};

// The attributes that SGR sequences put in force, as far as this reader
// knows them.
struct Pen {
  static constexpr std::uint16_t kBold = 1 << 0;
  static constexpr std::uint16_t kFaint = 1 << 1;
  static constexpr std::uint16_t kItalic = 1 << 2;
  static constexpr std::uint16_t kBlink = 1 << 3;
  static constexpr std::uint16_t kReverse = 1 << 4;
  static constexpr std::uint16_t kConceal = 1 << 5;
  static constexpr std::uint16_t kStrike = 1 << 6;
  static constexpr std::uint16_t kOverline = 1 << 7;

  std::uint16_t Flags = 0;
  std::uint16_t Underline = 0;  // 0 none, 1 single, 2 double, 3 curly, 4 dotted, 5 dashed (4:n)
  Colour Fg, Bg, Ul;
  // Compared for every cell of every changed line of a screen: as one
  // block of bytes.
  bool operator==(const Pen& other) const { return std::memcmp(this, &other, sizeof(Pen)) == 0; }
};
static_assert(std::has_unique_object_representations_v<Pen> && sizeof(Pen) == 16);

// `pen` after the SGR sequence whose parameters (what stands between
// "ESC [" and "m") are `params`. False, with `pen` as it was, when they
// hold a code this reader does not know, a malformed colour, or more than
// 64 numbers.
bool ApplySgr(Pen& pen, std::string_view params);

// The shortest SGR sequence that changes `from` into `to`, attribute by
// attribute or after a reset; "" when they are equal.
std::string SgrChange(const Pen& from, const Pen& to);

}  // namespace corvalith::text
