// Instances whose records and what they stand for no longer agree: a
// session that runs without a record (the state file was reset while it
// ran) is listed again when the monitor starts; a record whose worktree and
// branch are gone is never resumed on a new empty branch, and is removed by
// a kill; a locked worktree that a kill leaves is told. First the monitor's
// decisions over the real domain and a recording command runner, then the
// real monitor as a user meets it, with real git and tmux.
#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "app_fixture.h"
#include "monitor_harness.h"

namespace corvalith::tui {
namespace {

namespace fs = std::filesystem;

class AdoptTest : public AppTest {
 protected:
  void SetUp() override {
    AppTest::SetUp();
    root_ = home_ / "app";
    fs::create_directories(root_);
    MakeApp(root_, "agent");
    Resize(120, 30);
  }
  std::string Worktree(const std::string& name) const { return root_ + "-corvalith-" + name; }
  // tmux tells that the session of `name` runs in its worktree.
  void SessionRuns(const std::string& name, bool dead = false) {
    executor_->Expect("tmux", {"display-message", "-p", "-t", "=qel_" + name + ":"},
                      exec::Result{"$4 " + std::string(dead ? "1" : "0") + " qel_" + name + "\n" +
                                       Worktree(name) + "\n",
                                   "", 0});
  }
  const Entry* EntryTitled(const std::string& title) const {
    for (const Entry& e : S().Entries) {
      if (e.Record().Title == title) return &e;
    }
    return nullptr;
  }
  std::string root_;
};

// At start, a worktree beside the repository whose session runs though no
// record holds it is listed again, said on the hint bar and on its row, and not saved; one
// without a session, or whose session runs elsewhere, is not; one a record
// holds is not even asked about.
TEST_F(AdoptTest, AnInstanceRunningWithoutARecordIsListedAgainAndMarkedAsFound) {
  for (const char* name : {"a", "b", "c", "d"}) fs::create_directories(Worktree(name));
  SessionRuns("b");
  executor_->Expect("tmux", {"display-message", "-p", "-t", "=qel_c:"},
                    exec::Result{"", "can't find session: qel_c\n", 1});
  executor_->Expect("tmux", {"display-message", "-p", "-t", "=qel_d:"},
                    exec::Result{"$5 0 qel_d\n" + (home_ / "web-corvalith-d") + "\n", "", 0});
  Load({Started("a", root_)});

  EXPECT_EQ(Titles(), (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(S().Message.Text, "Found b running without a record: listed again");
  EXPECT_TRUE(ScreenHas("Found b running without a record: listed again"));
  const Entry* b = EntryTitled("b");
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(b->Record().WorktreePath, Worktree("b"));
  EXPECT_EQ(b->Record().TmuxSession, "qel_b");
  EXPECT_EQ(b->Record().Program, "agent");
  EXPECT_EQ(b->Record().Status, session::Status::Running);
  EXPECT_TRUE(b->Found);
  EXPECT_FALSE(EntryTitled("a")->Found);
  EXPECT_TRUE(ScreenHas("b (found)"));
  // Finding it stores nothing: the file changes with the user's next change.
  EXPECT_EQ(StateFile().find(Worktree("b")), std::string::npos) << StateFile();
  for (const std::string& line : executor_->Lines()) {
    EXPECT_EQ(line.find("=qel_a:"), std::string::npos) << "a record holds it: " << line;
  }
}

// What was found while the list changed is not listed twice, and a search
// that could not be made changes nothing.
TEST_F(AdoptTest, AnInstanceFoundMeanwhileIsNotListedTwice) {
  fs::create_directories(Worktree("b"));
  SessionRuns("b");
  term::Cmd found = Send(LoadedMsg{std::vector<session::Instance>{}});
  ASSERT_TRUE(found);
  Add(Started("b", root_));
  Drain(found);
  EXPECT_EQ(Titles(), std::vector<std::string>{"b"});
  EXPECT_EQ(S().Message.Text, "");

  Drain(Send(UnrecordedMsg{Fail(Error("tmux list-sessions: tmux: not found"))}));
  EXPECT_EQ(Titles(), std::vector<std::string>{"b"});
  EXPECT_EQ(S().Message.Text, "");
}

// r on an instance whose worktree and branch are gone says so and makes
// nothing: no branch from HEAD, no "Resumed".
TEST_F(AdoptTest, ResumingAnInstanceWhoseWorktreeAndBranchAreGoneIsRefused) {
  Add(Started("auth", root_, session::Status::Paused));
  executor_->Expect("git", {"worktree", "list"}, exec::Result{"worktree " + root_ + "\n", "", 0});
  executor_->Expect("git", {"rev-parse", "--verify"}, exec::Result{"", "fatal: bad\n", 128});
  executor_->Expect("git", {"config"}, exec::Result{"", "", 1}, /*sticky=*/true);
  executor_->Expect("git", {"remote"}, exec::Result{"", "", 0});
  Drain(Send(Key("r")));
  EXPECT_EQ(S().Message.Text,
            "resume auth: its worktree and branch corvalith/auth are gone: there is nothing to "
            "resume; D removes the entry");
  EXPECT_EQ(S().Message.Kind, MessageKind::Error);
  EXPECT_EQ(S().Open.Kind, DialogKind::None);
  EXPECT_EQ(EntryTitled("auth")->Record().Status, session::Status::Paused);
  for (const std::string& line : executor_->Lines()) {
    EXPECT_NE(line.rfind("git branch", 0), 0u) << line;
    EXPECT_EQ(line.find("worktree add"), std::string::npos) << line;
  }
}

// When the remote still has the branch, r asks whether to restore it from
// there; n leaves everything as it is, y brings it back and resumes.
TEST_F(AdoptTest, ResumingAnInstanceWhoseBranchTheRemoteHasAsksToRestoreIt) {
  const EntryId id = Add(Started("auth", root_, session::Status::Paused));
  auto gone = [&] {
    executor_->Expect("git", {"worktree", "list"}, exec::Result{"worktree " + root_ + "\n", "", 0});
    executor_->Expect("git", {"rev-parse", "--verify"}, exec::Result{"", "fatal: bad\n", 128});
    executor_->Expect("git", {"config"}, exec::Result{"", "", 1});
    executor_->Expect("git", {"remote"}, exec::Result{"origin\n", "", 0});
    executor_->Expect("git", {"ls-remote"}, exec::Result{"abc\trefs/heads/corvalith/auth\n", "", 0});
  };
  gone();
  Drain(Send(Key("r")));
  ASSERT_EQ(S().Open.Kind, DialogKind::Confirmation);
  EXPECT_EQ(S().Open.Confirm, ConfirmKind::Restore);
  EXPECT_EQ(S().Open.Target, id);
  EXPECT_EQ(S().Open.Title, "Restore Branch");
  EXPECT_EQ(S().Open.Text,
            "The worktree and branch of 'auth' are gone, but origin has corvalith/auth. Restore "
            "corvalith/auth from origin and resume?");
  EXPECT_FALSE(S().Entries.front().Busy);
  EXPECT_FALSE(Ran("git fetch --no-tags origin refs/heads/corvalith/auth:refs/heads/corvalith/auth"));

  Drain(Send(Key("n")));
  EXPECT_EQ(S().Open.Kind, DialogKind::None);
  EXPECT_FALSE(Ran("git fetch --no-tags origin refs/heads/corvalith/auth:refs/heads/corvalith/auth"));

  gone();
  Drain(Send(Key("r")));
  ASSERT_EQ(S().Open.Confirm, ConfirmKind::Restore);
  gone();
  executor_->Expect("tmux", {"display-message", "-p", "-t", "=qel_auth:"},
                    exec::Result{"", "can't find session: qel_auth\n", 1});
  term::Cmd restore = Send(Key("y"));
  ASSERT_TRUE(restore);
  EXPECT_TRUE(S().Entries.front().Busy);
  Drain(restore);
  EXPECT_TRUE(Ran("git fetch --no-tags origin refs/heads/corvalith/auth:refs/heads/corvalith/auth"));
  EXPECT_EQ(S().Message.Text, "Restored corvalith/auth from origin and resumed auth");
  EXPECT_EQ(S().Message.Kind, MessageKind::Success);
  EXPECT_EQ(S().Entries.front().Record().Status, session::Status::Running);
  EXPECT_FALSE(S().Entries.front().Busy);
}

// --- The real monitor ------------------------------------------------------

class AdoptE2ETest : public MonitorE2ETest {
 protected:
  // A session that keeps the server up while the monitor is started again
  // after every instance session has gone: a server whose last session
  // ends exits, and a new session asked for meanwhile may fail.
  void SetUp() override {
    MonitorE2ETest::SetUp();
    bool ok = false;
    tmux_.Tmux({"new-session", "-d", "-s", "keep", "sleep 600"}, &ok);
    ASSERT_TRUE(ok);
  }
  // Quits the monitor and waits until it has ended.
  void Quit() {
    Keys({"q"});
    ASSERT_TRUE(WaitFor([&] { return PathExists(base_ / "exit"); }));
  }
  // Runs corvalith with `args` in the repository, with the monitor's HOME.
  std::string Corvalith(const std::string& args) const {
    return Sh(repo_, "HOME='" + (base_ / "home") + "' '" + CORVALITH_BINARY + "' " + args);
  }
  // The screen's text with its lines joined and runs of blanks and box
  // lines made one space, so that a text wrapped in a dialog is found.
  std::string Flat() const {
    std::string flat;
    std::istringstream in(Screen());
    for (std::string line; std::getline(in, line);) {
      for (const std::string box : {"│", "╭", "╮", "╰", "╯", "─"}) {
        for (size_t at = line.find(box); at != std::string::npos; at = line.find(box)) {
          line.replace(at, box.size(), " ");
        }
      }
      std::istringstream words(line);
      for (std::string word; words >> word;) flat += word + " ";
    }
    return flat;
  }
  bool WaitFlat(const std::string& text) {
    return WaitFor([&] { return Flat().find(text) != std::string::npos; });
  }
};

// After a reset while an agent runs, the next monitor lists it again: it is
// not lost, and its session no longer blocks its name without a record.
TEST_F(AdoptE2ETest, AnAgentThatRanThroughAResetIsListedAgain) {
  StartMonitor();
  ASSERT_TRUE(WaitScreen("No instances."));
  Create("auth", 1);
  Quit();
  EXPECT_EQ(Corvalith("reset"), "State cleared.\n");
  ASSERT_TRUE(tmux_.HasSession("qel_auth"));

  StartMonitor();
  ASSERT_TRUE(WaitScreen("1 ● auth")) << Screen();
  EXPECT_TRUE(WaitScreen("Found auth running without a record: listed again")) << Screen();
  EXPECT_TRUE(WaitScreen("auth (found)")) << Screen();
  // It is the instance it was: a kill ends its session and removes it.
  Keys({"D"});
  ASSERT_TRUE(WaitScreen("Kill 'auth'?")) << Screen();
  Keys({"y"});
  ASSERT_TRUE(WaitScreen("No instances.")) << Screen();
  EXPECT_TRUE(WaitFor([&] { return !tmux_.HasSession("qel_auth"); }));
  EXPECT_FALSE(PathExists(Worktree("auth")));
}

// `corvalith kill` leaves no record behind: the next monitor lists nothing.
TEST_F(AdoptE2ETest, NothingKilledIsListedAfterwards) {
  StartMonitor();
  ASSERT_TRUE(WaitScreen("No instances."));
  Create("auth", 1);
  Create("api", 2);
  Quit();
  const std::string out = Corvalith("kill");
  EXPECT_EQ(out.substr(out.rfind("Killed")), "Killed 2 sessions, cleaned 2 worktrees.\n");
  EXPECT_EQ(State().find("app-corvalith-"), std::string::npos) << State();
  StartMonitor();
  ASSERT_TRUE(WaitScreen("No instances.")) << Screen();
}

// A record whose worktree, branch and session went some other way is shown
// paused; r refuses it (no new empty branch, no "Resumed"), D removes it.
TEST_F(AdoptE2ETest, AnInstanceWhoseWorktreeAndBranchAreGoneIsNotResumed) {
  StartMonitor();
  ASSERT_TRUE(WaitScreen("No instances."));
  Create("auth", 1);
  Quit();
  tmux_.Tmux({"kill-session", "-t", "=qel_auth:"});
  Sh(repo_, "git worktree remove --force ../app-corvalith-auth && git branch -D corvalith/auth");

  StartMonitor();
  ASSERT_TRUE(WaitScreen("1 ⏸ auth")) << Screen();
  Keys({"r"});
  ASSERT_TRUE(WaitFlat("its worktree and branch corvalith/auth are gone: there is nothing to "
                       "resume; D removes the entry"))
      << Screen();
  EXPECT_EQ(Screen().find("Resumed"), std::string::npos) << Screen();
  EXPECT_EQ(Branches(), "");
  EXPECT_FALSE(PathExists(Worktree("auth")));
  EXPECT_FALSE(tmux_.HasSession("qel_auth"));
  // The message closes before the next key: an Esc and a key read
  // together would be Alt and that key.
  Keys({"Escape"});
  ASSERT_TRUE(WaitFor([&] { return Screen().find("Failed: resume auth") == std::string::npos; }))
      << Screen();
  Keys({"D"});
  ASSERT_TRUE(WaitScreen("Kill 'auth'?")) << Screen();
  Keys({"y"});
  ASSERT_TRUE(WaitScreen("No instances.")) << Screen();
  EXPECT_TRUE(WaitFor([&] { return State().find("auth") == std::string::npos; })) << State();
}

// A kill of an instance whose worktree is locked ends its agent and drops
// its row, and says which worktree and branch it left, and why.
TEST_F(AdoptE2ETest, AKillOfALockedWorktreeSaysWhatItLeft) {
  StartMonitor();
  ASSERT_TRUE(WaitScreen("No instances."));
  Create("auth", 1);
  Sh(repo_, "git worktree lock --reason demo ../app-corvalith-auth");
  Keys({"D"});
  ASSERT_TRUE(WaitScreen("Kill 'auth'?")) << Screen();
  Keys({"y"});
  // The path may be wrapped anywhere: its last element is enough.
  ASSERT_TRUE(WaitFlat("app-corvalith-auth and its branch corvalith/auth were left: it is locked "
                       "(demo)"))
      << Screen();
  EXPECT_TRUE(WaitFor([&] { return !tmux_.HasSession("qel_auth"); }));
  EXPECT_TRUE(PathExists(Worktree("auth") + "/README"));
  EXPECT_EQ(Sh(repo_, "git branch --list 'corvalith/*' --format='%(refname:short)'"),
            "corvalith/auth\n");
}

}  // namespace
}  // namespace corvalith::tui
