/*
 * Checks that Sanitize, SanitizeWithin, Shorten and ShortenWithin leave only what a given Keep
 * allows and stay within their Limit. Fixed tables come first: input beside the exact output
 * wanted for each Keep, then for limits and for shortening. The shared cluster table is then run
 * through every limit from nothing up to the whole text, with the helpers of clusters.h working
 * out the wanted cut. The last test has no wanted texts: it reads the output of seeded random
 * input back with ScanEscape, DecodeUtf8 and Width, so it also relies on those three. The tests
 * share no state and may run in any order.
 */
#include "text/sanitize.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "clusters.h"
#include "text/escape.h"
#include "text/line.h"
#include "text/sgr.h"
#include "text/utf8.h"

namespace corvalith::text {
namespace {

TEST(SanitizeTest, DropsWhatCannotBeShown) {
  struct Case {
    std::string Line;
    std::string Sequences;  // Keep::Sequences
    std::string Sgr;        // Keep::Sgr
    std::string Nothing;    // Keep::Nothing
  };
  // Tab stops lie eight cells apart and a tab becomes the blanks up to the next one: after "ab"
  // that is six, and six again after one character two cells wide. A sequence that breaks off is
  // dropped up to the ESC that starts the next one, so "\x1b]0;t" goes and the "\x1b[1m" behind it
  // is still read. An ESC before a control character takes nothing along: both go and the "b"
  // after them stays.
  const std::vector<Case> cases = {
      {"plain", "plain", "plain", "plain"},
      {"\tx", "        x", "        x", "        x"},
      {"ab\tx", "ab      x", "ab      x", "ab      x"},
      {"\xe4\xb8\xad\tx", "\xe4\xb8\xad      x", "\xe4\xb8\xad      x", "\xe4\xb8\xad      x"},
      {"a\rb\x01"
       "c\x7f"
       "d\ne",
       "abcde", "abcde", "abcde"},
      {"a\xff"
       "b\xc2\x85"
       "c\xed\xa0\x80"
       "d\xc3",
       "abcd", "abcd", "abcd"},
      {"\x1b[1mb\x1b[0m", "\x1b[1mb\x1b[0m", "\x1b[1mb\x1b[0m", "b"},
      {"\x1b]8;;u\x1b\\l\x1b[2Jx", "\x1b]8;;u\x1b\\l\x1b[2Jx", "lx", "lx"},
      {"\x1b(Bx", "\x1b(Bx", "x", "x"},
      {"\x1bOPx", "x", "x", "x"},  // a single shift would draw its character
      {"a\x1b\x01"
       "b",
       "ab", "ab", "ab"},
      {"a\x1b[3", "a", "a", "a"},
      {"a\x1b]0;t\x1b[1mb", "a\x1b[1mb", "a\x1b[1mb", "ab"},
      {"\x1bPq\a visible", "", "", ""},
      {"\x1bPq\x1b\\ visible", "\x1bPq\x1b\\ visible", " visible", " visible"},
      // A mode that looks like SGR is no SGR.
      {"\x1b[>4;1mk\x1b[?1m", "\x1b[>4;1mk\x1b[?1m", "k", "k"},
      // Tab stops count a cluster's cells.
      {"\U0001F468\u200D\U0001F469\u200D\U0001F467\tx",
       "\U0001F468\u200D\U0001F469\u200D\U0001F467      x",
       "\U0001F468\u200D\U0001F469\u200D\U0001F467      x",
       "\U0001F468\u200D\U0001F469\u200D\U0001F467      x"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Sanitize(c.Line, Keep::Sequences), c.Sequences) << ::testing::PrintToString(c.Line);
    EXPECT_EQ(Sanitize(c.Line, Keep::Sgr), c.Sgr) << ::testing::PrintToString(c.Line);
    EXPECT_EQ(Sanitize(c.Line, Keep::Nothing), c.Nothing) << ::testing::PrintToString(c.Line);
  }
}

// What sanitising leaves of a line measures as the line did: the width
// counts nothing that sanitising drops and drops nothing that is shown.
TEST(SanitizeTest, SanitizingKeepsTheWidth) {
  // None of these lines holds a line feed. Width gives the widest line while these kinds join
  // lines, so "ab\ncd" would measure 2 before and 4 after.
  const std::vector<std::string> lines = {
      "plain",
      "\x1b[1mbold\x1b[0m \xe4\xb8\xad",
      "\x1bPq\a visible",
      "\x1bPq\x1b\\ visible",
      "a\x1b[12",
      "x\x1b]0;t\x1b[1my",
      "\x1b(B\xe2\x94\x82 box",
      "e\xcc\x81\x1b\x01z",
  };
  for (const std::string& line : lines) {
    for (Keep keep : {Keep::Sequences, Keep::Sgr, Keep::Nothing}) {
      // The original is measured with its sequences still in it, so Width and Sanitize must agree
      // on where each sequence ends. In "x\x1b]0;t\x1b[1my" both must leave two cells, whether the
      // bold sequence is kept or not.
      EXPECT_EQ(Width(Sanitize(line, keep)), Width(line)) << ::testing::PrintToString(line);
    }
  }
}

// Text from outside: of a sequence that is not complete only the ESC goes,
// the rest is read as text.
TEST(SanitizeTest, BrokenSequencesFromOutsideLoseTheirEsc) {
  struct Case {
    std::string Text;
    std::string Line;   // Keep::PlainLine
    std::string Lines;  // Keep::PlainLines
    std::string Sgr;    // Keep::SgrLines
  };
  // Complete sequences still go as a whole: in the first case "]0;t" stays as text but "\x1b[1m"
  // is dropped, or kept by SgrLines. PlainLine drops a tab without putting blanks in its place,
  // unlike the kinds above, and the two kinds for several lines keep it as a tab. The last case
  // does end with BEL, but at 5003 bytes it is too long to be taken as a sequence and is read as
  // text too.
  const std::vector<Case> cases = {
      {"a\x1b]0;t\x1b[1mb", "a]0;tb", "a]0;tb", "a]0;t\x1b[1mb"},
      {"\x1bPq\a vis\tible", "Pq visible", "Pq vis\tible", "Pq vis\tible"},
      {"a\x1b[3", "a[3", "a[3", "a[3"},
      {"\x1b]" + std::string(5000, 'x') + "\x07y", "]" + std::string(5000, 'x') + "y",
       "]" + std::string(5000, 'x') + "y", "]" + std::string(5000, 'x') + "y"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Sanitize(c.Text, Keep::PlainLine), c.Line) << ::testing::PrintToString(c.Text);
    EXPECT_EQ(Sanitize(c.Text, Keep::PlainLines), c.Lines) << ::testing::PrintToString(c.Text);
    EXPECT_EQ(Sanitize(c.Text, Keep::SgrLines), c.Sgr) << ::testing::PrintToString(c.Text);
  }
}

TEST(SanitizeTest, TitlesHaveNoControlCharacters) {
  struct Case {
    std::string Title;
    std::string Want;
  };
  // A title is not read for sequences at all. Even a complete one loses only its control
  // characters, so "]0;x\\" stays, where PlainLine would drop the whole of it. Line feeds and tabs
  // go without a blank in their place.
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
  for (const Case& c : cases) {
    EXPECT_EQ(Sanitize(c.Title, Keep::Title), c.Want) << ::testing::PrintToString(c.Title);
  }
  // Long titles are cut between characters.
  EXPECT_EQ(Sanitize(std::string(300, 'x'), Keep::Title, Limit::Bytes(256)), std::string(256, 'x'));
  // The text has five bytes. After "ab" two of the four are left, too few for a character of
  // three, so it is left out whole and the result is shorter than the limit.
  EXPECT_EQ(Sanitize("ab\xe4\xb8\xad", Keep::Title, Limit::Bytes(4)), "ab");
}

TEST(SanitizeTest, ALimitCutsBeforeWhatDoesNotFit) {
  struct Case {
    std::string Text;
    Keep Kind;
    Limit Within;
    std::string Want;
    // Cells that Want takes up, which may be fewer than the limit: two characters of two cells
    // make 4 within 5, as a third would need 6.
    std::size_t Cells;
    bool Cut;
  };
  // What takes no cells still fits once the cells are used up, so the closing reset stays at two
  // cells. Bytes do count it: "\x1b[1mab" fills all six, the reset is left out and Cut is true
  // although both letters are there. The tab after "a" stands for seven blanks, of which three fit
  // in four cells. For one cell at most 64 + 4096 = 4160 bytes are read, so the "x" behind 5000
  // control characters is not reached and Cut stays false, while behind 4000 it is.
  const std::vector<Case> cases = {
      {"abcdef", Keep::PlainLine, Limit::Cells(3), "abc", 3, true},
      {"abc", Keep::PlainLine, Limit::Cells(3), "abc", 3, false},
      {"abc\x1b[31m\x01", Keep::PlainLine, Limit::Cells(3), "abc", 3,
       false},  // nothing shown left out
      {"\xe8\xaa\x9e\xe8\xaa\x9e\xe8\xaa\x9e", Keep::PlainLine, Limit::Cells(5),
       "\xe8\xaa\x9e\xe8\xaa\x9e", 4, true},
      {"ab\ncd", Keep::PlainLines, Limit::Cells(3), "ab\nc", 3, true},  // over all lines
      {"a\tb", Keep::Nothing, Limit::Cells(4), "a   ", 4, true},        // a tab's spaces as fit
      {"\x1b[1mab\x1b[0m", Keep::Sgr, Limit::Cells(2), "\x1b[1mab\x1b[0m", 2, false},
      {"\x1b[1mab\x1b[0m", Keep::Sgr, Limit::Bytes(6), "\x1b[1mab", 2, true},
      {"ab\xe4\xb8\xad", Keep::Title, Limit::Bytes(4), "ab", 2, true},
      {"ab", Keep::PlainLine, Limit::Cells(0), "", 0, true},
      // Read no further than 64 bytes a cell and 4096 more.
      {std::string(5000, '\x01') + "x", Keep::PlainLine, Limit::Cells(1), "", 0, false},
      {std::string(4000, '\x01') + "x", Keep::PlainLine, Limit::Cells(1), "x", 1, false},
  };
  for (const Case& c : cases) {
    const Sanitized got = SanitizeWithin(c.Text, c.Kind, c.Within);
    EXPECT_EQ(got.Text, c.Want) << ::testing::PrintToString(c.Text);
    EXPECT_EQ(got.Cells, c.Cells) << ::testing::PrintToString(c.Text);
    EXPECT_EQ(got.Cut, c.Cut) << ::testing::PrintToString(c.Text);
  }
}

// Every kind of sanitising, within any number of cells or bytes, keeps each
// cluster of the shared table whole or leaves it out.
TEST(SanitizeTest, NoLimitSplitsACluster) {
  const Keep kinds[] = {Keep::Nothing,    Keep::Sgr,      Keep::Sequences, Keep::PlainLine,
                        Keep::PlainLines, Keep::SgrLines, Keep::Title};
  for (const testing::ClusterCase& c : testing::ClusterCases()) {
    const std::string text = testing::AroundCluster(c);
    const int width = testing::AroundClusterWidth(c);
    for (Keep kind : kinds) {
      // The texts hold no control character and no escape sequence, so without a limit every kind
      // must return them unchanged. The cuts below can then be compared with pieces of the
      // original text.
      EXPECT_EQ(Sanitize(text, kind), text) << c.Name;
      // With a cluster two cells wide, a limit of 3 must give "ab" and 2 cells, and a limit of 4
      // lets the cluster in.
      for (int n = 0; n <= width; ++n) {
        const Sanitized got = SanitizeWithin(text, kind, Limit::Cells(static_cast<std::size_t>(n)));
        EXPECT_EQ(got.Text, testing::CutAroundCluster(c, n)) << c.Name << " @ " << n;
        EXPECT_EQ(got.Cells, static_cast<std::size_t>(Width(got.Text))) << c.Name << " @ " << n;
        EXPECT_EQ(got.Cut, n < width) << c.Name << " @ " << n;
      }
      // The family cluster has 18 bytes, so every limit from 2 to 19 must give just "ab", and 20
      // is the first that holds the cluster.
      for (std::size_t n = 0; n <= text.size(); ++n) {
        EXPECT_EQ(Sanitize(text, kind, Limit::Bytes(n)),
                  testing::CutAroundCluster(c, static_cast<int>(n), true))
            << c.Name << " @ " << n << " bytes";
      }
    }
  }
}

TEST(SanitizeTest, ShortenEndsWhatIsCutWithAnEllipsis) {
  const std::string wide = "\xe8\xaa\x9e";  // two cells
  std::string wides;
  for (int i = 0; i < 21; ++i) wides += wide;
  struct Case {
    std::string Text;
    std::size_t Cells;
    std::string Want;
  };
  // A text that is too wide gives up one cell to the ellipsis: 41 letters in 40 cells become 39
  // and "…". The wide characters take 42 cells; 19 of them fill 38 of the 39 left, so the result
  // is 39 cells wide. With no cells at all there is no room for the ellipsis either, and the
  // result is empty.
  const std::vector<Case> cases = {
      {"auth", 40, "auth"},
      {std::string(40, 'a'), 40, std::string(40, 'a')},
      {std::string(41, 'a'), 40, std::string(39, 'a') + "…"},
      {"ab cd", 4, "ab…"},  // no blank before the ellipsis
      {wides, 40, wides.substr(0, 19 * wide.size()) + "…"},
      {"x\x1b]2;t\x07y\n", 40, "xy"},
      {"abc", 0, ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Shorten(c.Text, c.Cells), c.Want)
        << ::testing::PrintToString(c.Text) << " @ " << c.Cells;
    // ShortenWithin tells the cells of what it made, and whether it cut.
    const Sanitized shortened = ShortenWithin(c.Text, c.Cells);
    EXPECT_EQ(shortened.Text, c.Want);
    EXPECT_EQ(shortened.Cells, static_cast<std::size_t>(Width(c.Want)))
        << ::testing::PrintToString(c.Text) << " @ " << c.Cells;
    // Cut is judged by the width of the whole text as a plain line, so dropping a sequence or a
    // line feed does not count as cutting, while "abc" in 0 cells does.
    EXPECT_EQ(shortened.Cut, Width(Sanitize(c.Text, Keep::PlainLine)) > static_cast<int>(c.Cells))
        << ::testing::PrintToString(c.Text) << " @ " << c.Cells;
  }
  for (const testing::ClusterCase& c : testing::ClusterCases()) {
    const std::string text = testing::AroundCluster(c);
    const int width = testing::AroundClusterWidth(c);
    // Starts at 1, because at 0 the result is empty and has no ellipsis for the formula below to
    // add.
    for (int n = 1; n <= width; ++n) {
      // The cut is made one cell short to leave room for the ellipsis. For a cluster two cells
      // wide, n = 5 gives "ab", the cluster and "…", and n = 6 gives the whole text.
      const std::string want = n >= width ? text : testing::CutAroundCluster(c, n - 1) + "…";
      EXPECT_EQ(Shorten(text, static_cast<std::size_t>(n)), want) << c.Name << " @ " << n;
    }
  }
}

// What is left of any text holds nothing that could drive a terminal
// beyond what its kind keeps, fits its limit, and is left as it is when
// sanitised again. The texts are random but seeded, made of the pieces
// that sanitising must take apart.
TEST(SanitizeTest, WhatIsLeftIsSafeWhateverTheText) {
  // Introducers, parameters and final characters are separate pieces, so chance joins them into
  // complete, broken and nested sequences. "\xe4\xb8" is a character without its last byte, and
  // the joiner and the combining mark may follow anything.
  const std::vector<std::string> pieces = {"\x1b",
                                           "[",
                                           "]",
                                           "P",
                                           "O",
                                           "(",
                                           "\\",
                                           "1",
                                           "38;5;",
                                           ";",
                                           ":",
                                           "?",
                                           ">",
                                           "m",
                                           "H",
                                           "\a",
                                           "\n",
                                           "\t",
                                           "\r",
                                           "\x7f",
                                           "\xc2\x85",
                                           "\xc2\x9b",
                                           "\xff",
                                           "\xe4\xb8",
                                           "\xe4\xb8\xad",
                                           "e",
                                           "\xcc\x81",
                                           "\xe2\x80\x8d",
                                           "\xf0\x9f\x91\xa8",
                                           "\xe2\x94\x80",
                                           "x",
                                           " "};
  // What the output of one kind may still hold. SequenceKept gets one sequence and the way
  // ScanEscape read it.
  struct Kind {
    Keep Which;
    bool LineFeeds, Tabs;
    bool (*SequenceKept)(std::string_view seq, const Escape& escape);
  };
  const Kind kinds[] = {
      {Keep::Nothing, false, false, [](std::string_view, const Escape&) { return false; }},
      {Keep::Sgr, false, false, [](std::string_view seq, const Escape&) { return IsSgr(seq); }},
      {Keep::Sequences, false, false,
       [](std::string_view, const Escape& e) {
         return e.Complete() && e.Kind != EscapeKind::SingleShift;
       }},
      {Keep::PlainLine, false, false, [](std::string_view, const Escape&) { return false; }},
      {Keep::PlainLines, true, true, [](std::string_view, const Escape&) { return false; }},
      {Keep::SgrLines, true, true, [](std::string_view seq, const Escape&) { return IsSgr(seq); }},
      {Keep::Title, false, false, [](std::string_view, const Escape&) { return false; }},
  };
  // The numbers are taken with % and not through a distribution, whose results differ between
  // standard libraries, so every platform tests the same texts.
  std::mt19937 rng(7);
  for (int round = 0; round < 3000; ++round) {
    std::string text;
    const int count = static_cast<int>(rng() % 24);
    for (int i = 0; i < count; ++i) text += pieces[rng() % pieces.size()];
    // Half of the rounds have a limit of 0 to 11 cells and, independently, a quarter have one of 0
    // to 23 bytes, so both, one or neither may apply.
    const std::size_t cells = rng() % 2 == 0 ? kNoLimit : rng() % 12;
    const std::size_t bytes = rng() % 4 == 0 ? rng() % 24 : kNoLimit;
    for (const Kind& kind : kinds) {
      const Limit limit{cells, bytes};
      const Sanitized got = SanitizeWithin(text, kind.Which, limit);
      const std::string& out = got.Text;
      const std::string shown =
          ::testing::PrintToString(text) + " -> " + ::testing::PrintToString(out);
      EXPECT_LE(got.Cells, cells) << shown;
      EXPECT_LE(out.size(), bytes) << shown;
      // A second pass under the same limit must change nothing. It would if dropping a piece had
      // joined its neighbours into a new sequence or character.
      EXPECT_EQ(Sanitize(out, kind.Which, limit), out) << shown;
      std::size_t lineCells = 0;
      // Walks the output from front to back as an escape sequence, a line feed or one character,
      // each step going on right behind what it read.
      for (std::size_t i = 0; i < out.size();) {
        if (out[i] == '\x1b') {
          const Escape e = ScanEscape(out.substr(i));
          EXPECT_TRUE(kind.SequenceKept(out.substr(i, e.Length), e)) << shown;
          i += e.Length;
          continue;
        }
        if (out[i] == '\n') {
          EXPECT_TRUE(kind.LineFeeds) << shown;
          ++i;
          continue;
        }
        char32_t cp = 0;
        const int len = DecodeUtf8(std::string_view(out).substr(i), cp);
        // Has to be an ASSERT: after a length of 0 the index would not move and the loop would
        // never end.
        ASSERT_GT(len, 0) << shown;
        // From 0x20 up, only DEL and the C1 range 0x80 to 0x9F are refused. Below it only a tab
        // can pass, and only for the kinds that keep tabs; line feeds were handled above.
        EXPECT_TRUE(cp >= 0x20 ? cp < 0x7F || cp >= 0xA0 : cp == '\t' && kind.Tabs) << shown;
        i += static_cast<std::size_t>(len);
      }
      // Cells counts all lines together but Width gives only the widest, so the lines are measured
      // one by one and added up: "ab\nc" is 3 cells, not 2. Both std::min calls cover a last line
      // that has no line feed.
      for (std::string_view line = out; !line.empty();) {
        const std::size_t end = std::min(line.find('\n'), line.size());
        lineCells += static_cast<std::size_t>(Width(line.substr(0, end)));
        line.remove_prefix(std::min(end + 1, line.size()));
      }
      EXPECT_EQ(got.Cells, lineCells) << shown;
    }
  }
}

}  // namespace
}  // namespace corvalith::text
