// What the monitor decides in the branch workflow (push, checkout, resume)
// and in the session check: which dialog opens and when, the busy glyph,
// the messages, and what is saved. The git and tmux steps themselves are
// the domain's and are tested with it.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>

#include "app_fixture.h"
#include "exec/executor.h"
#include "session/state_codec.h"
#include "support/tmux_server.h"
#include "tui/update_steps.h"

namespace corvalith::tui {
namespace {

// A record as the state file holds it, for expectations that print it.
std::string Text(const session::Instance& record) {
  return session::EncodeState({record}).value_or("(cannot be encoded)");
}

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

// A record whose session has gone is shown paused, but the state file
// keeps it as it was saved: only a change of the user's is stored. When the
// user does change something, the records the change did not touch are
// written back exactly as the file had them.
TEST_F(WorkflowTest, AnInstanceWhoseSessionIsGoneShowsPausedAndIsStoredAsItWas) {
  // As an earlier monitor saved them: a creation time to the nanosecond in
  // another zone, texts written escaped, task counts.
  session::Instance gone = Started("gone", root_);
  gone.CreatedAt = session::Timestamp::Parse("2026-01-02T03:04:05.123456789+05:30").value();
  gone.CurrentTask = "<fix> & \"ship\"\n\u2028";
  gone.TasksDone = 2;
  gone.TasksTotal = 5;
  gone.CurrentTier = 1;
  const session::Instance alive = Started("alive", root_);
  const session::Instance other = Started("auth", root_);
  const session::Instance fresh = Started("solo", root_);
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
    MakeApp(root_, "agent");
    Resize(120, 30);
    WriteFile(statePath_, session::EncodeState({gone, alive, other}).value());
    const std::string saved = StateFile();
    LoadFile();
    Drain(app_->Init());  // the session check: no qel_gone runs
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
  const session::Instance gone = Started("gone", root_);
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
  MakeApp(root_, "agent");
  const session::Instance gone = Started("gone", root_);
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

// An instance of another repository is acted on in that repository once
// it is known (see OtherRepositoryTest); until then, and when it cannot be
// told, nothing runs git for it, and the user is told why.
TEST_F(WorkflowTest, AnInstanceWhoseRepositoryIsNotKnownIsLeftAlone) {
  term::Cmd lookup = Send(LoadedMsg{
      std::vector<session::Instance>{Started("auth", "/elsewhere/web", session::Status::Paused)}});
  ASSERT_TRUE(lookup) << "its repository is looked up in the background";
  EXPECT_TRUE(S().Entries[0].RepositoryInFlight);
  Drain(Send(Key("tab")));  // the Diff
  const size_t calls = executor_->Calls().size();
  for (const char* key : {"p", "c", "r"}) {
    EXPECT_FALSE(Send(Key(key))) << key;
    EXPECT_EQ(S().Open.Kind, DialogKind::None) << key;
    EXPECT_EQ(S().Message.Text, "The repository of auth is still being looked up") << key;
  }
  EXPECT_EQ(executor_->Calls().size(), calls) << "no git or tmux command ran";

  // Neither its worktree nor a repository beside it is there.
  Drain(lookup);
  EXPECT_FALSE(S().Entries[0].RepositoryInFlight);
  ASSERT_TRUE(S().Entries[0].RepositoryError);
  const std::string why = "cannot tell which repository /elsewhere/web-corvalith-auth belongs to";
  EXPECT_EQ(S().Message.Text, "diff: " + why) << "the Diff tells it";
  for (const char* key : {"p", "c", "r"}) {
    EXPECT_FALSE(Send(Key(key))) << key;
    EXPECT_EQ(S().Open.Kind, DialogKind::None) << key;
    EXPECT_EQ(S().Message.Text, "auth: " + why) << key;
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

// Two real repositories side by side, "app" (the monitor's) and "web", each
// with an instance in the one state file; git and tmux are real (a private
// server), and the instances' agents are shells that wait.
class OtherRepositoryTest : public AppTest {
 protected:
  void SetUp() override {
    AppTest::SetUp();
    testing::MakeRepo(AppRoot());
    testing::MakeRepo(WebRoot());
    testing::Sh(base_.Path(), "git init -q --bare web-remote.git");
    testing::Sh(WebRoot(), "git remote add origin '" + (base_ / "web-remote.git") + "'");
    domain_ = std::make_shared<const session::Manager>(std::make_shared<exec::RealExecutor>());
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
    for (const Entry& e : S().Entries)
      (void)domain_->Kill(Context::Background(), e.Record(), AppRoot());
  }

  std::string AppRoot() const { return base_ / "app"; }
  std::string WebRoot() const { return base_ / "web"; }
  std::string SiteWorktree() const { return base_ / "web-corvalith-site"; }

  // The instance `name` of the repository at `root`, started.
  session::Instance Start(const std::string& root, const std::string& name) {
    session::StartOptions options;
    options.BuildCommand = "";
    options.StartupDelay = std::chrono::nanoseconds::zero();
    auto started = domain_->Start(
        Context::Background(), domain_->Create(name, "", name, "sleep 600"), root, name, options);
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
  session::CheckoutReport freed = domain_->Checkout(Context::Background(), site_, WebRoot());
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
