// Discovery against real directories in a temporary parent, through the
// worktree Manager of this machine.
#include "worktree/discover.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <string>
#include <vector>

#include "exec/local_host.h"
#include "support/temp_dir.h"
#include "worktree/worktree.h"

namespace corvalith::worktree {
namespace {

namespace fs = std::filesystem;
using corvalith::testing::TempDir;
using corvalith::testing::WriteFile;

// The fixture places the project root "app" inside a temporary parent, because discovery looks at
// the siblings of the root rather than inside it. Each test populates parent_ with candidates and
// compares the scan result with a literal list.
class DiscoverTest : public ::testing::Test {
 protected:
  TempDir parent_;
  // Initialised from parent_, so it has to stay declared after it; members are constructed in
  // declaration order.
  std::string root_ = parent_ / "app";
  std::shared_ptr<exec::Host> host_ = exec::NewLocalHost();

  void SetUp() override { fs::create_directories(root_); }

  std::string MakeDir(const std::string& name) {
    std::string path = parent_ / name;
    fs::create_directories(path);
    return path;
  }

  // A failed scan yields an empty list, which alone would satisfy the tests that expect no
  // matches; the EXPECT_TRUE here is what still fails them. ASSERT_TRUE can't be used because the
  // function returns a value.
  std::vector<DiscoveredWorktree> Discover(const std::string& projectRoot) {
    auto found = Manager(host_, projectRoot).Discover();
    EXPECT_TRUE(found.has_value()) << found.error().Message();
    return found.has_value() ? *found : std::vector<DiscoveredWorktree>{};
  }
};

TEST_F(DiscoverTest, FindsMatchingDirectoriesInByteOrder) {
  // "auth" is created before "api" so that creation order differs from the expected order. The
  // notes entry matches by name but is a regular file, so it must not be listed.
  MakeDir("app-corvalith-auth");
  MakeDir("app-corvalith-api");
  MakeDir("app-other");
  WriteFile(parent_ / "app-corvalith-notes", "a file\n");
  WriteFile(parent_ / "app-corvalith-auth/.claude/ralph-loop.local.md", "loop\n");

  const std::vector<DiscoveredWorktree> want = {
      {parent_ / "app-corvalith-api", "corvalith/api", "api", false},
      {parent_ / "app-corvalith-auth", "corvalith/auth", "auth", true},
  };
  EXPECT_EQ(Discover(root_), want);
}

TEST_F(DiscoverTest, NothingMatches) {
  MakeDir("app-other");
  // Near misses: this one lacks the final hyphen of "app-corvalith-", and the next contains the
  // pattern but doesn't start with it.
  MakeDir("app-corvalith");
  MakeDir("xapp-corvalith-x");
  EXPECT_TRUE(Discover(root_).empty());
}

TEST_F(DiscoverTest, OrderIsByBytesNotLocale) {
  // Upper case sorts before "_" (0x5f) and lower case after it. The last name starts with byte
  // 0xc3, which must compare as unsigned: as a signed char it would be negative and come first.
  for (std::string name : {"a", "Z", "\xc3\xa9", "B", "_", "1"}) MakeDir("app-corvalith-" + name);
  std::vector<std::string> names;
  for (const auto& wt : Discover(root_)) names.push_back(wt.FrontierName);
  EXPECT_EQ(names, (std::vector<std::string>{"1", "B", "Z", "_", "a", "\xc3\xa9"}));
}

TEST_F(DiscoverTest, NameEqualToPatternGivesEmptyName) {
  MakeDir("app-corvalith-");
  const std::vector<DiscoveredWorktree> want = {
      {parent_ / "app-corvalith-", "corvalith/", "", false}};
  EXPECT_EQ(Discover(root_), want);
}

TEST_F(DiscoverTest, PatternIsCaseSensitive) {
  MakeDir("App-corvalith-x");
  MakeDir("app-Corvalith-y");
  EXPECT_TRUE(Discover(root_).empty());
}

// The entry's own type decides, not that of its target, so links to a directory, to a file and to
// nothing are all left out.
TEST_F(DiscoverTest, LinksAreSkippedEvenToDirectories) {
  std::string target = MakeDir("elsewhere");
  fs::create_directory_symlink(target, parent_ / "app-corvalith-x");
  WriteFile(parent_ / "file", "");
  fs::create_symlink(parent_ / "file", parent_ / "app-corvalith-y");
  fs::create_symlink(parent_ / "missing", parent_ / "app-corvalith-z");
  EXPECT_TRUE(Discover(root_).empty());
}

// Unlike the worktree entry itself, the marker is looked up through links: a link to an existing
// file counts and a dangling one doesn't. A directory or an empty file at the marker path counts
// too, so only existence matters. When .claude is a plain file the lookup can't succeed, yet the
// worktree is still listed with false and the scan goes on.
TEST_F(DiscoverTest, MarkerOfAnyKindCounts) {
  MakeDir("app-corvalith-dir/.claude/ralph-loop.local.md");
  WriteFile(parent_ / "app-corvalith-file/.claude/ralph-loop.local.md", "");
  WriteFile(parent_ / "real-marker", "");
  MakeDir("app-corvalith-link/.claude");
  fs::create_symlink(parent_ / "real-marker",
                     parent_ / "app-corvalith-link/.claude/ralph-loop.local.md");
  MakeDir("app-corvalith-dangling/.claude");
  fs::create_symlink(parent_ / "gone",
                     parent_ / "app-corvalith-dangling/.claude/ralph-loop.local.md");
  WriteFile(parent_ / "app-corvalith-notdir/.claude", "a file, not a directory");
  MakeDir("app-corvalith-none");
  MakeDir("app-corvalith-other/.claude");
  WriteFile(parent_ / "app-corvalith-other/.claude/ralph-loop.md", "");

  std::vector<std::pair<std::string, bool>> got;
  for (const auto& wt : Discover(root_)) got.emplace_back(wt.FrontierName, wt.HasRalphLoop);
  EXPECT_EQ(got, (std::vector<std::pair<std::string, bool>>{
                     {"dangling", false},
                     {"dir", true},
                     {"file", true},
                     {"link", true},
                     {"none", false},
                     {"notdir", false},
                     {"other", false},
                 }));
}

TEST_F(DiscoverTest, RootWithSpacesAndTrailingSeparator) {
  std::string spaced = parent_ / "my repo";
  fs::create_directories(spaced);
  MakeDir("my repo-corvalith-my feature");
  const std::vector<DiscoveredWorktree> want = {
      {parent_ / "my repo-corvalith-my feature", "corvalith/my feature", "my feature", false}};
  EXPECT_EQ(Discover(spaced), want);
  // With a trailing separator the root is its own parent.
  fs::create_directories(spaced + "/my repo-corvalith-inner");
  // The parent is now "my repo" itself while the last element is still "my repo", so the scan
  // finds only the inner directory and no longer the sibling matched above.
  const std::vector<DiscoveredWorktree> inner = {
      {spaced + "/my repo-corvalith-inner", "corvalith/inner", "inner", false}};
  EXPECT_EQ(Discover(spaced + "/"), inner);
}

// The error names the directory that was opened, which is the parent of the root, and carries no
// wrapped cause.
TEST_F(DiscoverTest, MissingParentIsReturnedUnchanged) {
  std::string gone = parent_ / "gone";
  auto found = Manager(host_, gone + "/app").Discover();
  ASSERT_FALSE(found.has_value());
  EXPECT_EQ(found.error().Errno(), ENOENT);
  EXPECT_EQ(found.error().Message(), "open " + gone + ": No such file or directory");
  EXPECT_EQ(found.error().Cause(), nullptr);
}

TEST_F(DiscoverTest, ParentThatIsAFile) {
  WriteFile(parent_ / "plain", "");
  auto found = Manager(host_, parent_ / "plain/app").Discover();
  ASSERT_FALSE(found.has_value());
  EXPECT_EQ(found.error().Errno(), ENOTDIR);
  EXPECT_EQ(found.error().Message(), "open " + (parent_ / "plain") + ": Not a directory");
}

TEST_F(DiscoverTest, UnreadableParent) {
  // Permission bits don't stop root from reading, so the scan would succeed and the expectations
  // below would fail.
  if (geteuid() == 0) GTEST_SKIP() << "root reads any directory";
  std::string locked = MakeDir("locked");
  fs::create_directories(locked + "/app-corvalith-x");
  fs::permissions(locked, fs::perms::none);
  auto found = Manager(host_, locked + "/app").Discover();
  // Restored before any assertion, since a failing ASSERT returns at once and would leave a
  // directory that its owner can't enter or empty.
  fs::permissions(locked, fs::perms::owner_all);
  ASSERT_FALSE(found.has_value());
  EXPECT_EQ(found.error().Errno(), EACCES);
  EXPECT_EQ(found.error().Message(), "open " + locked + ": Permission denied");
}

TEST_F(DiscoverTest, EmptyRootScansCurrentDirectory) {
  MakeDir(".-corvalith-x");
  MakeDir("app-corvalith-y");
  WriteFile(parent_ / ".-corvalith-x/.claude/ralph-loop.local.md", "");
  // The working directory belongs to the whole process, so it is put back before the ASSERT below
  // can return early and affect later tests.
  const fs::path saved = fs::current_path();
  fs::current_path(parent_.Path());
  auto found = Manager(host_, "").Discover();
  fs::current_path(saved);
  ASSERT_TRUE(found.has_value()) << found.error().Message();
  // An empty root has "." as both parent and last element, so the pattern becomes ".-corvalith-"
  // and "app-corvalith-y" doesn't match. The reported path stays relative, without a leading "./".
  const std::vector<DiscoveredWorktree> want = {{".-corvalith-x", "corvalith/x", "x", true}};
  EXPECT_EQ(*found, want);
}

}  // namespace
}  // namespace corvalith::worktree
