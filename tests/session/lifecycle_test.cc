// The instance lifecycle against a recording executor: the exact git and
// tmux commands of Start and Kill, in order, and what each failure leaves.
#include "session/lifecycle.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "support/fake_executor.h"
#include "support/tmux_server.h"

namespace corvalith::session {
namespace {

using corvalith::testing::FakeCall;
using corvalith::testing::FakeExecutor;
using corvalith::testing::WaitFor;
using std::chrono::milliseconds;

using Args = std::vector<std::string>;

const std::string kRoot = "/src/app";
const std::string kName = "my feature";
const std::string kWorktree = "/src/app-corvalith-my feature";
const std::string kBranch = "corvalith/my feature";
const std::string kTarget = "=qel_my_feature:";

// A call as it should be seen: program, arguments, and the directory for
// git (which runs in the repository) or "" for tmux (run in the process's
// own directory).
struct Want {
  std::string dir;
  std::string name;
  Args args;
};

void ExpectCalls(const std::vector<FakeCall>& got, const std::vector<Want>& want) {
  ASSERT_EQ(got.size(), want.size()) << [&] {
    std::string all;
    for (const auto& c : got) all += "\n  " + c.Line();
    return "calls made:" + all;
  }();
  for (size_t i = 0; i < want.size(); ++i) {
    SCOPED_TRACE("call " + std::to_string(i) + ": " + got[i].Line());
    EXPECT_EQ(got[i].name, want[i].name);
    EXPECT_EQ(got[i].args, want[i].args);
    EXPECT_EQ(got[i].dir, want[i].dir);
    EXPECT_EQ(got[i].viaRun, want[i].name == "tmux");
  }
}

// The commands of a Start whose branch does not exist yet.
std::vector<Want> StartCalls(bool typed) {
  std::vector<Want> calls = {
      {kRoot, "git", {"worktree", "list", "--porcelain"}},
      {kRoot, "git", {"rev-parse", "--verify", kBranch}},
      {kRoot, "git", {"branch", kBranch}},
      {kRoot, "git", {"worktree", "add", kWorktree, kBranch}},
      {"", "tmux", {"new-session", "-d", "-s", "qel_my_feature", "-c", kWorktree, "claude"}},
      {"", "tmux", {"set-option", "-t", kTarget, "history-limit", "10000"}},
      {"", "tmux", {"set-option", "-t", kTarget, "mouse", "on"}},
  };
  if (typed) {
    calls.push_back(
        {"", "tmux", {"send-keys", "-t", kTarget, "/cv:build --filter my feature", "Enter"}});
  }
  return calls;
}

class LifecycleTest : public ::testing::Test {
 protected:
  LifecycleTest()
      : fake_(std::make_shared<FakeExecutor>()),
        tmux_(tmux::NewManager(fake_)),
        mgr_(NewManager(tmux_, worktree::NewManager(fake_))) {}

  // Makes the branch test fail, so that Start makes the branch.
  void NoBranchYet() { fake_->Expect("git", {"rev-parse", "--verify"}, {"", "", 128}); }

  InstancePtr Made() { return mgr_->Create(kName, "", kName, "claude"); }

  std::shared_ptr<FakeExecutor> fake_;
  std::shared_ptr<tmux::Manager> tmux_;
  std::shared_ptr<Manager> mgr_;
};

TEST_F(LifecycleTest, BuildCommandInsertsTheNameUnchanged) {
  EXPECT_EQ(BuildCommand("auth"), "/cv:build --filter auth");
  EXPECT_EQ(BuildCommand("my feature.x:y"), "/cv:build --filter my feature.x:y");
  EXPECT_EQ(BuildCommand(""), "/cv:build --filter ");
}

TEST_F(LifecycleTest, CreateRunsNothingAndNamesTheSession) {
  InstancePtr inst = mgr_->Create("Title shown", "docs/f.md", "my feature.x:y", "agent --fast");
  ASSERT_TRUE(inst);
  EXPECT_TRUE(fake_->Calls().empty());
  EXPECT_EQ(inst->Title, "Title shown");
  EXPECT_EQ(inst->FrontierPath, "docs/f.md");
  EXPECT_EQ(inst->Program, "agent --fast");
  EXPECT_EQ(inst->TmuxSession, "qel_my_feature_x_y");
  EXPECT_EQ(inst->Status, StatusLoading);
  EXPECT_EQ(inst->WorktreePath, "");
  // Two creations are two records.
  EXPECT_NE(Made(), Made());
}

TEST_F(LifecycleTest, StartWithoutDelayTypesBeforeReturning) {
  for (auto delay : {milliseconds(0), milliseconds(-5)}) {
    fake_ = std::make_shared<FakeExecutor>();
    tmux_ = tmux::NewManager(fake_);
    mgr_ = NewManager(tmux_, worktree::NewManager(fake_));
    NoBranchYet();
    InstancePtr inst = Made();
    ASSERT_TRUE(mgr_->Start(Context::Background(), inst, kRoot, kName, delay));
    ExpectCalls(fake_->Calls(), StartCalls(true));
    EXPECT_EQ(inst->Status, StatusRunning);
    EXPECT_EQ(inst->WorktreePath, kWorktree);
    EXPECT_EQ(inst->TmuxSession, "qel_my_feature");
  }
}

TEST_F(LifecycleTest, StartWithDelayTypesLater) {
  NoBranchYet();
  InstancePtr inst = Made();
  ASSERT_TRUE(mgr_->Start(Context::Background(), inst, kRoot, kName, milliseconds(1500)));
  EXPECT_EQ(inst->Status, StatusRunning);
  // Start did not wait: the command follows the delay, by which time this
  // check has long been made.
  ExpectCalls(fake_->Calls(), StartCalls(false));
  ASSERT_TRUE(WaitFor([&] { return fake_->Calls().size() == 8; }));
  ExpectCalls(fake_->Calls(), StartCalls(true));
}

TEST_F(LifecycleTest, ExistingBranchIsReused) {
  InstancePtr inst = Made();
  ASSERT_TRUE(mgr_->Start(Context::Background(), inst, kRoot, kName, milliseconds(0)));
  std::vector<Want> want = StartCalls(true);
  want.erase(want.begin() + 2);  // no "git branch"
  ExpectCalls(fake_->Calls(), want);
}

TEST_F(LifecycleTest, DelayedTypingOutlivesTheManagers) {
  NoBranchYet();
  InstancePtr inst = Made();
  ASSERT_TRUE(mgr_->Start(Context::Background(), inst, kRoot, kName, milliseconds(200)));
  // Everything but the executor is dropped; the task holds what it needs.
  std::weak_ptr<tmux::Manager> adapter = tmux_;
  mgr_.reset();
  tmux_.reset();
  inst.reset();
  ASSERT_TRUE(WaitFor([&] { return fake_->Calls().size() == 8; }));
  ExpectCalls(fake_->Calls(), StartCalls(true));
  // Once it has typed, the task lets go of the adapter.
  EXPECT_TRUE(WaitFor([&] { return adapter.expired(); }));
}

TEST_F(LifecycleTest, CancelledContextStopsTheDelayedTyping) {
  CancelSource cancel;
  NoBranchYet();
  InstancePtr inst = Made();
  ASSERT_TRUE(mgr_->Start(cancel.GetContext(), inst, kRoot, kName, std::chrono::hours(1)));
  std::weak_ptr<tmux::Manager> adapter = tmux_;
  mgr_.reset();
  tmux_.reset();
  EXPECT_FALSE(adapter.expired());  // the waiting task holds it
  cancel.Cancel();
  ASSERT_TRUE(WaitFor([&] { return adapter.expired(); }));
  ExpectCalls(fake_->Calls(), StartCalls(false));
}

TEST_F(LifecycleTest, WorktreeFailureStopsBeforeTmux) {
  NoBranchYet();
  fake_->Expect("git", {"worktree", "add"}, {"", "fatal: no space\n", 128});
  InstancePtr inst = Made();
  inst->Status = StatusDone;
  auto started = mgr_->Start(Context::Background(), inst, kRoot, kName, milliseconds(0));
  ASSERT_FALSE(started);
  EXPECT_EQ(started.error().Message(),
            "create worktree: git worktree add failed (exit 128): fatal: no space\n");
  ASSERT_NE(started.error().Cause(), nullptr);
  EXPECT_EQ(started.error().Cause()->Message(),
            "git worktree add failed (exit 128): fatal: no space\n");
  EXPECT_EQ(inst->Status, StatusLoading);
  EXPECT_EQ(inst->WorktreePath, "");
  std::vector<Want> want = StartCalls(false);
  want.resize(4);
  ExpectCalls(fake_->Calls(), want);
}

TEST_F(LifecycleTest, RunnerErrorOfGitIsWrapped) {
  Error notFound("exec: \"git\": executable file not found in $PATH");
  fake_->ExpectError("git", {"rev-parse"}, notFound);
  InstancePtr inst = Made();
  auto started = mgr_->Start(Context::Background(), inst, kRoot, kName, milliseconds(0));
  ASSERT_FALSE(started);
  EXPECT_EQ(started.error().Message(), "create worktree: git rev-parse: " + notFound.Message());
  EXPECT_TRUE(started.error().Is(notFound));
}

TEST_F(LifecycleTest, SessionFailureKeepsTheWorktree) {
  NoBranchYet();
  fake_->Expect("tmux", {"new-session"}, {"", "duplicate session: qel_my_feature\n", 1});
  InstancePtr inst = Made();
  auto started = mgr_->Start(Context::Background(), inst, kRoot, kName, milliseconds(0));
  ASSERT_FALSE(started);
  EXPECT_EQ(started.error().Message(),
            "create tmux session: tmux new-session failed (exit 1): duplicate session: "
            "qel_my_feature\n");
  EXPECT_EQ(inst->Status, StatusLoading);
  EXPECT_EQ(inst->WorktreePath, kWorktree);
  // Nothing after new-session: no options, no typing, no removal.
  std::vector<Want> want = StartCalls(false);
  want.resize(5);
  ExpectCalls(fake_->Calls(), want);
}

TEST_F(LifecycleTest, RunnerErrorOfTmuxIsWrapped) {
  Error notFound("exec: \"tmux\": executable file not found in $PATH");
  fake_->ExpectError("tmux", {"new-session"}, notFound);
  InstancePtr inst = Made();
  auto started = mgr_->Start(Context::Background(), inst, kRoot, kName, milliseconds(0));
  ASSERT_FALSE(started);
  EXPECT_EQ(started.error().Message(),
            "create tmux session: tmux new-session: " + notFound.Message());
  EXPECT_TRUE(started.error().Is(notFound));
}

TEST_F(LifecycleTest, TypingAndOptionFailuresAreIgnored) {
  fake_->Expect("tmux", {"set-option"}, {"", "bad\n", 1}, true);
  fake_->Expect("tmux", {"send-keys"}, {"", "can't find pane\n", 1});
  InstancePtr inst = Made();
  EXPECT_TRUE(mgr_->Start(Context::Background(), inst, kRoot, kName, milliseconds(0)));
  EXPECT_EQ(inst->Status, StatusRunning);
}

TEST_F(LifecycleTest, StartWithoutRecordFails) {
  EXPECT_FALSE(mgr_->Start(Context::Background(), nullptr, kRoot, kName, milliseconds(0)));
  EXPECT_TRUE(fake_->Calls().empty());
}

TEST_F(LifecycleTest, KillRemovesTheWorktreeOfTheDerivedName) {
  InstancePtr inst = Made();
  inst->WorktreePath = kWorktree;
  inst->Status = StatusRunning;
  ASSERT_TRUE(mgr_->Kill(Context::Background(), inst, kRoot, true));
  ExpectCalls(fake_->Calls(), {
                                  {"", "tmux", {"kill-session", "-t", kTarget}},
                                  {kRoot, "git", {"worktree", "prune"}},
                                  {kRoot, "git", {"worktree", "remove", "--force", kWorktree}},
                                  {kRoot, "git", {"branch", "-D", kBranch}},
                              });
  EXPECT_EQ(inst->Status, StatusDone);
}

TEST_F(LifecycleTest, KillWithoutRemovalOnlyKillsTheSession) {
  struct Case {
    const char* what;
    std::string worktreePath;
    bool remove;
  };
  const Case cases[] = {
      {"removal not asked for", kWorktree, false},
      {"no worktree path", "", true},
      {"a worktree of another repository", "/elsewhere/app-corvalith-my feature", true},
      {"same length, other prefix", "/src/apq-corvalith-my feature", true},
      {"no longer than the prefix", "/src/app-corvalith-", true},
      {"shorter than the prefix", "/src/app", true},
      {"a path the worktree manager never makes", "/src/app-corvalith-x/../app-corvalith-b", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fake_ = std::make_shared<FakeExecutor>();
    mgr_ = NewManager(tmux::NewManager(fake_), worktree::NewManager(fake_));
    InstancePtr inst = Made();
    inst->WorktreePath = c.worktreePath;
    ASSERT_TRUE(mgr_->Kill(Context::Background(), inst, kRoot, c.remove));
    ExpectCalls(fake_->Calls(), {{"", "tmux", {"kill-session", "-t", kTarget}}});
    EXPECT_EQ(inst->Status, StatusDone);
  }
}

TEST_F(LifecycleTest, KillIgnoresEveryFailure) {
  fake_->Expect("tmux", {"kill-session"}, {"", "can't find session: qel_my_feature\n", 1});
  fake_->ExpectError("git", {"worktree", "prune"}, Error("boom"));
  fake_->Expect("git", {"worktree", "remove"}, {"", "fatal: not a working tree\n", 128});
  fake_->ExpectError("git", {"branch", "-D"}, Error("boom"));
  InstancePtr inst = Made();
  inst->WorktreePath = kWorktree;
  EXPECT_TRUE(mgr_->Kill(Context::Background(), inst, kRoot, true));
  EXPECT_EQ(fake_->Calls().size(), 4u);
  EXPECT_EQ(inst->Status, StatusDone);

  fake_->ExpectError("tmux", {"kill-session"}, Error("no tmux"));
  EXPECT_TRUE(mgr_->Kill(Context::Background(), inst, kRoot, false));
  EXPECT_TRUE(mgr_->Kill(Context::Background(), nullptr, kRoot, true));
}

TEST_F(LifecycleTest, DeriveFrontierNameFromWorktree) {
  struct Case {
    std::string wtPath;
    std::string root;
    std::optional<std::string> name;
  };
  const Case cases[] = {
      {"/src/app-corvalith-auth", "/src/app", "auth"},
      {"/src/app-corvalith-my feature", "/src/app", "my feature"},
      {"/src/app-corvalith-a/b", "/src/app", "a/b"},
      {"/src/app-corvalith-auth", "/src//app", "auth"},
      {".-corvalith-x", "", "x"},
      {"app-corvalith-x", "app", "x"},
      {"/app-corvalith-x", "/app", "x"},
      {"/src/app-corvalith-", "/src/app", std::nullopt},
      {"/src/app-corvalit", "/src/app", std::nullopt},
      {"", "/src/app", std::nullopt},
      {"/other/app-corvalith-auth", "/src/app", std::nullopt},
      {"/src/apq-corvalith-auth", "/src/app", std::nullopt},
      {"/src/app2-corvalith-auth", "/src/app", std::nullopt},
      {"/src/app-corvalith-x/../app-corvalith-auth", "/src/app", std::nullopt},
      {"/src/app-corvalith-a//b", "/src/app", std::nullopt},
      {"/src/app-corvalith-a/", "/src/app", std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(mgr_->deriveFrontierNameFromWorktree(c.wtPath, c.root), c.name)
        << c.wtPath << " in " << c.root;
  }
}

}  // namespace
}  // namespace corvalith::session
