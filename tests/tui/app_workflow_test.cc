// What the monitor decides in the branch workflow (push, checkout, resume)
// and in the session check: which dialog opens and when, the busy glyph,
// the messages, and what is saved. The git and tmux steps themselves are
// the domain's and are tested with it.
#include <gtest/gtest.h>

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
    MakeApp(root_, "agent");
    Resize(120, 30);
  }
  EntryId AddWithWorktree(const std::string& name, session::Status status) {
    session::Instance inst = Started(name, root_, status);
    std::filesystem::create_directories(inst.WorktreePath);
    return Add(inst);
  }
  const Entry& EntryOf(EntryId id) const {
    for (const Entry& e : S().Entries) {
      if (e.Id == id) return e;
    }
    ADD_FAILURE() << "no entry " << id;
    return S().Entries.front();
  }
  std::string root_;
};

TEST_F(WorkflowTest, PushAsksWhatItWillDoThenPushesWithTheRowBusy) {
  const EntryId id = AddWithWorktree("auth", session::Status::Running);
  executor_->Expect("git", {"config", "branch.corvalith/auth.remote"}, exec::Result{"", "", 1});
  executor_->Expect("git", {"remote"}, exec::Result{"origin\n", "", 0});
  executor_->Expect("git", {"status"}, exec::Result{std::string("?? a\0 M b\0?? c\0", 15), "", 0});
  term::Cmd ask = Send(Key("p"));
  ASSERT_TRUE(ask);
  EXPECT_FALSE(Ran("git remote")) << "git runs in the background, not in Update";
  EXPECT_EQ(S().Open.Kind, DialogKind::None);
  EXPECT_TRUE(S().QuestionInFlight);
  EXPECT_FALSE(Send(Key("p"))) << "one question at a time";
  Drain(ask);
  EXPECT_FALSE(S().QuestionInFlight);
  ASSERT_EQ(S().Open.Kind, DialogKind::Confirmation);
  EXPECT_EQ(S().Open.Confirm, ConfirmKind::Push);
  EXPECT_EQ(S().Open.Target, id);
  EXPECT_EQ(S().Open.Title, "Push Branch");
  EXPECT_EQ(S().Open.Text, "Commit 3 changed files and push corvalith/auth to origin?");

  executor_->Expect("git", {"diff", "--cached", "--quiet"}, exec::Result{"", "", 1});
  executor_->Expect("git", {"remote"}, exec::Result{"origin\n", "", 0});
  term::Cmd push = Send(Key("y"));
  ASSERT_TRUE(push);
  EXPECT_TRUE(EntryOf(id).Busy);
  EXPECT_TRUE(ScreenHas("◌ auth")) << "the row shows it is busy";
  EXPECT_FALSE(Ran("git add -A"));
  Send(Key("c"));
  EXPECT_EQ(S().Message.Text, "auth is busy");
  Drain(push);
  EXPECT_TRUE(Ran("git push -u origin corvalith/auth"));
  EXPECT_FALSE(EntryOf(id).Busy);
  EXPECT_EQ(S().Message.Text, "Committed and pushed corvalith/auth to origin");
  EXPECT_EQ(S().Message.Kind, MessageKind::Success);
  EXPECT_TRUE(ScreenHas("● auth"));
}

TEST_F(WorkflowTest, PushWithNothingToCommitAndARejectedPush) {
  AddWithWorktree("auth", session::Status::Running);
  executor_->Expect("git", {"config"}, exec::Result{"", "", 1}, true);
  executor_->Expect("git", {"remote"}, exec::Result{"upstream\n", "", 0}, true);
  Drain(Send(Key("p")));
  EXPECT_EQ(S().Open.Text, "Push corvalith/auth to upstream?");
  executor_->Expect("git", {"diff", "--cached", "--quiet"}, exec::Result{"", "", 0});
  executor_->Expect("git", {"push"}, exec::Result{"", "! [rejected] non-fast-forward\n", 1});
  Drain(Send(Key("y")));
  EXPECT_EQ(S().Message.Text, "push auth: git push failed: ! [rejected] non-fast-forward");
  EXPECT_EQ(S().Message.Kind, MessageKind::Error);
}

TEST_F(WorkflowTest, AQuestionThatCannotBeAskedIsToldAndOpensNoDialog) {
  AddWithWorktree("auth", session::Status::Running);
  executor_->Expect("git", {"config"}, exec::Result{"", "", 1}, true);
  executor_->Expect("git", {"remote"}, exec::Result{"", "", 0}, true);
  Drain(Send(Key("p")));
  EXPECT_EQ(S().Open.Kind, DialogKind::None);
  EXPECT_EQ(S().Message.Text.rfind("push corvalith/auth: ", 0), 0u) << S().Message.Text;
  EXPECT_FALSE(S().QuestionInFlight);
}

TEST_F(WorkflowTest, ADialogOpenedWhileTheQuestionIsWorkedOutWins) {
  AddWithWorktree("auth", session::Status::Running);
  term::Cmd ask = Send(Key("c"));
  Send(Key("?"));
  Drain(ask);
  EXPECT_EQ(S().Open.Kind, DialogKind::Help);
  EXPECT_FALSE(S().QuestionInFlight) << "it can be asked again";
}

TEST_F(WorkflowTest, CheckoutFreesTheBranchAndPausesTheInstance) {
  const EntryId id = AddWithWorktree("auth", session::Status::Running);
  executor_->Expect("git", {"status"}, exec::Result{"", "", 0});
  Drain(Send(Key("c")));
  ASSERT_EQ(S().Open.Kind, DialogKind::Confirmation);
  EXPECT_EQ(S().Open.Confirm, ConfirmKind::Checkout);
  EXPECT_EQ(S().Open.Title, "Checkout Worktree");
  executor_->Expect("git", {"diff", "--cached", "--quiet"}, exec::Result{"", "", 0});
  term::Cmd checkout = Send(Key("y"));
  EXPECT_TRUE(EntryOf(id).Busy);
  Drain(checkout);
  EXPECT_FALSE(EntryOf(id).Busy);
  EXPECT_EQ(EntryOf(id).Record().Status, session::Status::Paused);
  EXPECT_NE(StateFile().find("\"status\": 3"), std::string::npos);
  EXPECT_EQ(S().Message.Text, "corvalith/auth is free: git checkout corvalith/auth");
  EXPECT_TRUE(ScreenHas("⏸ auth"));
}

TEST_F(WorkflowTest, ACheckoutThatFailedAfterEndingTheSessionStillPauses) {
  const EntryId id = AddWithWorktree("auth", session::Status::Running);
  CheckedOutMsg msg{id, {}};
  msg.Report.SessionEnded = true;
  msg.Report.Err = session::ActionError{"checkout auth", Error("remove worktree: busy")};
  Drain(Send(msg));
  EXPECT_EQ(EntryOf(id).Record().Status, session::Status::Paused);
  EXPECT_NE(StateFile().find("\"status\": 3"), std::string::npos);
  EXPECT_EQ(S().Message.Text, "checkout auth: remove worktree: busy");
}

TEST_F(WorkflowTest, CheckingOutABranchThatIsFreeAlreadySaysSo) {
  const EntryId id = AddWithWorktree("auth", session::Status::Paused);
  std::filesystem::remove(EntryOf(id).Record().WorktreePath);
  Drain(Send(Key("c")));
  EXPECT_EQ(S().Open.Kind, DialogKind::None);
  EXPECT_EQ(S().Message.Text, "corvalith/auth is already free: git checkout corvalith/auth");
  EXPECT_EQ(S().Message.Kind, MessageKind::Info);
}

TEST_F(WorkflowTest, ResumeBringsBackAPausedInstanceAndIgnoresARunningOne) {
  const EntryId running = AddWithWorktree("run", session::Status::Running);
  EXPECT_FALSE(Send(Key("r")));
  EXPECT_EQ(S().Message.Text, "");

  const EntryId paused = AddWithWorktree("auth", session::Status::Paused);
  std::filesystem::remove(EntryOf(paused).Record().WorktreePath);
  executor_->Expect("git", {"worktree", "list"}, exec::Result{"worktree " + root_ + "\n", "", 0});
  executor_->Expect("git", {"rev-parse", "--verify"}, exec::Result{"abc\n", "", 0});
  // No session of that name runs.
  executor_->Expect("tmux", {"display-message"}, exec::Result{"", "can't find session", 1});
  term::Cmd resume = Send(Key("r"));
  EXPECT_TRUE(EntryOf(paused).Busy);
  Drain(resume);
  EXPECT_FALSE(EntryOf(paused).Busy);
  EXPECT_EQ(EntryOf(paused).Record().Status, session::Status::Running);
  EXPECT_EQ(EntryOf(paused).Record().TmuxSession, "qel_auth");
  EXPECT_EQ(EntryOf(paused).LiveSinceCheck, S().SessionChecks);
  EXPECT_EQ(StateFile().find("\"status\": 3"), std::string::npos);
  EXPECT_EQ(S().Message.Text, "Resumed auth");
  EXPECT_EQ(EntryOf(running).Record().Status, session::Status::Running);
}

TEST_F(WorkflowTest, AResumeWhoseSessionFailedKeepsTheNewWorktreeAndStaysPaused) {
  const EntryId id = AddWithWorktree("auth", session::Status::Paused);
  ResumedMsg msg{id, {}};
  session::Instance back = EntryOf(id).Record();
  back.WorktreePath = root_ + "-corvalith-auth-again";
  msg.Report.Record = back;
  msg.Report.Err = session::ActionError{"resume auth", Error("create tmux session: no server")};
  Drain(Send(msg));
  EXPECT_EQ(EntryOf(id).Record().Status, session::Status::Paused);
  EXPECT_EQ(EntryOf(id).Record().WorktreePath, back.WorktreePath);
  EXPECT_NE(StateFile().find("auth-again"), std::string::npos);
  EXPECT_EQ(S().Message.Text, "resume auth: create tmux session: no server");
}

TEST_F(WorkflowTest, AnInstanceWhoseSessionIsGoneTurnsPaused) {
  // Records from the state file: this monitor did not start them.
  Load({Started("gone", root_), Started("alive", root_)});
  Drain(app_->Init());
  EXPECT_EQ(S().Entries[0].Record().Status, session::Status::Paused);
  EXPECT_EQ(S().Entries[1].Record().Status, session::Status::Running);
  EXPECT_NE(StateFile().find("\"status\": 3"), std::string::npos);
}

TEST_F(WorkflowTest, ASessionCheckAskedBeforeAStartSaysNothingOfIt) {
  Load({Started("alive", root_)});
  term::Cmd check = app_->Init();  // check 1 is asked; its answer comes late
  EXPECT_EQ(S().SessionChecks, 1u);
  EXPECT_TRUE(S().SessionsInFlight);
  const EntryId fresh = Add(Started("fresh", root_));
  EXPECT_EQ(S().Entries[1].LiveSinceCheck, 1u);
  Drain(check);  // tmux listed no qel_fresh: it was asked before the start
  EXPECT_EQ(S().Entries[1].Record().Status, session::Status::Running);
  EXPECT_FALSE(S().SessionsInFlight);

  Tick(kSessionCheckPeriod);  // check 2 does not list it either: it has ended
  EXPECT_EQ(S().SessionChecks, 2u);
  EXPECT_EQ(S().Entries[1].Record().Status, session::Status::Paused);
  EXPECT_EQ(S().Entries[0].Record().Status, session::Status::Running);
  (void)fresh;
}

TEST_F(WorkflowTest, NoSessionCheckWhileNoneIsDueOrNoInstanceCouldTurnPaused) {
  Drain(app_->Init());
  EXPECT_EQ(S().SessionChecks, 0u) << "no entries";
  Load({Started("old", root_, session::Status::Paused)});
  Tick(kSessionCheckPeriod);
  EXPECT_EQ(S().SessionChecks, 0u);
  EXPECT_EQ(Count("tmux list-panes"), 0);

  AddWithWorktree("alive", session::Status::Running);
  Tick(kSessionCheckPeriod);
  EXPECT_EQ(S().SessionChecks, 1u);
  Tick();
  EXPECT_EQ(S().SessionChecks, 1u) << "the next is due two seconds later";
  Tick(std::chrono::milliseconds(1500));
  EXPECT_EQ(S().SessionChecks, 2u);
}

TEST_F(WorkflowTest, AFailedSessionCheckChangesNothing) {
  Load({Started("gone", root_)});
  Drain(Send(SessionsMsg{1, Fail(Error("no server running"))}));
  EXPECT_EQ(S().Entries[0].Record().Status, session::Status::Running);
}

TEST_F(WorkflowTest, APausedInstancePreviewsAsPaused) {
  AddWithWorktree("old", session::Status::Paused);
  EXPECT_TRUE(ScreenHas("The agent of old is not running; r resumes it."));
}

TEST_F(WorkflowTest, CreationShowsItsRowAtOnceAndAFailureIsShown) {
  Resize(100, 30);
  executor_->Expect("git", {"rev-parse", "--verify"},
                    exec::Result{"", "fatal: bad revision\n", 128});
  executor_->Expect(
      "git", {"branch", "corvalith/my feature"},
      exec::Result{"", "fatal: 'corvalith/my feature' is not a valid branch name\n", 128});
  // A name the check let pass, whose branch git then refuses.
  term::Cmd create = Accept("my feature");
  EXPECT_TRUE(ScreenHas("◌ my feature"));
  Drain(create);
  EXPECT_TRUE(S().Entries.empty());
  EXPECT_FALSE(testing::PathExists(statePath_));
  ASSERT_EQ(S().Open.Kind, DialogKind::Message) << "too long for the bar";
  EXPECT_EQ(S().Open.Title, "Failed: create my feature");
  EXPECT_NE(S().Open.Text.find("is not a valid branch name"), std::string::npos) << S().Open.Text;
  EXPECT_TRUE(ScreenHas("Failed: create my feature"));
}

TEST_F(WorkflowTest, InstancesOfAnotherRepositoryAreLeftAlone) {
  Load({Started("auth", "/elsewhere/web", session::Status::Paused)});
  const size_t calls = executor_->Calls().size();
  for (const char* key : {"p", "c", "r"}) {
    EXPECT_FALSE(Send(Key(key))) << key;
    EXPECT_EQ(S().Open.Kind, DialogKind::None) << key;
    EXPECT_EQ(S().Message.Text, "auth belongs to another repository") << key;
    EXPECT_EQ(S().Message.Kind, MessageKind::Error) << key;
  }
  EXPECT_EQ(executor_->Calls().size(), calls) << "no git or tmux command ran";
}

TEST_F(WorkflowTest, AnEntryStillStartingIsLeftAlone) {
  Accept("new");
  for (const char* key : {"p", "c"}) {
    EXPECT_FALSE(Send(Key(key))) << key;
    EXPECT_EQ(S().Message.Text, "new is still starting") << key;
  }
}

TEST_F(WorkflowTest, AResultForAnEntryKilledMeanwhileIsStillTold) {
  const EntryId id = AddWithWorktree("auth", session::Status::Running);
  Drain(Send(Key("D")));
  Drain(Send(Key("y")));
  ASSERT_TRUE(S().Entries.empty());
  Drain(Send(PushedMsg{id, std::string("Pushed corvalith/auth to origin")}));
  EXPECT_EQ(S().Message.Text, "Pushed corvalith/auth to origin");
  Drain(Send(ResumedMsg{id, {}}));
  EXPECT_TRUE(S().Entries.empty());
}

}  // namespace
}  // namespace corvalith::tui
