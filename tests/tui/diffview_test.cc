/*
 * Checks how a diff is laid out and coloured for display: summary on top, added and removed lines
 * tinted, file headers left alone.
 */
#include "tui/diffview.h"

#include <gtest/gtest.h>

#include "style/width.h"

namespace corvalith::tui {
namespace {

// The last line removes text that itself begins with "-- ", so its prefix matches a file header's;
// only its place after "@@" tells them apart.
const char* kDiff =
    "diff --git a/a.txt b/a.txt\n"
    "--- a/a.txt\n"
    "+++ b/a.txt\n"
    "@@ -1,2 +1,2 @@\n"
    " same\n"
    "-old\n"
    "+new\n"
    "--- not a header inside a hunk\n";

TEST(FormatDiffTest, SummaryFirstThenColouredLines) {
  const session::WorktreeDiff diff{1, 1, 2, "1 file changed, 1 insertion(+), 2 deletions(-)", kDiff};
  const std::string out = FormatDiff(diff, style::Profile::TrueColor);
  // The summary takes index 0, shifting the diff down by one: "-old", its sixth line, is lines[6].
  auto lines = style::SplitLines(out);
  ASSERT_GE(lines.size(), 9u);
  EXPECT_EQ(style::StripAnsi(lines[0]), "1 file changed, 1 insertion(+), 2 deletions(-)");
  EXPECT_NE(lines[6].find("38;2;239;68;68"), std::string::npos) << "removed line in red";
  EXPECT_NE(lines[7].find("38;2;16;185;129"), std::string::npos) << "added line in green";
  EXPECT_NE(lines[8].find("38;2;239;68;68"), std::string::npos);
  EXPECT_EQ(lines[5], " same");
  EXPECT_EQ(lines[2].find("38;2"), std::string::npos) << "file header is not a removal";
}

TEST(FormatDiffTest, NothingChangedIsEmpty) {
  EXPECT_EQ(FormatDiff({}, style::Profile::TrueColor), "");
}

}  // namespace
}  // namespace corvalith::tui
