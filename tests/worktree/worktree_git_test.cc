// The worktree Manager against real git in temporary repositories, one of
// them with a space in its path.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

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

// From inside an instance's worktree, and any directory in it, the
// repository is the main worktree.
TEST_F(WorktreeGitTest, ProjectRootFromInsideALinkedWorktree) {
  auto path = mgr->Create(ctx, root, "auth");
  ASSERT_TRUE(path.has_value()) << path.error().Message();
  fs::create_directories(*path + "/sub dir");
  for (const std::string& dir : {*path, *path + "/sub dir", root}) {
    auto found = mgr->ProjectRoot(ctx, dir);
    ASSERT_TRUE(found.has_value()) << dir << ": " << found.error().Message();
    EXPECT_EQ(*found, root) << dir;
  }
  // Discovery from there finds the instance worktrees beside the main one.
  auto found = DiscoverAll(*mgr->ProjectRoot(ctx, *path));
  ASSERT_TRUE(found.has_value());
  ASSERT_EQ(found->size(), 1u);
  EXPECT_EQ((*found)[0].Path, *path);
}

// A repository inside another's worktree (a nested clone) is its own.
TEST_F(WorktreeGitTest, ProjectRootOfANestedRepository) {
  const std::string nested = root + "/vendor/lib";
  MakeRepo(nested);
  auto found = mgr->ProjectRoot(ctx, nested);
  ASSERT_TRUE(found.has_value()) << found.error().Message();
  EXPECT_EQ(*found, nested);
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

TEST_F(WorktreeGitTest, RemoveDeletesWorktreeAndBranchAndSaysWhat) {
  auto path = mgr->Create(ctx, root, "auth");
  ASSERT_TRUE(path.has_value()) << path.error().Message();
  WriteFile(*path + "/work.txt", "committed\n");
  Sh(*path, "git add -A && git commit -q -m work");
  const std::string tip = Sh(*path, "git rev-parse HEAD").substr(0, 40);
  WriteFile(*path + "/uncommitted.txt", "dirty\n");

  auto done = mgr->Remove(ctx, root, "auth");
  ASSERT_TRUE(done.has_value()) << done.error().Message();
  EXPECT_EQ(*done, (Removal{false, *path, "corvalith/auth", tip}));
  EXPECT_FALSE(PathExists(*path));
  EXPECT_FALSE(BranchExists("corvalith/auth"));
  EXPECT_FALSE(mgr->Exists(ctx, root, *path));

  // What the result names brings the branch back.
  Sh(root, "git branch '" + done->Branch + "' " + done->Commit);
  EXPECT_EQ(Sh(root, "git show corvalith/auth:work.txt"), "committed\n");
}

TEST_F(WorktreeGitTest, RemoveOfUnknownNameRemovesNothing) {
  auto done = mgr->Remove(ctx, root, "never-made");
  ASSERT_TRUE(done.has_value()) << done.error().Message();
  EXPECT_EQ(*done, Removal{});
}

TEST_F(WorktreeGitTest, RemoveAfterDirectoryDeletedByHand) {
  auto path = mgr->Create(ctx, root, "auth");
  ASSERT_TRUE(path.has_value()) << path.error().Message();
  fs::remove_all(*path);
  auto done = mgr->Remove(ctx, root, "auth");
  ASSERT_TRUE(done.has_value()) << done.error().Message();
  EXPECT_EQ(done->WorktreePath, *path);
  EXPECT_EQ(done->Branch, "corvalith/auth");
  EXPECT_FALSE(BranchExists("corvalith/auth"));
  EXPECT_EQ(Listing().find("corvalith-auth"), std::string::npos) << Listing();
}

// A paused instance has its branch but no worktree: the branch goes.
TEST_F(WorktreeGitTest, RemoveOfABranchWithoutWorktree) {
  Sh(root, "git branch corvalith/paused");
  auto done = mgr->Remove(ctx, root, "paused");
  ASSERT_TRUE(done.has_value()) << done.error().Message();
  EXPECT_EQ(done->WorktreePath, "");
  EXPECT_EQ(done->Branch, "corvalith/paused");
  EXPECT_FALSE(BranchExists("corvalith/paused"));
}

// A directory of an instance's name that is not a worktree of this
// repository, and the branch of that name, are left alone.
TEST_F(WorktreeGitTest, RemoveLeavesWhatIsNotThisRepositorysWorktree) {
  const std::string other = tmp / "other";
  MakeRepo(other);
  struct Case {
    std::string name;
    std::function<void(const std::string&)> make;
  };
  const std::vector<Case> cases = {
      {"plain", [](const std::string& dir) { WriteFile(dir + "/mine.txt", "mine\n"); }},
      {"foreign",
       [&](const std::string& dir) {
         Sh(other, "git worktree add -q -b corvalith/foreign '" + dir + "'");
         WriteFile(dir + "/mine.txt", "mine\n");
       }},
      {"link",
       [&](const std::string& dir) {
         fs::create_directories(tmp / "target");
         WriteFile(tmp / "target/mine.txt", "mine\n");
         fs::create_directory_symlink(tmp / "target", dir);
       }},
  };
  for (const auto& c : cases) {
    const std::string dir = WorktreePath(root, c.name);
    c.make(dir);
    Sh(root, "git branch 'corvalith/" + c.name + "'");
    auto done = mgr->Remove(ctx, root, c.name);
    ASSERT_TRUE(done.has_value()) << c.name << ": " << done.error().Message();
    EXPECT_EQ(*done, (Removal{true, "", "", ""})) << c.name;
    EXPECT_EQ(corvalith::testing::ReadFile(dir + "/mine.txt"), "mine\n") << c.name;
    EXPECT_TRUE(BranchExists("corvalith/" + c.name)) << c.name;
  }
  // The other repository's worktree and branch are whole.
  EXPECT_NE(Sh(other, "git worktree list --porcelain").find(WorktreePath(root, "foreign")),
            std::string::npos);
  EXPECT_NE(Sh(other, "git branch --list corvalith/foreign"), "");
}

// An instance made in another repository is found there and removed there.
TEST_F(WorktreeGitTest, RepositoryOfAnotherRepositorysInstance) {
  const std::string other = tmp / "lib";
  MakeRepo(other);
  auto path = mgr->Create(ctx, other, "x");
  ASSERT_TRUE(path.has_value()) << path.error().Message();
  fs::create_directories(*path + "/sub");

  auto repo = mgr->RepositoryOf(ctx, *path);
  ASSERT_TRUE(repo.has_value()) << repo.error().Message();
  EXPECT_EQ(*repo, other);
  auto own = mgr->RepositoryOf(ctx, root);
  ASSERT_TRUE(own.has_value()) << own.error().Message();
  EXPECT_EQ(*own, root);

  auto inside = mgr->RepositoryOf(ctx, *path + "/sub");
  ASSERT_FALSE(inside.has_value());
  EXPECT_EQ(inside.error().Message(), *path + "/sub is not the top directory of a worktree");

  auto done = mgr->Remove(ctx, *repo, "x");
  ASSERT_TRUE(done.has_value()) << done.error().Message();
  EXPECT_EQ(done->WorktreePath, *path);
  EXPECT_EQ(done->Branch, "corvalith/x");
  EXPECT_FALSE(PathExists(*path));
  EXPECT_EQ(Sh(other, "git branch --list corvalith/x"), "");

  auto gone = mgr->RepositoryOf(ctx, *path);
  ASSERT_FALSE(gone.has_value());
  EXPECT_EQ(gone.error().Message().rfind("git rev-parse --git-common-dir: ", 0), 0u)
      << gone.error().Message();
  auto plain = mgr->RepositoryOf(ctx, tmp.path());
  ASSERT_FALSE(plain.has_value());
  EXPECT_EQ(plain.error().Message().rfind("not a git repository: fatal: ", 0), 0u)
      << plain.error().Message();
}

// git decides which names make branches; the reasons are the user's to read.
TEST_F(WorktreeGitTest, CheckNameAsksGit) {
  exec::RealExecutor exec;
  struct Case {
    std::string name, reason;  // reason "" when the name is fine
  };
  const std::vector<Case> cases = {
      {"auth", ""},
      {"fix-42_x", ""},
      {"caf\xc3\xa9", ""},
      {"-x", ""},
      {"", "the name is empty"},
      {"  ", "the name is only spaces"},
      {"a/b", "a name cannot hold '/'"},
      {"a b", "corvalith/a b is not a valid branch name"},
      {"x.lock", "corvalith/x.lock is not a valid branch name"},
      {"..", "corvalith/.. is not a valid branch name"},
      {".hidden", "corvalith/.hidden is not a valid branch name"},
      {"a..b", "corvalith/a..b is not a valid branch name"},
      {"a~b", "corvalith/a~b is not a valid branch name"},
      {"a:b", "corvalith/a:b is not a valid branch name"},
      {"a\\b", "corvalith/a\\b is not a valid branch name"},
      {"a@{b", "corvalith/a@{b is not a valid branch name"},
      {"tab\there", "corvalith/tab\there is not a valid branch name"},
  };
  for (const auto& c : cases) {
    auto checked = CheckName(ctx, exec, c.name);
    if (c.reason.empty()) {
      EXPECT_TRUE(checked.has_value()) << c.name << ": " << checked.error().Message();
      // What passes, git takes: the worktree and branch can be made.
      auto made = mgr->Create(ctx, root, c.name);
      EXPECT_TRUE(made.has_value()) << c.name << ": " << made.error().Message();
    } else {
      ASSERT_FALSE(checked.has_value()) << "\"" << c.name << "\"";
      EXPECT_EQ(checked.error().Message(), c.reason);
    }
  }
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
