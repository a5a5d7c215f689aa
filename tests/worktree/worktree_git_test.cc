// The worktree Manager against real git in temporary repositories, one of
// them with a space in its path.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>

#include "exec/executor.h"
#include "support/temp_dir.h"
#include "worktree/discover.h"
#include "worktree/worktree.h"

namespace corvalith::worktree {
namespace {

namespace fs = std::filesystem;
using corvalith::testing::MakeRepo;
using corvalith::testing::PathExists;
using corvalith::testing::Sh;
using corvalith::testing::TempDir;
using corvalith::testing::WriteFile;

class WorktreeGitTest : public ::testing::Test {
 protected:
  TempDir tmp;
  std::string root = tmp / "my repo";
  std::shared_ptr<Manager> mgr = NewManager(std::make_shared<exec::RealExecutor>());
  Context ctx = Context::Background();

  void SetUp() override { MakeRepo(root); }

  bool BranchExists(const std::string& branch) {
    return Sh(root, "git branch --list '" + branch + "'").find(branch) != std::string::npos;
  }
  std::string Listing() { return Sh(root, "git worktree list --porcelain"); }
};

TEST_F(WorktreeGitTest, ProjectRootFromSubdirectory) {
  fs::create_directories(root + "/sub dir/deeper");
  auto found = mgr->ProjectRoot(ctx, root + "/sub dir/deeper");
  ASSERT_TRUE(found.has_value()) << found.error().Message();
  EXPECT_EQ(*found, root);
}

TEST_F(WorktreeGitTest, ProjectRootOutsideRepository) {
  std::string outside = tmp / "outside";
  fs::create_directories(outside);
  auto found = mgr->ProjectRoot(ctx, outside);
  ASSERT_FALSE(found.has_value());
  const std::string& msg = found.error().Message();
  EXPECT_EQ(msg.rfind("not a git repository: fatal: not a git repository", 0), 0u) << msg;
  ASSERT_FALSE(msg.empty());
  EXPECT_EQ(msg.back(), '\n') << "git's message keeps its line break";
}

TEST_F(WorktreeGitTest, ProjectRootInMissingDirectoryIsRunnerError) {
  auto found = mgr->ProjectRoot(ctx, tmp / "no such dir");
  ASSERT_FALSE(found.has_value());
  EXPECT_EQ(found.error().Message().rfind("git rev-parse --show-toplevel: ", 0), 0u)
      << found.error().Message();
}

TEST_F(WorktreeGitTest, CreateAndReuse) {
  auto path = mgr->Create(ctx, root, "auth");
  ASSERT_TRUE(path.has_value()) << path.error().Message();
  EXPECT_EQ(*path, tmp / "my repo-corvalith-auth");
  EXPECT_TRUE(fs::is_directory(*path));
  EXPECT_TRUE(PathExists(*path + "/README"));
  EXPECT_TRUE(BranchExists("corvalith/auth"));
  EXPECT_EQ(Sh(*path, "git rev-parse --abbrev-ref HEAD"), "corvalith/auth\n");
  EXPECT_TRUE(mgr->Exists(ctx, root, *path));

  // A work file in the worktree survives the reuse.
  WriteFile(*path + "/work.txt", "in progress\n");
  auto again = mgr->Create(ctx, root, "auth");
  ASSERT_TRUE(again.has_value()) << again.error().Message();
  EXPECT_EQ(*again, *path);
  EXPECT_TRUE(PathExists(*path + "/work.txt"));
}

TEST_F(WorktreeGitTest, CreateMakesAgainAWorktreeWhoseDirectoryWasDeletedByHand) {
  auto path = mgr->Create(ctx, root, "auth");
  ASSERT_TRUE(path.has_value()) << path.error().Message();
  fs::remove_all(*path);
  ASSERT_NE(Sh(root, "git worktree list --porcelain").find("prunable"), std::string::npos);

  auto again = mgr->Create(ctx, root, "auth");
  ASSERT_TRUE(again.has_value()) << again.error().Message();
  EXPECT_EQ(*again, *path);
  EXPECT_TRUE(PathExists(*path + "/README"));
  EXPECT_EQ(Sh(*path, "git rev-parse --abbrev-ref HEAD"), "corvalith/auth\n");
}

TEST_F(WorktreeGitTest, CreateChecksOutExistingBranch) {
  Sh(root,
     "git branch corvalith/old && git checkout -q -b other && echo more > more.txt && "
     "git add more.txt && git commit -q -m more");
  auto path = mgr->Create(ctx, root, "old");
  ASSERT_TRUE(path.has_value()) << path.error().Message();
  EXPECT_EQ(Sh(*path, "git rev-parse --abbrev-ref HEAD"), "corvalith/old\n");
  // The branch kept its own commit: the later one on "other" is not in it.
  EXPECT_FALSE(PathExists(*path + "/more.txt"));
}

TEST_F(WorktreeGitTest, CreateBesideLongerName) {
  auto longer = mgr->Create(ctx, root, "auth2");
  ASSERT_TRUE(longer.has_value()) << longer.error().Message();
  auto path = mgr->Create(ctx, root, "auth");
  ASSERT_TRUE(path.has_value()) << path.error().Message();
  EXPECT_EQ(*path, tmp / "my repo-corvalith-auth");
  EXPECT_TRUE(fs::is_directory(*path));
  EXPECT_TRUE(BranchExists("corvalith/auth"));
}

TEST_F(WorktreeGitTest, CreateFailsWhenDirectoryIsTakenAndKeepsBranch) {
  WriteFile(tmp / "my repo-corvalith-taken/keep.txt", "mine\n");
  auto path = mgr->Create(ctx, root, "taken");
  ASSERT_FALSE(path.has_value());
  const std::string& msg = path.error().Message();
  // git's whole stderr, line breaks included, follows the exit code.
  EXPECT_EQ(msg.rfind("git worktree add failed (exit 128): ", 0), 0u) << msg;
  const std::string tail = "fatal: '" + (tmp / "my repo-corvalith-taken") + "' already exists\n";
  ASSERT_GE(msg.size(), tail.size()) << msg;
  EXPECT_EQ(msg.substr(msg.size() - tail.size()), tail) << msg;
  EXPECT_TRUE(BranchExists("corvalith/taken"));
  EXPECT_EQ(corvalith::testing::ReadFile(tmp / "my repo-corvalith-taken/keep.txt"), "mine\n");
}

// git takes no spaces in branch names; the name is passed on as it is.
TEST_F(WorktreeGitTest, CreateWithInvalidBranchName) {
  auto path = mgr->Create(ctx, root, "my feature");
  ASSERT_FALSE(path.has_value());
  EXPECT_EQ(path.error().Message().rfind("git branch create failed: fatal: ", 0), 0u)
      << path.error().Message();
  EXPECT_FALSE(PathExists(tmp / "my repo-corvalith-my feature"));
}

TEST_F(WorktreeGitTest, RemoveDeletesWorktreeAndBranch) {
  auto path = mgr->Create(ctx, root, "auth");
  ASSERT_TRUE(path.has_value()) << path.error().Message();
  WriteFile(*path + "/uncommitted.txt", "dirty\n");
  auto done = mgr->Remove(ctx, root, "auth");
  ASSERT_TRUE(done.has_value()) << done.error().Message();
  EXPECT_FALSE(PathExists(*path));
  EXPECT_FALSE(BranchExists("corvalith/auth"));
  EXPECT_FALSE(mgr->Exists(ctx, root, *path));
}

TEST_F(WorktreeGitTest, RemoveOfUnknownNameSucceeds) {
  auto done = mgr->Remove(ctx, root, "never-made");
  EXPECT_TRUE(done.has_value());
}

TEST_F(WorktreeGitTest, RemoveAfterDirectoryDeletedByHand) {
  auto path = mgr->Create(ctx, root, "auth");
  ASSERT_TRUE(path.has_value()) << path.error().Message();
  fs::remove_all(*path);
  auto done = mgr->Remove(ctx, root, "auth");
  ASSERT_TRUE(done.has_value()) << done.error().Message();
  EXPECT_FALSE(BranchExists("corvalith/auth"));
  EXPECT_EQ(Listing().find("corvalith-auth"), std::string::npos) << Listing();
}

// Discovery finds what Create made, under the same names.
TEST_F(WorktreeGitTest, DiscoveryFindsCreatedWorktrees) {
  ASSERT_TRUE(mgr->Create(ctx, root, "b").has_value());
  ASSERT_TRUE(mgr->Create(ctx, root, "a").has_value());
  auto found = DiscoverAll(root);
  ASSERT_TRUE(found.has_value()) << found.error().Message();
  ASSERT_EQ(found->size(), 2u);
  EXPECT_EQ((*found)[0].Path, WorktreePath(root, "a"));
  EXPECT_EQ((*found)[0].Branch, BranchName("a"));
  EXPECT_EQ((*found)[1].Path, WorktreePath(root, "b"));
}

}  // namespace
}  // namespace corvalith::worktree
