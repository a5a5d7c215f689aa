// The worktree Manager against the fake executor: exact git argument lists,
// their order, the directory each runs in, and every failure message.
#include "worktree/worktree.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "support/fake_executor.h"

namespace corvalith::worktree {
namespace {

using corvalith::testing::FakeExecutor;
using Lines = std::vector<std::string>;

constexpr const char* kRoot = "/src/app";
constexpr const char* kPath = "/src/app-corvalith-auth";

exec::Result Exit(std::int64_t code, std::string err = "", std::string out = "") {
  return exec::Result{std::move(out), std::move(err), code};
}

std::string Listing(const std::vector<std::string>& paths) {
  std::string out;
  for (const auto& p : paths) out += "worktree " + p + "\nHEAD 0123abcd\nbranch refs/heads/x\n\n";
  return out;
}

class WorktreeManagerTest : public ::testing::Test {
 protected:
  std::shared_ptr<FakeExecutor> fake = std::make_shared<FakeExecutor>();
  std::shared_ptr<Manager> mgr = NewManager(fake);
  Context ctx = Context::Background();

  // Every call ran git through RunDir in `dir`.
  void ExpectAllInDir(const std::string& dir) {
    for (const auto& call : fake->Calls()) {
      EXPECT_EQ(call.name, "git") << call.Line();
      EXPECT_FALSE(call.viaRun) << call.Line();
      EXPECT_EQ(call.dir, dir) << call.Line();
    }
  }
};

TEST_F(WorktreeManagerTest, ProjectRootTrimsOutputAndRunsInFromDir) {
  fake->Expect("git", {"rev-parse"}, Exit(0, "", "/src/app\n"));
  auto root = mgr->ProjectRoot(ctx, "/src/app/sub dir");
  ASSERT_TRUE(root.has_value()) << root.error().Message();
  EXPECT_EQ(*root, "/src/app");
  EXPECT_EQ(fake->Lines(), Lines{"git rev-parse --show-toplevel"});
  ExpectAllInDir("/src/app/sub dir");
}

TEST_F(WorktreeManagerTest, ProjectRootWithEmptyFromDirUsesCurrentDirectory) {
  fake->Expect("git", {"rev-parse"}, Exit(0, "", " \t/src/app\r\n\n"));
  auto root = mgr->ProjectRoot(ctx, "");
  ASSERT_TRUE(root.has_value());
  EXPECT_EQ(*root, "/src/app");
  ExpectAllInDir("");
}

TEST_F(WorktreeManagerTest, ProjectRootFailures) {
  Error cause("exec: \"git\": executable file not found in $PATH");
  fake->ExpectError("git", {"rev-parse"}, cause);
  auto root = mgr->ProjectRoot(ctx, "/x");
  ASSERT_FALSE(root.has_value());
  EXPECT_EQ(root.error().Message(),
            "git rev-parse --show-toplevel: exec: \"git\": executable file not found in $PATH");
  EXPECT_TRUE(root.error().Is(cause));

  const std::string stderrText =
      "fatal: not a git repository (or any of the parent directories): .git\n";
  fake->Expect("git", {"rev-parse"}, Exit(128, stderrText, "ignored stdout"));
  root = mgr->ProjectRoot(ctx, "/x");
  ASSERT_FALSE(root.has_value());
  EXPECT_EQ(root.error().Message(), "not a git repository: " + stderrText);
}

TEST_F(WorktreeManagerTest, ExistsMatchesListedWorktreePaths) {
  struct Case {
    std::string what;
    std::string stdoutText;
    std::int64_t exitCode;
    bool want;
  };
  const std::vector<Case> cases = {
      {"listed", Listing({kRoot, kPath}), 0, true},
      {"listed last, no final newline", "worktree /src/app\n\nworktree /src/app-corvalith-auth", 0,
       true},
      {"bare path line", "/src/app-corvalith-auth\n", 0, true},
      {"exit code not consulted", Listing({kPath}), 1, true},
      {"empty listing", "", 0, false},
      {"only the repository", Listing({kRoot}), 0, false},
      {"a longer name", Listing({kRoot, "/src/app-corvalith-auth2"}), 0, false},
      {"a deeper path", Listing({"/src/app-corvalith-auth/sub"}), 0, false},
      {"a path that ends the same", Listing({"/x/src/app-corvalith-auth"}), 0, false},
      {"different case", Listing({"/src/app-corvalith-Auth"}), 0, false},
  };
  for (const auto& c : cases) {
    auto fakeExec = std::make_shared<FakeExecutor>();
    fakeExec->Expect("git", {"worktree", "list"}, Exit(c.exitCode, "", c.stdoutText));
    Manager m(fakeExec);
    EXPECT_EQ(m.Exists(ctx, kRoot, kPath), c.want) << c.what;
    EXPECT_EQ(fakeExec->Lines(), Lines{"git worktree list --porcelain"}) << c.what;
    ASSERT_EQ(fakeExec->Calls().size(), 1u);
    EXPECT_EQ(fakeExec->Calls()[0].dir, kRoot);
  }
}

TEST_F(WorktreeManagerTest, ExistsIsNoOnRunnerError) {
  fake->ExpectError("git", {"worktree", "list"}, Error("no git"));
  EXPECT_FALSE(mgr->Exists(ctx, kRoot, kPath));
}

TEST_F(WorktreeManagerTest, CreateReusesListedWorktree) {
  fake->Expect("git", {"worktree", "list"}, Exit(0, "", Listing({kRoot, kPath})));
  auto path = mgr->Create(ctx, kRoot, "auth");
  ASSERT_TRUE(path.has_value()) << path.error().Message();
  EXPECT_EQ(*path, kPath);
  EXPECT_EQ(fake->Lines(), Lines{"git worktree list --porcelain"});
  ExpectAllInDir(kRoot);
}

// A listed worktree whose directory git reports gone is pruned and made
// anew on its branch.
TEST_F(WorktreeManagerTest, CreateRemakesAPrunableWorktree) {
  fake->Expect("git", {"worktree", "list"},
               Exit(0, "",
                    "worktree /src/app\nHEAD abc\nbranch refs/heads/main\n\n"
                    "worktree /src/app-corvalith-auth\nHEAD abc\nbranch refs/heads/corvalith/auth\n"
                    "prunable gitdir file points to non-existent location\n\n"));
  fake->Expect("git", {"rev-parse"}, Exit(0, "", "abc\n"));
  auto path = mgr->Create(ctx, kRoot, "auth");
  ASSERT_TRUE(path.has_value()) << path.error().Message();
  EXPECT_EQ(fake->Lines(), (Lines{
                               "git worktree list --porcelain",
                               "git worktree prune",
                               "git rev-parse --verify corvalith/auth",
                               "git worktree add /src/app-corvalith-auth corvalith/auth",
                           }));
}

TEST_F(WorktreeManagerTest, CreateMakesBranchAndWorktree) {
  fake->Expect("git", {"worktree", "list"}, Exit(0, "", Listing({kRoot})));
  fake->Expect("git", {"rev-parse"}, Exit(128, "fatal: Needed a single revision\n"));
  auto path = mgr->Create(ctx, kRoot, "auth");
  ASSERT_TRUE(path.has_value()) << path.error().Message();
  EXPECT_EQ(*path, kPath);
  EXPECT_EQ(fake->Lines(), (Lines{
                               "git worktree list --porcelain",
                               "git rev-parse --verify corvalith/auth",
                               "git branch corvalith/auth",
                               "git worktree add /src/app-corvalith-auth corvalith/auth",
                           }));
  ExpectAllInDir(kRoot);
}

// A worktree whose name extends this one is no reason to skip the creation.
TEST_F(WorktreeManagerTest, CreateIsNotFooledByLongerListedName) {
  fake->Expect("git", {"worktree", "list"},
               Exit(0, "", Listing({kRoot, "/src/app-corvalith-auth2"})));
  fake->Expect("git", {"rev-parse"}, Exit(1));
  auto path = mgr->Create(ctx, kRoot, "auth");
  ASSERT_TRUE(path.has_value()) << path.error().Message();
  EXPECT_EQ(*path, kPath);
  EXPECT_EQ(fake->Lines(), (Lines{
                               "git worktree list --porcelain",
                               "git rev-parse --verify corvalith/auth",
                               "git branch corvalith/auth",
                               "git worktree add /src/app-corvalith-auth corvalith/auth",
                           }));
}

TEST_F(WorktreeManagerTest, CreateReusesExistingBranch) {
  fake->Expect("git", {"rev-parse"}, Exit(0, "", "0123abcd\n"));
  auto path = mgr->Create(ctx, kRoot, "auth");
  ASSERT_TRUE(path.has_value()) << path.error().Message();
  EXPECT_EQ(fake->Lines(), (Lines{
                               "git worktree list --porcelain",
                               "git rev-parse --verify corvalith/auth",
                               "git worktree add /src/app-corvalith-auth corvalith/auth",
                           }));
}

// A failed listing counts as "not listed"; the creation goes on.
TEST_F(WorktreeManagerTest, CreateGoesOnWhenListingCannotRun) {
  fake->ExpectError("git", {"worktree", "list"}, Error("no git"));
  fake->Expect("git", {"rev-parse"}, Exit(0));
  auto path = mgr->Create(ctx, kRoot, "auth");
  ASSERT_TRUE(path.has_value());
  EXPECT_EQ(fake->Lines().size(), 3u);
}

TEST_F(WorktreeManagerTest, CreateNameIsUsedVerbatim) {
  fake->Expect("git", {"rev-parse"}, Exit(1));
  auto path = mgr->Create(ctx, "/src/my repo", "my feature");
  ASSERT_TRUE(path.has_value());
  EXPECT_EQ(*path, "/src/my repo-corvalith-my feature");
  auto calls = fake->Calls();
  ASSERT_EQ(calls.size(), 4u);
  EXPECT_EQ(calls[1].args, (Lines{"rev-parse", "--verify", "corvalith/my feature"}));
  EXPECT_EQ(calls[2].args, (Lines{"branch", "corvalith/my feature"}));
  EXPECT_EQ(calls[3].args, (Lines{"worktree", "add", "/src/my repo-corvalith-my feature",
                                  "corvalith/my feature"}));
  ExpectAllInDir("/src/my repo");
}

TEST_F(WorktreeManagerTest, CreateFailures) {
  Error cause("spawn failed");
  struct Case {
    std::string what;
    std::vector<std::string> failingPrefix;
    bool runnerError;
    std::string wantMessage;
    size_t wantCalls;
  };
  const std::vector<Case> cases = {
      {"branch test cannot run", {"rev-parse"}, true, "git rev-parse: spawn failed", 2},
      {"branch cannot run", {"branch"}, true, "git branch create: spawn failed", 3},
      {"branch fails",
       {"branch"},
       false,
       "git branch create failed: fatal: 'corvalith/auth' is not a valid branch name\n",
       3},
      {"worktree add cannot run", {"worktree", "add"}, true, "git worktree add: spawn failed", 4},
      {"worktree add fails",
       {"worktree", "add"},
       false,
       "git worktree add failed (exit 128): fatal: '/src/app-corvalith-auth' already exists\n",
       4},
  };
  for (const auto& c : cases) {
    auto fakeExec = std::make_shared<FakeExecutor>();
    // The branch test says "missing" unless it is the step that fails.
    if (c.failingPrefix[0] != "rev-parse") fakeExec->Expect("git", {"rev-parse"}, Exit(1));
    if (c.runnerError) {
      fakeExec->ExpectError("git", c.failingPrefix, cause);
    } else if (c.failingPrefix[0] == "branch") {
      fakeExec->Expect("git", c.failingPrefix,
                       Exit(128, "fatal: 'corvalith/auth' is not a valid branch name\n", "out"));
    } else {
      fakeExec->Expect("git", c.failingPrefix,
                       Exit(128, "fatal: '/src/app-corvalith-auth' already exists\n", "out"));
    }
    Manager m(fakeExec);
    auto path = m.Create(ctx, kRoot, "auth");
    ASSERT_FALSE(path.has_value()) << c.what;
    EXPECT_EQ(path.error().Message(), c.wantMessage) << c.what;
    if (c.runnerError) {
      EXPECT_TRUE(path.error().Is(cause)) << c.what;
    }
    // Nothing runs after the failing step, and nothing is undone.
    EXPECT_EQ(fakeExec->Calls().size(), c.wantCalls) << c.what;
  }
}

TEST_F(WorktreeManagerTest, RemoveRunsPruneRemoveAndBranchDelete) {
  auto done = mgr->Remove(ctx, kRoot, "auth");
  ASSERT_TRUE(done.has_value()) << done.error().Message();
  EXPECT_EQ(fake->Lines(), (Lines{
                               "git worktree prune",
                               "git worktree remove --force /src/app-corvalith-auth",
                               "git branch -D corvalith/auth",
                           }));
  ExpectAllInDir(kRoot);
}

TEST_F(WorktreeManagerTest, RemoveIgnoresGitFailuresAndPruneErrors) {
  fake->ExpectError("git", {"worktree", "prune"}, Error("prune cannot run"));
  fake->Expect("git", {"worktree", "remove"}, Exit(128, "fatal: not a working tree\n"));
  fake->Expect("git", {"branch", "-D"}, Exit(1, "error: branch not found\n"));
  auto done = mgr->Remove(ctx, kRoot, "auth");
  EXPECT_TRUE(done.has_value());
  EXPECT_EQ(fake->Lines().size(), 3u);
}

TEST_F(WorktreeManagerTest, RemoveFailsOnRunnerErrors) {
  Error cause("spawn failed");
  fake->ExpectError("git", {"worktree", "remove"}, cause);
  auto done = mgr->Remove(ctx, kRoot, "auth");
  ASSERT_FALSE(done.has_value());
  EXPECT_EQ(done.error().Message(), "git worktree remove: spawn failed");
  EXPECT_TRUE(done.error().Is(cause));
  // The branch is left alone when the worktree could not be removed.
  EXPECT_EQ(fake->Lines(),
            (Lines{"git worktree prune", "git worktree remove --force /src/app-corvalith-auth"}));

  auto fake2 = std::make_shared<FakeExecutor>();
  fake2->ExpectError("git", {"branch", "-D"}, cause);
  done = Manager(fake2).Remove(ctx, kRoot, "auth");
  ASSERT_FALSE(done.has_value());
  EXPECT_EQ(done.error().Message(), "git branch delete: spawn failed");
  EXPECT_TRUE(done.error().Is(cause));
  EXPECT_EQ(fake2->Lines().size(), 3u);
}

}  // namespace
}  // namespace corvalith::worktree
