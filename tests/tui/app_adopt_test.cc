// Instances whose records and what they stand for no longer agree: a
// session that runs without a record (the state file was reset while it
// ran) is listed again when the monitor starts; a record whose worktree and
// branch are gone is never resumed on a new empty branch, and is removed by
// a kill; a locked worktree that a kill leaves is told. First the monitor's
// decisions over a fake domain that answers as the real one would, then
// the real monitor as a user meets it, with real git and tmux.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "app_fixture.h"
#include "monitor_harness.h"

namespace corvalith::tui {
namespace {

class AdoptTest : public AppTest {
 protected:
  void SetUp() override {
    AppTest::SetUp();
    Resize(120, 30);
  }
  const Entry* EntryTitled(const std::string& title) const {
    for (const Entry& e : S().Entries) {
      if (e.Record().Title == title) return &e;
    }
    return nullptr;
  }
  // A report of a resume that did nothing: the worktree and branch of
  // "auth" are gone, and the remote has the branch.
  static session::ResumeReport RestoreAsked() {
    session::ResumeReport report;
    report.Restore = session::Question{
        "Restore Branch",
        "The worktree and branch of 'auth' are gone, but origin has corvalith/auth. Restore "
        "corvalith/auth from origin and resume?"};
    return report;
  }
  // The flags of the resumes asked for, in order.
  std::vector<bool> Restores() const {
    std::vector<bool> flags;
    for (const auto& call : Calls(Method::Resume)) flags.push_back(call.Restore);
    return flags;
  }
};

// At start, the domain is asked for the instances of the repository that
// run without a record, with every record and the program; what it finds
// is listed again, said on the hint bar and on its row, and not saved.
TEST_F(AdoptTest, AnInstanceRunningWithoutARecordIsListedAgainAndMarkedAsFound) {
  const session::Instance found = Started("b");
  workspace_->Found.Next(std::vector<session::Instance>{found});
  Load({Started("a")});

  const auto asked = Calls(Method::Unrecorded);
  ASSERT_EQ(asked.size(), 1u);
  ASSERT_EQ(asked[0].Records.size(), 1u);
  EXPECT_EQ(asked[0].Records[0].Title, "a");
  EXPECT_EQ(asked[0].Program, "agent");
  EXPECT_EQ(Titles(), (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(S().Message.Text, "Found b running without a record: listed again");
  EXPECT_TRUE(ScreenHas("Found b running without a record: listed again"));
  const Entry* b = EntryTitled("b");
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(b->Record(), found) << "the record as the domain made it";
  EXPECT_TRUE(b->Found);
  EXPECT_FALSE(EntryTitled("a")->Found);
  EXPECT_TRUE(ScreenHas("b (found)"));
  // Finding it stores nothing: the file changes with the user's next change.
  EXPECT_FALSE(testing::PathExists(statePath_)) << StateFile();
}

// What was found while the list changed is not listed twice, and a search
// that could not be made changes nothing.
TEST_F(AdoptTest, AnInstanceFoundMeanwhileIsNotListedTwice) {
  workspace_->Found.Next(std::vector<session::Instance>{Started("b")});
  Cmd found = Send(LoadedMsg{std::vector<session::Instance>{}});
  ASSERT_TRUE(found);
  Add(Started("b"));
  Drain(found);
  EXPECT_EQ(Count(Method::Unrecorded), 1);
  EXPECT_EQ(Titles(), std::vector<std::string>{"b"});
  EXPECT_EQ(S().Message.Text, "");

  Drain(Send(UnrecordedMsg{Fail(Error("tmux list-sessions: tmux: not found"))}));
  EXPECT_EQ(Titles(), std::vector<std::string>{"b"});
  EXPECT_EQ(S().Message.Text, "");
}

// r on an instance whose worktree and branch are gone tells what the
// domain refused, and the row stays paused.
TEST_F(AdoptTest, ResumingAnInstanceWhoseWorktreeAndBranchAreGoneIsRefused) {
  Add(Started("auth", "/src/app", session::Status::Paused));
  session::ResumeReport refused;
  refused.Err = session::ActionError{
      "resume auth", Error("its worktree and branch corvalith/auth are gone: there is nothing to "
                           "resume; D removes the entry")};
  workspace_->Resumes.Next(refused);
  Drain(Send(Key("r")));
  EXPECT_EQ(Restores(), std::vector<bool>{false});
  EXPECT_EQ(S().Message.Text,
            "resume auth: its worktree and branch corvalith/auth are gone: there is nothing to "
            "resume; D removes the entry");
  EXPECT_EQ(S().Message.Kind, MessageKind::Error);
  EXPECT_EQ(S().Open.Kind, DialogKind::None);
  EXPECT_EQ(EntryTitled("auth")->Record().Status, session::Status::Paused);
  EXPECT_FALSE(EntryTitled("auth")->Busy);
}

// When the remote still has the branch, r asks whether to restore it from
// there; n leaves everything as it is, y has the domain restore it and
// resume.
TEST_F(AdoptTest, ResumingAnInstanceWhoseBranchTheRemoteHasAsksToRestoreIt) {
  const EntryId id = Add(Started("auth", "/src/app", session::Status::Paused));
  workspace_->Resumes.Next(RestoreAsked());
  Drain(Send(Key("r")));
  ASSERT_EQ(S().Open.Kind, DialogKind::Confirmation);
  EXPECT_EQ(S().Open.Confirm, ConfirmKind::Restore);
  EXPECT_EQ(S().Open.Target, id);
  EXPECT_EQ(S().Open.Title, "Restore Branch");
  EXPECT_EQ(S().Open.Text,
            "The worktree and branch of 'auth' are gone, but origin has corvalith/auth. Restore "
            "corvalith/auth from origin and resume?");
  EXPECT_FALSE(S().Entries.front().Busy);
  EXPECT_EQ(Restores(), std::vector<bool>{false});

  Drain(Send(Key("n")));
  EXPECT_EQ(S().Open.Kind, DialogKind::None);
  EXPECT_EQ(Restores(), std::vector<bool>{false}) << "n restores nothing";

  workspace_->Resumes.Next(RestoreAsked());
  Drain(Send(Key("r")));
  ASSERT_EQ(S().Open.Confirm, ConfirmKind::Restore);
  session::ResumeReport restored;
  restored.Record = Started("auth");
  restored.Text = "Restored corvalith/auth from origin and resumed auth";
  workspace_->Resumes.Next(restored);
  Cmd restore = Send(Key("y"));
  ASSERT_TRUE(restore);
  EXPECT_TRUE(S().Entries.front().Busy);
  Drain(restore);
  EXPECT_EQ(Restores(), (std::vector<bool>{false, false, true}));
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
