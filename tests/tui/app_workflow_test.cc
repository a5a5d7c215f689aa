// What the monitor decides in the branch workflow (push, checkout, resume)
// and in the session check: what it asks of the domain and when, which
// dialog opens, the busy glyph, the messages, and what is saved. The git
// and tmux steps themselves are the domain's and are tested with it; the
// last tests run the monitor over the real domain in two real
// repositories.
#include <gtest/gtest.h>

#include <functional>

#include "app_fixture.h"
#include "exec/local_host.h"
#include "session/lifecycle.h"
#include "session/state_codec.h"
#include "support/tmux_server.h"
#include "tui/update_steps.h"

namespace corvalith::tui {
namespace {

// A record as the state file holds it, for expectations that print it.
std::string Text(const session::Instance& record) {
  return session::EncodeState({record}).value_or("(cannot be encoded)");
}

class WorkflowTest : public AppTest {
 protected:
  void SetUp() override {
    AppTest::SetUp();
    Resize(120, 30);
  }
  EntryId AddAs(const std::string& name, session::Status status) {
    return Add(Started(name, "/src/app", status));
  }
  const Entry& EntryOf(EntryId id) const {
    for (const Entry& e : S().Entries) {
      if (e.Id == id) return e;
    }
    ADD_FAILURE() << "no entry " << id;
    return S().Entries.front();
  }
};

TEST_F(WorkflowTest, PushAsksWhatItWillDoThenPushesWithTheRowBusy) {
  const EntryId id = AddAs("auth", session::Status::Running);
  workspace_->PushQuestions.Next(session::Question{
      "Push Branch", "Commit 3 changed files and push corvalith/auth to origin?"});
  Cmd ask = Send(Key("p"));
  ASSERT_TRUE(ask);
  EXPECT_EQ(Count(Method::AskPush), 0) << "asked in the background, not in Update";
  EXPECT_EQ(S().Open.Kind, DialogKind::None);
  EXPECT_TRUE(S().QuestionInFlight);
  EXPECT_FALSE(Send(Key("p"))) << "one question at a time";
  Drain(ask);
  EXPECT_EQ(Count(Method::AskPush, "auth"), 1);
  EXPECT_FALSE(S().QuestionInFlight);
  ASSERT_EQ(S().Open.Kind, DialogKind::Confirmation);
  EXPECT_EQ(S().Open.Confirm, ConfirmKind::Push);
  EXPECT_EQ(S().Open.Target, id);
  EXPECT_EQ(S().Open.Title, "Push Branch");
  EXPECT_EQ(S().Open.Text, "Commit 3 changed files and push corvalith/auth to origin?");

  workspace_->Pushes.Next(std::string("Committed and pushed corvalith/auth to origin"));
  Cmd push = Send(Key("y"));
  ASSERT_TRUE(push);
  EXPECT_TRUE(EntryOf(id).Busy);
  EXPECT_TRUE(ScreenHas("◌ auth")) << "the row shows it is busy";
  EXPECT_EQ(Count(Method::Push), 0);
  Send(Key("c"));
  EXPECT_EQ(S().Message.Text, "auth is busy");
  Drain(push);
  EXPECT_EQ(Count(Method::Push, "auth"), 1);
  EXPECT_EQ(Count(Method::AskCheckout), 0) << "c asked nothing while busy";
  EXPECT_FALSE(EntryOf(id).Busy);
  EXPECT_EQ(S().Message.Text, "Committed and pushed corvalith/auth to origin");
  EXPECT_EQ(S().Message.Kind, MessageKind::Success);
  EXPECT_TRUE(ScreenHas("● auth"));
}

TEST_F(WorkflowTest, APushThatFailedIsTold) {
  AddAs("auth", session::Status::Running);
  workspace_->PushQuestions.Next(session::Question{"Push Branch", "Push corvalith/auth?"});
  Drain(Send(Key("p")));
  EXPECT_EQ(S().Open.Text, "Push corvalith/auth?");
  workspace_->Pushes.Next(FakeWorkspace::ActionFailure(
      "push auth", "git push failed: ! [rejected] non-fast-forward"));
  Drain(Send(Key("y")));
  EXPECT_EQ(S().Message.Text, "push auth: git push failed: ! [rejected] non-fast-forward");
  EXPECT_EQ(S().Message.Kind, MessageKind::Error);
  EXPECT_FALSE(S().Entries[0].Busy);
}

TEST_F(WorkflowTest, AQuestionThatCannotBeAskedIsToldAndOpensNoDialog) {
  AddAs("auth", session::Status::Running);
  workspace_->PushQuestions.Next(
      FakeWorkspace::ActionFailure("push corvalith/auth", "the repository has no remote"));
  workspace_->CheckoutQuestions.Next(
      FakeWorkspace::ActionFailure("checkout corvalith/auth", "git status failed"));
  struct Case {
    const char* Key;
    std::string Message;
  };
  for (const Case& c : {Case{"p", "push corvalith/auth: the repository has no remote"},
                        Case{"c", "checkout corvalith/auth: git status failed"}}) {
    Drain(Send(Key(c.Key)));
    EXPECT_EQ(S().Open.Kind, DialogKind::None) << c.Key;
    EXPECT_EQ(S().Message.Text, c.Message);
    EXPECT_EQ(S().Message.Kind, MessageKind::Error) << c.Key;
    EXPECT_FALSE(S().QuestionInFlight) << c.Key;
  }
}

TEST_F(WorkflowTest, ADialogOpenedWhileTheQuestionIsWorkedOutWins) {
  AddAs("auth", session::Status::Running);
  Cmd ask = Send(Key("c"));
  Send(Key("?"));
  Drain(ask);
  EXPECT_EQ(S().Open.Kind, DialogKind::Help);
  EXPECT_FALSE(S().QuestionInFlight) << "it can be asked again";
}

TEST_F(WorkflowTest, CheckoutFreesTheBranchAndPausesTheInstance) {
  const EntryId id = AddAs("auth", session::Status::Running);
  workspace_->CheckoutQuestions.Next(session::CheckoutQuestion{
      session::Question{"Checkout Worktree", "Check out corvalith/auth?"}, ""});
  Drain(Send(Key("c")));
  EXPECT_EQ(Count(Method::AskCheckout, "auth"), 1);
  ASSERT_EQ(S().Open.Kind, DialogKind::Confirmation);
  EXPECT_EQ(S().Open.Confirm, ConfirmKind::Checkout);
  EXPECT_EQ(S().Open.Title, "Checkout Worktree");
  EXPECT_EQ(S().Open.Text, "Check out corvalith/auth?");
  session::CheckoutReport freed;
  freed.SessionEnded = true;
  freed.Text = "corvalith/auth is free: git checkout corvalith/auth";
  workspace_->Checkouts.Next(freed);
  Cmd checkout = Send(Key("y"));
  EXPECT_TRUE(EntryOf(id).Busy);
  EXPECT_EQ(Count(Method::Checkout), 0);
  Drain(checkout);
  EXPECT_EQ(Count(Method::Checkout, "auth"), 1);
  EXPECT_FALSE(EntryOf(id).Busy);
  EXPECT_EQ(EntryOf(id).Record().Status, session::Status::Paused);
  EXPECT_NE(StateFile().find("\"status\": 3"), std::string::npos);
  EXPECT_EQ(S().Message.Text, "corvalith/auth is free: git checkout corvalith/auth");
  EXPECT_TRUE(ScreenHas("⏸ auth"));
}

TEST_F(WorkflowTest, ACheckoutThatFailedAfterEndingTheSessionStillPauses) {
  const EntryId id = AddAs("auth", session::Status::Running);
  CheckedOutMsg msg{id, {}};
  msg.Report.SessionEnded = true;
  msg.Report.Err = session::ActionError{"checkout auth", Error("remove worktree: busy")};
  Drain(Send(msg));
  EXPECT_EQ(EntryOf(id).Record().Status, session::Status::Paused);
  EXPECT_NE(StateFile().find("\"status\": 3"), std::string::npos);
  EXPECT_EQ(S().Message.Text, "checkout auth: remove worktree: busy");
}

TEST_F(WorkflowTest, CheckingOutABranchThatIsFreeAlreadySaysSo) {
  AddAs("auth", session::Status::Paused);
  workspace_->CheckoutQuestions.Next(session::CheckoutQuestion{
      std::nullopt, "corvalith/auth is already free: git checkout corvalith/auth"});
  Drain(Send(Key("c")));
  EXPECT_EQ(S().Open.Kind, DialogKind::None);
  EXPECT_EQ(S().Message.Text, "corvalith/auth is already free: git checkout corvalith/auth");
  EXPECT_EQ(S().Message.Kind, MessageKind::Info);
  EXPECT_EQ(Count(Method::Checkout), 0);
}

TEST_F(WorkflowTest, ResumeBringsBackAPausedInstanceAndIgnoresARunningOne) {
  const EntryId running = AddAs("run", session::Status::Running);
  EXPECT_FALSE(Send(Key("r")));
  EXPECT_EQ(S().Message.Text, "");

  const EntryId paused = AddAs("auth", session::Status::Paused);
  session::ResumeReport back;
  back.Record = Started("auth");
  back.Record->WorktreePath = "/src/app-corvalith-auth-again";
  back.Text = "Resumed auth";
  workspace_->Resumes.Next(back);
  Cmd resume = Send(Key("r"));
  EXPECT_TRUE(EntryOf(paused).Busy);
  Drain(resume);
  ASSERT_EQ(Count(Method::Resume), 1) << "only the paused one";
  EXPECT_EQ(Calls(Method::Resume)[0].Subject, "auth");
  EXPECT_FALSE(Calls(Method::Resume)[0].Restore);
  EXPECT_FALSE(EntryOf(paused).Busy);
  EXPECT_EQ(EntryOf(paused).Record().Status, session::Status::Running);
  EXPECT_EQ(EntryOf(paused).Record().WorktreePath, "/src/app-corvalith-auth-again")
      << "the record as the domain resumed it";
  EXPECT_EQ(EntryOf(paused).LiveSinceCheck, S().SessionChecks);
  EXPECT_EQ(StateFile().find("\"status\": 3"), std::string::npos);
  EXPECT_NE(StateFile().find("auth-again"), std::string::npos);
  EXPECT_EQ(S().Message.Text, "Resumed auth");
  EXPECT_EQ(EntryOf(running).Record().Status, session::Status::Running);
}

TEST_F(WorkflowTest, AResumeWhoseSessionFailedKeepsTheNewWorktreeAndStaysPaused) {
  const EntryId id = AddAs("auth", session::Status::Paused);
  ResumedMsg msg{id, {}};
  session::Instance back = EntryOf(id).Record();
  back.WorktreePath = "/src/app-corvalith-auth-again";
  msg.Report.Record = back;
  msg.Report.Err = session::ActionError{"resume auth", Error("create tmux session: no server")};
  Drain(Send(msg));
  EXPECT_EQ(EntryOf(id).Record().Status, session::Status::Paused);
  EXPECT_EQ(EntryOf(id).Record().WorktreePath, back.WorktreePath);
  EXPECT_NE(StateFile().find("auth-again"), std::string::npos);
  EXPECT_EQ(S().Message.Text, "resume auth: create tmux session: no server");
}

// A record whose session has gone is shown paused, but the state file
// keeps it as it was saved: only a change of the user's is stored. When the
// user does change something, the records the change did not touch are
// written back exactly as the file had them.
TEST_F(WorkflowTest, AnInstanceWhoseSessionIsGoneShowsPausedAndIsStoredAsItWas) {
  // As an earlier monitor saved them: a creation time to the nanosecond in
  // another zone, texts written escaped, task counts.
  session::Instance gone = Started("gone");
  gone.CreatedAt = session::Timestamp::Parse("2026-01-02T03:04:05.123456789+05:30").value();
  gone.CurrentTask = "<fix> & \"ship\"\n\u2028";
  gone.TasksDone = 2;
  gone.TasksTotal = 5;
  gone.CurrentTier = 1;
  const session::Instance alive = Started("alive");
  const session::Instance other = Started("auth");
  const session::Instance fresh = Started("solo");
  session::Instance freed = alive;
  freed.Status = session::Status::Paused;

  struct Case {
    const char* What;
    std::function<void()> Act;  // what the user does with "gone" shown paused
    std::vector<session::Instance> Stored;
  };
  const Case cases[] = {
      {"creating another", [&] { Add(fresh); }, {gone, alive, other, fresh}},
      {"killing another",
       [&] {
         Drain(Send(Key("j")));
         Drain(Send(Key("j")));  // "auth"
         Drain(Send(Key("D")));
         ASSERT_EQ(S().Open.Kind, DialogKind::Confirmation);
         Drain(Send(Key("y")));
       },
       {gone, alive}},
      {"checking another out",
       [&] {
         session::CheckoutReport ended;
         ended.SessionEnded = true;
         ended.Text = "corvalith/alive is free: git checkout corvalith/alive";
         Drain(Send(CheckedOutMsg{S().Entries[1].Id, ended}));
       },
       {gone, freed, other}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.What);
    MakeApp("/src/app", "agent");
    Resize(120, 30);
    WriteFile(statePath_, session::EncodeState({gone, alive, other}).value());
    const std::string saved = StateFile();
    LoadFile();
    Drain(app_->Init());  // the session check: qel_gone is not among the sessions
    Tick(kSessionCheckPeriod);
    ASSERT_EQ(S().Entries.size(), 3u);
    EXPECT_EQ(S().Entries[0].Record().Status, session::Status::Paused);
    EXPECT_EQ(Text(S().Entries[0].Stored()), Text(gone));
    EXPECT_EQ(S().Entries[1].Record().Status, session::Status::Running);
    EXPECT_TRUE(ScreenHas("⏸ gone"));
    EXPECT_TRUE(ScreenHas("The agent of gone is not running; r resumes it."));
    EXPECT_EQ(StateFile(), saved) << "the monitor's own checks store nothing";

    c.Act();
    EXPECT_EQ(StateFile(), session::EncodeState(c.Stored).value());
  }
}

// Resumed, the instance is stored as it runs again: that is the user's
// change.
TEST_F(WorkflowTest, AnInstanceShownPausedIsStoredAsTheUserResumedIt) {
  const session::Instance gone = Started("gone");
  WriteFile(statePath_, session::EncodeState({gone}).value());
  LoadFile();
  Drain(app_->Init());
  ASSERT_EQ(S().Entries[0].Record().Status, session::Status::Paused);
  session::Instance back = gone;
  back.TmuxSession = "qel_gone";
  ResumedMsg resumed{S().Entries[0].Id, {}};
  resumed.Report.Record = back;
  resumed.Report.Text = "Resumed gone";
  Drain(Send(resumed));
  EXPECT_EQ(Text(S().Entries[0].Record()), Text(back));
  EXPECT_EQ(Text(S().Entries[0].Stored()), Text(back));
  EXPECT_EQ(StateFile(), session::EncodeState({back}).value());
}

// Another monitor's change of a record this one shows paused is taken in:
// showing it paused was no change of this monitor's own.
TEST_F(WorkflowTest, AnotherMonitorsChangeOfARecordShownPausedIsTakenIn) {
  watchStateFile_ = true;
  MakeApp("/src/app", "agent");
  const session::Instance gone = Started("gone");
  WriteFile(statePath_, session::EncodeState({gone}).value());
  LoadFile();
  Drain(app_->Init());
  ASSERT_EQ(S().Entries[0].Record().Status, session::Status::Paused);

  session::Store theirs(statePath_);
  ASSERT_TRUE(theirs.Load());
  session::Instance changed = gone;
  changed.TasksDone = 4;
  changed.TasksTotal = 9;
  ASSERT_TRUE(theirs.Save({changed}));
  Tick(kRefreshPeriod);
  EXPECT_EQ(Text(S().Entries[0].Stored()), Text(changed));
  EXPECT_EQ(S().Entries[0].Record().TasksDone, 4);
}

TEST_F(WorkflowTest, ASessionCheckAskedBeforeAStartSaysNothingOfIt) {
  Load({Started("alive")});
  Cmd check = app_->Init();  // check 1 is asked; its answer comes late
  EXPECT_EQ(S().SessionChecks, 1u);
  EXPECT_TRUE(S().SessionsInFlight);
  Add(Started("fresh"));
  EXPECT_EQ(S().Entries[1].LiveSinceCheck, 1u);
  Drain(check);  // no qel_fresh among the sessions: it was asked before the start
  EXPECT_EQ(S().Entries[1].Record().Status, session::Status::Running);
  EXPECT_FALSE(S().SessionsInFlight);

  Tick(kSessionCheckPeriod);  // check 2 does not list it either: it has ended
  EXPECT_EQ(S().SessionChecks, 2u);
  EXPECT_EQ(Count(Method::Activity), 2);
  EXPECT_EQ(S().Entries[1].Record().Status, session::Status::Paused);
  EXPECT_EQ(S().Entries[0].Record().Status, session::Status::Running);
}

TEST_F(WorkflowTest, NoSessionCheckWhileNoneIsDueOrNoInstanceCouldTurnPaused) {
  Drain(app_->Init());
  EXPECT_EQ(S().SessionChecks, 0u) << "no entries";
  Load({Started("old", "/src/app", session::Status::Paused)});
  Tick(kSessionCheckPeriod);
  EXPECT_EQ(S().SessionChecks, 0u);
  EXPECT_EQ(Count(Method::Activity), 0);

  AddAs("alive", session::Status::Running);
  Tick(kSessionCheckPeriod);
  EXPECT_EQ(S().SessionChecks, 1u);
  Tick();
  EXPECT_EQ(S().SessionChecks, 1u) << "the next is due two seconds later";
  Tick(std::chrono::milliseconds(1500));
  EXPECT_EQ(S().SessionChecks, 2u);
  EXPECT_EQ(Count(Method::Activity), 2);
}

TEST_F(WorkflowTest, AFailedSessionCheckChangesNothing) {
  Load({Started("gone")});
  workspace_->Activities.Next(Fail(Error("no server running")));
  Drain(app_->Init());
  EXPECT_EQ(Count(Method::Activity), 1);
  EXPECT_EQ(S().Entries[0].Record().Status, session::Status::Running);
}

TEST_F(WorkflowTest, APausedInstancePreviewsAsPaused) {
  AddAs("old", session::Status::Paused);
  EXPECT_TRUE(ScreenHas("The agent of old is not running; r resumes it."));
}

// A start that fails: its row, shown at once while it starts, goes again,
// nothing is saved, and the failure is told, on the hint bar when it fits
// there, else in a dialog.
TEST_F(WorkflowTest, AFailedCreationIsDroppedAndToldAndNothingIsSaved) {
  Resize(100, 30);
  struct Case {
    std::string Name;
    std::string Why;  // the domain's words
    bool Dialog;      // too long for the bar
  };
  const Case cases[] = {
      {"bad", "fatal: invalid reference", false},
      // A name the check let pass, whose branch git then refuses.
      {"my feature",
       "git branch failed (exit 128): fatal: 'corvalith/my feature' is not a valid branch name",
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    workspace_->Starts.Next(Fail(Error::Wrap("create worktree", Error(c.Why + "\n"))));
    term::Cmd create = Accept(c.Name);
    EXPECT_TRUE(ScreenHas("◌ " + c.Name));
    Drain(create);
    EXPECT_EQ(Count(Method::Start, c.Name), 1);
    EXPECT_TRUE(S().Entries.empty());
    EXPECT_FALSE(testing::PathExists(statePath_));
    const std::string told = "create " + c.Name + ": create worktree: " + c.Why;
    if (c.Dialog) {
      ASSERT_EQ(S().Open.Kind, DialogKind::Message);
      EXPECT_EQ(S().Open.Title, "Failed: create " + c.Name);
      EXPECT_EQ(S().Open.Text, told);
      EXPECT_TRUE(ScreenHas("Failed: create " + c.Name));
      Send(Key("esc"));
    } else {
      EXPECT_EQ(S().Open.Kind, DialogKind::None);
      EXPECT_EQ(S().Message.Kind, MessageKind::Error);
      EXPECT_EQ(S().Message.Text, told);
    }
  }
}

// An instance of another repository is handed to the domain with the
// repository it belongs to, which the domain tells once: its row names it,
// and every text and action of it is asked for with that record; the
// monitor's own instances go with none. The domain acts in that repository
// (tested with it, and below with the real one).
TEST_F(WorkflowTest, AnotherRepositorysInstanceGoesToTheDomainWithItsRepository) {
  workspace_->OtherRepositories.For("site", std::string("/src/web"));
  workspace_->Resumes.For("site", [] {
    session::ResumeReport back;
    back.Record = Started("site", "/src/web");
    back.Text = "Resumed site";
    return back;
  }());
  Load({Started("api"), Started("site", "/src/web")});
  ASSERT_EQ(Count(Method::OtherRepositoryOf), 1) << "only for the one whose path does not tell";
  EXPECT_EQ(Calls(Method::OtherRepositoryOf)[0].Subject, "site");
  EXPECT_EQ(S().Entries[1].OtherRepository, "/src/web");
  EXPECT_TRUE(ScreenHas("site [web]"));
  EXPECT_FALSE(ScreenHas("api ["));

  Drain(Send(Key("j")));
  Drain(Send(Key("tab")));  // its Diff
  Tick();                   // its lines counted
  Drain(Send(Key("p")));
  Drain(Send(Key("y")));
  Drain(Send(Key("c")));
  Drain(Send(Key("y")));
  Drain(Send(Key("r")));
  EXPECT_EQ(S().Message.Text, "Resumed site");
  EXPECT_EQ(S().Entries[1].OtherRepository, "/src/web") << "still known after the resume";
  Drain(Send(Key("D")));
  Drain(Send(Key("y")));
  EXPECT_EQ(Titles(), std::vector<std::string>{"api"});
  for (Method method : {Method::Diff, Method::CountLines, Method::AskPush, Method::Push,
                        Method::AskCheckout, Method::Checkout, Method::Resume, Method::AskKill,
                        Method::Kill}) {
    SCOPED_TRACE(MethodName(method));
    const auto calls = Calls(method, "site");
    EXPECT_FALSE(calls.empty());
    for (const auto& call : calls) EXPECT_EQ(call.Record.Repository, "/src/web");
  }
  const auto own = Calls(Method::CountLines, "api");
  ASSERT_FALSE(own.empty());
  EXPECT_EQ(own[0].Record.Repository, "") << "the workspace's own";
}

// An instance of another repository is acted on in that repository once
// it is known (see above); until then, and when it cannot be told, nothing
// is asked of the domain for it, and the user is told why.
TEST_F(WorkflowTest, AnInstanceWhoseRepositoryIsNotKnownIsLeftAlone) {
  const std::string why = "cannot tell which repository /elsewhere/web-corvalith-auth belongs to";
  workspace_->OtherRepositories.Next(Fail(Error(why)));
  Cmd lookup = Send(LoadedMsg{
      std::vector<session::Instance>{Started("auth", "/elsewhere/web", session::Status::Paused)}});
  ASSERT_TRUE(lookup) << "its repository is looked up in the background";
  EXPECT_TRUE(S().Entries[0].RepositoryInFlight);
  Drain(Send(Key("tab")));  // the Diff
  std::size_t calls = DomainCalls();
  for (const char* key : {"p", "c", "r"}) {
    EXPECT_FALSE(Send(Key(key))) << key;
    EXPECT_EQ(S().Open.Kind, DialogKind::None) << key;
    EXPECT_EQ(S().Message.Text, "The repository of auth is still being looked up") << key;
  }
  EXPECT_EQ(DomainCalls(), calls) << "nothing was asked of the domain";

  Drain(lookup);
  EXPECT_EQ(Count(Method::OtherRepositoryOf, "auth"), 1);
  EXPECT_FALSE(S().Entries[0].RepositoryInFlight);
  ASSERT_TRUE(S().Entries[0].RepositoryError);
  EXPECT_EQ(S().Message.Text, "diff: " + why) << "the Diff tells it";
  EXPECT_EQ(Count(Method::Diff), 0);
  calls = DomainCalls();
  for (const char* key : {"p", "c", "r"}) {
    EXPECT_FALSE(Send(Key(key))) << key;
    EXPECT_EQ(S().Open.Kind, DialogKind::None) << key;
    EXPECT_EQ(S().Message.Text, "auth: " + why) << key;
    EXPECT_EQ(S().Message.Kind, MessageKind::Error) << key;
  }
  EXPECT_EQ(DomainCalls(), calls) << "nothing was asked of the domain";
}

TEST_F(WorkflowTest, AnEntryStillStartingIsLeftAlone) {
  Accept("new");
  for (const char* key : {"p", "c"}) {
    EXPECT_FALSE(Send(Key(key))) << key;
    EXPECT_EQ(S().Message.Text, "new is still starting") << key;
  }
}

TEST_F(WorkflowTest, AResultForAnEntryKilledMeanwhileIsStillTold) {
  const EntryId id = AddAs("auth", session::Status::Running);
  Drain(Send(Key("D")));
  Drain(Send(Key("y")));
  ASSERT_TRUE(S().Entries.empty());
  Drain(Send(PushedMsg{id, std::string("Pushed corvalith/auth to origin")}));
  EXPECT_EQ(S().Message.Text, "Pushed corvalith/auth to origin");
  Drain(Send(ResumedMsg{id, {}}));
  EXPECT_TRUE(S().Entries.empty());
}

// Two real repositories side by side, "app" (the monitor's) and "web", each
// with an instance in the one state file; the domain is the real one of
// "app" on this machine, git and tmux are real (a private server), and the
// instances' agents are programs that wait.
class OtherRepositoryTest : public AppTest {
 protected:
  void SetUp() override {
    AppTest::SetUp();
    testing::MakeRepo(AppRoot());
    testing::MakeRepo(WebRoot());
    testing::Sh(base_.Path(), "git init -q --bare web-remote.git");
    testing::Sh(WebRoot(), "git remote add origin '" + (base_ / "web-remote.git") + "'");
    domain_ = std::make_shared<const session::Manager>(host_, AppRoot());
    api_ = Start(AppRoot(), "api");
    site_ = Start(WebRoot(), "site");
    WriteFile(statePath_, session::EncodeState({api_, site_}).value());

    Effects effects = app_->GetEffects();
    effects.Domain = domain_;
    app_ = std::make_unique<App>(InitialState(AppRoot(), "sleep 600", style::Profile::NoColor),
                                 effects);
    Resize(120, 30);
  }
  void TearDown() override {
    for (const Entry& e : S().Entries) (void)domain_->Kill(Context::Background(), Located(e));
  }

  std::string AppRoot() const { return base_ / "app"; }
  std::string WebRoot() const { return base_ / "web"; }
  std::string SiteWorktree() const { return base_ / "web-corvalith-site"; }

  // The instance `name` of the repository at `root`, started by that
  // repository's own domain.
  session::Instance Start(const std::string& root, const std::string& name) {
    const session::Manager there(host_, root);
    session::StartOptions options;
    options.BuildCommand = "";
    options.StartupDelay = std::chrono::nanoseconds::zero();
    auto started = there.Start(Context::Background(),
                               there.Create(name, "sleep 600", there.Now()), options);
    EXPECT_TRUE(started) << started.error().Message();
    return started.value_or(session::Instance{});
  }
  const Entry& Site() const { return S().Entries[1]; }
  // Where git runs for the entry, as the monitor knows it.
  std::string RootOf(const Entry& entry) const {
    const std::string* root = RepositoryRoot(S(), entry);
    return root != nullptr ? *root : "(not known)";
  }

  testing::TempDir base_;  // holds both repositories and their worktrees
  testing::TmuxServer server_;
  std::shared_ptr<exec::Host> host_ = exec::NewLocalHost();
  std::shared_ptr<const session::Manager> domain_;
  session::Instance api_, site_;
};

TEST_F(OtherRepositoryTest, ItsInstanceIsNamedAndActedOnInItsOwnRepository) {
  WriteFile(SiteWorktree() + "/page.txt", "a new page\nof two lines\n");
  LoadFile();  // its repository is worked out in the background
  ASSERT_EQ(S().Entries.size(), 2u);
  EXPECT_EQ(S().Entries[0].OtherRepository, "") << "the monitor's own";
  EXPECT_EQ(Site().OtherRepository, WebRoot());
  EXPECT_EQ(RootOf(S().Entries[0]), AppRoot());
  EXPECT_EQ(RootOf(Site()), WebRoot());

  // Its Diff and its lines changed are its repository's.
  Drain(Send(Key("j")));
  Drain(Send(Key("tab")));
  ASSERT_EQ(S().ActiveTab, Tab::Diff);
  EXPECT_NE(S().Live.Diff.find("+a new page"), std::string::npos) << S().Live.Diff;
  EXPECT_EQ(S().Live.Diff.find("merge-base"), std::string::npos) << S().Live.Diff;
  EXPECT_EQ(S().Message.Text, "");
  Tick();
  EXPECT_EQ(Site().Lines.Added, 2);
  EXPECT_EQ(Site().Lines.Removed, 0);

  // Pushed to its repository's remote.
  Drain(Send(Key("p")));
  ASSERT_EQ(S().Open.Kind, DialogKind::Confirmation) << S().Message.Text;
  EXPECT_EQ(S().Open.Text, "Commit 1 changed file and push corvalith/site to origin?");
  Drain(Send(Key("y")));
  EXPECT_EQ(S().Message.Text, "Committed and pushed corvalith/site to origin");
  EXPECT_EQ(testing::Sh(base_ / "web-remote.git", "git show corvalith/site:page.txt"),
            "a new page\nof two lines\n");

  // Checked out: its branch is free in its repository.
  Drain(Send(Key("c")));
  ASSERT_EQ(S().Open.Kind, DialogKind::Confirmation) << S().Message.Text;
  Drain(Send(Key("y")));
  EXPECT_EQ(S().Message.Text, "corvalith/site is free: git checkout corvalith/site");
  EXPECT_FALSE(testing::PathExists(SiteWorktree()));
  EXPECT_EQ(Site().Record().Status, session::Status::Paused);
  testing::Sh(WebRoot(),
              "git checkout -q corvalith/site && test -f page.txt && git checkout -q main");
  EXPECT_EQ(RootOf(Site()), WebRoot()) << "still known with its worktree gone";

  // Resumed there, on the same branch.
  Drain(Send(Key("r")));
  EXPECT_EQ(S().Message.Text, "Resumed site");
  EXPECT_TRUE(testing::PathExists(SiteWorktree() + "/page.txt"));
  EXPECT_TRUE(server_.HasSession("qel_site"));
  EXPECT_EQ(Site().Record().Status, session::Status::Running);

  // Killed: its worktree and branch go from its repository.
  Drain(Send(Key("D")));
  ASSERT_EQ(S().Open.Kind, DialogKind::Confirmation) << S().Message.Text;
  Drain(Send(Key("y")));
  EXPECT_EQ(S().Entries.size(), 1u);
  EXPECT_FALSE(testing::PathExists(SiteWorktree()));
  EXPECT_EQ(testing::Sh(WebRoot(), "git branch --list corvalith/site"), "");
  EXPECT_FALSE(server_.HasSession("qel_site"));
  EXPECT_TRUE(server_.HasSession("qel_api")) << "the monitor's own instance stays";
}

// With its worktree gone, its repository is the one beside it that the
// naming rule points to.
TEST_F(OtherRepositoryTest, APausedInstanceWithoutItsWorktreeIsFoundByItsName) {
  session::CheckoutReport freed = domain_->Checkout(Context::Background(), site_);
  ASSERT_FALSE(freed.Err) << freed.Err->Cause.Message();
  session::Instance paused = site_;
  paused.Status = session::Status::Paused;
  WriteFile(statePath_, session::EncodeState({api_, paused}).value());
  LoadFile();
  EXPECT_EQ(Site().OtherRepository, WebRoot());
  Drain(Send(Key("j")));
  Drain(Send(Key("r")));
  EXPECT_EQ(S().Message.Text, "Resumed site");
  EXPECT_TRUE(testing::PathExists(SiteWorktree()));
  EXPECT_EQ(testing::Sh(SiteWorktree(), "git rev-parse --abbrev-ref HEAD"), "corvalith/site\n");
}

}  // namespace
}  // namespace corvalith::tui
