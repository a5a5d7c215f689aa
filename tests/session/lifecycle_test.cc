// The instance lifecycle against a recording executor: the exact git and
// tmux commands of Start, Kill and KillAll, in order, and what each failure
// leaves.
#include "session/lifecycle.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "adapter_calls.h"
#include "session/host_workspace.h"
#include "support/fake_executor.h"
#include "support/fake_host.h"
#include "support/temp_dir.h"
#include "support/tmux_server.h"

namespace corvalith::session {
namespace {

using corvalith::testing::FakeCall;
using corvalith::testing::FakeClock;
using corvalith::testing::FakeExecutor;
using corvalith::testing::FakeHost;
using corvalith::testing::HostOf;
using corvalith::testing::WaitFor;
using std::chrono::milliseconds;

using Args = std::vector<std::string>;

const std::string kRoot = "/src/app";
const std::string kName = "my feature";
const std::string kWorktree = "/src/app-corvalith-my feature";
const std::string kBranch = "corvalith/my feature";
const std::string kTarget = "=qel_my_feature:";
const Timestamp kCreated = Timestamp::FromUnix(1797848100, 0, 3600);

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
    EXPECT_EQ(got[i].Name, want[i].Program);
    EXPECT_EQ(got[i].Args, want[i].Arguments);
    EXPECT_EQ(got[i].Dir, want[i].Dir);
    EXPECT_EQ(got[i].ViaRun, want[i].Program == "tmux");
  }
}

// The tmux part of a call list, as the adapter makes it.
void AppendTmux(std::vector<Want>& calls, const std::vector<FakeCall>& tmux) {
  for (const FakeCall& c : tmux) calls.push_back({"", c.Name, c.Args});
}

// new-session and new-window as tmux answers them: the ids of the new
// session and its windows.
void AnswerIds(FakeExecutor& fake) {
  fake.Expect("tmux", {"new-session"}, {"$7 @9 qel_my_feature\n", "", 0});
  fake.Expect("tmux", {"new-window"}, {"@10\n", "", 0});
}

// display-message of the session $7 as tmux answers it while the session
// runs under `name`.
void AnswerDescription(FakeExecutor& fake, const std::string& name = "qel_my_feature") {
  fake.Expect("tmux", {"display-message", "-p", "-t", "$7:"},
              {"$7 0 " + name + "\n" + kWorktree + "\n", "", 0});
}

// The adapter's commands for making the session of kName, answered as
// `script` says (with the ids of AnswerIds unless it says otherwise).
std::vector<FakeCall> SessionCreation(const Script& script = AnswerIds) {
  return TmuxCalls(
      [](const tmux::Manager& tm) {
        (void)tm.CreateSession(Context::Background(), "qel_my_feature", kWorktree, "claude");
      },
      script);
}

// The worktree manager's commands for removing the worktree and branch of
// `name`, answered as `script` says.
std::vector<FakeCall> Removal(const std::string& name, const std::string& root = kRoot,
                              const Script& script = {}) {
  return WorktreeCalls(
      root, [&](const worktree::Manager& wt) { (void)wt.Remove(Context::Background(), name); },
      script);
}

void AppendCalls(std::vector<Want>& calls, const std::vector<FakeCall>& made) {
  for (const FakeCall& c : made) calls.push_back({c.Dir, c.Name, c.Args});
}

// The commands that type `texts` into the session $7: one look at what
// the id names, then each text with Enter.
void AppendTyping(std::vector<Want>& calls, const std::vector<std::string>& texts) {
  if (texts.empty()) return;
  AppendTmux(calls, TmuxCalls([&](const tmux::Manager& tm) {
               (void)tm.DescribeSessionById(Context::Background(), "$7");
               for (const auto& text : texts)
                 (void)tm.SendLineById(Context::Background(), "$7", text);
             }));
}

// The commands of a Start of a name not used before, typing `texts`: git
// makes the branch and the worktree in one call, and what git has just
// made is not asked about again.
std::vector<Want> StartCalls(const std::vector<std::string>& texts) {
  std::vector<Want> calls = {
      {kRoot, "git", {"worktree", "add", "-b", kBranch, kWorktree}},
  };
  AppendTmux(calls, SessionCreation());
  AppendTyping(calls, texts);
  return calls;
}

// git's refusal of -b for a branch that exists.
const exec::Result kBranchThere = {"",
                                   "Preparing worktree (new branch '" + kBranch +
                                       "')\nfatal: a branch named '" + kBranch +
                                       "' already exists\n",
                                   255};

const std::vector<std::string> kBuildOnly = {"/cv:build --filter my feature"};

StartOptions Delay(std::chrono::nanoseconds delay) {
  StartOptions options;
  options.StartupDelay = delay;
  return options;
}

class LifecycleTest : public ::testing::Test {
 protected:
  LifecycleTest()
      : fake_(std::make_shared<FakeExecutor>()), host_(HostOf(fake_)), mgr_(host_, kRoot) {}

  // A fresh executor, host and Manager, for cases of a table.
  void Reset() {
    fake_ = std::make_shared<FakeExecutor>();
    host_ = HostOf(fake_);
    mgr_ = Manager(host_, kRoot);
  }

  // The workspace of the repository at `root` on the test's host.
  Manager At(const std::string& root) const { return Manager(host_, root); }

  // Lets go of the test's Manager: only the tasks it started still hold
  // the host then.
  void LetGo() { mgr_ = Manager(HostOf(std::make_shared<FakeExecutor>()), kRoot); }

  // Waits until the delayed typing waits on the host's clock, then moves
  // the clock on by `delay`.
  void PassTheDelay(std::chrono::nanoseconds delay) {
    ASSERT_TRUE(host_->FakeTime().AwaitWaiters(1));
    host_->FakeTime().Advance(delay);
  }

  // Has tmux answer with the new session's ids and name it when asked;
  // git makes the branch and the worktree as asked.
  void NoBranchYet() {
    AnswerIds(*fake_);
    AnswerDescription(*fake_);
  }

  Instance Made() const { return mgr_.Create(kName, "claude", kCreated); }

  // A record as Start leaves it.
  Instance Running() const {
    Instance inst = Made();
    inst.WorktreePath = kWorktree;
    inst.Status = Status::Running;
    return inst;
  }

  std::shared_ptr<FakeExecutor> fake_;
  std::shared_ptr<FakeHost> host_;
  Manager mgr_;
};

TEST_F(LifecycleTest, BuildCommandInsertsTheNameUnchanged) {
  EXPECT_EQ(BuildCommand("auth"), "/cv:build --filter auth");
  EXPECT_EQ(BuildCommand("my feature.x:y"), "/cv:build --filter my feature.x:y");
  EXPECT_EQ(BuildCommand(""), "/cv:build --filter ");
  struct Case {
    std::string Pattern, Name, Want;
  };
  const Case cases[] = {
      {"/cv:build --filter %s", "a b", "/cv:build --filter a b"},
      {"%s and %s", "x", "x and x"},
      {"no name here", "x", "no name here"},
      {"100%% of %s", "x", "100% of x"},
      {"ends in %", "x", "ends in %"},
      {"%d %s", "%s", "%d %s"},
      {"", "x", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(BuildCommand(c.Pattern, c.Name), c.Want) << c.Pattern;
  EXPECT_EQ(BuildCommand(StartOptions{}.BuildCommand, "auth"), BuildCommand("auth"));
}

// The record carries the name from here on: its title, and the session
// tmux is given for it; it lives on the workspace's host, in its
// repository.
TEST_F(LifecycleTest, CreateRunsNothingAndNamesTheSession) {
  Instance inst = mgr_.Create("my feature.x:y", "agent --fast", kCreated);
  EXPECT_TRUE(fake_->Calls().empty());
  EXPECT_EQ(inst.Title, "my feature.x:y");
  EXPECT_EQ(inst.FrontierPath, "");
  EXPECT_EQ(inst.Program, "agent --fast");
  EXPECT_EQ(inst.TmuxSession, "qel_my_feature_x_y");
  EXPECT_EQ(inst.Status, Status::Loading);
  EXPECT_EQ(inst.WorktreePath, "");
  EXPECT_EQ(inst.CreatedAt, kCreated);
  EXPECT_EQ(inst.Host, "");
  EXPECT_EQ(inst.Repository, kRoot);

  auto named = std::make_shared<FakeHost>(fake_, "build-box");
  EXPECT_EQ(Manager(named, "/src/web").Create("x", "", kCreated).Host, "build-box");
  EXPECT_EQ(Manager(named, "/src/web").Create("x", "", kCreated).Repository, "/src/web");
}

// The workspace's time is its host's clock.
TEST_F(LifecycleTest, NowIsTheHostsTime) {
  EXPECT_EQ(mgr_.Now(), Timestamp::FromUnix(FakeClock::kStart.UnixSeconds, 0, 0));
  host_->FakeTime().Advance(std::chrono::milliseconds(1500));
  EXPECT_EQ(mgr_.Now(), Timestamp::FromUnix(FakeClock::kStart.UnixSeconds + 1, 500000000, 0));
}

TEST_F(LifecycleTest, StartWithoutDelayTypesBeforeReturning) {
  for (auto delay : {milliseconds(0), milliseconds(-5)}) {
    Reset();
    NoBranchYet();
    const Instance inst = Made();
    auto started = mgr_.Start(Context::Background(), inst, Delay(delay));
    ASSERT_TRUE(started) << started.error().Message();
    ExpectCalls(fake_->Calls(), StartCalls(kBuildOnly));
    EXPECT_EQ(started->Status, Status::Running);
    EXPECT_EQ(started->WorktreePath, kWorktree);
    EXPECT_EQ(started->TmuxSession, "qel_my_feature");
    EXPECT_EQ(started->Title, kName);
    EXPECT_EQ(started->CreatedAt, inst.CreatedAt);
    EXPECT_EQ(started->Repository, kRoot);
    // The record handed in is a copy; the caller's stays as it was.
    EXPECT_EQ(inst.Status, Status::Loading);
    EXPECT_EQ(inst.WorktreePath, "");
  }
}

// The build command is the user's to choose ("%s": the name); the prompt
// comes after it, or alone; each is typed as text with Enter.
TEST_F(LifecycleTest, StartTypesTheBuildCommandThenThePrompt) {
  struct Case {
    const char* What;
    std::string Build, Prompt;
    std::vector<std::string> Typed;
  };
  const Case cases[] = {
      {"both", "/go %s", "Add a login page", {"/go my feature", "Add a login page"}},
      {"the prompt alone", "", "Escape", {"Escape"}},
      {"the build command alone", "make %s", "", {"make my feature"}},
      {"nothing", "", "", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.What);
    Reset();
    NoBranchYet();
    StartOptions options = Delay(milliseconds(0));
    options.BuildCommand = c.Build;
    options.Prompt = c.Prompt;
    ASSERT_TRUE(mgr_.Start(Context::Background(), Made(), options));
    ExpectCalls(fake_->Calls(), StartCalls(c.Typed));
  }
}

// A session id that names another session now (ids start again on a new
// server) receives nothing.
TEST_F(LifecycleTest, NothingIsTypedIntoASessionTheIdNoLongerNames) {
  fake_->Expect("git", {"rev-parse", "--verify"}, {"", "", 128});
  AnswerIds(*fake_);
  AnswerDescription(*fake_, "qel_someone_else");
  ASSERT_TRUE(mgr_.Start(Context::Background(), Made(), Delay(milliseconds(0))));
  for (const auto& line : fake_->Lines()) EXPECT_EQ(line.find("send-keys"), std::string::npos);

  // Nor into one that is gone, nor when tmux printed no ids.
  Reset();
  fake_->Expect("tmux", {"new-session"}, {"$7 @9 qel_my_feature\n", "", 0});
  fake_->Expect("tmux", {"display-message"}, {"", "can't find session: $7\n", 1});
  ASSERT_TRUE(mgr_.Start(Context::Background(), Made(), Delay(milliseconds(0))));
  Reset();
  fake_->Expect("tmux", {"new-session"}, {"", "", 0});
  ASSERT_TRUE(mgr_.Start(Context::Background(), Made(), Delay(milliseconds(0))));
  for (const auto& line : fake_->Lines()) {
    EXPECT_EQ(line.find("send-keys"), std::string::npos) << line;
    EXPECT_EQ(line.find("display-message"), std::string::npos) << line;
  }
}

TEST_F(LifecycleTest, StartSizesTheAgentsWindow) {
  NoBranchYet();
  StartOptions options = Delay(milliseconds(0));
  options.Width = 120;
  options.Height = 40;
  ASSERT_TRUE(mgr_.Start(Context::Background(), Made(), options));
  const auto calls = fake_->Calls();
  auto created = std::find_if(calls.begin(), calls.end(), [](const FakeCall& call) {
    return !call.Args.empty() && call.Args.front() == "new-session";
  });
  ASSERT_NE(created, calls.end());
  const auto& args = created->Args;
  const std::vector<std::string> size = {"-x", "120", "-y", "40"};
  EXPECT_NE(std::search(args.begin(), args.end(), size.begin(), size.end()), args.end())
      << created->Line();
}

TEST_F(LifecycleTest, StartWithDelayTypesLater) {
  NoBranchYet();
  auto started = mgr_.Start(Context::Background(), Made(), Delay(milliseconds(1500)));
  ASSERT_TRUE(started);
  EXPECT_EQ(started->Status, Status::Running);
  // Start did not wait: the command follows the delay on the host's clock,
  // which has not moved yet.
  ASSERT_TRUE(host_->FakeTime().AwaitWaiters(1));
  ExpectCalls(fake_->Calls(), StartCalls({}));
  host_->FakeTime().Advance(milliseconds(1499));
  EXPECT_TRUE(mgr_.TypingPending("qel_my_feature"));
  host_->FakeTime().Advance(milliseconds(1));
  ASSERT_TRUE(WaitFor([&] { return fake_->Calls().size() == StartCalls(kBuildOnly).size(); }));
  ExpectCalls(fake_->Calls(), StartCalls(kBuildOnly));
}

// git refuses -b for the branch, in words that name it: the worktree is
// added on the branch as it is.
TEST_F(LifecycleTest, ExistingBranchIsReused) {
  fake_->Expect("git", {"worktree", "add", "-b"}, kBranchThere);
  AnswerIds(*fake_);
  AnswerDescription(*fake_);
  ASSERT_TRUE(mgr_.Start(Context::Background(), Made(), Delay(milliseconds(0))));
  std::vector<Want> want = {
      {kRoot, "git", {"worktree", "add", "-b", kBranch, kWorktree}},
      {kRoot, "git", {"worktree", "list", "--porcelain"}},
      {kRoot, "git", {"worktree", "add", kWorktree, kBranch}},
  };
  AppendTmux(want, SessionCreation());
  AppendTyping(want, kBuildOnly);
  ExpectCalls(fake_->Calls(), want);
}

TEST_F(LifecycleTest, DelayedTypingOutlivesTheManager) {
  NoBranchYet();
  {
    Manager mgr(host_, kRoot);
    ASSERT_TRUE(mgr.Start(Context::Background(), Made(), Delay(milliseconds(200))));
  }
  LetGo();
  // Only the waiting task still holds the host (and its copy of the tmux
  // adapter); it types, then lets go.
  PassTheDelay(milliseconds(200));
  ASSERT_TRUE(WaitFor([&] { return fake_->Calls().size() == StartCalls(kBuildOnly).size(); }));
  ExpectCalls(fake_->Calls(), StartCalls(kBuildOnly));
  EXPECT_TRUE(WaitFor([&] { return host_.use_count() == 1; }));
}

TEST_F(LifecycleTest, CancelledContextStopsTheDelayedTyping) {
  CancelSource cancel;
  NoBranchYet();
  ASSERT_TRUE(mgr_.Start(cancel.GetContext(), Made(), Delay(std::chrono::hours(1))));
  LetGo();
  EXPECT_GT(host_.use_count(), 1);  // the waiting task holds it
  cancel.Cancel();
  ASSERT_TRUE(WaitFor([&] { return host_.use_count() == 1; }));
  ExpectCalls(fake_->Calls(), StartCalls({}));
}

// Killing the instance ends the wait at once: its task lets go of
// everything and types nothing.
TEST_F(LifecycleTest, KillCancelsTheDelayedTyping) {
  NoBranchYet();
  auto started = mgr_.Start(Context::Background(), Made(), Delay(std::chrono::hours(1)));
  ASSERT_TRUE(started);
  const size_t startCalls = fake_->Calls().size();
  (void)mgr_.Kill(Context::Background(), *started);
  const size_t killCalls = fake_->Calls().size();
  LetGo();
  ASSERT_TRUE(WaitFor([&] { return host_.use_count() == 1; }));
  EXPECT_GT(killCalls, startCalls);
  EXPECT_EQ(fake_->Calls().size(), killCalls);
  for (const auto& line : fake_->Lines()) EXPECT_EQ(line.find("send-keys"), std::string::npos);
}

// A caller that wants to know when the texts have been typed types them
// itself once the delay has passed: whoever takes them first types them,
// once, and nothing is left for the other; a kill takes them first.
TEST_F(LifecycleTest, TypeStartupTypesWhatTheSessionStillWaitsForOnce) {
  NoBranchYet();
  ASSERT_TRUE(mgr_.Start(Context::Background(), Made(), Delay(std::chrono::hours(1))));
  EXPECT_TRUE(mgr_.TypingPending("qel_my_feature"));
  EXPECT_FALSE(mgr_.TypingPending("qel_other"));
  ExpectCalls(fake_->Calls(), StartCalls({}));
  mgr_.TypeStartup(Context::Background(), "qel_my_feature");
  ExpectCalls(fake_->Calls(), StartCalls(kBuildOnly));
  EXPECT_FALSE(mgr_.TypingPending("qel_my_feature"));
  mgr_.TypeStartup(Context::Background(), "qel_my_feature");
  // The task that waited lets go at once, having typed nothing.
  LetGo();
  ASSERT_TRUE(WaitFor([&] { return host_.use_count() == 1; }));
  ExpectCalls(fake_->Calls(), StartCalls(kBuildOnly));

  // The task typed first: nothing is left.
  Reset();
  NoBranchYet();
  ASSERT_TRUE(mgr_.Start(Context::Background(), Made(), Delay(milliseconds(1))));
  PassTheDelay(milliseconds(1));
  ASSERT_TRUE(WaitFor([&] { return !mgr_.TypingPending("qel_my_feature"); }));
  ASSERT_TRUE(WaitFor([&] { return fake_->Calls().size() == StartCalls(kBuildOnly).size(); }));
  mgr_.TypeStartup(Context::Background(), "qel_my_feature");
  ExpectCalls(fake_->Calls(), StartCalls(kBuildOnly));

  // Killed before: nothing is typed.
  Reset();
  NoBranchYet();
  auto started = mgr_.Start(Context::Background(), Made(), Delay(std::chrono::hours(1)));
  ASSERT_TRUE(started);
  (void)mgr_.Kill(Context::Background(), *started);
  EXPECT_FALSE(mgr_.TypingPending("qel_my_feature"));
  mgr_.TypeStartup(Context::Background(), "qel_my_feature");
  for (const auto& line : fake_->Lines()) EXPECT_EQ(line.find("send-keys"), std::string::npos);

  // With nothing to type, nothing waits.
  Reset();
  NoBranchYet();
  StartOptions nothing = Delay(std::chrono::hours(1));
  nothing.BuildCommand = "";
  ASSERT_TRUE(mgr_.Start(Context::Background(), Made(), nothing));
  EXPECT_FALSE(mgr_.TypingPending("qel_my_feature"));
}

// An instance started again under the same name takes the place of the
// first one's typing: the new session receives its command once.
TEST_F(LifecycleTest, AStartUnderTheSameNameCancelsTheEarlierTyping) {
  NoBranchYet();
  ASSERT_TRUE(mgr_.Start(Context::Background(), Made(), Delay(std::chrono::hours(1))));
  AnswerIds(*fake_);
  AnswerDescription(*fake_);
  ASSERT_TRUE(mgr_.Start(Context::Background(), Made(), Delay(milliseconds(0))));
  LetGo();
  ASSERT_TRUE(WaitFor([&] { return host_.use_count() == 1; }));
  int typed = 0;
  for (const auto& line : fake_->Lines()) typed += line.find("send-keys") != std::string::npos;
  EXPECT_EQ(typed, 1);
}

// Whatever failed, what Start made before is taken away again, and the
// error names the step that failed.
// The branch that a refused `git worktree add -b` left (git makes it
// before the worktree) is Start's own, and goes again.
TEST_F(LifecycleTest, WorktreeFailureStopsBeforeTmuxAndDropsTheNewBranch) {
  NoBranchYet();
  fake_->Expect("git", {"worktree", "add"}, {"", "fatal: no space\n", 128}, /*sticky=*/true);
  auto started = mgr_.Start(Context::Background(), Made(), Delay(milliseconds(0)));
  ASSERT_FALSE(started);
  EXPECT_EQ(started.error().Message(),
            "create worktree: git worktree add failed (exit 128): fatal: no space\n");
  ASSERT_NE(started.error().Cause(), nullptr);
  EXPECT_EQ(started.error().Cause()->Message(),
            "git worktree add failed (exit 128): fatal: no space\n");
  ExpectCalls(fake_->Calls(),
              {
                  {kRoot, "git", {"worktree", "add", "-b", kBranch, kWorktree}},
                  {kRoot, "git", {"merge-base", "--is-ancestor", "refs/heads/" + kBranch, "HEAD"}},
                  {kRoot, "git", {"worktree", "list", "--porcelain"}},
                  {kRoot, "git", {"worktree", "add", kWorktree, kBranch}},
                  {kRoot, "git", {"branch", "-D", kBranch}},
              });
}

TEST_F(LifecycleTest, RunnerErrorsAreWrappedWithTheirStep) {
  struct Case {
    const char* Program;
    Args ArgsPrefix;
    std::string Prefix;
  };
  const Case cases[] = {
      {"git", {"worktree", "add"}, "create worktree: git worktree add: "},
      {"tmux", {"new-session"}, "create tmux session: tmux new-session: "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Prefix);
    Reset();
    Error notFound(std::string("exec: \"") + c.Program + "\": executable file not found in $PATH");
    fake_->ExpectError(c.Program, c.ArgsPrefix, notFound);
    auto started = mgr_.Start(Context::Background(), Made(), Delay(milliseconds(0)));
    ASSERT_FALSE(started);
    EXPECT_EQ(started.error().Message(), c.Prefix + notFound.Message());
    EXPECT_TRUE(started.error().Is(notFound));
  }
}

TEST_F(LifecycleTest, SessionFailureTakesTheWorktreeAndTheNewBranchAway) {
  auto duplicate = [](FakeExecutor& fake) {
    fake.Expect("tmux", {"new-session"}, {"", "duplicate session: qel_my_feature\n", 1});
  };
  duplicate(*fake_);
  auto started = mgr_.Start(Context::Background(), Made(), Delay(milliseconds(0)));
  ASSERT_FALSE(started);
  EXPECT_EQ(started.error().Message(),
            "create tmux session: tmux new-session failed (exit 1): duplicate session: "
            "qel_my_feature\n");
  std::vector<Want> want = StartCalls({});
  want.resize(1);
  AppendTmux(want, SessionCreation(duplicate));
  want.push_back({kRoot, "git", {"worktree", "remove", "--force", kWorktree}});
  want.push_back({kRoot, "git", {"worktree", "prune"}});
  want.push_back({kRoot, "git", {"branch", "-D", kBranch}});
  ExpectCalls(fake_->Calls(), want);

  // A worktree that was there before, listed, is not Start's to take away.
  Reset();
  corvalith::testing::TempDir parent;
  const std::string root = parent / "app";
  const std::string there = parent / ("app-corvalith-" + kName);
  std::filesystem::create_directories(there);
  fake_->Expect("git", {"worktree", "list"}, {"worktree " + there + "\n", "", 0});
  duplicate(*fake_);
  ASSERT_FALSE(At(root).Start(Context::Background(), At(root).Create(kName, "claude", kCreated),
                              Delay(milliseconds(0))));
  for (const auto& line : fake_->Lines()) {
    EXPECT_EQ(line.find("worktree add"), std::string::npos) << line;
    EXPECT_EQ(line.find("worktree remove"), std::string::npos) << line;
    EXPECT_EQ(line.find("branch -D"), std::string::npos) << line;
  }

  // What could not be undone is told too.
  Reset();
  duplicate(*fake_);
  fake_->Expect("git", {"worktree", "remove"}, {"", "fatal: locked\n", 128});
  started = mgr_.Start(Context::Background(), Made(), Delay(milliseconds(0)));
  ASSERT_FALSE(started);
  EXPECT_EQ(started.error().Message(),
            "create tmux session: tmux new-session failed (exit 1): duplicate session: "
            "qel_my_feature\n; undoing what was made failed: git worktree remove failed (exit "
            "128): fatal: locked");
}

// The last look before tmux starts the agent in a worktree that was there
// already: a directory that is not one, or that git does not find to be
// the top of one of the repository's worktrees, gets no session, and what
// was there stays.
TEST_F(LifecycleTest, NoSessionIsStartedWhereTheWorktreeIsNotRight) {
  corvalith::testing::TempDir parent;
  const std::string root = parent / "app";
  const std::string there = parent / ("app-corvalith-" + kName);
  struct Case {
    const char* What;
    std::optional<exec::Result> Answer;  // nullopt: git cannot run there
    std::string Want;
  };
  const Case cases[] = {
      {"not a directory", std::nullopt, there + " is not a directory"},
      {"a directory inside a worktree", exec::Result{"sub/\n/src/.git\n", "", 0},
       there + " is not the top directory of a worktree"},
      {"another repository's worktree", exec::Result{"\n/src/web/.git\n", "", 0},
       there + " is a worktree of /src/web, not of " + root},
      {"no repository's", exec::Result{"", "fatal: not a git repository\n", 128},
       there + " is not a worktree: fatal: not a git repository"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.What);
    Reset();
    std::filesystem::remove_all(there);
    if (c.Answer) {
      std::filesystem::create_directories(there);
      fake_->Expect("git", {"rev-parse", "--show-prefix"}, *c.Answer);
    } else {
      corvalith::testing::WriteFile(there, "a file\n");
      fake_->ExpectError("git", {"rev-parse", "--show-prefix"}, Error("chdir: not a directory"));
    }
    fake_->Expect("git", {"worktree", "list"}, {"worktree " + there + "\n", "", 0});
    auto started = At(root).Start(Context::Background(), At(root).Create(kName, "claude", kCreated),
                                  Delay(milliseconds(0)));
    ASSERT_FALSE(started);
    EXPECT_EQ(started.error().Message(), "create worktree: " + c.Want);
    ExpectCalls(fake_->Calls(),
                {
                    {root, "git", {"worktree", "list", "--porcelain"}},
                    {there, "git", {"rev-parse", "--show-prefix", "--git-common-dir"}},
                });
  }
}

TEST_F(LifecycleTest, TypingAndOptionFailuresAreIgnored) {
  AnswerIds(*fake_);
  AnswerDescription(*fake_);
  fake_->Expect("tmux", {"set-option", "-t"}, {"", "bad\n", 1}, true);
  fake_->Expect("tmux", {"send-keys"}, {"", "can't find pane\n", 1});
  auto started = mgr_.Start(Context::Background(), Made(), Delay(milliseconds(0)));
  ASSERT_TRUE(started);
  EXPECT_EQ(started->Status, Status::Running);
}

TEST_F(LifecycleTest, KillEndsBothSessionsThenRemovesTheWorktreeOfTheDerivedName) {
  KillReport report = mgr_.Kill(Context::Background(), Running());
  std::vector<Want> want = {
      {"", "tmux", {"kill-session", "-t", kTarget}},
      {"", "tmux", {"kill-session", "-t", "=qelterm_my_feature:"}},
  };
  AppendCalls(want, Removal(kName));
  ExpectCalls(fake_->Calls(), want);
  EXPECT_TRUE(report.Ok());
  EXPECT_EQ(report.SessionsKilled, (Args{"qel_my_feature", "qelterm_my_feature"}));
  EXPECT_EQ(report.WorktreesRemoved, Args{kName});
  EXPECT_EQ(report.SessionsTried, 2u);
  EXPECT_EQ(report.WorktreesTried, 1u);
}

TEST_F(LifecycleTest, KillOfARecordWithoutWorktreeEndsOnlyItsSessions) {
  Instance inst = Running();
  inst.WorktreePath = "";
  KillReport report = mgr_.Kill(Context::Background(), inst);
  ExpectCalls(fake_->Calls(), {{"", "tmux", {"kill-session", "-t", kTarget}},
                               {"", "tmux", {"kill-session", "-t", "=qelterm_my_feature:"}}});
  EXPECT_TRUE(report.Ok());
  EXPECT_TRUE(report.WorktreesRemoved.empty());
  EXPECT_EQ(report.WorktreesTried, 0u);
}

// A worktree path that is not this repository's is removed only where the
// worktree itself says it belongs; when that cannot be told (here git
// says nothing useful), nothing is removed anywhere and the kill says so.
TEST_F(LifecycleTest, KillRemovesNothingWhereTheRepositoryCannotBeTold) {
  corvalith::testing::TempDir parent;
  std::filesystem::create_directories(parent / "web-corvalith-my feature");
  struct Case {
    const char* What;
    std::string WorktreePath;
  };
  const Case cases[] = {
      {"a worktree of another repository", parent / "web-corvalith-my feature"},
      {"a gone worktree of no repository", "/elsewhere/app-corvalith-my feature"},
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
    KillReport report = mgr_.Kill(Context::Background(), inst);
    ASSERT_EQ(report.Failures.size(), 1u);
    EXPECT_TRUE(report.Failures[0].Message().starts_with("remove worktree my feature: "))
        << report.Failures[0].Message();
    EXPECT_TRUE(report.WorktreesRemoved.empty());
    for (const auto& line : fake_->Lines()) {
      EXPECT_EQ(line.find("worktree remove"), std::string::npos) << line;
      EXPECT_EQ(line.find("branch -D"), std::string::npos) << line;
      EXPECT_EQ(line.find("worktree prune"), std::string::npos) << line;
    }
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
    KillReport report = mgr_.Kill(Context::Background(), Running());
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
      kRoot,
      [&](const worktree::Manager& wt) {
        auto removed = wt.Remove(Context::Background(), kName);
        if (!removed) removal = removed.error();
      },
      noGit);
  ASSERT_NE(removal.Message(), "");

  fake_->Expect("tmux", {"kill-session", "-t", kTarget}, {"", "permission denied\n", 1});
  fake_->ExpectError("tmux", {"kill-session", "-t", "=qelterm_my_feature:"}, Error("no tmux"));
  noGit(*fake_);
  KillReport report = mgr_.Kill(Context::Background(), Running());
  std::vector<std::string> failures;
  for (const Error& e : report.Failures) failures.push_back(e.Message());
  EXPECT_EQ(failures, (Args{
                          "kill session qel_my_feature: tmux kill-session failed (exit 1): "
                          "permission denied\n",
                          "kill session qelterm_my_feature: tmux kill-session: no tmux",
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
  fake_->Expect("tmux", {"list-sessions"}, {"qel_a\nwork\nqel_gone\nqelterm_a\n", "", 0});
  fake_->Expect("tmux", {"kill-session", "-t", "=qel_gone:"}, {"", "can't find session\n", 1});
  listed(*fake_);
  KillReport report = At(root).KillAll(Context::Background());
  std::vector<Want> want = {
      {"", "tmux", {"list-sessions", "-F", "#{session_name}"}},
      {"", "tmux", {"kill-session", "-t", "=qel_a:"}},
      {"", "tmux", {"kill-session", "-t", "=qel_gone:"}},
      {"", "tmux", {"kill-session", "-t", "=qelterm_a:"}},
  };
  for (const char* name : {"a", "b"}) AppendCalls(want, Removal(name, root, listed));
  ExpectCalls(fake_->Calls(), want);
  EXPECT_TRUE(report.Ok()) << report.Failures.front().Message();
  EXPECT_EQ(report.SessionsKilled, (Args{"qel_a", "qelterm_a"}));
  EXPECT_EQ(report.WorktreesRemoved, (Args{"a", "b"}));
  EXPECT_EQ(report.SessionsTried, 3u);
  EXPECT_EQ(report.WorktreesTried, 2u);
}

TEST_F(LifecycleTest, KillAllLeavesADirectoryThatIsNoWorktreeAlone) {
  corvalith::testing::TempDir parent;
  const std::string root = parent / "app";
  std::filesystem::create_directories(parent / "app");
  std::filesystem::create_directories(parent / "app-corvalith-copy");
  KillReport report = At(root).KillAll(Context::Background());
  EXPECT_TRUE(report.Ok()) << report.Failures.front().Message();
  EXPECT_EQ(report.LeftAlone, Args{parent / "app-corvalith-copy"});
  EXPECT_TRUE(report.WorktreesRemoved.empty());
  EXPECT_TRUE(report.Removals.empty());
  EXPECT_EQ(report.WorktreesTried, 1u);
  for (const auto& line : fake_->Lines()) {
    EXPECT_EQ(line.find("branch -D"), std::string::npos) << line;
    EXPECT_EQ(line.find("worktree remove"), std::string::npos) << line;
  }
}

// Sessions that cannot be listed may be running: their worktrees stay, so
// that no agent goes on working in a deleted directory.
TEST_F(LifecycleTest, KillAllRemovesNoWorktreeWhenTheSessionsCannotBeListed) {
  corvalith::testing::TempDir parent;
  std::filesystem::create_directories(parent / "app-corvalith-a");
  Error notFound("exec: \"tmux\": executable file not found in $PATH");
  fake_->ExpectError("tmux", {"list-sessions"}, notFound);
  KillReport report = At(parent / "app").KillAll(Context::Background());
  ExpectCalls(fake_->Calls(), {{"", "tmux", {"list-sessions", "-F", "#{session_name}"}}});
  ASSERT_EQ(report.Failures.size(), 1u);
  EXPECT_EQ(report.Failures[0].Message(), "tmux list-sessions: " + notFound.Message());
  EXPECT_TRUE(report.SessionsLeft);
  EXPECT_EQ(report.SessionsTried, 0u);
  EXPECT_EQ(report.WorktreesTried, 0u);
}

// A kill that failed counts only while tmux still finds the session; then
// no worktree is removed. One that is gone since, whatever tmux said, does
// not hold the removal up.
TEST_F(LifecycleTest, KillAllRemovesNoWorktreeWhileASessionItCouldNotEndRuns) {
  corvalith::testing::TempDir parent;
  const std::string root = parent / "app";
  std::filesystem::create_directories(parent / "app-corvalith-a");
  struct Case {
    const char* What;
    exec::Result Described;  // what tmux tells of qel_a after the failed kill
    bool Left;
  };
  const Case cases[] = {
      {"still there", {"$3 0 qel_a\n" + (parent / "app-corvalith-a") + "\n", "", 0}, true},
      {"gone since", {"", "can't find session: qel_a\n", 1}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.What);
    Reset();
    fake_->Expect("tmux", {"list-sessions"}, {"qel_a\nqel_b\n", "", 0});
    fake_->Expect("tmux", {"kill-session", "-t", "=qel_a:"}, {"", "permission denied\n", 1});
    fake_->Expect("tmux", {"display-message"}, c.Described);
    KillReport report = At(root).KillAll(Context::Background());
    const std::vector<std::string> lines = fake_->Lines();
    ASSERT_GE(lines.size(), 4u);
    EXPECT_EQ(lines[1], "tmux kill-session -t =qel_a:");
    EXPECT_EQ(lines[2].rfind("tmux display-message -p -t =qel_a: ", 0), 0u) << lines[2];
    EXPECT_EQ(lines[3], "tmux kill-session -t =qel_b:") << "every session is tried";
    EXPECT_EQ(report.SessionsLeft, c.Left);
    EXPECT_EQ(report.SessionsKilled, Args{"qel_b"});
    if (c.Left) {
      ASSERT_EQ(report.Failures.size(), 1u);
      EXPECT_EQ(report.Failures[0].Message(),
                "kill session qel_a: tmux kill-session failed (exit 1): permission denied\n");
      EXPECT_EQ(lines.size(), 4u) << "no git runs";
      EXPECT_EQ(report.WorktreesTried, 0u);
    } else {
      EXPECT_TRUE(report.Ok()) << report.Failures.front().Message();
      EXPECT_EQ(report.WorktreesTried, 1u);
    }
  }
}

TEST_F(LifecycleTest, KillAllRemovesNothingWithoutARoot) {
  KillReport report = At("").KillAll(Context::Background());
  ExpectCalls(fake_->Calls(), {{"", "tmux", {"list-sessions", "-F", "#{session_name}"}}});
  EXPECT_TRUE(report.Ok());
  EXPECT_EQ(report.WorktreesTried, 0u);

  // A root whose parent cannot be listed: the discovery's failure is told.
  Reset();
  report = At("/nonexistent-parent-dir/app").KillAll(Context::Background());
  ASSERT_EQ(report.Failures.size(), 1u);
  EXPECT_TRUE(report.Failures[0].Message().starts_with("discover worktrees: "))
      << report.Failures[0].Message();
  EXPECT_EQ(report.WorktreesTried, 0u);
}

// tmux and git are asked only about the instance worktrees that no record
// holds: a record holds one by its session's name (without a worktree path
// of its own) or by its worktree path (spelled another way, and under
// another session), and then nothing runs for it. The worktree no record
// holds is looked at, and found running.
TEST_F(LifecycleTest, UnrecordedAsksNothingAboutTheWorktreesThatRecordsHold) {
  corvalith::testing::TempDir parent;
  const std::string root = parent / "app";
  for (const char* dir : {"app", "app-corvalith-a", "app-corvalith-b", "app-corvalith-c"}) {
    std::filesystem::create_directories(parent / dir);
  }
  Instance bySession = NewInstance("a", "", "claude");
  bySession.TmuxSession = "qel_a";
  Instance byPath = NewInstance("another title", "", "claude");
  byPath.TmuxSession = "qel_another";
  byPath.WorktreePath = parent / "app/../app-corvalith-b";
  const std::string c = parent / "app-corvalith-c";
  const Script running = [&](FakeExecutor& fake) {
    fake.Expect("tmux", {"display-message", "-p", "-t", "=qel_c:"}, {"$4 0 qel_c\n" + c, "", 0});
  };
  running(*fake_);

  auto found = At(root).Unrecorded(Context::Background(), {bySession, byPath}, "claude");
  ASSERT_TRUE(found) << found.error().Message();
  std::vector<Want> want;
  AppendCalls(want, TmuxCalls(
                        [](const tmux::Manager& tm) {
                          (void)tm.DescribeSession(Context::Background(), "qel_c");
                        },
                        running));
  AppendCalls(want, WorktreeCalls(root, [&](const worktree::Manager& wt) {
                (void)wt.CheckWorktree(Context::Background(), c);
              }));
  ExpectCalls(fake_->Calls(), want);
  for (const std::string& line : fake_->Lines()) {
    EXPECT_EQ(line.find("=qel_a:"), std::string::npos) << line;
    EXPECT_EQ(line.find("=qel_b:"), std::string::npos) << line;
  }
  ASSERT_EQ(found->size(), 1u);
  EXPECT_EQ((*found)[0].TmuxSession, "qel_c");
  EXPECT_EQ((*found)[0].WorktreePath, c);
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
    EXPECT_EQ(mgr_.NameOf(inst), c.Name);
    EXPECT_EQ(mgr_.BelongsTo(inst), c.Belongs);
    EXPECT_EQ(mgr_.BranchOf(inst), "corvalith/" + c.Name);
  }
  EXPECT_TRUE(fake_->Calls().empty());
}

// Which repository a record belongs to: this one by its path alone (no
// git), another one as git in its worktree says, or none that can be told.
TEST_F(LifecycleTest, OtherRepositoryOf) {
  corvalith::testing::TempDir parent;
  const std::string root = parent / "app";
  const std::string web = parent / "web";
  std::filesystem::create_directories(root);
  std::filesystem::create_directories(parent / "web-corvalith-auth");
  Instance inst = NewInstance("auth", "", "claude");
  EXPECT_EQ(At(root).OtherRepositoryOf(Context::Background(), inst).value_or("?"), "");
  inst.WorktreePath = parent / "app-corvalith-auth";
  EXPECT_EQ(At(root).OtherRepositoryOf(Context::Background(), inst).value_or("?"), "");
  EXPECT_TRUE(fake_->Calls().empty()) << "the path alone tells";

  inst.WorktreePath = parent / "web-corvalith-auth";
  fake_->Expect("git", {"rev-parse", "--path-format=absolute"},
                {inst.WorktreePath + "\n" + web + "/.git\n", "", 0});
  auto other = At(root).OtherRepositoryOf(Context::Background(), inst);
  ASSERT_TRUE(other) << other.error().Message();
  EXPECT_EQ(*other, web);
  ASSERT_EQ(fake_->Calls().size(), 1u);
  EXPECT_EQ(fake_->Calls()[0].Dir, inst.WorktreePath) << "asked in the worktree";

  inst.WorktreePath = parent / "gone-corvalith-auth";
  auto unknown = At(root).OtherRepositoryOf(Context::Background(), inst);
  ASSERT_FALSE(unknown);
  EXPECT_EQ(unknown.error().Message(),
            "cannot tell which repository " + inst.WorktreePath + " belongs to");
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
    EXPECT_EQ(At(c.Root).NameFromWorktree(c.WtPath), c.Name) << c.WtPath << " in " << c.Root;
  }
}

// Where the monitor starts: the root found from the working directory,
// then the workspace bound to it, whose tmux calls go through the control
// client (which first asks tmux for its version and a session to attach
// to) while the rest run as they are.
TEST(OpenWorkspaceTest, FindsTheRootAndBindsTheWorkspaceToIt) {
  auto fake = std::make_shared<FakeExecutor>();
  auto host = HostOf(fake);
  fake->Expect("git", {"rev-parse", "--show-toplevel"},
               {"/src/app\n/src/app/.git\n/src/app/.git\n", "", 0});
  auto root = FindRepositoryRoot(Context::Background(), *host, "/src/app/sub");
  ASSERT_TRUE(root) << root.error().Message();
  EXPECT_EQ(*root, "/src/app");
  EXPECT_EQ(fake->Calls()[0].Dir, "/src/app/sub");

  std::shared_ptr<const Workspace> ws = OpenWorkspace(host, *root);
  EXPECT_EQ(ws->Root(), "/src/app");
  EXPECT_EQ(ws->Create("auth", "claude", ws->Now()).Repository, "/src/app");
  fake->Expect("tmux", {"-V"}, {"tmux 3.4\n", "", 0});
  fake->Expect("tmux", {"list-sessions"}, {"", "no server running\n", 1});
  ASSERT_TRUE(ws->LiveSessions(Context::Background()));
  const std::vector<std::string> lines = fake->Lines();
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_EQ(lines[1], "tmux -V");
  EXPECT_EQ(lines[2], "tmux list-sessions -F #{session_attached} #{session_id} #{session_name}");
  EXPECT_EQ(lines[3], "tmux list-sessions -F #{session_name} #{pane_dead}");
}

}  // namespace
}  // namespace corvalith::session
