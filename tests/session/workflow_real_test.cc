// The branch workflow and the panes of an instance end to end: real git in
// a temporary repository with a bare repository as its remote, real tmux on
// a private server.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "exec/executor.h"
#include "session/lifecycle.h"
#include "support/fake_host.h"
#include "support/session_print.h"
#include "support/temp_dir.h"
#include "support/tmux_server.h"

namespace corvalith::session {
namespace {

using corvalith::testing::FakeHost;
using corvalith::testing::HostOf;
using corvalith::testing::MakeRepo;
using corvalith::testing::PathExists;
using corvalith::testing::Sh;
using corvalith::testing::TempDir;
using corvalith::testing::TmuxServer;
using corvalith::testing::WaitFor;
using corvalith::testing::WriteFile;

// Every test gets its own tmp_, with the repository, its worktree and the bare remote side by side
// in it. The order of the members matters: they are built from the top and destroyed from the
// bottom, so mgr_ goes before the server and the directory it works on.
class WorkflowRealTest : public ::testing::Test {
 protected:
  // The members are already built when this body runs, so mgr_ holds the path of the repository
  // before MakeRepo has run. That works because no test calls the manager until the constructor is
  // done.
  WorkflowRealTest() {
    MakeRepo(Root());
    Sh(tmp_.Path(), "git init -q --bare remote.git");
    // The single quotes keep the path one word for the shell that runs the command.
    Sh(Root(), "git remote add origin '" + (tmp_ / "remote.git") + "'");
  }

  std::string Root() const { return tmp_ / "app"; }
  // The manager puts a worktree beside the repository and names it after the repository's
  // directory and the instance: "app" and "auth" give "app-corvalith-auth". The tests compare
  // against this path, so it must follow the manager's naming.
  std::string Worktree() const { return tmp_ / "app-corvalith-auth"; }
  // Runs inside the bare repository, which is its own git directory. What the command prints is
  // therefore what was really pushed, not the state of the local repository.
  std::string Remote(const std::string& command) const { return Sh(tmp_ / "remote.git", command); }

  // The instance "auth", started, its agent a shell that waits.
  Instance Started() {
    StartOptions now;
    now.StartupDelay = std::chrono::nanoseconds::zero();
    // The program sleeps longer than a test should take, so the session stays up until the manager
    // or the test ends it.
    auto started =
        mgr_.Start(Context::Background(), mgr_.Create("auth", "sleep 600", mgr_.Now()), now);
    // EXPECT and not ASSERT, because a fatal assertion returns without a value and this method has
    // to return an Instance. After a failed start the caller goes on with an empty one.
    EXPECT_TRUE(started) << started.error().Message();
    return started.value_or(Instance{});
  }

  TempDir tmp_;
  TmuxServer server_;
  // This machine's programs and environment, on a clock the test moves.
  std::shared_ptr<FakeHost> host_ = [] {
    auto host = HostOf(std::make_shared<exec::RealExecutor>());
    host->UseThisMachinesEnvironment();
    return host;
  }();
  // Must stay below host_: members are initialised in the order of their declaration, and this
  // initialiser reads host_.
  Manager mgr_{host_, Root()};
};

TEST_F(WorkflowRealTest, PushCommitsTheWorkAndPushesTheBranchWithItsUpstream) {
  const Instance inst = Started();
  // The file is untracked. The question below still counts it as one changed file, and the push
  // commits it.
  WriteFile(Worktree() + "/login.txt", "work of the agent\n");
  auto asked = mgr_.AskPush(Context::Background(), inst);
  ASSERT_TRUE(asked) << asked.error().Cause.Message();
  EXPECT_EQ(asked->Text, "Commit 1 changed file and push corvalith/auth to origin?");

  auto pushed = mgr_.Push(Context::Background(), inst);
  ASSERT_TRUE(pushed) << pushed.error().Step << ": " << pushed.error().Cause.Message();
  EXPECT_EQ(*pushed, "Committed and pushed corvalith/auth to origin");
  EXPECT_EQ(Remote("git log -1 --format=%s corvalith/auth"), "corvalith: work of instance auth\n");
  EXPECT_EQ(Remote("git show corvalith/auth:login.txt"), "work of the agent\n");
  // The name @{upstream} resolves only for a branch with a tracking configuration, so this shows
  // that the push recorded the upstream and did not just send the commits.
  EXPECT_EQ(Sh(Worktree(), "git rev-parse --abbrev-ref corvalith/auth@{upstream}"),
            "origin/corvalith/auth\n");

  // Nothing new: the next push only pushes.
  pushed = mgr_.Push(Context::Background(), inst);
  // The worktree is clean after the first push, so no second commit is made and the message loses
  // its "Committed and".
  ASSERT_TRUE(pushed);
  EXPECT_EQ(*pushed, "Pushed corvalith/auth to origin");
  (void)mgr_.Kill(Context::Background(), inst);
}

TEST_F(WorkflowRealTest, CheckoutFreesTheBranchAndResumeBringsItBack) {
  const Instance inst = Started();
  // Capturing the shell pane starts the shell session as a side effect. Without it the checkout
  // would have one session to end, and the check for "both sessions" would show nothing about the
  // shell.
  ASSERT_TRUE(mgr_.Capture(Context::Background(), inst, Pane::Shell));
  WriteFile(Worktree() + "/feature.txt", "done\n");
  auto asked = mgr_.AskCheckout(Context::Background(), inst);
  ASSERT_TRUE(asked);
  ASSERT_TRUE(asked->Ask);
  EXPECT_EQ(asked->Ask->Text,
            "Commit 1 changed file and free corvalith/auth? The agent's session ends and its "
            "worktree is removed.");

  CheckoutReport out = mgr_.Checkout(Context::Background(), inst);
  ASSERT_FALSE(out.Err) << out.Err->Step << ": " << out.Err->Cause.Message();
  EXPECT_TRUE(out.SessionEnded);
  EXPECT_EQ(out.Text, "corvalith/auth is free: git checkout corvalith/auth");
  EXPECT_FALSE(PathExists(Worktree()));
  EXPECT_TRUE(server_.Sessions().empty()) << "both sessions ended";
  // Git refuses to check out a branch that another worktree holds, so this succeeds only if the
  // branch is really free. The last checkout goes back to the previous branch, because Resume
  // could not add a worktree for corvalith/auth while the repository itself had it checked out.
  Sh(Root(), "git checkout -q corvalith/auth && test -f feature.txt && git checkout -q -");

  Instance paused = inst;
  paused.Status = Status::Paused;
  auto again = mgr_.AskCheckout(Context::Background(), paused);
  ASSERT_TRUE(again);
  EXPECT_FALSE(again->Ask);
  EXPECT_EQ(again->Free, "corvalith/auth is already free: git checkout corvalith/auth");

  ResumeReport back = mgr_.Resume(Context::Background(), paused);
  ASSERT_FALSE(back.Err) << back.Err->Step << ": " << back.Err->Cause.Message();
  ASSERT_TRUE(back.Record);
  EXPECT_EQ(back.Record->Status, Status::Running);
  EXPECT_EQ(back.Record->WorktreePath, Worktree());
  EXPECT_EQ(back.Text, "Resumed auth");
  EXPECT_TRUE(server_.HasSession("qel_auth"));
  // Checkout committed this file to the branch, so finding it again shows that the new worktree
  // stands on the old branch and not on a fresh one.
  EXPECT_TRUE(PathExists(Worktree() + "/feature.txt")) << "on the same branch";
  (void)mgr_.Kill(Context::Background(), *back.Record);
}

// An instance whose worktree, branch and session went (a kill from
// outside, say) is not resumed on a new empty branch: the resume refuses,
// or, while the remote has the branch, asks and then brings back its work.
TEST_F(WorkflowRealTest, ResumeOfAnInstanceWhoseWorktreeAndBranchAreGone) {
  const Instance inst = Started();
  WriteFile(Worktree() + "/login.txt", "work of the agent\n");
  // The work is committed but not pushed, so it exists on the local branch alone and goes when
  // Kill deletes that branch.
  Sh(Worktree(), "git add -A && git commit -q -m 'the work'");
  // The repository's own HEAD, not the instance's branch. It is compared at the end with the
  // restored commit, to tell the work from a branch freshly made at HEAD.
  const std::string head = Sh(Root(), "git rev-parse HEAD");
  (void)mgr_.Kill(Context::Background(), inst);
  ASSERT_FALSE(PathExists(Worktree()));
  Instance ghost = inst;
  ghost.Status = Status::Paused;

  ResumeReport refused = mgr_.Resume(Context::Background(), ghost);
  ASSERT_TRUE(refused.Err);
  EXPECT_EQ(refused.Err->Cause.Message(),
            "its worktree and branch corvalith/auth are gone: there is nothing to resume; D "
            "removes the entry");
  EXPECT_FALSE(refused.Restore);
  EXPECT_FALSE(PathExists(Worktree()));
  EXPECT_EQ(Sh(Root(), "git branch --list 'corvalith/*'"), "");
  EXPECT_TRUE(server_.Sessions().empty());

  // Pushed before it went: the remote still has the work.
  const Instance again = Started();
  WriteFile(Worktree() + "/login.txt", "work of the agent\n");
  ASSERT_TRUE(mgr_.Push(Context::Background(), again));
  // Read after Push, because it is Push that commits the file.
  const std::string pushed = Sh(Worktree(), "git rev-parse HEAD");
  (void)mgr_.Kill(Context::Background(), again);
  ghost = again;
  ghost.Status = Status::Paused;

  // Without the restore flag the same call stops at the question: neither Err nor Record is the
  // answer here, but Restore.
  ResumeReport asked = mgr_.Resume(Context::Background(), ghost);
  EXPECT_FALSE(asked.Err) << asked.Err->Cause.Message();
  ASSERT_TRUE(asked.Restore);
  EXPECT_EQ(asked.Restore->Text,
            "The worktree and branch of 'auth' are gone, but origin has corvalith/auth. Restore "
            "corvalith/auth from origin and resume?");
  EXPECT_FALSE(PathExists(Worktree())) << "nothing is done before the answer";
  EXPECT_EQ(Sh(Root(), "git branch --list 'corvalith/*'"), "");

  ResumeReport restored = mgr_.Resume(Context::Background(), ghost, /*restore=*/true);
  ASSERT_FALSE(restored.Err) << restored.Err->Cause.Message();
  ASSERT_TRUE(restored.Record);
  EXPECT_EQ(restored.Text, "Restored corvalith/auth from origin and resumed auth");
  // An equal commit hash means that the branch came back from the remote with its history, rather
  // than being made anew with the same files.
  EXPECT_EQ(Sh(Worktree(), "git rev-parse HEAD"), pushed);
  EXPECT_EQ(testing::ReadFile(Worktree() + "/login.txt"), "work of the agent\n");
  EXPECT_NE(pushed, head);
  EXPECT_TRUE(server_.HasSession("qel_auth"));
  (void)mgr_.Kill(Context::Background(), *restored.Record);
}

TEST_F(WorkflowRealTest, PanesDiffAndAttach) {
  const Instance inst = Started();
  WriteFile(Worktree() + "/new.txt", "fresh line\n");
  auto diff = mgr_.Diff(Context::Background(), inst);
  ASSERT_TRUE(diff) << diff.error().Message();
  // The file was never added to git, so the counts and the text of the diff include untracked
  // files.
  EXPECT_EQ(diff->Files, 1);
  EXPECT_EQ(diff->Added, 1);
  EXPECT_EQ(diff->Summary, "1 file changed, 1 insertion(+)");
  EXPECT_NE(diff->Text.find("+fresh line"), std::string::npos) << diff->Text;

  // The shell runs in the worktree.
  ASSERT_TRUE(mgr_.Capture(Context::Background(), inst, Pane::Shell));
  // The "=" makes tmux match the session name exactly; a bare name could also match a longer one
  // that begins with it.
  server_.Tmux({"send-keys", "-t", "=qelterm_auth:", "pwd", "Enter"});
  // send-keys returns before the shell has run the command, so the pane is captured again and
  // again until the path shows up.
  ASSERT_TRUE(WaitFor([&] {
    auto text = mgr_.Capture(Context::Background(), inst, Pane::Shell);
    return text && text->find(Worktree()) != std::string::npos;
  }));

  auto live = mgr_.LiveSessions(Context::Background());
  ASSERT_TRUE(live);
  // The shell session qelterm_auth is running too, but the list holds agents and leaves it out.
  EXPECT_EQ(*live, (std::vector<std::string>{"qel_auth"}));

  auto attach = mgr_.AttachCommand(Context::Background(), inst, Pane::Agent);
  ASSERT_TRUE(attach);
  EXPECT_EQ(*attach, (std::vector<std::string>{"tmux", "attach-session", "-t", "=qel_auth:"}));
  // Ends the session without the manager knowing. The record in inst is unchanged, so the failure
  // below can only come from asking tmux.
  server_.Tmux({"kill-session", "-t", "=qel_auth:"});
  attach = mgr_.AttachCommand(Context::Background(), inst, Pane::Agent);
  ASSERT_FALSE(attach);
  EXPECT_EQ(attach.error().Step, "ended");
  EXPECT_EQ(attach.error().Cause.Message(), "The session of auth has ended; r resumes it.");
  (void)mgr_.Kill(Context::Background(), inst);
}

}  // namespace
}  // namespace corvalith::session
