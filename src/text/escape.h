// The one grammar of escape sequences for all text the system measures,
// cuts and sanitises. A sequence starts with ESC and is one of:
//   CSI     ESC [ parameters (0x30-0x3F)* intermediates (0x20-0x2F)* final (0x40-0x7E)
//   OSC     ESC ] ... ended by BEL or by ST (ESC \)
//   string  ESC P (DCS), ESC X (SOS), ESC ^ (PM), ESC _ (APC) ... ended by ST
//           only; a BEL inside them is part of the string, as terminals
//           read it, so "ESC P q BEL text" hides "text" on a terminal and
//           here alike
//   single  ESC N (SS2), ESC O (SS3) and the one character (0x20-0x7E)
//   shift   that they shift
//   nF      ESC intermediates (0x20-0x2F)+ final (0x30-0x7E), e.g. ESC ( B
//   short   ESC and one byte 0x30-0x7E (other than the introducers above)
// A sequence ends in one of three ways:
//   complete      its final byte or terminator was read;
//   unterminated  the text ends first, or, in a string sequence, a line
//                 feed comes first: the sequence runs to there (the line
//                 feed is not part of it), since all text is handled line by
//                 line;
//   malformed     a byte that cannot continue it comes first (in CSI, nF and
//                 single shifts any byte outside the ranges; in OSC and
//                 string sequences an ESC not followed by "\"; after a lone
//                 ESC a control byte, DEL or a non-ASCII byte): the sequence
//                 ends before that byte, which is read on its own.
// Every sequence is zero cells wide, complete or not; sanitising drops the
// ones that are not complete. Which CSI sequences are SGR is sgr.h's to
// tell. Pure functions, thread-safe.
#pragma once

#include <cstddef>
#include <string_view>

namespace corvalith::text {

enum class EscapeKind { Csi, Osc, String, SingleShift, Nf, Short };
enum class EscapeEnd { Complete, Unterminated, Malformed };

struct Escape {
  std::size_t Length = 0;  // bytes, at least 1 (the ESC)
  EscapeKind Kind = EscapeKind::Short;
  EscapeEnd End = EscapeEnd::Complete;

  bool Complete() const { return End == EscapeEnd::Complete; }
};

// The escape sequence at the front of `s`, which must start with ESC.
Escape ScanEscape(std::string_view s);

}  // namespace corvalith::text
