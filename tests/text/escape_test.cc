/*
 * Feeds ScanEscape byte strings that begin with ESC and checks how many bytes it claims, which
 * family it assigns and how the sequence ended. One table drives one loop, so a new rule of the
 * grammar needs only a new row. The cases share no state and their order does not matter.
 */
#include "text/escape.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace corvalith::text {
namespace {

TEST(EscapeTest, OneGrammar) {
  struct Case {
    std::string Bytes;
    // Bytes that belong to the sequence, counted from its ESC. A complete one includes its final
    // byte or terminator: ESC [ is 2, the parameters 38;2;1;2;3 are 10 and m is 1, giving 13, with
    // the X left out. A malformed one stops before the byte that broke it.
    std::size_t Length;
    // Known from the introducer even when the rest is absent: ESC O alone is already a
    // SingleShift, while a lone ESC counts as Short.
    EscapeKind Kind;
    // A line feed leaves an OSC Unterminated but makes a CSI Malformed. An ESC as the last byte of
    // an OSC is Unterminated, since a backslash could still complete ST.
    EscapeEnd End;
  };
  // Literals are split after \x1b where a hex digit follows, as in 7 or c, because the escape
  // would otherwise absorb it.
  const std::vector<Case> cases = {
      // CSI: parameters, intermediates, final byte.
      {"\x1b[0mabc", 4, EscapeKind::Csi, EscapeEnd::Complete},
      {"\x1b[38;2;1;2;3mX", 13, EscapeKind::Csi, EscapeEnd::Complete},
      {"\x1b[?25hX", 6, EscapeKind::Csi, EscapeEnd::Complete},
      {"\x1b[1 qX", 5, EscapeKind::Csi, EscapeEnd::Complete},
      {"\x1b[12", 4, EscapeKind::Csi, EscapeEnd::Unterminated},
      {"\x1b[3\x01m", 3, EscapeKind::Csi, EscapeEnd::Malformed},  // ends before the control
      {"\x1b[1 2m", 4, EscapeKind::Csi, EscapeEnd::Malformed},    // parameter after intermediate
      {"\x1b[3\nx", 3, EscapeKind::Csi, EscapeEnd::Malformed},
      // OSC: BEL or ST.
      {"\x1b]0;title\aX", 10, EscapeKind::Osc, EscapeEnd::Complete},
      {"\x1b]0;t\x1b\\X", 7, EscapeKind::Osc, EscapeEnd::Complete},
      {"\x1b]0;title", 9, EscapeKind::Osc, EscapeEnd::Unterminated},
      {"\x1b]0;t\x1b", 6, EscapeKind::Osc, EscapeEnd::Unterminated},
      {"\x1b]0;t\nX", 5, EscapeKind::Osc, EscapeEnd::Unterminated},    // a line feed ends the line
      {"\x1b]0;t\x1b[1mX", 5, EscapeKind::Osc, EscapeEnd::Malformed},  // ESC starts another
      // DCS, SOS, PM, APC: ST only; a BEL is part of the string.
      {"\x1bPq#0\x1b\\X", 7, EscapeKind::String, EscapeEnd::Complete},
      {"\x1bPq\a visible", 12, EscapeKind::String, EscapeEnd::Unterminated},
      {"\x1b_app\a\x1b\\X", 8, EscapeKind::String, EscapeEnd::Complete},
      {"\x1bXsos\x1b\\", 7, EscapeKind::String, EscapeEnd::Complete},
      {"\x1b^pm\x1b\\", 6, EscapeKind::String, EscapeEnd::Complete},
      // SS2/SS3 with the character they shift.
      {"\x1bOPx", 3, EscapeKind::SingleShift, EscapeEnd::Complete},
      {"\x1bNa", 3, EscapeKind::SingleShift, EscapeEnd::Complete},
      {"\x1bO", 2, EscapeKind::SingleShift, EscapeEnd::Unterminated},
      {"\x1bO\x01", 2, EscapeKind::SingleShift, EscapeEnd::Malformed},
      // nF and two-byte sequences.
      {"\x1b(Bx", 3, EscapeKind::Nf, EscapeEnd::Complete},
      {"\x1b#8", 3, EscapeKind::Nf, EscapeEnd::Complete},
      {"\x1b(", 2, EscapeKind::Nf, EscapeEnd::Unterminated},
      {"\x1b(\x01", 2, EscapeKind::Nf, EscapeEnd::Malformed},
      {"\x1b"
       "7X",
       2, EscapeKind::Short, EscapeEnd::Complete},
      {"\x1b"
       "cX",
       2, EscapeKind::Short, EscapeEnd::Complete},
      // A lone ESC.
      {"\x1b", 1, EscapeKind::Short, EscapeEnd::Unterminated},
      {"\x1b\x01", 1, EscapeKind::Short, EscapeEnd::Malformed},
      {"\x1b\x1b[m", 1, EscapeKind::Short, EscapeEnd::Malformed},
      {"\x1b\xc3\xa9", 1, EscapeKind::Short, EscapeEnd::Malformed},
  };
  for (const Case& c : cases) {
    const Escape got = ScanEscape(c.Bytes);
    EXPECT_EQ(got.Length, c.Length) << ::testing::PrintToString(c.Bytes);
    EXPECT_EQ(got.Kind, c.Kind) << ::testing::PrintToString(c.Bytes);
    EXPECT_EQ(got.End, c.End) << ::testing::PrintToString(c.Bytes);
    // Unterminated and Malformed must both read as not complete.
    EXPECT_EQ(got.Complete(), c.End == EscapeEnd::Complete);
  }
}

}  // namespace
}  // namespace corvalith::text
