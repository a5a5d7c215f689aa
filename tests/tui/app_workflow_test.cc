#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include "app_fixture.h"

namespace corvalith::tui {
namespace {

// An App whose repository and worktree directories exist, for the actions
// that look at the worktree on disk.
class WorkflowTest : public AppTest {
 protected:
  void SetUp() override {
    AppTest::SetUp();
    root_ = home_ / "app";
    std::filesystem::create_directories(root_);
    AppDeps deps;
    deps.executor = executor_;
    deps.storePath = home_ / "state.json";
    deps.profile = style::Profile::NoColor;
    app_ = NewApp(root_, "agent", deps);
    Resize(120, 30);
  }
  session::InstancePtr Add(const std::string& name, session::Status status) {
    auto inst = session::NewInstance(name, "", "agent");
    inst->TmuxSession = "qel_" + name;
    inst->WorktreePath = root_ + "-corvalith-" + name;
    inst->Status = status;
    std::filesystem::create_directories(inst->WorktreePath);
    Drain(Send(instanceCreatedMsg{inst, std::nullopt}));
    return inst;
  }
  bool Ran(const std::string& line) const {
    auto lines = executor_->Lines();
    return std::find(lines.begin(), lines.end(), line) != lines.end();
  }
  std::string root_;
};

TEST_F(WorkflowTest, PushAsksWhatItWillDoThenCommitsAndPushes) {
  auto inst = Add("auth", session::StatusRunning);
  executor_->Expect("git", {"config", "branch.corvalith/auth.remote"}, exec::Result{"", "", 1});
  executor_->Expect("git", {"remote"}, exec::Result{"origin\n", "", 0});
  executor_->Expect("git", {"status"}, exec::Result{std::string("?? a\0 M b\0?? c\0", 15), "", 0});
  term::Cmd ask = Send(Key("p"));
  EXPECT_FALSE(Ran("git remote")) << "git runs in the background, not on the event loop";
  EXPECT_FALSE(app_->overlay->IsActive());
  Drain(ask);
  ASSERT_EQ(app_->overlay->Active, OverlayConfirmation);
  EXPECT_EQ(app_->overlay->Message, "Commit 3 changed files and push corvalith/auth to origin?");

  executor_->Expect("git", {"diff", "--cached", "--quiet"}, exec::Result{"", "", 1});
  executor_->Expect("git", {"remote"}, exec::Result{"origin\n", "", 0});
  term::Cmd push = Send(Key("y"));
  ASSERT_TRUE(push);
  EXPECT_TRUE(ScreenHas("◌ auth")) << "the row shows it is busy";
  Drain(push);
  EXPECT_TRUE(Ran("git add -A"));
  EXPECT_TRUE(Ran("git commit -q -m corvalith: work of instance auth"));
  EXPECT_TRUE(Ran("git push -u origin corvalith/auth"));
  EXPECT_TRUE(ScreenHas("Committed and pushed corvalith/auth to origin"));
  EXPECT_TRUE(ScreenHas("● auth"));
}

TEST_F(WorkflowTest, PushWithNothingToCommitAndARejectedPush) {
  Add("auth", session::StatusRunning);
  executor_->Expect("git", {"config"}, exec::Result{"", "", 1}, true);
  executor_->Expect("git", {"remote"}, exec::Result{"upstream\n", "", 0}, true);
  Drain(Send(Key("p")));
  EXPECT_EQ(app_->overlay->Message, "Push corvalith/auth to upstream?");
  executor_->Expect("git", {"diff", "--cached", "--quiet"}, exec::Result{"", "", 0});
  executor_->Expect("git", {"push"}, exec::Result{"", "! [rejected] non-fast-forward\n", 1});
  Drain(Send(Key("y")));
  EXPECT_TRUE(ScreenHas("push auth: git push failed: ! [rejected] non-fast-forward"));
}

TEST_F(WorkflowTest, CheckoutFreesTheBranchAndPausesTheInstance) {
  auto inst = Add("auth", session::StatusRunning);
  executor_->Expect("git", {"status"}, exec::Result{"", "", 0});
  Drain(Send(Key("c")));
  ASSERT_EQ(app_->overlay->Active, OverlayConfirmation);
  EXPECT_EQ(app_->overlay->Title, "Checkout Worktree");
  executor_->Expect("git", {"diff", "--cached", "--quiet"}, exec::Result{"", "", 0});
  Drain(Send(Key("y")));
  EXPECT_TRUE(Ran("tmux kill-session -t =qel_auth:"));
  EXPECT_TRUE(Ran("git worktree remove " + inst->WorktreePath));
  EXPECT_FALSE(Ran("git branch -D corvalith/auth"));
  EXPECT_EQ(inst->Status, session::StatusPaused);
  EXPECT_NE(ReadFile(home_ / "state.json").find("\"status\": 3"), std::string::npos);
  EXPECT_TRUE(ScreenHas("corvalith/auth is free: git checkout corvalith/auth"));
  EXPECT_TRUE(ScreenHas("⏸ auth"));
}

TEST_F(WorkflowTest, ResumeBringsBackAPausedInstanceAndIgnoresARunningOne) {
  auto running = Add("run", session::StatusRunning);
  EXPECT_FALSE(Send(Key("r")));

  auto paused = Add("auth", session::StatusPaused);
  std::filesystem::remove(paused->WorktreePath);
  executor_->Expect("git", {"worktree", "list"}, exec::Result{"worktree " + root_ + "\n", "", 0});
  executor_->Expect("git", {"rev-parse", "--verify"}, exec::Result{"abc\n", "", 0});
  executor_->Expect("tmux", {"has-session"}, exec::Result{"", "", 1});
  Drain(Send(Key("r")));
  EXPECT_TRUE(Ran("git worktree add " + paused->WorktreePath + " corvalith/auth"));
  EXPECT_FALSE(Ran("git branch corvalith/auth")) << "the branch is reused";
  EXPECT_TRUE(Ran("tmux new-session -d -s qel_auth -c " + paused->WorktreePath + " agent"));
  EXPECT_EQ(paused->Status, session::StatusRunning);
  EXPECT_EQ(ReadFile(home_ / "state.json").find("\"status\": 3"), std::string::npos);
  EXPECT_EQ(running->Status, session::StatusRunning);
}

TEST_F(WorkflowTest, AnInstanceWhoseSessionIsGoneTurnsPaused) {
  auto gone = Add("gone", session::StatusRunning);
  auto alive = Add("alive", session::StatusRunning);
  // Records from the state file: this monitor did not start them.
  app_->liveSince.clear();
  app_->lastSessionCheck = {};
  Drain(app_->Init());
  EXPECT_EQ(gone->Status, session::StatusPaused);
  EXPECT_EQ(alive->Status, session::StatusRunning);
  EXPECT_NE(ReadFile(home_ / "state.json").find("\"status\": 3"), std::string::npos);
}

TEST_F(WorkflowTest, APausedInstancePreviewsAsPaused) {
  Add("old", session::StatusPaused);
  EXPECT_TRUE(ScreenHas("The agent of old is not running; r resumes it."));
}

TEST_F(WorkflowTest, NoSessionCheckWhileNoInstanceCouldTurnPaused) {
  Drain(app_->Init());
  Add("old", session::StatusPaused);
  app_->lastSessionCheck = {};
  SendAndDrain(tickMsg{});
  for (const auto& line : executor_->Lines()) {
    EXPECT_NE(line, "tmux list-sessions -F #{session_name}");
  }
}

TEST_F(WorkflowTest, CreationShowsItsRowAtOnceAndAFailureIsShown) {
  Send(Key("n"));
  for (char c : std::string("my feature")) Send(Key(std::string(1, c)));
  executor_->Expect("git", {"rev-parse", "--verify"},
                    exec::Result{"", "fatal: bad revision\n", 128});
  executor_->Expect(
      "git", {"branch", "corvalith/my feature"},
      exec::Result{"", "fatal: 'corvalith/my feature' is not a valid branch name\n", 128});
  term::Cmd create = Send(Key("enter"));
  EXPECT_TRUE(ScreenHas("◌ my feature"));
  Drain(create);
  EXPECT_TRUE(app_->instances.empty());
  EXPECT_FALSE(testing::PathExists(home_ / "state.json"));
  const std::string screen = app_->View();
  EXPECT_NE(screen.find("is not a valid branch name"), std::string::npos) << screen;
}

TEST_F(WorkflowTest, InstancesOfAnotherRepositoryAreLeftAlone) {
  auto other = session::NewInstance("auth", "", "agent");
  other->TmuxSession = "qel_auth";
  other->WorktreePath = "/elsewhere/web-corvalith-auth";
  other->Status = session::StatusPaused;
  Drain(Send(instanceCreatedMsg{other, std::nullopt}));
  const size_t calls = executor_->Calls().size();
  for (const char* key : {"p", "c", "r"}) {
    EXPECT_FALSE(Send(Key(key))) << key;
    EXPECT_FALSE(app_->overlay->IsActive()) << key;
    EXPECT_TRUE(ScreenHas("auth belongs to another repository")) << key;
  }
  EXPECT_EQ(executor_->Calls().size(), calls) << "no git or tmux command ran";
}

}  // namespace
}  // namespace corvalith::tui
