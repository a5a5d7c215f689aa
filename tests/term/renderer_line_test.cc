// How the renderer lays out a line it cannot show as it is, and that it
// measures and cuts exactly as the styling layer does.
#include "term/renderer_line.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "clusters.h"
#include "style/width.h"
#include "term/renderer.h"

namespace corvalith::term {
namespace {

// The renderer cuts exactly as the styling layer does, so a line the
// styling layer made to fit is never cut.
TEST(RendererLineTest, CutsAsTheStylingLayer) {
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
    for (int w = 0; w <= style::Width(line); ++w) {
      const text::Cut cut = FitLine(line, w);
      EXPECT_EQ(cut.Width, style::Width(style::Truncate(line, w)))
          << ::testing::PrintToString(line) << " " << w;
      EXPECT_LE(cut.Width, w);
    }
  }
}

// Sanitised for the screen (every whole sequence but single shifts kept),
// cut, and reset when cut.
TEST(RendererLineTest, FitLine) {
  const std::vector<std::pair<std::string, int>> lines = {
      {"abc", 5},
      {"abcdef", 3},
      {"abc", 0},
      {"\xe4\xb8\xad\xe6\x96\x87", 3},
      {"\x1b[7mab\x1b[27mcd", 2},
      {"ab\xcc\x81"
       "c",
       2},
      {"a\tb\x01\x1bOPc\x1b]0;t\x07", 20},
  };
  const std::vector<std::string> want = {
      "abc",
      "abc\x1b[0m",
      "\x1b[0m",
      "\xe4\xb8\xad\x1b[0m",
      "\x1b[7mab\x1b[27m\x1b[0m",
      "ab\xcc\x81\x1b[0m",
      "a       bc\x1b]0;t\x07",
  };
  for (std::size_t i = 0; i < lines.size(); ++i) {
    const auto& [line, width] = lines[i];
    const text::Cut got = FitLine(line, width);
    EXPECT_EQ(got.Text, want[i]) << ::testing::PrintToString(line);
    EXPECT_EQ(got.Width, text::Width(got.Text)) << ::testing::PrintToString(line);
    EXPECT_EQ(got.Cut, text::Width(line) > width) << ::testing::PrintToString(line);
  }
}

// A line cut at the width of the screen, whether read as cells or written
// whole, shows each cluster of the shared table whole or not at all.
TEST(RendererLineTest, NoFrameSplitsACluster) {
  for (const testing::ClusterCase& c : testing::ClusterCases()) {
    const std::string line = testing::AroundCluster(c);
    for (int w = 1; w <= testing::AroundClusterWidth(c); ++w) {
      const std::string want = testing::CutAroundCluster(c, w);
      EXPECT_EQ(FitLine(line, w).Text, want + (w < testing::AroundClusterWidth(c) ? "\x1b[0m" : ""))
          << c.Name << " @ " << w;
      for (const std::string& frame : {line, "\x1b[1m" + line + "\x1b[0m", line + "\x1bOP"}) {
        Renderer r;
        r.Resize(w, 1);
        const std::string out = r.Render(frame);
        EXPECT_NE(out.find(want), std::string::npos) << c.Name << " @ " << w;
        EXPECT_TRUE(testing::KeepsClusterWhole(out, c)) << c.Name << " @ " << w;
      }
    }
  }
}

}  // namespace
}  // namespace corvalith::term
