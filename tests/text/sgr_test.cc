#include "text/sgr.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

namespace corvalith::text {
namespace {

TEST(SgrTest, RecognisesSgrSequencesOnly) {
  struct Case {
    std::string Seq;
    bool Sgr;
    bool Reset;
  };
  const std::vector<Case> cases = {
      {"\x1b[1;38;2;1;2;3m", true, false},
      {"\x1b[m", true, true},
      {"\x1b[0m", true, true},
      {"\x1b[00m", true, true},
      {"\x1b[1m", true, false},
      {"\x1b[0;1m", true, false},
      {"\x1b[4:3m", true, false},
      {"\x1b[38;2;100;200;255;48;5;17;1m", true, false},  // longer than a word or two
      {"\x1b[2J", false, false},
      {"\x1b]8;;m", false, false},
      {"\x1b[1mx", false, false},  // more than the sequence
      {"\x1b[1", false, false},
      // Modes that look like SGR but are not: keyboard, private.
      {"\x1b[>4;1m", false, false},
      {"\x1b[?1m", false, false},
      {"\x1b[1 m", false, false},
      {"", false, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(IsSgr(c.Seq), c.Sgr) << ::testing::PrintToString(c.Seq);
    EXPECT_EQ(IsSgrReset(c.Seq), c.Reset) << ::testing::PrintToString(c.Seq);
    const SgrEffect effect = c.Reset ? SgrEffect::Reset : c.Sgr ? SgrEffect::Set : SgrEffect::None;
    EXPECT_EQ(EffectOf(c.Seq), effect) << ::testing::PrintToString(c.Seq);
    if (!c.Seq.empty()) {
      // Read from the front of more text, in one pass: the sequence as the
      // grammar reads it, and what it does.
      const std::string more = c.Seq + "x";
      const EscapeStep step = ReadEscape(more);
      const Escape scanned = ScanEscape(more);
      EXPECT_EQ(step.Sequence.Length, scanned.Length) << ::testing::PrintToString(c.Seq);
      EXPECT_EQ(step.Sequence.Kind, scanned.Kind) << ::testing::PrintToString(c.Seq);
      EXPECT_EQ(step.Sequence.End, scanned.End) << ::testing::PrintToString(c.Seq);
      EXPECT_EQ(step.Effect, EffectOf(more.substr(0, scanned.Length)))
          << ::testing::PrintToString(c.Seq);
    }
    // At the front of more text.
    EXPECT_EQ(SgrLength(c.Seq + "x"), c.Sgr                 ? c.Seq.size()
                                      : c.Seq == "\x1b[1mx" ? 4u
                                                            : 0u)
        << ::testing::PrintToString(c.Seq);
  }
}

// Whether an attribute that `text` sets is in force at its end, read
// sequence by sequence.
bool LeftOpen(std::string_view text) {
  bool open = false;
  for (std::size_t i = text.find('\x1b'); i != std::string_view::npos;) {
    const Escape seq = ScanEscape(text.substr(i));
    const SgrEffect effect = EffectOf(text.substr(i, seq.Length));
    if (effect != SgrEffect::None) open = effect == SgrEffect::Set;
    i = text.find('\x1b', i + seq.Length);
  }
  return open;
}

// A text that ends with a reset leaves nothing set, whatever comes before:
// the ESC of the reset always starts a sequence of its own.
TEST(SgrTest, ATextEndingWithAResetLeavesNothingSet) {
  const std::vector<std::string> fronts = {"",
                                           "plain",
                                           "\x1b[1m",
                                           "\x1b[1;31mred",
                                           "\x1b]0;title",
                                           "\x1b]8;;u",
                                           "\x1bP",
                                           "\x1bPq#0\x1b",
                                           "\x1b[1",
                                           "\x1b[?1",
                                           "\x1b(",
                                           "\x1bN",
                                           "\x1b",
                                           "\x1b[1m\x1b\\",
                                           "\x1b[38;2;1;2;",
                                           "\x1b]0;t\x1b",
                                           "\x1b[31m\x1b[m",
                                           "\xe2\x94\x80\x1b[2m"};
  for (const std::string& front : fronts) {
    for (const std::string reset : {"\x1b[0m", "\x1b[m"}) {
      // Bold set first: a reset taken into what comes before it would
      // leave it in force.
      const std::string text = "\x1b[1m" + front + reset;
      EXPECT_TRUE(EndsWithReset(text)) << ::testing::PrintToString(text);
      EXPECT_FALSE(LeftOpen(text)) << ::testing::PrintToString(text);
    }
    EXPECT_FALSE(EndsWithReset(front + "\x1b[0mx")) << ::testing::PrintToString(front);
    EXPECT_FALSE(EndsWithReset(front + "\x1b[1m")) << ::testing::PrintToString(front);
  }
  EXPECT_FALSE(EndsWithReset(""));
  EXPECT_FALSE(EndsWithReset("0m"));
}

Pen With(std::uint16_t flags, std::uint16_t underline = 0, Colour fg = {}, Colour bg = {},
         Colour ul = {}) {
  return Pen{flags, underline, fg, bg, ul};
}

// The index runs through the eight normal colours and then the bright ones: code 31 gives 1, code
// 97 gives 8 + 7 = 15 and code 100 gives 8.
constexpr Colour Basic(std::uint8_t index) { return Colour{Colour::Kind::Basic, index, 0, 0}; }
constexpr Colour Indexed(std::uint8_t index) { return Colour{Colour::Kind::Indexed, index, 0, 0}; }
constexpr Colour Rgb(std::uint8_t r, std::uint8_t g, std::uint8_t b) {
  return Colour{Colour::Kind::Rgb, r, g, b};
}

TEST(SgrTest, AppliesTheCodesItKnows) {
  const Pen bold = With(Pen::kBold);
  struct Case {
    Pen From;
    // The part between "\x1b[" and the final "m". An empty string means the same as "0", a reset.
    std::string Params;
    bool Known;
    Pen Want;  // when known
  };
  // A colour takes its own numbers before the next code is read: in "48;2;1;2;3;1" the first five
  // set the background and the last 1 is bold. Code 22 clears bold and faint together, so neither
  // can be switched off alone. After the codes 23 to 55 in the row that starts from 0xFF, just
  // those two flags are left.
  const std::vector<Case> cases = {
      {Pen{}, "1;3;4", true, With(Pen::kBold | Pen::kItalic, 1)},
      {bold, "", true, Pen{}},
      {bold, "0", true, Pen{}},
      {Pen{}, "2;5;7;8;9;53", true,
       With(Pen::kFaint | Pen::kBlink | Pen::kReverse | Pen::kConceal | Pen::kStrike |
            Pen::kOverline)},
      {With(Pen::kBold | Pen::kFaint | Pen::kItalic), "22", true, With(Pen::kItalic)},
      {With(0xFF, 1), "23;24;25;27;28;29;55", true, With(Pen::kBold | Pen::kFaint)},
      {Pen{}, "31;42", true, With(0, 0, Basic(1), Basic(2))},
      {Pen{}, "97;100", true, With(0, 0, Basic(15), Basic(8))},
      {Pen{}, "38;5;208", true, With(0, 0, Indexed(208))},
      {Pen{}, "38:5:208", true, With(0, 0, Indexed(208))},
      {Pen{}, "48;2;1;2;3;1", true, With(Pen::kBold, 0, {}, Rgb(1, 2, 3))},
      {Pen{}, "48:2::1:2:3", true, With(0, 0, {}, Rgb(1, 2, 3))},  // with a colour space
      {Pen{}, "58;2;9;8;7;4:3", true, With(0, 3, {}, {}, Rgb(9, 8, 7))},
      {With(0, 0, Basic(1), Basic(2), Indexed(3)), "39;49;59", true, Pen{}},
      // What it does not know.
      {bold, "6", false, {}},
      {bold, "21", false, {}},
      {bold, "4:6", false, {}},
      {bold, "1:2", false, {}},  // sub-parameters of a code that has none
      {bold, "38;5;256", false, {}},
      {bold, "38;2;1;2", false, {}},
      {bold, "38;7", false, {}},
      {bold, "3x", false, {}},
      {bold, std::string(64 * 2, ';'), false, {}},  // more numbers than it follows
  };
  for (const Case& c : cases) {
    Pen pen = c.From;
    EXPECT_EQ(ApplySgr(pen, c.Params), c.Known) << c.Params;
    // Parameters that are refused must leave the pen exactly as it was, so a caller never sees
    // half of them applied.
    EXPECT_EQ(pen, c.Known ? c.Want : c.From) << c.Params;
  }
}

// The change from any pen to any other, read back, gives the other; it is
// the shorter of the change attribute by attribute and a reset.
TEST(SgrTest, ChangesReadBackAsTheirPen) {
  // Every pen is paired with every other and with itself, so a new entry here is tested as start
  // and as goal without further code.
  const std::vector<Pen> pens = {
      Pen{},
      With(Pen::kBold),
      With(Pen::kFaint),
      With(Pen::kBold | Pen::kFaint | Pen::kItalic),
      With(Pen::kReverse | Pen::kOverline, 2),
      With(0, 3, Basic(1)),
      With(Pen::kBold, 0, Basic(9), Basic(4)),
      With(0, 0, Indexed(200), Rgb(1, 2, 3), Rgb(4, 5, 6)),
      With(0xFF, 5, Rgb(255, 0, 0), Indexed(0), Indexed(1)),
  };
  for (const Pen& from : pens) {
    for (const Pen& to : pens) {
      const std::string seq = SgrChange(from, to);
      if (from == to) {
        EXPECT_EQ(seq, "");
        continue;
      }
      // Stops the test before the substr below, whose size() - 3 would wrap around on a text
      // shorter than three bytes.
      ASSERT_TRUE(IsSgr(seq)) << seq;
      Pen pen = from;
      // Cuts off "\x1b[" in front and "m" at the end: of the five bytes of "\x1b[39m" the two in
      // "39" remain.
      EXPECT_TRUE(ApplySgr(pen, seq.substr(2, seq.size() - 3))) << seq;
      EXPECT_EQ(pen, to) << ::testing::PrintToString(seq);
    }
  }
  // From bold and red to bold, "39" is shorter than "0;1". From bold and faint to faint, clearing
  // bold takes 22, which clears faint as well, so "22;2" loses to "0;2".
  const Pen bold = With(Pen::kBold);
  EXPECT_EQ(SgrChange(Pen{}, bold), "\x1b[1m");
  EXPECT_EQ(SgrChange(bold, Pen{}), "\x1b[0m");
  EXPECT_EQ(SgrChange(With(Pen::kBold, 0, Basic(1)), bold), "\x1b[39m");
  EXPECT_EQ(SgrChange(With(Pen::kBold | Pen::kFaint), With(Pen::kFaint)), "\x1b[0;2m");
  EXPECT_EQ(SgrChange(Pen{}, With(0, 2, Indexed(5), Rgb(1, 2, 3))), "\x1b[4:2;38;5;5;48;2;1;2;3m");
}

}  // namespace
}  // namespace corvalith::text
