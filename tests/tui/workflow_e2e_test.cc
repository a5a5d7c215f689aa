// The branch workflow of the real monitor against a bare repository as the
// remote: push, checkout, resume, failures shown, and a session that ends
// by itself turning its row paused.
#include "monitor_harness.h"

namespace corvalith::tui {
namespace {

// A remote exists only in the tests that call AddRemote; the others run against a repository with
// none. Remote runs its command inside the bare repository, so what it returns is what really
// arrived there, not what the local refs claim.
class WorkflowE2ETest : public MonitorE2ETest {
 protected:
  // Must run before the push key is sent. The remote is a plain directory under base_, so a push
  // needs no network.
  void AddRemote() {
    Sh(base_.Path(), "git init -q --bare remote.git");
    Sh(repo_, "git remote add origin '" + (base_ / "remote.git") + "'");
  }
  std::string Remote(const std::string& command) const { return Sh(base_ / "remote.git", command); }
};

TEST_F(WorkflowE2ETest, PushCommitsAndPushesTheBranch) {
  AddRemote();
  StartMonitor();
  ASSERT_TRUE(WaitScreen("No instances."));
  Create("auth", 1);
  testing::WriteFile(Worktree("auth") + "/login.txt", "work of the agent\n");
  Keys({"p"});
  ASSERT_TRUE(WaitScreen("Commit 1 changed file and push corvalith/auth to origin?")) << Screen();
  Keys({"y"});
  ASSERT_TRUE(WaitScreen("Committed and pushed corvalith/auth to origin")) << Screen();
  EXPECT_EQ(Remote("git log -1 --format=%s corvalith/auth"), "corvalith: work of instance auth\n");
  EXPECT_EQ(Remote("git show corvalith/auth:login.txt"), "work of the agent\n");
  // @{upstream} resolves only if the branch has tracking set, so this checks that the push also
  // set it, beyond delivering the commit.
  EXPECT_EQ(Sh(Worktree("auth"), "git rev-parse --abbrev-ref corvalith/auth@{upstream}"),
            "origin/corvalith/auth\n");
}

TEST_F(WorkflowE2ETest, PushWithoutARemoteSaysSo) {
  StartMonitor();
  ASSERT_TRUE(WaitScreen("No instances."));
  Create("auth", 1);
  Keys({"p"});
  EXPECT_TRUE(WaitScreen("no remote")) << Screen();
  // One capture is enough here, since the wait above has already seen the monitor's answer to p.
  EXPECT_EQ(Screen().find("Push Branch"), std::string::npos);
}

TEST_F(WorkflowE2ETest, CheckoutFreesTheBranchAndResumeBringsItBack) {
  StartMonitor();
  ASSERT_TRUE(WaitScreen("No instances."));
  Create("auth", 1);
  testing::WriteFile(Worktree("auth") + "/feature.txt", "done\n");
  Keys({"c"});
  ASSERT_TRUE(WaitScreen("Checkout Worktree")) << Screen();
  Keys({"y"});
  ASSERT_TRUE(WaitScreen("1 ⏸ auth")) << Screen();
  EXPECT_TRUE(WaitScreen("git checkout corvalith/auth"));
  // Git refuses to check out a branch that another worktree holds, so the checkout in repo_ below
  // depends on this worktree being gone.
  EXPECT_FALSE(PathExists(Worktree("auth")));
  EXPECT_FALSE(tmux_.HasSession("qel_auth"));
  EXPECT_NE(Branches().find("corvalith/auth"), std::string::npos);
  EXPECT_TRUE(WaitFor([&] { return State().find("\"status\": 3") != std::string::npos; }));
  // The test never commits feature.txt itself, so finding it on the branch shows that the
  // monitor's checkout did. Going back to main frees the branch for the worktree that r makes; if
  // the file were missing, the chain would stop before that.
  Sh(repo_, "git checkout -q corvalith/auth && test -f feature.txt && git checkout -q main");

  Keys({"r"});
  ASSERT_TRUE(WaitScreen("1 ● auth")) << Screen();
  EXPECT_TRUE(PathExists(Worktree("auth") + "/feature.txt"));
  EXPECT_TRUE(tmux_.HasSession("qel_auth"));
  EXPECT_TRUE(WaitFor([&] { return State().find("\"status\": 1") != std::string::npos; }));
}

TEST_F(WorkflowE2ETest, ANameGitRefusesIsShownAndNothingIsAdded) {
  StartMonitor();
  ASSERT_TRUE(WaitScreen("No instances."));
  Keys({"n"});
  Literal("my feature");
  Keys({"Enter"});
  // Refused under the field, before anything is made; the dialog stays.
  ASSERT_TRUE(WaitScreen("is not a valid branch name")) << Screen();
  EXPECT_TRUE(WaitScreen("> my feature")) << Screen();
  Keys({"Escape"});
  EXPECT_TRUE(WaitScreen("No instances.")) << Screen();
  // The refusal comes before any save, so not even an empty state file is left.
  EXPECT_FALSE(PathExists(base_ / "home/.corvalith-monitor/state.json"));
  EXPECT_FALSE(PathExists(Worktree("my feature")));
  EXPECT_EQ(Branches(), "");
}

TEST_F(WorkflowE2ETest, ASessionEndedByHandTurnsItsRowPaused) {
  StartMonitor();
  ASSERT_TRUE(WaitScreen("No instances."));
  Create("x", 1);
  // The = makes tmux match the session name exactly, not by prefix. No key reaches the monitor, so
  // it has to notice the end by itself.
  tmux_.Tmux({"kill-session", "-t", "=qel_x:"});
  EXPECT_TRUE(WaitScreen("1 ⏸ x")) << Screen();
  // Shown paused, stored as it was: the file changes with the next thing
  // the user does, and then keeps x's record as saved.
  Create("y", 2);
  // Waiting for y's session proves that the file was written after x showed as paused; without it
  // the next check could pass on an older file.
  EXPECT_TRUE(WaitFor([&] { return State().find("qel_y") != std::string::npos; })) << State();
  EXPECT_EQ(State().find("\"status\": 3"), std::string::npos) << State();
}

}  // namespace
}  // namespace corvalith::tui
