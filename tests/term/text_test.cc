#include "term/text.h"

#include <gtest/gtest.h>

#include "style/width.h"

namespace corvalith::term {
namespace {

// The renderer measures exactly as the styling layer does.
TEST(TextTest, WidthsAgreeWithTheStylingLayer) {
  const std::vector<std::string> lines = {
      "plain",
      "\x1b[1;38;2;1;2;3m\xe2\x97\x8f running\x1b[0m",
      "\xe2\x94\x82 box \xe2\x95\xad\xe2\x94\x80\xe2\x95\xae",
      "\xe4\xb8\xad\xe6\x96\x87 e\xcc\x81",
      "\xf0\x9f\x91\xa8\xe2\x80\x8d\xf0\x9f\x91\xa9\xe2\x80\x8d\xf0\x9f\x91\xa7 family",
      "\xe2\x9d\xa4\xef\xb8\x8f \xf0\x9f\x87\xa9\xf0\x9f\x87\xaa #\xef\xb8\x8f\xe2\x83\xa3",
      "\x1b(Bx \x1b]8;;u\x1b\\link\x1b]8;;\x1b\\",
  };
  for (const auto& line : lines) {
    EXPECT_EQ(LineWidth(line), style::Width(line)) << ::testing::PrintToString(line);
    for (int w = 0; w <= style::Width(line); ++w) {
      const CutLine cut = CutToWidth(line, w);
      EXPECT_EQ(cut.Width, style::Width(style::Truncate(line, w)))
          << ::testing::PrintToString(line) << " " << w;
      EXPECT_LE(cut.Width, w);
    }
  }
}

// Only complete sequences have a length here; the grammar itself is tested
// with the text module.
TEST(TextTest, EscapeLength) {
  EXPECT_EQ(EscapeLength("\x1b[31mx"), 5u);
  EXPECT_EQ(EscapeLength("\x1b[31"), 0u);
  EXPECT_EQ(EscapeLength("\x1b]0;title\x07x"), 10u);
  EXPECT_EQ(EscapeLength("\x1b]0;title\x1b\\x"), 11u);
  EXPECT_EQ(EscapeLength("\x1b]0;title"), 0u);
  EXPECT_EQ(EscapeLength("\x1b]0;t\x1b[1m"), 0u);  // malformed
  EXPECT_EQ(EscapeLength("\x1b"
                         "7"),
            2u);
}

// What the styling layer laid out is what the renderer shows: a line that
// sanitising empties measures zero cells there too, and one it keeps
// measures the same.
TEST(TextTest, SanitizingAgreesWithTheStylingLayer) {
  const std::vector<std::string> lines = {
      "\x1bPq\a visible",      // BEL does not end a DCS string
      "\x1bPq\x1b\\ visible",  // ST does
      "a\x1b[12",
      "\x1b(Bx",
      "\x1b]0;t\x1b[1mbold",
  };
  for (const std::string& line : lines) {
    EXPECT_EQ(LineWidth(SanitizeLine(line)), style::Width(line)) << ::testing::PrintToString(line);
  }
  EXPECT_EQ(SanitizeLine("\x1bPq\a visible"), "");
  EXPECT_EQ(style::Width("\x1bPq\a visible"), 0);
}

TEST(TextTest, SanitizeLine) {
  EXPECT_EQ(SanitizeLine("plain"), "plain");
  EXPECT_EQ(SanitizeLine("\tx"), "        x");
  EXPECT_EQ(SanitizeLine("ab\tx"), "ab      x");
  EXPECT_EQ(SanitizeLine("\xe4\xb8\xad\tx"), "\xe4\xb8\xad      x");
  EXPECT_EQ(SanitizeLine("a\rb\x01"
                         "c\x7f"),
            "abc");
  EXPECT_EQ(SanitizeLine("a\xff"
                         "b\xc2\x85"
                         "c"),
            "abc");
  EXPECT_EQ(SanitizeLine("\x1b[1mb\x1b[0m"), "\x1b[1mb\x1b[0m");
  EXPECT_EQ(SanitizeLine("a\x1b\x01"
                         "b"),
            "ab");
  EXPECT_EQ(SanitizeLine("a\x1b[3"), "a");
}

TEST(TextTest, CutToWidth) {
  struct Case {
    std::string Line;
    int Width;
    std::string Text;
    int Cells;
    bool Cut;
  };
  const std::vector<Case> cases = {
      {"abc", 5, "abc", 3, false},
      {"abcdef", 3, "abc\x1b[0m", 3, true},
      {"abc", 0, "\x1b[0m", 0, true},
      {"\xe4\xb8\xad\xe6\x96\x87", 3, "\xe4\xb8\xad\x1b[0m", 2, true},
      {"\x1b[7mab\x1b[27mcd", 2, "\x1b[7mab\x1b[27m\x1b[0m", 2, true},
      {"ab\xcc\x81"
       "c",
       2, "ab\xcc\x81\x1b[0m", 2, true},
  };
  for (const auto& c : cases) {
    const CutLine got = CutToWidth(c.Line, c.Width);
    EXPECT_EQ(got.Text, c.Text) << ::testing::PrintToString(c.Line);
    EXPECT_EQ(got.Width, c.Cells) << ::testing::PrintToString(c.Line);
    EXPECT_EQ(got.Cut, c.Cut) << ::testing::PrintToString(c.Line);
  }
}

TEST(TextTest, SanitizeTitle) {
  struct Case {
    std::string Title;
    std::string Want;
  };
  const std::vector<Case> cases = {
      {"corvalith: 3 running", "corvalith: 3 running"},
      // Control characters, which could end the title's sequence early
      // or start another, are left out: C0, DEL and C1.
      {"a\x07"
       "b\x1b]0;x\x1b\\c",
       "ab]0;x\\c"},
      {"one\ntwo\rthree\tfour", "onetwothreefour"},
      {"a\x7f"
       "b",
       "ab"},
      {"a\xc2\x9b"
       "1m\xc2\x9c"
       "b",
       "a1mb"},
      // Invalid UTF-8 too; valid characters stay.
      {"\xff\xc3\xa9t\xc3\xa9\xe4\xb8\xad\xed\xa0\x80", "\xc3\xa9t\xc3\xa9\xe4\xb8\xad"},
      {"", ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(SanitizeTitle(c.Title), c.Want) << ::testing::PrintToString(c.Title);
  }
  // Long titles are cut at a character.
  EXPECT_EQ(SanitizeTitle(std::string(300, 'x')), std::string(256, 'x'));
  EXPECT_EQ(SanitizeTitle("ab\xe4\xb8\xad", 4), "ab");
}

}  // namespace
}  // namespace corvalith::term
