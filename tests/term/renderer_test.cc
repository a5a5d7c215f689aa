#include "term/renderer.h"

#include <gtest/gtest.h>

namespace corvalith::term {
namespace {

const std::string kBegin = "\x1b[?2026h";
const std::string kEnd = "\x1b[?2026l";
const std::string kClear = "\x1b[0m\x1b[2J";
const std::string kEraseLine = "\x1b[0m\x1b[K";

std::string Frame(const std::string& body) { return kBegin + body + kEnd; }
std::string At(int row) { return "\x1b[" + std::to_string(row) + ";1H"; }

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
  EXPECT_EQ(r.Render("ab\nxy\nef"), Frame(At(2) + "xy" + kEraseLine));
}

TEST(RendererTest, ChangeBeyondTheWidthWritesNothing) {
  Renderer r = Drawn(3, 5, "abcX");
  EXPECT_EQ(r.Render("abcY"), "");
}

TEST(RendererTest, UncommittedFrameIsWrittenAgain) {
  Renderer r = Drawn(10, 5, "ab");
  const std::string first = r.Render("cd");
  EXPECT_EQ(first, Frame(At(1) + "cd" + kEraseLine));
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

TEST(RendererTest, WideLineIsCutInDisplayCells) {
  struct Case {
    std::string line;
    std::string want;  // bytes of the line on a second frame of width 5
  };
  const std::vector<Case> cases = {
      // Fills the width: no erase, which would wipe the last cell.
      {"abcdefgh", "abcde\x1b[0m"},
      {"abcde", "abcde"},
      {"abc", "abc" + kEraseLine},
      // Escape sequences are kept whole, also after the cut.
      {"\x1b[31mabcdefg\x1b[0m", "\x1b[31mabcde\x1b[0m\x1b[0m"},
      {"\x1b[1mab\x1b[22m", "\x1b[1mab\x1b[22m" + kEraseLine},
      // Wide characters count two cells and never straddle the edge.
      {"\xe4\xb8\xad\xe6\x96\x87\xe5\xad\x97", "\xe4\xb8\xad\xe6\x96\x87\x1b[0m\x1b[K"},
      {"abcd\xe4\xb8\xad", "abcd\x1b[0m\x1b[K"},
      {"ab\xe4\xb8\xad"
       "d",
       "ab\xe4\xb8\xad"
       "d"},
      // Combining marks take no cell.
      {"e\xcc\x81"
       "bcdef",
       "e\xcc\x81"
       "bcde\x1b[0m"},
  };
  for (const auto& c : cases) {
    Renderer r = Drawn(5, 3, "-");
    EXPECT_EQ(r.Render(c.line), Frame(At(1) + c.want)) << ::testing::PrintToString(c.line);
  }
}

TEST(RendererTest, ControlCharactersAndTabsAreTamed) {
  Renderer r = Drawn(20, 3, "-");
  EXPECT_EQ(r.Render("a\tb\x07"
                     "c\r"),
            Frame(At(1) + "a       bc" + kEraseLine));
  // An unterminated escape sequence would swallow what follows: dropped.
  EXPECT_EQ(r.Render("x\x1b[31"), Frame(At(1) + "x" + kEraseLine));
}

TEST(RendererTest, ShrinkingFrameClearsBelow) {
  Renderer r = Drawn(10, 5, "a\nb\nc");
  EXPECT_EQ(r.Render("a"), Frame(At(2) + "\x1b[0m\x1b[J"));
}

TEST(RendererTest, GrowingFrameWritesOnlyNewLines) {
  Renderer r = Drawn(10, 5, "a");
  EXPECT_EQ(r.Render("a\nb"), Frame(At(2) + "b" + kEraseLine));
}

TEST(RendererTest, EmptyViewErasesEverything) {
  Renderer r = Drawn(10, 5, "a\nb");
  EXPECT_EQ(r.Render(""), Frame(At(1) + kEraseLine + At(2) + "\x1b[0m\x1b[J"));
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

TEST(RendererTest, InlineFrameMovesRelatively) {
  Renderer r(false);
  r.Resize(10, 5);
  EXPECT_EQ(r.Render("a\nb"), Frame("\r\x1b[0m\x1b[J\ra\r\n\rb"));
  r.Commit();
  EXPECT_EQ(r.Render("c\nb"), Frame("\r\x1b[1Ac" + kEraseLine));
  r.Commit();
  EXPECT_EQ(r.Render("c\nb\nd"), Frame("\x1b[1B\r\n\rd" + kEraseLine));
  r.Commit();
  EXPECT_EQ(r.Finish(), "\x1b[0m\r\r\n");
}

TEST(RendererTest, AlternateScreenFinishWritesNothing) {
  Renderer r = Drawn(10, 5, "a");
  EXPECT_EQ(r.Finish(), "");
}

}  // namespace
}  // namespace corvalith::term
