// The instance lifecycle against a recording executor: the exact git and
// tmux commands of Start, Kill and KillAll, in order, and what each failure
// leaves.
#include "session/lifecycle.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "adapter_calls.h"
#include "support/fake_executor.h"
#include "support/temp_dir.h"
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
  std::string Dir;
  std::string Program;
  Args Arguments;
};

void ExpectCalls(const std::vector<FakeCall>& got, const std::vector<Want>& want) {
  ASSERT_EQ(got.size(), want.size()) << [&] {
    std::string all;
    for (const auto& c : got) all += "\n  " + c.Line();
    return "calls made:" + all;
  }();
  for (size_t i = 0; i < want.size(); ++i) {
    SCOPED_TRACE("call " + std::to_string(i) + ": " + got[i].Line());
    EXPECT_EQ(got[i].name, want[i].Program);
    EXPECT_EQ(got[i].args, want[i].Arguments);
    EXPECT_EQ(got[i].dir, want[i].Dir);
    EXPECT_EQ(got[i].viaRun, want[i].Program == "tmux");
  }
}

// The tmux part of a call list, as the adapter makes it.
void AppendTmux(std::vector<Want>& calls, const std::vector<FakeCall>& tmux) {
  for (const FakeCall& c : tmux) calls.push_back({"", c.name, c.args});
}

// The adapter's commands for making the session of kName, answered as
// `script` says.
std::vector<FakeCall> SessionCreation(const Script& script = {}) {
  return TmuxCalls(
      [](const tmux::Manager& tm) {
        (void)tm.CreateSession(Context::Background(), kName, kWorktree, "claude");
      },
      script);
}

// The worktree manager's commands for removing the worktree and branch of
// `name`, answered as `script` says.
std::vector<FakeCall> Removal(const std::string& name, const std::string& root = kRoot,
                              const Script& script = {}) {
  return WorktreeCalls(
      [&](const worktree::Manager& wt) { (void)wt.Remove(Context::Background(), root, name); },
      script);
}

void AppendCalls(std::vector<Want>& calls, const std::vector<FakeCall>& made) {
  for (const FakeCall& c : made) calls.push_back({c.dir, c.name, c.args});
}

// The commands of a Start whose branch does not exist yet.
std::vector<Want> StartCalls(bool typed) {
  std::vector<Want> calls = {
      {kRoot, "git", {"worktree", "list", "--porcelain"}},
      {kRoot, "git", {"rev-parse", "--verify", kBranch}},
      {kRoot, "git", {"branch", kBranch}},
      {kRoot, "git", {"worktree", "add", kWorktree, kBranch}},
  };
  AppendTmux(calls, SessionCreation());
  if (typed) {
    AppendTmux(calls, TmuxCalls([](const tmux::Manager& tm) {
                 (void)tm.SendCommand(Context::Background(), kName, BuildCommand(kName));
               }));
  }
  return calls;
}

class LifecycleTest : public ::testing::Test {
 protected:
  LifecycleTest() : fake_(std::make_shared<FakeExecutor>()), mgr_(fake_) {}

  // A fresh executor and Manager, for cases of a table.
  void Reset() {
    fake_ = std::make_shared<FakeExecutor>();
    mgr_ = Manager(fake_);
  }

  // Makes the branch test fail, so that Start makes the branch.
  void NoBranchYet() { fake_->Expect("git", {"rev-parse", "--verify"}, {"", "", 128}); }

  Instance Made() const { return mgr_.Create(kName, "", kName, "claude"); }

  // A record as Start leaves it.
  Instance Running() const {
    Instance inst = Made();
    inst.WorktreePath = kWorktree;
    inst.Status = Status::Running;
    return inst;
  }

  std::shared_ptr<FakeExecutor> fake_;
  Manager mgr_;
};

TEST_F(LifecycleTest, BuildCommandInsertsTheNameUnchanged) {
  EXPECT_EQ(BuildCommand("auth"), "/cv:build --filter auth");
  EXPECT_EQ(BuildCommand("my feature.x:y"), "/cv:build --filter my feature.x:y");
  EXPECT_EQ(BuildCommand(""), "/cv:build --filter ");
}

TEST_F(LifecycleTest, CreateRunsNothingAndNamesTheSession) {
  Instance inst = mgr_.Create("Title shown", "docs/f.md", "my feature.x:y", "agent --fast");
  EXPECT_TRUE(fake_->Calls().empty());
  EXPECT_EQ(inst.Title, "Title shown");
  EXPECT_EQ(inst.FrontierPath, "docs/f.md");
  EXPECT_EQ(inst.Program, "agent --fast");
  EXPECT_EQ(inst.TmuxSession, "qel_my_feature_x_y");
  EXPECT_EQ(inst.Status, Status::Loading);
  EXPECT_EQ(inst.WorktreePath, "");
}

TEST_F(LifecycleTest, StartWithoutDelayTypesBeforeReturning) {
  for (auto delay : {milliseconds(0), milliseconds(-5)}) {
    Reset();
    NoBranchYet();
    const Instance inst = Made();
    auto started = mgr_.Start(Context::Background(), inst, kRoot, kName, delay);
    ASSERT_TRUE(started) << started.error().Message();
    ExpectCalls(fake_->Calls(), StartCalls(true));
    EXPECT_EQ(started->Status, Status::Running);
    EXPECT_EQ(started->WorktreePath, kWorktree);
    EXPECT_EQ(started->TmuxSession, "qel_my_feature");
    EXPECT_EQ(started->Title, kName);
    EXPECT_EQ(started->CreatedAt, inst.CreatedAt);
    // The record handed in is a copy; the caller's stays as it was.
    EXPECT_EQ(inst.Status, Status::Loading);
    EXPECT_EQ(inst.WorktreePath, "");
  }
}

TEST_F(LifecycleTest, StartWithDelayTypesLater) {
  NoBranchYet();
  auto started = mgr_.Start(Context::Background(), Made(), kRoot, kName, milliseconds(1500));
  ASSERT_TRUE(started);
  EXPECT_EQ(started->Status, Status::Running);
  // Start did not wait: the command follows the delay, by which time this
  // check has long been made.
  ExpectCalls(fake_->Calls(), StartCalls(false));
  ASSERT_TRUE(WaitFor([&] { return fake_->Calls().size() == StartCalls(true).size(); }));
  ExpectCalls(fake_->Calls(), StartCalls(true));
}

TEST_F(LifecycleTest, ExistingBranchIsReused) {
  ASSERT_TRUE(mgr_.Start(Context::Background(), Made(), kRoot, kName, milliseconds(0)));
  std::vector<Want> want = StartCalls(true);
  want.erase(want.begin() + 2);  // no "git branch"
  ExpectCalls(fake_->Calls(), want);
}

TEST_F(LifecycleTest, DelayedTypingOutlivesTheManager) {
  NoBranchYet();
  {
    Manager mgr(fake_);
    ASSERT_TRUE(mgr.Start(Context::Background(), Made(), kRoot, kName, milliseconds(200)));
  }
  mgr_ = Manager(std::make_shared<FakeExecutor>());
  // Only the waiting task still holds the executor (through its copy of the
  // tmux adapter); it types, then lets go.
  ASSERT_TRUE(WaitFor([&] { return fake_->Calls().size() == StartCalls(true).size(); }));
  ExpectCalls(fake_->Calls(), StartCalls(true));
  EXPECT_TRUE(WaitFor([&] { return fake_.use_count() == 1; }));
}

TEST_F(LifecycleTest, CancelledContextStopsTheDelayedTyping) {
  CancelSource cancel;
  NoBranchYet();
  ASSERT_TRUE(mgr_.Start(cancel.GetContext(), Made(), kRoot, kName, std::chrono::hours(1)));
  mgr_ = Manager(std::make_shared<FakeExecutor>());
  EXPECT_GT(fake_.use_count(), 1);  // the waiting task holds it
  cancel.Cancel();
  ASSERT_TRUE(WaitFor([&] { return fake_.use_count() == 1; }));
  ExpectCalls(fake_->Calls(), StartCalls(false));
}

TEST_F(LifecycleTest, WorktreeFailureStopsBeforeTmux) {
  NoBranchYet();
  fake_->Expect("git", {"worktree", "add"}, {"", "fatal: no space\n", 128});
  auto started = mgr_.Start(Context::Background(), Made(), kRoot, kName, milliseconds(0));
  ASSERT_FALSE(started);
  EXPECT_EQ(started.error().Message(),
            "create worktree: git worktree add failed (exit 128): fatal: no space\n");
  ASSERT_NE(started.error().Cause(), nullptr);
  EXPECT_EQ(started.error().Cause()->Message(),
            "git worktree add failed (exit 128): fatal: no space\n");
  std::vector<Want> want = StartCalls(false);
  want.resize(4);
  ExpectCalls(fake_->Calls(), want);
}

TEST_F(LifecycleTest, RunnerErrorsAreWrappedWithTheirStep) {
  struct Case {
    const char* Program;
    Args ArgsPrefix;
    std::string Prefix;
  };
  const Case cases[] = {
      {"git", {"rev-parse"}, "create worktree: git rev-parse: "},
      {"tmux", {"new-session"}, "create tmux session: tmux new-session: "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Prefix);
    Reset();
    Error notFound(std::string("exec: \"") + c.Program + "\": executable file not found in $PATH");
    fake_->ExpectError(c.Program, c.ArgsPrefix, notFound);
    auto started = mgr_.Start(Context::Background(), Made(), kRoot, kName, milliseconds(0));
    ASSERT_FALSE(started);
    EXPECT_EQ(started.error().Message(), c.Prefix + notFound.Message());
    EXPECT_TRUE(started.error().Is(notFound));
  }
}

TEST_F(LifecycleTest, SessionFailureKeepsTheWorktree) {
  auto duplicate = [](FakeExecutor& fake) {
    fake.Expect("tmux", {"new-session"}, {"", "duplicate session: qel_my_feature\n", 1});
  };
  NoBranchYet();
  duplicate(*fake_);
  auto started = mgr_.Start(Context::Background(), Made(), kRoot, kName, milliseconds(0));
  ASSERT_FALSE(started);
  EXPECT_EQ(started.error().Message(),
            "create tmux session: tmux new-session failed (exit 1): duplicate session: "
            "qel_my_feature\n");
  // Nothing after the adapter gave up: no typing, no removal.
  std::vector<Want> want = StartCalls(false);
  want.resize(4);
  AppendTmux(want, SessionCreation(duplicate));
  ExpectCalls(fake_->Calls(), want);
}

TEST_F(LifecycleTest, TypingAndOptionFailuresAreIgnored) {
  fake_->Expect("tmux", {"set-option"}, {"", "bad\n", 1}, true);
  fake_->Expect("tmux", {"send-keys"}, {"", "can't find pane\n", 1});
  auto started = mgr_.Start(Context::Background(), Made(), kRoot, kName, milliseconds(0));
  ASSERT_TRUE(started);
  EXPECT_EQ(started->Status, Status::Running);
}

TEST_F(LifecycleTest, KillEndsBothSessionsThenRemovesTheWorktreeOfTheDerivedName) {
  KillReport report = mgr_.Kill(Context::Background(), Running(), kRoot);
  std::vector<Want> want = {
      {"", "tmux", {"kill-session", "-t", kTarget}},
      {"", "tmux", {"kill-session", "-t", "=qel_my_feature_term:"}},
  };
  AppendCalls(want, Removal(kName));
  ExpectCalls(fake_->Calls(), want);
  EXPECT_TRUE(report.Ok());
  EXPECT_EQ(report.SessionsKilled, (Args{"qel_my_feature", "qel_my_feature_term"}));
  EXPECT_EQ(report.WorktreesRemoved, Args{kName});
  EXPECT_EQ(report.SessionsTried, 2u);
  EXPECT_EQ(report.WorktreesTried, 1u);
}

TEST_F(LifecycleTest, KillLeavesAWorktreeItCannotNameAlone) {
  struct Case {
    const char* What;
    std::string WorktreePath;
  };
  const Case cases[] = {
      {"no worktree path", ""},
      {"a worktree of another repository", "/elsewhere/app-corvalith-my feature"},
      {"same length, other prefix", "/src/apq-corvalith-my feature"},
      {"no longer than the prefix", "/src/app-corvalith-"},
      {"shorter than the prefix", "/src/app"},
      {"a path the worktree manager never makes", "/src/app-corvalith-x/../app-corvalith-b"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.What);
    Reset();
    Instance inst = Running();
    inst.WorktreePath = c.WorktreePath;
    KillReport report = mgr_.Kill(Context::Background(), inst, kRoot);
    ExpectCalls(fake_->Calls(), {{"", "tmux", {"kill-session", "-t", kTarget}},
                                 {"", "tmux", {"kill-session", "-t", "=qel_my_feature_term:"}}});
    EXPECT_TRUE(report.Ok());
    EXPECT_TRUE(report.WorktreesRemoved.empty());
    EXPECT_EQ(report.WorktreesTried, 0u);
  }
}

TEST_F(LifecycleTest, KillCountsSessionsThatDidNotRunAsNeitherKilledNorFailed) {
  const std::string stderrs[] = {
      "can't find session: qel_my_feature\n",
      "no server running on /tmp/tmux-501/default\n",
      "error connecting to /tmp/tmux-501/default (No such file or directory)\n",
  };
  for (const std::string& words : stderrs) {
    SCOPED_TRACE(words);
    Reset();
    fake_->Expect("tmux", {"kill-session"}, {"", words, 1}, true);
    KillReport report = mgr_.Kill(Context::Background(), Running(), kRoot);
    EXPECT_TRUE(report.Ok()) << report.Failures.front().Message();
    EXPECT_TRUE(report.SessionsKilled.empty());
    EXPECT_EQ(report.SessionsTried, 2u);
    // The worktree goes all the same.
    EXPECT_EQ(report.WorktreesRemoved, Args{kName});
  }
}

TEST_F(LifecycleTest, KillTriesEveryStepAndReportsEachFailure) {
  const Script noGit = [](FakeExecutor& fake) {
    fake.ExpectError("git", {"worktree"}, Error("no git"), /*sticky=*/true);
  };
  Error removal("");
  (void)WorktreeCalls(
      [&](const worktree::Manager& wt) {
        auto removed = wt.Remove(Context::Background(), kRoot, kName);
        if (!removed) removal = removed.error();
      },
      noGit);
  ASSERT_NE(removal.Message(), "");

  fake_->Expect("tmux", {"kill-session", "-t", kTarget}, {"", "permission denied\n", 1});
  fake_->ExpectError("tmux", {"kill-session", "-t", "=qel_my_feature_term:"}, Error("no tmux"));
  noGit(*fake_);
  KillReport report = mgr_.Kill(Context::Background(), Running(), kRoot);
  std::vector<std::string> failures;
  for (const Error& e : report.Failures) failures.push_back(e.Message());
  EXPECT_EQ(failures, (Args{
                          "kill session qel_my_feature: tmux kill-session failed (exit 1): "
                          "permission denied\n",
                          "kill session qel_my_feature_term: tmux kill-session: no tmux",
                          "remove worktree my feature: " + removal.Message(),
                      }));
  EXPECT_FALSE(report.Ok());
  EXPECT_TRUE(report.SessionsKilled.empty());
  EXPECT_TRUE(report.WorktreesRemoved.empty());
  EXPECT_EQ(report.SessionsTried, 2u);
  EXPECT_EQ(report.WorktreesTried, 1u);
}

TEST_F(LifecycleTest, KillAllEndsEveryListedSessionAndRemovesEveryDiscoveredWorktree) {
  corvalith::testing::TempDir parent;
  const std::string root = parent / "app";
  for (const char* dir : {"app", "app-corvalith-b", "app-corvalith-a", "app-other"}) {
    std::filesystem::create_directories(parent / dir);
  }
  // Both directories are worktrees of the repository.
  const Script listed = [&](FakeExecutor& fake) {
    fake.Expect("git", {"worktree", "list"},
                {"worktree " + root + "\n\nworktree " + (parent / "app-corvalith-a") +
                     "\n\nworktree " + (parent / "app-corvalith-b") + "\n",
                 "", 0},
                /*sticky=*/true);
  };
  fake_->Expect("tmux", {"list-sessions"}, {"qel_a\nwork\nqel_gone\nqel_a_term\n", "", 0});
  fake_->Expect("tmux", {"kill-session", "-t", "=qel_gone:"}, {"", "can't find session\n", 1});
  listed(*fake_);
  KillReport report = mgr_.KillAll(Context::Background(), root);
  std::vector<Want> want = {
      {"", "tmux", {"list-sessions", "-F", "#{session_name}"}},
      {"", "tmux", {"kill-session", "-t", "=qel_a:"}},
      {"", "tmux", {"kill-session", "-t", "=qel_gone:"}},
      {"", "tmux", {"kill-session", "-t", "=qel_a_term:"}},
  };
  for (const char* name : {"a", "b"}) AppendCalls(want, Removal(name, root, listed));
  ExpectCalls(fake_->Calls(), want);
  EXPECT_TRUE(report.Ok()) << report.Failures.front().Message();
  EXPECT_EQ(report.SessionsKilled, (Args{"qel_a", "qel_a_term"}));
  EXPECT_EQ(report.WorktreesRemoved, (Args{"a", "b"}));
  EXPECT_EQ(report.SessionsTried, 3u);
  EXPECT_EQ(report.WorktreesTried, 2u);
}

TEST_F(LifecycleTest, KillAllLeavesADirectoryThatIsNoWorktreeAlone) {
  corvalith::testing::TempDir parent;
  const std::string root = parent / "app";
  std::filesystem::create_directories(parent / "app");
  std::filesystem::create_directories(parent / "app-corvalith-copy");
  KillReport report = mgr_.KillAll(Context::Background(), root);
  ASSERT_EQ(report.Failures.size(), 1u);
  EXPECT_EQ(report.Failures[0].Message(),
            "remove worktree copy: " + (parent / "app-corvalith-copy") +
                " is not a worktree of this repository; it and its branch were left alone");
  EXPECT_TRUE(report.WorktreesRemoved.empty());
  EXPECT_EQ(report.WorktreesTried, 1u);
  for (const auto& line : fake_->Lines()) {
    EXPECT_EQ(line.find("branch -D"), std::string::npos) << line;
    EXPECT_EQ(line.find("worktree remove"), std::string::npos) << line;
  }
}

TEST_F(LifecycleTest, KillAllGoesOnPastAFailedListingAndRemovesNothingWithoutARoot) {
  Error notFound("exec: \"tmux\": executable file not found in $PATH");
  fake_->ExpectError("tmux", {"list-sessions"}, notFound);
  KillReport report = mgr_.KillAll(Context::Background(), "");
  ExpectCalls(fake_->Calls(), {{"", "tmux", {"list-sessions", "-F", "#{session_name}"}}});
  ASSERT_EQ(report.Failures.size(), 1u);
  EXPECT_EQ(report.Failures[0].Message(), "tmux list-sessions: " + notFound.Message());
  EXPECT_EQ(report.SessionsTried, 0u);
  EXPECT_EQ(report.WorktreesTried, 0u);

  // A root whose parent cannot be listed: the discovery's failure is told.
  Reset();
  report = mgr_.KillAll(Context::Background(), "/nonexistent-parent-dir/app");
  ASSERT_EQ(report.Failures.size(), 1u);
  EXPECT_TRUE(report.Failures[0].Message().starts_with("discover worktrees: "))
      << report.Failures[0].Message();
  EXPECT_EQ(report.WorktreesTried, 0u);
}

TEST_F(LifecycleTest, NameOfBelongsToAndBranchOf) {
  struct Case {
    const char* What;
    std::string WtPath;
    std::string Name;
    bool Belongs;
  };
  const Case cases[] = {
      {"a worktree of this repository", "/src/app-corvalith-auth", "auth", true},
      {"not started yet: the title", "", "the title", true},
      {"another repository: the title", "/elsewhere/web-corvalith-auth", "the title", false},
      {"a path never made for a name", "/src/app-corvalith-a//b", "the title", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.What);
    Instance inst = NewInstance("the title", "", "claude");
    inst.WorktreePath = c.WtPath;
    EXPECT_EQ(mgr_.NameOf(inst, kRoot), c.Name);
    EXPECT_EQ(mgr_.BelongsTo(inst, kRoot), c.Belongs);
    EXPECT_EQ(mgr_.BranchOf(inst, kRoot), "corvalith/" + c.Name);
  }
  EXPECT_TRUE(fake_->Calls().empty());
}

TEST_F(LifecycleTest, NameFromWorktree) {
  struct Case {
    std::string WtPath;
    std::string Root;
    std::optional<std::string> Name;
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
    EXPECT_EQ(mgr_.NameFromWorktree(c.WtPath, c.Root), c.Name) << c.WtPath << " in " << c.Root;
  }
}

}  // namespace
}  // namespace corvalith::session
