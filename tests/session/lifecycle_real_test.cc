// The instance lifecycle end to end: real git in a temporary repository,
// real tmux on a private server, and an agent program that writes down
// every line typed into it (and exits with status 3 on "quit").
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "exec/executor.h"
#include "session/lifecycle.h"
#include "support/counting_executor.h"
#include "support/fake_host.h"
#include "support/session_print.h"
#include "support/temp_dir.h"
#include "support/tmux_server.h"
#include "tmux/control.h"

namespace corvalith::session {
namespace {

namespace fs = std::filesystem;
using corvalith::testing::FakeHost;
using corvalith::testing::HostOf;
using corvalith::testing::MakeRepo;
using corvalith::testing::PathExists;
using corvalith::testing::ReadFile;
using corvalith::testing::Sh;
using corvalith::testing::TempDir;
using corvalith::testing::TmuxServer;
using corvalith::testing::WaitFor;
using corvalith::testing::WriteFile;
using Lines = std::vector<std::string>;

StartOptions Options(std::chrono::nanoseconds delay, std::string build = "/cv:build --filter %s",
                     std::string prompt = "") {
  StartOptions options;
  options.StartupDelay = delay;
  options.BuildCommand = std::move(build);
  options.Prompt = std::move(prompt);
  return options;
}

const StartOptions kNow = Options(std::chrono::nanoseconds::zero());

// Every failure of `report`, one a line, for a failure's message.
std::string FailuresOf(const KillReport& report) {
  std::string text;
  for (const Error& failure : report.Failures) text += failure.Message() + "\n";
  return text;
}

class LifecycleRealTest : public ::testing::Test {
 protected:
  LifecycleRealTest() {
    MakeRepo(Root());
    WriteFile(Agent(),
              "#!/bin/sh\n"
              "while IFS= read -r line; do\n"
              "  [ \"$line\" = quit ] && exit 3\n"
              "  printf '%s\\n' \"$line\" >> '" +
                  Typed() +
                  "'\n"
                  "done\n");
    fs::permissions(Agent(), fs::perms::owner_all);
  }

  std::string Root() const { return tmp_ / "app"; }
  std::string Agent() const { return tmp_ / "agent.sh"; }
  std::string Typed() const { return tmp_ / "typed.txt"; }
  std::string Worktree(const std::string& name) const { return tmp_ / ("app-corvalith-" + name); }
  // The instance branches of the repository at `root`, one a line.
  std::string Branches(const std::string& root = "") const {
    return Sh(root.empty() ? Root() : root,
              "git branch --list 'corvalith/*' --format='%(refname:short)'");
  }
  // What tmux makes of `format` for the session `session`, without the
  // line feed.
  std::string Display(const std::string& session, const std::string& format) const {
    std::string out = server_.Tmux({"display-message", "-p", "-t", "=" + session + ":", format});
    if (!out.empty() && out.back() == '\n') out.pop_back();
    return out;
  }

  Instance StartOf(const std::string& name, const StartOptions& options = kNow) {
    auto started =
        mgr_.Start(Context::Background(), mgr_.Create(name, Agent(), mgr_.Now()), options);
    EXPECT_TRUE(started) << name << ": " << started.error().Message();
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
  Manager mgr_{host_, Root()};
};

TEST_F(LifecycleRealTest, StartTypesTheBuildCommandAndKillRemovesEverything) {
  const Instance started = StartOf("auth", Options(std::chrono::milliseconds(300)));
  EXPECT_EQ(started.Status, Status::Running);
  // The build command follows the delay on the host's clock.
  ASSERT_TRUE(host_->FakeTime().AwaitWaiters(1));
  host_->FakeTime().Advance(std::chrono::milliseconds(300));
  EXPECT_EQ(started.TmuxSession, "qel_auth");
  EXPECT_EQ(started.WorktreePath, Worktree("auth"));

  EXPECT_TRUE(server_.HasSession("qel_auth"));
  EXPECT_TRUE(PathExists(Worktree("auth") + "/README"));
  EXPECT_EQ(Branches(), "corvalith/auth\n");
  EXPECT_EQ(server_.Tmux({"show-options", "-v", "-t", "qel_auth", "history-limit"}), "10000\n");
  EXPECT_EQ(Display("qel_auth", "#{history_limit}"), "10000");
  EXPECT_EQ(server_.Tmux({"show-options", "-w", "-v", "-t", "=qel_auth:", "remain-on-exit"}),
            "on\n");

  ASSERT_TRUE(WaitFor([&] { return ReadFile(Typed()) == "/cv:build --filter auth\n"; }))
      << "typed: " << ReadFile(Typed());

  // The shell session of the Terminal tab goes with it.
  ASSERT_TRUE(mgr_.Capture(Context::Background(), started, Pane::Shell));
  EXPECT_TRUE(server_.HasSession("qelterm_auth"));

  KillReport report = mgr_.Kill(Context::Background(), started);
  EXPECT_TRUE(report.Ok()) << FailuresOf(report);
  EXPECT_EQ(report.SessionsKilled, (Lines{"qel_auth", "qelterm_auth"}));
  EXPECT_EQ(report.WorktreesRemoved, Lines{"auth"});
  ASSERT_EQ(report.Removals.size(), 1u);
  EXPECT_EQ(report.Removals[0].WorktreePath, Worktree("auth"));
  EXPECT_EQ(report.Removals[0].Branch, "corvalith/auth");
  EXPECT_EQ(report.Removals[0].Commit + "\n", Sh(Root(), "git rev-parse HEAD"));
  EXPECT_TRUE(server_.Sessions().empty());
  EXPECT_FALSE(PathExists(Worktree("auth")));
  EXPECT_EQ(Branches(), "");
  EXPECT_EQ(Sh(Root(), "git worktree list --porcelain | grep -c app-corvalith- || true"), "0\n");

  // Killing again finds nothing running: no failure, nothing ended.
  report = mgr_.Kill(Context::Background(), started);
  EXPECT_TRUE(report.Ok()) << FailuresOf(report);
  EXPECT_TRUE(report.SessionsKilled.empty());
}

TEST_F(LifecycleRealTest, SecondStartOfTheSameNameFailsAndKeepsTheFirstOnesWorktree) {
  const Instance first = StartOf("auth");
  auto second = mgr_.Start(Context::Background(), mgr_.Create("auth", Agent(), mgr_.Now()), kNow);
  ASSERT_FALSE(second);
  EXPECT_TRUE(second.error().Message().starts_with(
      "create tmux session: tmux new-session failed (exit 1): "))
      << second.error().Message();
  EXPECT_TRUE(PathExists(first.WorktreePath));
  EXPECT_EQ(Branches(), "corvalith/auth\n");
  // The first instance got its command at once (no delay), and only once.
  ASSERT_TRUE(WaitFor([&] { return ReadFile(Typed()) == "/cv:build --filter auth\n"; }));
  (void)mgr_.Kill(Context::Background(), first);
}

// Whatever step fails, Start takes away what it made and names the step.
TEST_F(LifecycleRealTest, AFailedStartLeavesNothingBehind) {
  // Another program's session under the name: the worktree and branch that
  // were made for it go again, and that session stays.
  bool ok = false;
  server_.Tmux({"new-session", "-d", "-s", "qel_taken", "-c", tmp_.Path(), "sleep 600"}, &ok);
  ASSERT_TRUE(ok);
  auto taken = mgr_.Start(Context::Background(), mgr_.Create("taken", Agent(), mgr_.Now()), kNow);
  ASSERT_FALSE(taken);
  EXPECT_TRUE(taken.error().Message().starts_with("create tmux session: "))
      << taken.error().Message();
  EXPECT_FALSE(PathExists(Worktree("taken")));
  EXPECT_EQ(Branches(), "");
  EXPECT_EQ(Sh(Root(), "git worktree list --porcelain | grep -c app-corvalith || true"), "0\n")
      << Sh(Root(), "git worktree list --porcelain");
  EXPECT_TRUE(server_.HasSession("qel_taken"));

  // A directory in the worktree's place: the branch made for it goes, the
  // directory stays as it was.
  WriteFile(Worktree("busy") + "/mine.txt", "mine\n");
  auto busy = mgr_.Start(Context::Background(), mgr_.Create("busy", Agent(), mgr_.Now()), kNow);
  ASSERT_FALSE(busy);
  EXPECT_TRUE(busy.error().Message().starts_with("create worktree: git worktree add failed"))
      << busy.error().Message();
  EXPECT_EQ(Branches(), "");
  EXPECT_EQ(ReadFile(Worktree("busy") + "/mine.txt"), "mine\n");

  // A name tmux would rewrite: the session it made is killed, the rest goes.
  auto rewritten = mgr_.Start(Context::Background(),
                              mgr_.Create("#(touch${IFS}touched)", Agent(), mgr_.Now()), kNow);
  ASSERT_FALSE(rewritten);
  EXPECT_TRUE(
      rewritten.error().Message().starts_with("create tmux session: tmux new-session: "
                                              "tmux names the session"))
      << rewritten.error().Message();
  EXPECT_FALSE(PathExists(Worktree("#(touch${IFS}touched)")));
  EXPECT_EQ(Branches(), "");
  EXPECT_EQ(server_.Sessions(), Lines{"qel_taken"});
}

// Names and paths with '#' reach tmux as they are: no format of theirs is
// expanded (no command runs, no host name is put in), and the agent runs in
// its worktree.
TEST_F(LifecycleRealTest, NamesWithFormatsReachTmuxLiterally) {
  // The tmux server starts here, with HOME in the test's directory: a
  // command run by a format would run there.
  const std::string home = tmp_ / "home";
  fs::create_directories(home);
  const char* oldHome = std::getenv("HOME");
  const std::string savedHome = oldHome != nullptr ? oldHome : "";
  setenv("HOME", home.c_str(), 1);
  const Instance job = StartOf("#(>touched)");
  const Instance host = StartOf("fix#H");
  setenv("HOME", savedHome.c_str(), 1);

  EXPECT_EQ(job.TmuxSession, "qel_#(>touched)");
  EXPECT_EQ(host.TmuxSession, "qel_fix#H");
  Lines sessions = server_.Sessions();
  std::sort(sessions.begin(), sessions.end());
  EXPECT_EQ(sessions, (Lines{"qel_#(>touched)", "qel_fix#H"}));
  EXPECT_EQ(Display("qel_fix#H", "#{pane_current_path}"), Worktree("fix#H"));
  EXPECT_EQ(Display("qel_#(>touched)", "#{session_path}"), Worktree("#(>touched)"));
  EXPECT_FALSE(PathExists(home + "/touched"));
  EXPECT_FALSE(PathExists(Worktree("#(>touched)") + "/touched"));

  ASSERT_TRUE(WaitFor([&] {
    return ReadFile(Typed()).find("/cv:build --filter fix#H\n") != std::string::npos;
  })) << ReadFile(Typed());
  for (const Instance& inst : {job, host}) {
    KillReport report = mgr_.Kill(Context::Background(), inst);
    EXPECT_TRUE(report.Ok()) << FailuresOf(report);
  }
  EXPECT_TRUE(server_.Sessions().empty());
  EXPECT_EQ(Branches(), "");
}

TEST_F(LifecycleRealTest, CheckNewNameRefusesWithAReason) {
  StartOf("live");
  fs::create_directories(Worktree("plain"));
  Instance held = mgr_.Create("a.b", "claude", mgr_.Now());
  held.Status = Status::Paused;
  const std::vector<Instance> records = {held};
  struct Case {
    std::string Name;
    std::string Program;
    std::optional<std::string> Reason;
  };
  const Case cases[] = {
      {"", "sh", "the name is empty"},
      {"   ", "sh", "the name is only spaces"},
      {"a/b", "sh", "a name cannot hold '/'"},
      {"my feature", "sh", "corvalith/my feature is not a valid branch name"},
      {"a..b", "sh", "corvalith/a..b is not a valid branch name"},
      {"fix~1", "sh", "corvalith/fix~1 is not a valid branch name"},
      {"x:y", "sh", "corvalith/x:y is not a valid branch name"},
      {"back\\slash", "sh", "corvalith/back\\slash is not a valid branch name"},
      {"#(touch${IFS}x)", "sh", "a name cannot hold '$' before a letter, '_' or '{'"},
      {"a_b", "sh", "the session qel_a_b is already the one of 'a.b'"},
      {"live", "sh", "a tmux session qel_live is already running"},
      {"plain", "sh",
       Worktree("plain") + " already exists and is not a worktree of this repository"},
      {"fresh", "no-such-agent-program --fast", "no-such-agent-program: not found on PATH"},
      {"fresh", "  ", "no program to run"},
      {"fresh", "LANG=C sh -c 'exit 0'", std::nullopt},
      {"fresh", "", std::nullopt},  // claude, when it is installed
      {"fix#H", "sh", std::nullopt},
      {"caf\xc3\xa9", "sh", std::nullopt},
  };
  const bool claudeThere = exec::LookPath("claude").has_value();
  for (const Case& c : cases) {
    SCOPED_TRACE("name '" + c.Name + "', program '" + c.Program + "'");
    auto checked = mgr_.CheckNewName(Context::Background(), c.Name, c.Program, records);
    ASSERT_TRUE(checked) << checked.error().Message();
    if (c.Program.empty() && !claudeThere) {
      EXPECT_EQ(*checked, std::optional<std::string>("claude: not found on PATH"));
      continue;
    }
    EXPECT_EQ(*checked, c.Reason);
  }
  EXPECT_EQ(server_.Sessions(), Lines{"qel_live"}) << "checking makes nothing";
  EXPECT_EQ(Branches(), "corvalith/live\n");
}

// The shell of "b" and the agent of "b_term" are different sessions:
// killing or checking out "b" leaves "b_term" running.
TEST_F(LifecycleRealTest, NoInstanceIsTouchedThroughAnothersShell) {
  const Instance bTerm = StartOf("b_term");
  Instance b = StartOf("b");
  auto shell = mgr_.Capture(Context::Background(), b, Pane::Shell);
  ASSERT_TRUE(shell) << shell.error().Message();
  EXPECT_TRUE(server_.HasSession("qelterm_b"));
  EXPECT_EQ(Display("qelterm_b", "#{pane_current_path}"), Worktree("b"));
  EXPECT_EQ(Display("qel_b_term", "#{pane_current_path}"), Worktree("b_term"));

  KillReport report = mgr_.Kill(Context::Background(), b);
  EXPECT_TRUE(report.Ok()) << FailuresOf(report);
  EXPECT_EQ(report.SessionsKilled, (Lines{"qel_b", "qelterm_b"}));
  EXPECT_EQ(server_.Sessions(), Lines{"qel_b_term"});

  b = StartOf("b");
  ASSERT_TRUE(mgr_.Capture(Context::Background(), b, Pane::Shell));
  CheckoutReport out = mgr_.Checkout(Context::Background(), b);
  ASSERT_FALSE(out.Err) << out.Err->Cause.Message();
  EXPECT_EQ(server_.Sessions(), Lines{"qel_b_term"});
  EXPECT_TRUE(PathExists(bTerm.WorktreePath));
  (void)mgr_.Kill(Context::Background(), bTerm);
}

// An instance killed and made again within the delay receives its typing
// once: the killed one's is cancelled, and the new one's comes after it
// would have. Each agent writes down its pane with every line, so that
// what reached the new session is told apart from anything the killed one
// got.
TEST_F(LifecycleRealTest, KillCancelsTheDelayedTyping) {
  const std::string agent = tmp_ / "agent-by-pane.sh";
  const std::string typed = tmp_ / "typed-by-pane.txt";
  WriteFile(agent,
            "#!/bin/sh\n"
            "while IFS= read -r line; do printf '%s %s\\n' \"$TMUX_PANE\" \"$line\" >> '" +
                typed + "'; done\n");
  fs::permissions(agent, fs::perms::owner_all);
  auto start = [&](const std::string& prompt) {
    auto started = mgr_.Start(Context::Background(), mgr_.Create("auth", agent, mgr_.Now()),
                              Options(std::chrono::milliseconds(400), "", prompt));
    EXPECT_TRUE(started) << started.error().Message();
    return started.value_or(Instance{});
  };
  const Instance first = start("first");
  ASSERT_TRUE(host_->FakeTime().AwaitWaiters(1));
  KillReport report = mgr_.Kill(Context::Background(), first);
  ASSERT_TRUE(report.Ok()) << FailuresOf(report);
  ASSERT_TRUE(host_->FakeTime().AwaitWaiters(0)) << "the kill ended the first one's wait";
  const Instance second = start("second");
  // The delay passes: only the second instance's typing still waits.
  ASSERT_TRUE(host_->FakeTime().AwaitWaiters(1));
  host_->FakeTime().Advance(std::chrono::milliseconds(400));
  const std::string pane = Display("qel_auth", "#{pane_id}");
  ASSERT_FALSE(pane.empty());
  ASSERT_TRUE(WaitFor([&] { return ReadFile(typed).find(pane + " second\n") != std::string::npos; }))
      << ReadFile(typed);
  std::string intoSecond;
  std::istringstream lines(ReadFile(typed));
  for (std::string line; std::getline(lines, line);) {
    if (line.starts_with(pane + " ")) intoSecond += line.substr(pane.size() + 1) + "\n";
  }
  EXPECT_EQ(intoSecond, "second\n") << ReadFile(typed);
  (void)mgr_.Kill(Context::Background(), second);
}

// Attaching before the delay has passed types the build command and the
// prompt first, so that they come before any key of the user's; the
// window then follows the user's terminal.
TEST_F(LifecycleRealTest, AttachingTypesWhatTheAgentWaitsForFirst) {
  const Instance inst = StartOf("auth", Options(std::chrono::hours(1), "/go %s", "add tests"));
  EXPECT_EQ(ReadFile(Typed()), "");
  ASSERT_TRUE(mgr_.Resize(Context::Background(), inst, 100, 30));
  EXPECT_EQ(server_.Tmux({"show-options", "-w", "-v", "-t", "=qel_auth:", "window-size"}),
            "manual\n");
  auto attach = mgr_.AttachCommand(Context::Background(), inst, Pane::Agent);
  ASSERT_TRUE(attach) << attach.error().Cause.Message();
  EXPECT_EQ(*attach, (Lines{"tmux", "attach-session", "-t", "=qel_auth:"}));
  ASSERT_TRUE(WaitFor([&] { return ReadFile(Typed()) == "/go auth\nadd tests\n"; }))
      << ReadFile(Typed());
  EXPECT_EQ(server_.Tmux({"show-options", "-w", "-v", "-t", "=qel_auth:", "window-size"}),
            "latest\n");
  EXPECT_EQ(server_.Tmux({"show-options", "-g", "-w", "-v", "window-size"}), "latest\n");
  (void)mgr_.Kill(Context::Background(), inst);
}

// An agent that exits keeps its last screen; its session is not live any
// more, the activity query says how it ended, and a resume starts it
// again in the same pane.
TEST_F(LifecycleRealTest, AnExitedAgentKeepsItsScreenAndResumeStartsItAgain) {
  const Instance inst = StartOf("auth", Options(std::chrono::nanoseconds::zero(), "", "hello"));
  const Instance other = StartOf("other", Options(std::chrono::nanoseconds::zero(), "", ""));
  ASSERT_TRUE(WaitFor([&] { return ReadFile(Typed()) == "hello\n"; }));
  server_.Tmux({"send-keys", "-t", "=qel_auth:", "quit", "Enter"});
  ASSERT_TRUE(WaitFor([&] { return Display("qel_auth", "#{pane_dead}") == "1"; }));

  auto live = mgr_.LiveSessions(Context::Background());
  ASSERT_TRUE(live) << live.error().Message();
  EXPECT_EQ(*live, Lines{"qel_other"});
  // tmux may tell the status only once it is reminded of the exited
  // child, which the query does.
  Expected<std::vector<SessionActivity>> activity;
  ASSERT_TRUE(WaitFor([&] {
    activity = mgr_.Activity(Context::Background());
    return activity && activity->size() == 2u && (*activity)[0].ExitStatus != -1;
  })) << (activity ? std::to_string(activity->size()) : activity.error().Message());
  EXPECT_EQ((*activity)[0].Name, "qel_auth");
  EXPECT_TRUE((*activity)[0].Dead);
  EXPECT_EQ((*activity)[0].ExitStatus, 3);
  EXPECT_GT((*activity)[0].LastActivity, 1600000000);
  EXPECT_EQ((*activity)[1].Name, "qel_other");
  EXPECT_FALSE((*activity)[1].Dead);
  // The last screen stays, with tmux's notice under it.
  EXPECT_TRUE(WaitFor([&] {
    auto screen = mgr_.Capture(Context::Background(), inst, Pane::Agent);
    return screen && screen->find("Pane is dead (status 3") != std::string::npos;
  }));

  Instance paused = inst;
  paused.Status = Status::Paused;
  ResumeReport back = mgr_.Resume(Context::Background(), paused);
  ASSERT_FALSE(back.Err) << back.Err->Cause.Message();
  EXPECT_EQ(back.Record->Status, Status::Running);
  EXPECT_EQ(Display("qel_auth", "#{pane_dead}"), "0");
  server_.Tmux({"send-keys", "-t", "=qel_auth:", "again", "Enter"});
  ASSERT_TRUE(WaitFor([&] { return ReadFile(Typed()) == "hello\nagain\n"; })) << ReadFile(Typed());
  live = mgr_.LiveSessions(Context::Background());
  ASSERT_TRUE(live);
  EXPECT_EQ(*live, (Lines{"qel_auth", "qel_other"}));
  (void)mgr_.Kill(Context::Background(), inst);
  (void)mgr_.Kill(Context::Background(), other);
}

// A session of the instance's name that runs elsewhere belongs to some
// other record: Resume leaves it alone and takes back what it made.
TEST_F(LifecycleRealTest, ResumeNeverAdoptsAnotherRecordsSession) {
  bool ok = false;
  server_.Tmux({"new-session", "-d", "-s", "qel_auth", "-c", tmp_.Path(), "sleep 600"}, &ok);
  ASSERT_TRUE(ok);
  Sh(Root(), "git branch corvalith/auth");  // paused: its branch is all that is left
  Instance paused = mgr_.Create("auth", Agent(), mgr_.Now());
  paused.WorktreePath = Worktree("auth");
  paused.Status = Status::Paused;
  ResumeReport report = mgr_.Resume(Context::Background(), paused);
  ASSERT_TRUE(report.Err);
  EXPECT_EQ(report.Err->Cause.Message(),
            "the session qel_auth belongs to another instance: it runs in " + tmp_.Path());
  EXPECT_FALSE(report.Record);
  EXPECT_FALSE(PathExists(Worktree("auth")));
  EXPECT_EQ(Branches(), "corvalith/auth\n");
  EXPECT_EQ(Display("qel_auth", "#{session_path}"), tmp_.Path());
}

// A worktree that git keeps as locked while its directory is gone gets no
// agent: tmux would start it in the user's own checkout, and the build
// command would be typed there. The start is refused and says how to
// unlock it; nothing runs anywhere.
TEST_F(LifecycleRealTest, ALockedWorktreeWhoseDirectoryIsGoneGetsNoAgent) {
  Sh(Root(), "git worktree add -q -b corvalith/auth ../app-corvalith-auth");
  Sh(Root(), "git worktree lock --reason 'on a usb disk' ../app-corvalith-auth");
  fs::remove_all(Worktree("auth"));
  auto started = mgr_.Start(Context::Background(), mgr_.Create("auth", Agent(), mgr_.Now()), kNow);
  ASSERT_FALSE(started);
  EXPECT_EQ(started.error().Message(),
            "create worktree: " + Worktree("auth") +
                " is a locked worktree whose directory is gone (locked: on a usb disk); `git "
                "worktree unlock " +
                Worktree("auth") + "` unlocks it");
  EXPECT_TRUE(server_.Sessions().empty());
  EXPECT_FALSE(PathExists(Typed())) << ReadFile(Typed());
  EXPECT_EQ(Sh(Root(), "git status --porcelain"), "") << "nothing was made in the checkout";
  EXPECT_FALSE(PathExists(Worktree("auth")));
}

// A kill leaves a locked worktree and its branch, and says so: which, and
// why. The sessions end all the same.
TEST_F(LifecycleRealTest, KillOfALockedWorktreeSaysWhatWasLeftAndWhy) {
  const Instance started = StartOf("auth");
  Sh(Root(), "git worktree lock --reason 'kept for a demo' ../app-corvalith-auth");
  KillReport report = mgr_.Kill(Context::Background(), started);
  ASSERT_EQ(report.Failures.size(), 1u) << FailuresOf(report);
  EXPECT_EQ(report.Failures[0].Message(),
            "remove worktree auth: " + Worktree("auth") +
                " and its branch corvalith/auth were left: it is locked (kept for a demo); `git "
                "worktree unlock " +
                Worktree("auth") + "` unlocks it");
  EXPECT_TRUE(report.WorktreesRemoved.empty());
  EXPECT_TRUE(server_.Sessions().empty());
  EXPECT_TRUE(PathExists(Worktree("auth") + "/README"));
  EXPECT_EQ(Branches(), "corvalith/auth\n");
}

// "a, b": the titles of `records`, for a failure's message.
std::string TitlesOf(const std::vector<Instance>& records) {
  std::string titles;
  for (const Instance& inst : records) titles += (titles.empty() ? "" : ", ") + inst.Title;
  return titles;
}

// The sessions of instances that no record holds any more (the state file
// was reset while they ran) are found again, but only this repository's:
// a session of the same name elsewhere, or in a directory that is no
// worktree, or a worktree without a session, is not an instance to list.
TEST_F(LifecycleRealTest, UnrecordedFindsTheRunningInstancesNoRecordHolds) {
  const Instance a = StartOf("a");
  const Instance b = StartOf("b");
  Sh(Root(), "git worktree add -q -b corvalith/c ../app-corvalith-c");
  Sh(Root(), "git worktree add -q -b corvalith/d ../app-corvalith-d");
  fs::create_directories(Worktree("e"));
  const std::string web = tmp_ / "web";
  MakeRepo(web);
  for (const auto& [session, dir] : std::vector<std::pair<std::string, std::string>>{
           {"qel_c", web}, {"qel_e", Worktree("e")}}) {
    bool ok = false;
    server_.Tmux({"new-session", "-d", "-s", session, "-c", dir, "sleep 600"}, &ok);
    ASSERT_TRUE(ok) << session;
  }

  auto found = mgr_.Unrecorded(Context::Background(), {a}, "the agent");
  ASSERT_TRUE(found) << found.error().Message();
  ASSERT_EQ(found->size(), 1u) << TitlesOf(*found);
  const Instance& adopted = (*found)[0];
  EXPECT_EQ(adopted.Title, "b");
  EXPECT_EQ(adopted.TmuxSession, "qel_b");
  EXPECT_EQ(adopted.WorktreePath, b.WorktreePath);
  EXPECT_EQ(adopted.Program, "the agent");
  EXPECT_EQ(adopted.Status, Status::Running);

  // Held by path alone, or by session alone: not found.
  Instance byPath = NewInstance("other title", "", "x");
  byPath.WorktreePath = b.WorktreePath;
  Instance bySession = NewInstance("other title", "", "x");
  bySession.TmuxSession = "qel_b";
  for (const Instance& holder : {byPath, bySession}) {
    auto none = mgr_.Unrecorded(Context::Background(), {a, holder}, "x");
    ASSERT_TRUE(none) << none.error().Message();
    EXPECT_TRUE(none->empty()) << TitlesOf(*none);
  }

  // An agent that exited is found paused, its pane kept.
  server_.Tmux({"send-keys", "-t", "=qel_b:", "quit", "Enter"});
  ASSERT_TRUE(WaitFor([&] { return Display("qel_b", "#{pane_dead}") == "1"; }));
  found = mgr_.Unrecorded(Context::Background(), {a}, "x");
  ASSERT_TRUE(found) << found.error().Message();
  ASSERT_EQ(found->size(), 1u);
  EXPECT_EQ((*found)[0].Status, Status::Paused);
  (void)mgr_.Kill(Context::Background(), a);
  (void)mgr_.Kill(Context::Background(), b);
}

// An instance made in another repository is removed there, never here:
// this repository's branch of the same name stays. A record that says
// where it lives is acted on there; one whose repository is not known (as
// the state file gives it) is worked out from its worktree.
TEST_F(LifecycleRealTest, KillOfAnotherRepositorysInstanceRemovesItThere) {
  const std::string web = tmp_ / "web";
  MakeRepo(web);
  const Manager other(host_, web);
  Sh(Root(), "git branch corvalith/auth && git branch corvalith/gone && git branch corvalith/c");
  auto started =
      other.Start(Context::Background(), other.Create("auth", Agent(), mgr_.Now()), kNow);
  ASSERT_TRUE(started) << started.error().Message();
  EXPECT_EQ(started->Repository, web);
  EXPECT_FALSE(mgr_.BelongsTo(*started));
  EXPECT_EQ(mgr_.OtherRepositoryOf(Context::Background(), *started).value_or("?"), web);

  Instance loaded = *started;
  loaded.Repository.clear();
  KillReport report = mgr_.Kill(Context::Background(), loaded);
  EXPECT_TRUE(report.Ok()) << FailuresOf(report);
  EXPECT_EQ(report.WorktreesRemoved, Lines{"auth"});
  EXPECT_FALSE(PathExists(tmp_ / "web-corvalith-auth"));
  EXPECT_EQ(Branches(web), "");
  EXPECT_EQ(Branches(), "corvalith/auth\ncorvalith/c\ncorvalith/gone\n");

  auto placed = other.Start(Context::Background(), other.Create("c", Agent(), mgr_.Now()), kNow);
  ASSERT_TRUE(placed) << placed.error().Message();
  report = mgr_.Kill(Context::Background(), *placed);
  EXPECT_TRUE(report.Ok()) << FailuresOf(report);
  EXPECT_EQ(Branches(web), "");
  EXPECT_EQ(Branches(), "corvalith/auth\ncorvalith/c\ncorvalith/gone\n");

  // Paused, its directory deleted by hand: the branch there still goes.
  auto paused = other.Start(Context::Background(), other.Create("gone", Agent(), mgr_.Now()), kNow);
  ASSERT_TRUE(paused) << paused.error().Message();
  fs::remove_all(paused->WorktreePath);
  paused->Repository.clear();
  report = mgr_.Kill(Context::Background(), *paused);
  EXPECT_TRUE(report.Ok()) << FailuresOf(report);
  EXPECT_EQ(Branches(web), "");
  EXPECT_EQ(Branches(), "corvalith/auth\ncorvalith/c\ncorvalith/gone\n");
  EXPECT_TRUE(server_.Sessions().empty());
}

TEST_F(LifecycleRealTest, AskKillSaysWhatWouldBeLost) {
  const Instance inst = StartOf("auth");
  auto asked = mgr_.AskKill(Context::Background(), inst);
  ASSERT_TRUE(asked) << asked.error().Cause.Message();
  EXPECT_EQ(asked->Title, "Kill Instance");
  EXPECT_EQ(asked->Text, "Kill 'auth'?");

  Sh(inst.WorktreePath, "echo work > done.txt && git add done.txt && git commit -q -m work");
  WriteFile(inst.WorktreePath + "/new.txt", "x\n");
  WriteFile(inst.WorktreePath + "/README", "changed\n");
  asked = mgr_.AskKill(Context::Background(), inst);
  ASSERT_TRUE(asked);
  EXPECT_EQ(asked->Text, "Kill 'auth'? 2 uncommitted files and 1 unpushed commit will be deleted.");

  // Without its worktree only the commits are at risk.
  fs::remove_all(inst.WorktreePath);
  asked = mgr_.AskKill(Context::Background(), inst);
  ASSERT_TRUE(asked);
  EXPECT_EQ(asked->Text, "Kill 'auth'? 1 unpushed commit will be deleted.");
  (void)mgr_.Kill(Context::Background(), inst);
}

// The window takes the size asked for at the start and on every resize;
// the history is reached by lines; the activity is the window's.
TEST_F(LifecycleRealTest, WindowSizeHistoryAndActivity) {
  StartOptions sized = kNow;
  sized.BuildCommand = "";
  sized.Width = 100;
  sized.Height = 30;
  const Instance inst = StartOf("auth", sized);
  EXPECT_EQ(Display("qel_auth", "#{window_width}x#{window_height}"), "100x30");
  ASSERT_TRUE(mgr_.Resize(Context::Background(), inst, 132, 41));
  EXPECT_EQ(Display("qel_auth", "#{window_width}x#{window_height}"), "132x41");

  for (int i = 1; i <= 60; ++i) {
    server_.Tmux({"send-keys", "-t", "=qel_auth:", "-l", "line " + std::to_string(i)});
    server_.Tmux({"send-keys", "-t", "=qel_auth:", "Enter"});
  }
  // The terminal echoes each line; the first 19 scroll into the history.
  ASSERT_TRUE(WaitFor([&] {
    auto screen = mgr_.Capture(Context::Background(), inst, Pane::Agent);
    return screen && screen->find("line 60\n") != std::string::npos;
  }));
  auto size = mgr_.HistorySize(Context::Background(), inst);
  ASSERT_TRUE(size) << size.error().Message();
  const int history = *size;
  EXPECT_GE(history, 60 - 41);
  auto oldest = mgr_.CaptureRange(Context::Background(), inst, -history, -history);
  ASSERT_TRUE(oldest) << oldest.error().Message();
  EXPECT_EQ(*oldest, "line 1\n");

  auto activity = mgr_.Activity(Context::Background());
  ASSERT_TRUE(activity);
  ASSERT_EQ(activity->size(), 1u);
  EXPECT_EQ(std::to_string((*activity)[0].LastActivity), Display("qel_auth", "#{window_activity}"));
  (void)mgr_.Kill(Context::Background(), inst);
}

TEST_F(LifecycleRealTest, CountLinesOfAnInstance) {
  const Instance inst = StartOf("auth");
  auto none = mgr_.CountLines(Context::Background(), inst);
  ASSERT_TRUE(none) << none.error().Message();
  EXPECT_EQ(none->Added, 0);
  EXPECT_EQ(none->Removed, 0);

  Sh(inst.WorktreePath, "printf 'a\\nb\\n' > one.txt && git add one.txt && git commit -q -m one");
  WriteFile(inst.WorktreePath + "/README", "changed\n");
  WriteFile(inst.WorktreePath + "/notes.txt", "1\n2\n3\n");
  auto counted = mgr_.CountLines(Context::Background(), inst);
  ASSERT_TRUE(counted) << counted.error().Message();
  EXPECT_EQ(counted->Added, 6);
  EXPECT_EQ(counted->Removed, 1);

  // Without its worktree there is nothing to count.
  fs::remove_all(inst.WorktreePath);
  auto gone = mgr_.CountLines(Context::Background(), inst);
  ASSERT_TRUE(gone);
  EXPECT_EQ(gone->Added, 0);
  (void)mgr_.Kill(Context::Background(), inst);
}

TEST_F(LifecycleRealTest, KillOfASessionThatEndedByItselfStillRemovesTheWorktree) {
  const Instance inst = StartOf("keep");
  server_.Tmux({"kill-server"});
  KillReport report = mgr_.Kill(Context::Background(), inst);
  EXPECT_TRUE(report.Ok()) << FailuresOf(report);
  EXPECT_TRUE(report.SessionsKilled.empty());
  EXPECT_EQ(report.WorktreesRemoved, Lines{"keep"});
  EXPECT_FALSE(PathExists(Worktree("keep")));
  EXPECT_EQ(Branches(), "");
}

// Creations and kills run side by side on the monitor's workers; git
// writes a worktree's records one file after another, and another git that
// reads them meanwhile can fail. Every start and every kill of several at
// once in one repository succeeds.
TEST_F(LifecycleRealTest, StartsAndKillsSideBySideInOneRepositoryAllSucceed) {
  const std::vector<std::string> names = {"s1", "s2", "s3", "s4", "s5", "s6"};
  std::vector<Expected<Instance>> started(names.size());
  {
    std::vector<std::thread> threads;
    for (size_t i = 0; i < names.size(); ++i) {
      threads.emplace_back([&, i] {
        started[i] = mgr_.Start(Context::Background(), mgr_.Create(names[i], Agent(), mgr_.Now()),
                                Options(std::chrono::nanoseconds::zero(), ""));
      });
    }
    for (auto& thread : threads) thread.join();
  }
  for (size_t i = 0; i < names.size(); ++i) {
    ASSERT_TRUE(started[i]) << names[i] << ": " << started[i].error().Message();
    EXPECT_TRUE(PathExists(Worktree(names[i]) + "/README")) << names[i];
  }
  std::vector<KillReport> reports(names.size());
  {
    std::vector<std::thread> threads;
    for (size_t i = 0; i < names.size(); ++i) {
      threads.emplace_back([&, i] { reports[i] = mgr_.Kill(Context::Background(), *started[i]); });
    }
    for (auto& thread : threads) thread.join();
  }
  for (size_t i = 0; i < names.size(); ++i) {
    EXPECT_TRUE(reports[i].Ok()) << names[i] << ": " << FailuresOf(reports[i]);
    EXPECT_EQ(reports[i].WorktreesRemoved, Lines{names[i]});
  }
  EXPECT_EQ(Branches(), "");
  EXPECT_TRUE(server_.Sessions().empty());
}

// What a creation costs once the monitor runs: the programs that checking
// a new name and starting its instance start, the build command (and the
// prompt) typed at once and received, and the first count of the new
// instance's lines, with tmux's commands going through the control client
// as the monitor's do. The first creation also finds out tmux's version
// and starts the control client; from the second on, git makes the
// worktree and branch in one call and counts the lines in two, and no tmux
// process runs at all: the session is made, checked and typed into
// through the control client.
TEST_F(LifecycleRealTest, ASecondCreationStartsFewPrograms) {
  struct Case {
    std::string Name;
    std::string Prompt;
    Lines Started;
  };
  const Lines kCreation = {"git worktree", "git diff", "git ls-files"};
  const std::vector<Case> cases = {
      {"build", "", kCreation},
      {"prompt", "Add a login page", kCreation},
  };
  std::string typed;  // what the agents received so far
  auto counting = std::make_shared<corvalith::testing::CountingExecutor>();
  auto programs = std::make_shared<FakeHost>(counting);
  programs->UseThisMachinesEnvironment();
  auto control =
      std::dynamic_pointer_cast<tmux::ControlExecutor>(tmux::MakeControlExecutor(programs));
  ASSERT_NE(control, nullptr);
  auto host = std::make_shared<FakeHost>(control);
  host->UseThisMachinesEnvironment();
  const Manager mgr(host, Root());
  auto create = [&](const std::string& name, const std::string& prompt) {
    auto refused = mgr.CheckNewName(Context::Background(), name, Agent(), {});
    ASSERT_TRUE(refused) << name << ": " << refused.error().Message();
    ASSERT_FALSE(*refused) << name << ": " << **refused;
    auto started =
        mgr.Start(Context::Background(), mgr.Create(name, Agent(), mgr.Now()),
                  Options(std::chrono::nanoseconds::zero(), "/cv:build --filter %s", prompt));
    ASSERT_TRUE(started) << name << ": " << started.error().Message();
    typed += "/cv:build --filter " + name + "\n" + (prompt.empty() ? "" : prompt + "\n");
    EXPECT_TRUE(WaitFor([&] { return ReadFile(Typed()) == typed; })) << ReadFile(Typed());
    auto lines = mgr.CountLines(Context::Background(), *started);
    ASSERT_TRUE(lines) << name << ": " << lines.error().Message();
    EXPECT_EQ(lines->Added, 0) << name;
    EXPECT_EQ(lines->Removed, 0) << name;
  };
  create("first", "");
  ASSERT_EQ(control->Stats().ClientsStarted, 1u);
  for (const Case& c : cases) {
    (void)counting->Take();
    create(c.Name, c.Prompt);
    EXPECT_EQ(counting->Take(), c.Started) << c.Name;
  }
  // The instances are whole: the worktree on its branch, the agent running
  // there, and what was typed received.
  for (const char* name : {"first", "build", "prompt"}) {
    EXPECT_EQ(Sh(Worktree(name), "git rev-parse --abbrev-ref HEAD"),
              "corvalith/" + std::string(name) + "\n");
    EXPECT_EQ(Display("qel_" + std::string(name), "#{pane_current_path}"), Worktree(name));
  }
  EXPECT_EQ(ReadFile(Typed()),
            "/cv:build --filter first\n/cv:build --filter build\n/cv:build --filter prompt\n"
            "Add a login page\n");
  EXPECT_EQ(control->Stats().ClientsStarted, 1u);
}

TEST_F(LifecycleRealTest, KillAllEndsEverySessionOfTheProgramAndEveryWorktree) {
  const Instance a = StartOf("a");
  StartOf("b");
  ASSERT_TRUE(mgr_.Capture(Context::Background(), a, Pane::Shell));  // qelterm_a
  bool ok = false;
  server_.Tmux({"new-session", "-d", "-s", "work", "sleep 600"}, &ok);
  ASSERT_TRUE(ok);
  fs::create_directories(Worktree("plain"));
  KillReport report = mgr_.KillAll(Context::Background());
  EXPECT_TRUE(report.Ok()) << FailuresOf(report);
  EXPECT_EQ(report.SessionsKilled, (Lines{"qel_a", "qel_b", "qelterm_a"}));
  EXPECT_EQ(report.WorktreesRemoved, (Lines{"a", "b"}));
  EXPECT_EQ(report.LeftAlone, Lines{Worktree("plain")});
  EXPECT_EQ(server_.Sessions(), Lines{"work"});
  EXPECT_FALSE(PathExists(Worktree("a")));
  EXPECT_FALSE(PathExists(Worktree("b")));
  EXPECT_TRUE(PathExists(Worktree("plain")));
  EXPECT_EQ(Branches(), "");
}

// An agent that asks at the bottom of a full screen: the generic rules
// (its program is "sh") read the question from the whole screen and from
// its bottom lines alone, and the answers reach it as
// typed; once it has exited, or its session has ended, nothing is typed.
TEST_F(LifecycleRealTest, TheScreenTellsAQuestionAndTheAnswerGoesIn) {
  const std::string asker = tmp_ / "ask.sh";
  WriteFile(asker,
            "seq 1 40\n"
            "printf 'Allow this command? (y/n) '\n"
            "while IFS= read -r line; do\n"
            "  [ \"$line\" = quit ] && exit 3\n"
            "  printf '%s\\n' \"$line\" >> '" +
                Typed() +
                "'\n"
                "done\n");
  Instance inst = mgr_.Create("ask", "sh " + asker, mgr_.Now());
  auto started =
      mgr_.Start(Context::Background(), inst, Options(std::chrono::nanoseconds::zero(), "", ""));
  ASSERT_TRUE(started) << started.error().Message();
  inst = *started;

  Expected<ScreenReading> reading = Fail(Error("not read"));
  ASSERT_TRUE(WaitFor([&] {
    reading = mgr_.ReadScreen(Context::Background(), inst, 0);
    return reading && reading->Verdict.State == AgentState::Asking;
  })) << (reading ? reading->Verdict.Line : reading.error().Message());
  EXPECT_EQ(reading->Verdict.Line, "Allow this command? (y/n)");
  EXPECT_EQ(reading->Verdict.Question, QuestionKind::YesNo);
  EXPECT_GT(reading->Bytes, reading->Verdict.Line.size());
  const int height = std::stoi(Display("qel_ask", "#{pane_height}"));
  auto bottom = mgr_.ReadScreen(Context::Background(), inst, height);
  ASSERT_TRUE(bottom) << bottom.error().Message();
  EXPECT_EQ(bottom->Verdict.State, AgentState::Asking);
  EXPECT_LT(bottom->Bytes, reading->Bytes);
  // The cursor is on the question's line, the last of the full screen.
  EXPECT_EQ(bottom->CursorY, height - 1);
  EXPECT_EQ(reading->CursorY, height - 1);

  auto answered = mgr_.Answer(Context::Background(), inst, "y");
  ASSERT_TRUE(answered) << answered.error().Cause.Message();
  answered = mgr_.Answer(Context::Background(), inst, "two\nlines\n");
  ASSERT_TRUE(answered) << answered.error().Cause.Message();
  ASSERT_TRUE(WaitFor([&] { return ReadFile(Typed()) == "y\ntwo\nlines\n"; })) << ReadFile(Typed());

  ASSERT_TRUE(mgr_.Answer(Context::Background(), inst, "quit"));
  ASSERT_TRUE(WaitFor([&] { return Display("qel_ask", "#{pane_dead}") == "1"; }));
  answered = mgr_.Answer(Context::Background(), inst, "y");
  ASSERT_FALSE(answered);
  EXPECT_EQ(answered.error().Step, "answer");
  EXPECT_EQ(answered.error().Cause.Message(), "The agent of ask has exited; r starts it again.");

  server_.Tmux({"kill-session", "-t", "=qel_ask:"});
  answered = mgr_.Answer(Context::Background(), inst, "y");
  ASSERT_FALSE(answered);
  EXPECT_EQ(answered.error().Step, "answer");
  EXPECT_EQ(answered.error().Cause.Message(), "The session of ask has ended; r resumes it.");
  auto gone = mgr_.ReadScreen(Context::Background(), inst, height);
  ASSERT_FALSE(gone);
  EXPECT_EQ(gone.error().Message().rfind("tmux capture-pane failed (exit 1): ", 0), 0u)
      << gone.error().Message();
  EXPECT_EQ(ReadFile(Typed()), "y\ntwo\nlines\n");
  (void)mgr_.Kill(Context::Background(), inst);
}

}  // namespace
}  // namespace corvalith::session
