/*
 * Checks how colours are read, written and reduced for terminals of differing ability. The tests
 * follow a colour's path: parsing of "#RRGGBB" text, choice of a profile from three environment
 * values, mapping to the 256-colour palette, and finally the escape parameters built from colour
 * and profile. They share no state, and the larger ones are tables whose rows are independent.
 */
#include "style/color.h"

#include <gtest/gtest.h>

namespace corvalith::style {
namespace {

TEST(ColorTest, HexLiteralAndString) {
  constexpr Color kC = Color::Hex("#7C3AED");
  // The static_assert needs Hex to work in a constant expression, so a change that makes it
  // run-time only stops this test from compiling.
  static_assert(kC.R == 0x7C && kC.G == 0x3A && kC.B == 0xED);
  EXPECT_EQ(kC.String(), "#7C3AED");
  EXPECT_EQ(Color::Hex("#0a0b0c").String(), "#0A0B0C");
}

TEST(ColorTest, ParseColor) {
  auto ok = ParseColor("#10b981");
  ASSERT_TRUE(ok.has_value());
  EXPECT_EQ(*ok, (Color{0x10, 0xB9, 0x81}));
  // The inputs fail for different reasons: nothing after the hash, no hash, five digits, seven
  // digits, a non-hex last digit, and a colour name.
  for (const char* bad : {"", "#", "10B981", "#10B98", "#10B9811", "#10B98G", "red"}) {
    auto r = ParseColor(bad);
    ASSERT_FALSE(r.has_value()) << bad;
    EXPECT_NE(r.error().Message().find("want #RRGGBB"), std::string::npos);
  }
}

TEST(ColorTest, ProfileFromEnv) {
  struct Case {
    const char* Colorterm;
    const char* Term;
    const char* NoColor;
    Profile Want;
  };
  // A null pointer stands for an unset variable. Rows that combine signals fix the precedence: a
  // non-empty NO_COLOR or a "dumb" terminal beats "truecolor", and an unrecognised COLORTERM falls
  // back to ANSI256 even with TERM unset.
  const Case cases[] = {
      {"truecolor", "xterm-256color", nullptr, Profile::TrueColor},
      {"24bit", "xterm", nullptr, Profile::TrueColor},
      {nullptr, "xterm-256color", nullptr, Profile::ANSI256},
      {"", "xterm", nullptr, Profile::ANSI256},
      {"yes", nullptr, nullptr, Profile::ANSI256},
      {"truecolor", "xterm", "1", Profile::NoColor},
      {"truecolor", "xterm", "", Profile::TrueColor},  // empty NO_COLOR is ignored
      {nullptr, "xterm", "", Profile::ANSI256},
      {nullptr, "dumb", nullptr, Profile::NoColor},
      {"truecolor", "dumb", nullptr, Profile::NoColor},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ProfileFromEnv(c.Colorterm, c.Term, c.NoColor), c.Want)
        << (c.Colorterm ? c.Colorterm : "(unset)") << " / " << (c.Term ? c.Term : "(unset)")
        << " / " << (c.NoColor ? c.NoColor : "(unset)");
  }
}

TEST(ColorTest, Ansi256NearestByTmuxRule) {
  struct Case {
    Color C;
    int Want;
  };
  // A cube index is 16 + 36r + 6g + b, so (2,1,5) gives 16+72+6+5 = 99. For #1F2937, that is
  // (31,41,55), the squared distance to grey 38 is 49+9+289 = 347, against 961+1681+1600 = 4242 to
  // cube 17, which is (0,0,95).
  const Case cases[] = {
      {Color::Hex("#000000"), 16},   // exact cube colour
      {Color::Hex("#FFFFFF"), 231},  // exact cube colour wins over grey 255
      {Color::Hex("#5F87AF"), 67},   // exact cube colour 16+36+12+3
      {Color::Hex("#808080"), 244},  // grey 128: 8+10*12
      {Color::Hex("#1F2937"), 235},  // dark slate: grey 38 is nearer than cube 17
      {Color::Hex("#7C3AED"), 99},   // violet: cube (2,1,5)
      {Color::Hex("#10B981"), 36},   // green: cube (0,3,2)
      {Color::Hex("#F59E0B"), 214},  // amber: cube (5,3,0)
      {Color::Hex("#010101"), 16},   // near black: cube 16 beats grey 8
      {Color::Hex("#F5F5F5"), 255},  // avg 245 > 238: last grey
  };
  for (const Case& c : cases) EXPECT_EQ(Ansi256Index(c.C), c.Want) << c.C.String();
}

TEST(ColorTest, ColorParamsPerProfile) {
  const Color c = Color::Hex("#7C3AED");
  // The result is bare parameters, without the escape introducer or the final "m", so it can be
  // joined with others such as bold in one sequence.
  EXPECT_EQ(ColorParams(c, false, Profile::TrueColor), "38;2;124;58;237");
  EXPECT_EQ(ColorParams(c, true, Profile::TrueColor), "48;2;124;58;237");
  EXPECT_EQ(ColorParams(c, false, Profile::ANSI256), "38;5;99");
  EXPECT_EQ(ColorParams(c, true, Profile::ANSI256), "48;5;99");
  EXPECT_EQ(ColorParams(c, false, Profile::NoColor), "");
}

}  // namespace
}  // namespace corvalith::style
