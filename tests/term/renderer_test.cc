// The renderer's exact bytes. That the screen ends up showing the frame is
// checked against a real terminal in renderer_screen_test.cc.
#include "term/renderer.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace corvalith::term {
namespace {

const std::string kBegin = "\x1b[?2026h";
const std::string kEnd = "\x1b[?2026l";
const std::string kClear = "\x1b[0m\x1b[2J";
const std::string kEraseLine = "\x1b[K";
const std::string kReset = "\x1b[0m";

std::string Frame(const std::string& body) { return kBegin + body + kEnd; }
std::string At(int row, int col = 1) {
  return "\x1b[" + std::to_string(row) + ";" + std::to_string(col) + "H";
}

// A renderer of the given size that has drawn and committed `first`.
Renderer Drawn(int width, int height, const std::string& first) {
  Renderer r;
  r.Resize(width, height);
  EXPECT_FALSE(r.Render(first).empty());
  r.Commit();
  return r;
}

TEST(RendererTest, FirstFrameClearsAndDrawsEveryLine) {
  Renderer r;
  r.Resize(10, 5);
  EXPECT_EQ(r.Render("ab\n\ncd"), Frame(kClear + At(1) + "ab" + At(3) + "cd"));
}

TEST(RendererTest, UnchangedFrameWritesNothing) {
  Renderer r = Drawn(10, 5, "ab\ncd");
  EXPECT_EQ(r.Render("ab\ncd"), "");
}

TEST(RendererTest, ChangedLineIsTheOnlyOneWritten) {
  Renderer r = Drawn(10, 5, "ab\ncd\nef");
  EXPECT_EQ(r.Render("ab\nxy\nef"), Frame(At(2) + "xy"));
}

TEST(RendererTest, ChangeBeyondTheWidthWritesNothing) {
  Renderer r = Drawn(3, 5, "abcX");
  EXPECT_EQ(r.Render("abcY"), "");
}

TEST(RendererTest, UncommittedFrameIsWrittenAgain) {
  Renderer r = Drawn(10, 5, "ab");
  const std::string first = r.Render("cd");
  EXPECT_EQ(first, Frame(At(1) + "cd"));
  // The write failed: nothing committed, so the same bytes come again.
  EXPECT_EQ(r.Render("cd"), first);
  r.Commit();
  EXPECT_EQ(r.Render("cd"), "");
}

TEST(RendererTest, TallFrameShowsItsLastLines) {
  Renderer r;
  r.Resize(10, 2);
  EXPECT_EQ(r.Render("1\n2\n3\n4"), Frame(kClear + At(1) + "3" + At(2) + "4"));
}

// Within a changed line only the cells that differ are written, each span
// with the attributes it needs and the attributes reset after it.
TEST(RendererTest, OnlyChangedCellsAreWritten) {
  struct Case {
    std::string Before, After;
    std::string Want;  // the frame's body on a 20x3 terminal
  };
  const std::vector<Case> cases = {
      {"hello world", "hello there", At(1, 7) + "there"},
      {"status: idle", "status: busy", At(1, 9) + "busy"},
      // Changes close together are written as one span (rewriting the
      // cells between is shorter than a move), far apart as two.
      {"abcdef", "XbcYef", At(1, 1) + "XbcY"},
      {"abcdefghijklmnop", "XbcdefghijklmnoY", At(1, 1) + "X" + At(1, 16) + "Y"},
      // Attributes are opened for the span and closed after it.
      {"\x1b[31mabc\x1b[0m", "\x1b[31maXc\x1b[0m", At(1, 2) + "\x1b[31mX" + kReset},
      {"abc", "a\x1b[1mb\x1b[0mc", At(1, 2) + "\x1b[1mb" + kReset},
      {"abc", "\x1b[1mabc", At(1, 1) + "\x1b[1mabc" + kReset},
      {"\x1b[1;31mab\x1b[0m", "\x1b[1;31ma\x1b[32mb\x1b[0m", At(1, 2) + "\x1b[1;32mb" + kReset},
      // From one set of attributes to another by the shorter way: a change
      // of the colour alone, or a reset and the new ones.
      {"abc", "\x1b[1;4;31mX\x1b[34mY\x1b[0mc", At(1, 1) + "\x1b[1;4;31mX\x1b[34mY" + kReset},
      {"abc", "\x1b[1;4;31mX\x1b[0;32mY\x1b[0mc", At(1, 1) + "\x1b[1;4;31mX\x1b[0;32mY" + kReset},
      // 22 turns bold and faint off together: the one that stays is set again.
      {"abc", "\x1b[1;2;38;5;100;48;5;200mX\x1b[22;2mY\x1b[0mc",
       At(1, 1) + "\x1b[1;2;38;5;100;48;5;200mX\x1b[22;2mY" + kReset},
      // Forms a terminal keeps apart are kept apart.
      {"\x1b[31ma", "\x1b[38;5;1ma", At(1, 1) + "\x1b[38;5;1ma" + kReset},
      {"\x1b[31ma", "\x1b[91ma", At(1, 1) + "\x1b[91ma" + kReset},
  };
  for (const auto& c : cases) {
    Renderer r = Drawn(20, 3, c.Before);
    EXPECT_EQ(r.Render(c.After), Frame(c.Want)) << ::testing::PrintToString(c.After);
  }
}

// Different bytes for the same cells write nothing.
TEST(RendererTest, SameCellsInOtherWordsWriteNothing) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"\x1b[38;2;1;2;3ma", "\x1b[38:2::1:2:3ma"},
      {"\x1b[38;5;9ma", "\x1b[38:5:9ma"},
      {"a", "\x1b[1;22ma"},
      {"\x1b[1mab", "\x1b[1ma\x1b[1mb\x1b[0m"},
      {"ab  ", "ab"},
      {"\x1b[4ma", "\x1b[4:1ma"},
  };
  for (const auto& [before, after] : cases) {
    Renderer r = Drawn(20, 3, before);
    EXPECT_EQ(r.Render(after), "") << ::testing::PrintToString(after);
  }
}

TEST(RendererTest, BlankRunsAreErased) {
  const std::string alphabet = "abcdefghijklmnopqrstuvwxyz";
  struct Case {
    std::string Before, After;
    std::string Want;  // the frame's body on a 30x3 terminal
  };
  const std::vector<Case> cases = {
      // A long run: ECH, and a move past it when more follows.
      {alphabet, "a" + std::string(20, ' ') + "vwxyz", At(1, 2) + "\x1b[20X"},
      {alphabet, "a" + std::string(20, ' ') + "VWXYZ", At(1, 2) + "\x1b[20X\x1b[20CVWXYZ"},
      // A short run is written as spaces.
      {"abcdef", "a  dXf", At(1, 2) + "  dX"},
      // Blanks to the end of the line: EL, but spaces when they are fewer.
      {alphabet, "abc", At(1, 4) + kEraseLine},
      {"\x1b[7m" + alphabet, "\x1b[7mabc", At(1, 4) + kEraseLine},
      {alphabet + "1234", alphabet + "1", At(1, 28) + "   "},
      // The attributes are reset before an erase, which would fill with
      // the background in force.
      {"\x1b[41m" + alphabet, "\x1b[41ma\x1b[0m" + std::string(20, ' ') + "\x1b[41mvwxyz",
       At(1, 2) + "\x1b[20X"},
      {alphabet, "\x1b[41mab\x1b[0m" + std::string(19, ' ') + "vwxyz",
       At(1, 1) + "\x1b[41mab" + kReset + "\x1b[19X"},
      // Spaces with a background are not blanks.
      {alphabet, "a\x1b[41m" + std::string(20, ' ') + "\x1b[0mvwxyz",
       At(1, 2) + "\x1b[41m" + std::string(20, ' ') + kReset},
  };
  for (const auto& c : cases) {
    Renderer r = Drawn(30, 3, c.Before);
    EXPECT_EQ(r.Render(c.After), Frame(c.Want)) << ::testing::PrintToString(c.After);
  }
}

TEST(RendererTest, WideCharactersAreWrittenWhole) {
  const std::string zhong = "\xe4\xb8\xad", wen = "\xe6\x96\x87";
  struct Case {
    std::string Before, After;
    std::string Want;  // the frame's body on a 10x3 terminal
  };
  const std::vector<Case> cases = {
      {"ab" + zhong + "d", "ab" + zhong + "x", At(1, 5) + "x"},
      {"ab" + zhong + "d", "ab" + wen + "d", At(1, 3) + wen},
      // A wide character over two narrow ones, and the other way round.
      {"abcd", "a" + zhong + "d", At(1, 2) + zhong},
      {"a" + zhong + "d", "abcd", At(1, 2) + "bc"},
      // Over the right half of a wide character and the next cell.
      {"a" + zhong + "de", "ab" + zhong + "e", At(1, 2) + "b" + zhong},
      {zhong + wen, "x" + wen + "y", At(1, 1) + "x" + wen + "y"},
      // A space where the right half was.
      {"a" + zhong + "b", "ax b", At(1, 2) + "x "},
  };
  for (const auto& c : cases) {
    Renderer r = Drawn(10, 3, c.Before);
    EXPECT_EQ(r.Render(c.After), Frame(c.Want)) << ::testing::PrintToString(c.After);
  }
}

TEST(RendererTest, WideLineIsCutInDisplayCells) {
  struct Case {
    std::string Line;
    std::string Want;  // bytes of the line on a second frame of width 10
  };
  const std::string x10(10, 'x');
  const std::vector<Case> cases = {
      // Fills the width: no erase, which would wipe the last cell.
      {"abcdefghijkl", "abcdefghij"},
      {"abcdefghij", "abcdefghij"},
      {"abc", "abc" + kEraseLine},
      // Attributes are kept, also after the cut, and closed.
      {"\x1b[31mabcdefghijkl\x1b[0m", "\x1b[31mabcdefghij" + kReset},
      {"\x1b[1mab\x1b[22m", "\x1b[1mab" + kReset + kEraseLine},
      // Wide characters count two cells and never straddle the edge.
      {"\xe4\xb8\xad\xe6\x96\x87\xe5\xad\x97\xe4\xb8\xad\xe6\x96\x87\xe5\xad\x97",
       "\xe4\xb8\xad\xe6\x96\x87\xe5\xad\x97\xe4\xb8\xad\xe6\x96\x87"},
      {"abcdefghi\xe4\xb8\xad", "abcdefghi "},
      // Combining marks take no cell.
      {"e\xcc\x81"
       "bcdefghijkl",
       "e\xcc\x81"
       "bcdefghij"},
  };
  for (const auto& c : cases) {
    Renderer r = Drawn(10, 3, x10);
    EXPECT_EQ(r.Render(c.Line), Frame(At(1) + c.Want)) << ::testing::PrintToString(c.Line);
  }
}

// A line with escape sequences other than SGR (here a hyperlink), or with
// SGR parameters the renderer does not know, is not read as cells: it is
// rewritten whole, as it is, when it changes.
TEST(RendererTest, LinesWithOtherEscapesAreRewrittenWhole) {
  for (const std::string sgr : {"\x1b[73m", "\x1b[6m", "\x1b[21m", "\x1b[38;5m", "\x1b[1:2m",
                                "\x1b[4:9m", "\x1b[38;2;1;2;300m"}) {
    Renderer r = Drawn(20, 3, sgr + "ab");
    EXPECT_EQ(r.Render(sgr + "ac"), Frame(At(1) + sgr + "ac" + kReset + kEraseLine))
        << ::testing::PrintToString(sgr);
  }

  const std::string link = "\x1b]8;;https://x\x1b\\link\x1b]8;;\x1b\\";
  Renderer r = Drawn(20, 3, "a " + link + " b");
  EXPECT_EQ(r.Render("a " + link + " c"), Frame(At(1) + "a " + link + " c" + kReset + kEraseLine));
  r.Commit();
  // From such a line to plain text, the other way round.
  EXPECT_EQ(r.Render("a link c"), Frame(At(1) + "a link c" + kEraseLine));
  r.Commit();
  // A combining mark with nothing to combine with cannot be a cell either.
  EXPECT_EQ(r.Render("\xcc\x81x"), Frame(At(1) + "\xcc\x81x" + kEraseLine));
}

TEST(RendererTest, ControlCharactersAndTabsAreTamed) {
  Renderer r = Drawn(20, 3, "-");
  EXPECT_EQ(r.Render("a\tb\x07"
                     "c\r"),
            Frame(At(1) + "a" + At(1, 9) + "bc"));
  r.Commit();
  // An unterminated escape sequence would swallow what follows: dropped.
  EXPECT_EQ(r.Render("x\x1b[31"), Frame(At(1) + "x" + At(1, 9) + kEraseLine));
}

TEST(RendererTest, ShrinkingFrameClearsBelow) {
  Renderer r = Drawn(10, 5, "a\nb\nc");
  EXPECT_EQ(r.Render("a"), Frame(At(2) + "\x1b[J"));
  r.Commit();
  // With attributes in force, they are reset before the erase.
  r = Drawn(10, 5, "a\nb\nc");
  EXPECT_EQ(r.Render("\x1b[41mX"), Frame(At(1) + "\x1b[41mX" + At(2) + kReset + "\x1b[J"));
}

TEST(RendererTest, GrowingFrameWritesOnlyNewLines) {
  Renderer r = Drawn(10, 5, "a");
  EXPECT_EQ(r.Render("a\nb"), Frame(At(2) + "b"));
}

TEST(RendererTest, EmptyViewErasesEverything) {
  Renderer r = Drawn(10, 5, "a\nb");
  EXPECT_EQ(r.Render(""), Frame(At(1) + kEraseLine + At(2) + "\x1b[J"));
}

// A line that moved (a scroll) is not laid out again, and still only the
// cells that differ from what its new row showed are written.
TEST(RendererTest, ScrolledLinesAreDiffedAgainstTheirNewRow) {
  Renderer r = Drawn(10, 3, "row 1\nrow 2\nrow 3");
  EXPECT_EQ(r.Render("row 2\nrow 3\nrow 4"),
            Frame(At(1, 5) + "2" + At(2, 5) + "3" + At(3, 5) + "4"));
}

TEST(RendererTest, ResizeRepaintsFully) {
  Renderer r = Drawn(10, 5, "ab\ncd");
  r.Resize(10, 5);  // same size: nothing to do
  EXPECT_EQ(r.Render("ab\ncd"), "");
  r.Resize(3, 1);
  EXPECT_EQ(r.Render("ab\ncd"), Frame(kClear + At(1) + "cd"));
  r.Commit();
  r.Invalidate();
  EXPECT_EQ(r.Render("ab\ncd"), Frame(kClear + At(1) + "cd"));
}

// Lines that need sanitizing and the lines they become show the same cells,
// so changing one into the other writes nothing.
TEST(RendererTest, SanitizedLinesAreTheCellsOfWhatTheyBecome) {
  const std::string zhong = "\xe4\xb8\xad", wen = "\xe6\x96\x87";
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"a\tb", "a       b"},
      {"\x1b[31ma\tb", "\x1b[31ma       b"},
      {"x\x07y", "xy"},
      {"a\rb\x7f", "ab"},
      {"ab\xff"
       "cd",
       "abcd"},
      {"a\xc2\x9b"
       "b",
       "ab"},  // a C1 control
      {zhong + "\x01" + wen, zhong + wen},
      {"ab\x1b[31", "ab"},  // an escape sequence that never ends
      {"\x1b[1mbold\x1b[0m\x1bN", "\x1b[1mbold\x1b[0m"},
  };
  for (const auto& [messy, clean] : cases) {
    for (const auto& [before, after] : {std::pair{messy, clean}, std::pair{clean, messy}}) {
      Renderer r = Drawn(20, 3, before);
      EXPECT_EQ(r.Render(after), "")
          << ::testing::PrintToString(before) << " -> " << ::testing::PrintToString(after);
    }
  }
}

// After a resize the screen is repainted exactly as a renderer that never
// saw the old width would paint it, whichever lines still fit, and the
// frames after it are written from the same cells.
TEST(RendererTest, ResizedScreenIsPaintedAsAtThatWidthAlone) {
  const std::string zhong = "\xe4\xb8\xad";
  const std::string view =
      "short\n"
      "exactly ten\n"
      "\x1b[31mred text that runs past the edge\x1b[0m\n"
      "abcdefghi" +
      zhong + "jkl\n" + zhong + zhong + zhong + zhong + zhong + zhong +
      "\n"
      "tab\tstop and more\n"
      "a \x1b]8;;https://x\x1b\\link\x1b]8;;\x1b\\ b\n"
      "\x1b[44m          \x1b[0m    x\n"
      "e\xcc\x81"
      "e\xcc\x81"
      "e\xcc\x81"
      "e\xcc\x81"
      "e\xcc\x81"
      "e\xcc\x81\n"
      "\x1b[1;38;2;1;2;3mbold\x1b[22m and \x1b[4:3mcurly\x1b[0m";
  const std::string next =
      "short!\n"
      "exactly 10\n"
      "\x1b[32mred text that runs past the edge\x1b[0m\n"
      "abcdefghi" +
      zhong + "jkm\n" + zhong + zhong + "x" + zhong + zhong + zhong +
      "\n"
      "tab\tstop and less\n"
      "a \x1b]8;;https://x\x1b\\link\x1b]8;;\x1b\\ c\n"
      "\x1b[44m        \x1b[0m      x\n"
      "e\xcc\x81"
      "e"
      "e\xcc\x81"
      "e\xcc\x81"
      "e\xcc\x81"
      "e\xcc\x81\n"
      "\x1b[1;38;2;1;2;3mbold\x1b[22m and \x1b[4:2mcurly\x1b[0m";
  const std::pair<int, int> resizes[] = {{40, 10}, {10, 40}, {12, 11}, {11, 12}, {11, 10},
                                         {10, 11}, {13, 9},  {9, 13},  {30, 1}};
  for (const auto& [from, to] : resizes) {
    Renderer resized = Drawn(from, 12, view);
    resized.Resize(to, 12);
    Renderer fresh;
    fresh.Resize(to, 12);
    EXPECT_EQ(resized.Render(view), fresh.Render(view)) << from << " -> " << to;
    resized.Commit();
    fresh.Commit();
    EXPECT_EQ(resized.Render(next), fresh.Render(next)) << from << " -> " << to << ", next frame";
  }
}

// Many frames in which lines come and go (their storage is used again for
// new lines) leave the renderer painting the screen as a fresh one does.
TEST(RendererTest, LongRunPaintsAsAFreshRenderer) {
  const std::string zhong = "\xe4\xb8\xad";
  auto lineOf = [&](int n) {
    std::string line = "\x1b[3" + std::to_string(n % 8) + "m" + std::to_string(n) + "\x1b[0m ";
    for (int k = 0; k < n % 23; ++k)
      line += k % 5 == 0 ? zhong : std::string(1, static_cast<char>('a' + k % 26));
    if (n % 7 == 0) line += "\t|";
    return line;
  };
  auto frameOf = [&](int top, int rows) {
    std::string view;
    // Scrolling by a line a frame, with a line now and then that repeats
    // another.
    for (int row = 0; row < rows; ++row)
      view += (row > 0 ? "\n" : "") + lineOf(row % 9 == 8 ? top : top + row);
    return view;
  };
  Renderer r;
  r.Resize(30, 20);
  for (int step = 0; step < 300; ++step) {
    if (step % 50 == 25) r.Resize(step % 100 == 25 ? 25 : 30, 20);
    const std::string view = frameOf(step, 5 + step % 16);
    if (step % 7 == 6) {
      // Repainted from the lines kept: as a fresh renderer paints it.
      r.Invalidate();
      Renderer fresh;
      fresh.Resize(r.Width(), r.Height());
      ASSERT_EQ(r.Render(view), fresh.Render(view)) << "frame " << step;
    } else {
      r.Render(view);
    }
    // Now and then a frame is not written (so not committed).
    if (step % 11 != 10) r.Commit();
  }
}

TEST(RendererTest, InlineFrameMovesRelatively) {
  Renderer r(false);
  r.Resize(10, 5);
  EXPECT_EQ(r.Render("a\nb"), Frame("\r\x1b[0m\x1b[J\ra\r\n\rb"));
  r.Commit();
  EXPECT_EQ(r.Render("c\nb"), Frame("\r\x1b[1Ac"));
  r.Commit();
  EXPECT_EQ(r.Render("c\nb\nd"), Frame("\x1b[1B\r\n\rd"));
  r.Commit();
  // Within a line, to a column.
  EXPECT_EQ(r.Render("c\nb\nd      x"), Frame("\r\x1b[8Gx"));
  r.Commit();
  EXPECT_EQ(r.Finish(), "\x1b[0m\r\r\n");
}

TEST(RendererTest, AlternateScreenFinishWritesNothing) {
  Renderer r = Drawn(10, 5, "a");
  EXPECT_EQ(r.Finish(), "");
}

}  // namespace
}  // namespace corvalith::term
