/*
 * Checks the path helpers and the worktree naming rules against literal strings; none of the paths
 * has to exist. The helper tests pin how a path is split, normalised and joined, and the naming
 * tests then show the combined effect on a root and a name. Table rows use EXPECT and print their
 * input, so one run reports every failing row.
 */
#include "worktree/path.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "worktree/worktree.h"

namespace corvalith::worktree {
namespace {

struct PathCase {
  std::string In;
  std::string Want;
};

// Trailing slashes are ignored but nothing is normalised first: "a/../.." gives "..", its literal
// last element.
TEST(PathTest, LastElement) {
  const std::vector<PathCase> cases = {
      {"", "."},
      {"/", "/"},
      {"//", "/"},
      {"///", "/"},
      {"a", "a"},
      {"a/", "a"},
      {"a//", "a"},
      {"/src/app", "app"},
      {"/src/app/", "app"},
      {"../a", "a"},
      {"/../a", "a"},
      {"a/../..", ".."},
      {".", "."},
      {"..", ".."},
      {"a//b", "b"},
      {"my repo/x y", "x y"},
  };
  for (const auto& c : cases) EXPECT_EQ(LastElement(c.In), c.Want) << "path \"" << c.In << "\"";
}

// Everything after the last slash is dropped and the rest is normalised, so "a/../.." becomes
// "a/.." and then ".". A trailing slash leaves nothing to drop but itself, which is why
// "/src/app/" gives "/src/app".
TEST(PathTest, DirPart) {
  const std::vector<PathCase> cases = {
      {"", "."},
      {"/", "/"},
      {"//", "/"},
      {"a", "."},
      {"a/", "a"},
      {"/a", "/"},
      {"a/b", "a"},
      {"/src/app", "/src"},
      {"/src/app/", "/src/app"},
      {"../a", ".."},
      {"/../a", "/"},
      {"a/../..", "."},
      {"./a", "."},
      {"//src//app", "/src"},
      {"/src/./x/../app", "/src"},
  };
  for (const auto& c : cases) EXPECT_EQ(DirPart(c.In), c.Want) << "path \"" << c.In << "\"";
}

// A ".." removes the element before it, is dropped at the root, and is kept when a relative path
// has nothing left to remove: "a/b/../../.." ends as "..". Only whole elements count, so "..." and
// "app-corvalith-.." are ordinary names.
TEST(PathTest, CleanPath) {
  const std::vector<PathCase> cases = {
      {"", "."},
      {"/", "/"},
      {"//", "/"},
      {".", "."},
      {"./", "."},
      {"/./", "/"},
      {"a/", "a"},
      {"a//b", "a/b"},
      {"a/./b", "a/b"},
      {"/src/app/", "/src/app"},
      {"../a", "../a"},
      {"/../a", "/a"},
      {"/..", "/"},
      {"a/..", "."},
      {"a/../..", ".."},
      {"a/b/../../..", ".."},
      {"../../a/b/../c", "../../a/c"},
      {"a/../../b", "../b"},
      {"/a/b/../../../c", "/c"},
      {"..a/b..", "..a/b.."},
      {"a/.../b", "a/.../b"},
      {"/src/app-corvalith-../x", "/src/app-corvalith-../x"},
      {"/src/app-corvalith-x/../y", "/src/y"},
  };
  for (const auto& c : cases) EXPECT_EQ(CleanPath(c.In), c.Want) << "path \"" << c.In << "\"";
}

// Empty elements are skipped, so {"", "b"} stays relative instead of becoming "/b". With nothing
// left the result is "", not the "." that CleanPath gives for an empty path.
TEST(PathTest, JoinPath) {
  EXPECT_EQ(JoinPath({}), "");
  EXPECT_EQ(JoinPath({"", ""}), "");
  EXPECT_EQ(JoinPath({"a", "b"}), "a/b");
  EXPECT_EQ(JoinPath({"", "b"}), "b");
  EXPECT_EQ(JoinPath({"a", ""}), "a");
  EXPECT_EQ(JoinPath({"a", "", "b"}), "a/b");
  EXPECT_EQ(JoinPath({"/", "x"}), "/x");
  EXPECT_EQ(JoinPath({"a/", "/b"}), "a/b");
  EXPECT_EQ(JoinPath({".", "x"}), "x");
  EXPECT_EQ(JoinPath({"a", "../b"}), "b");
  EXPECT_EQ(JoinPath({"a", "..", ".."}), "..");
  EXPECT_EQ(JoinPath({"/src", "app-corvalith-x", ".claude", "ralph-loop.local.md"}),
            "/src/app-corvalith-x/.claude/ralph-loop.local.md");
}

TEST(NamingTest, BranchName) {
  EXPECT_EQ(BranchName("auth"), "corvalith/auth");
  EXPECT_EQ(BranchName(""), "corvalith/");
  EXPECT_EQ(BranchName("my feature.x"), "corvalith/my feature.x");
}

TEST(NamingTest, WorktreePath) {
  struct Case {
    std::string Root, Name, Want;
  };
  // For "x/../y" the joined path is "/src/app-corvalith-x/../y", where ".." cancels the prefixed
  // element and leaves "/src/y". In "../x" the dots fuse with the prefix into "app-corvalith-..",
  // so nothing is cancelled.
  const std::vector<Case> cases = {
      {"/src/app", "auth", "/src/app-corvalith-auth"},
      {"/src/app", "", "/src/app-corvalith-"},
      {"", "x", ".-corvalith-x"},
      {"", "", ".-corvalith-"},
      {"app", "x", "app-corvalith-x"},
      {"/", "x", "/-corvalith-x"},
      {"/src/my repo", "my feature", "/src/my repo-corvalith-my feature"},
      // A trailing separator makes the root its own parent.
      {"/src/app/", "x", "/src/app/app-corvalith-x"},
      // The name is used verbatim, then the joined path is normalised.
      {"/src/app", "a/b", "/src/app-corvalith-a/b"},
      {"/src/app", "x/../y", "/src/y"},
      {"/src/app", "../x", "/src/app-corvalith-../x"},
      {"/src/app", "..", "/src/app-corvalith-.."},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(WorktreePath(c.Root, c.Name), c.Want)
        << "root \"" << c.Root << "\" name \"" << c.Name << "\"";
  }
}

// The lifecycle strips WorktreePath(root, "") from a stored path to get the
// name back; that holds for every name without a separator.
TEST(NamingTest, EmptyNamePathIsPrefixOfEveryPath) {
  for (std::string root : {"/src/app", "", "/", "app", "/a/b/c", "/src/my repo"}) {
    // "." and ".." belong here because the prefix ends in a hyphen, which keeps them from being
    // dot elements of their own.
    for (std::string name : {"x", "auth2", "my feature", ".", "..", "a.b:c", "-"}) {
      EXPECT_EQ(WorktreePath(root, "") + name, WorktreePath(root, name)) << root << " " << name;
    }
  }
}

}  // namespace
}  // namespace corvalith::worktree
