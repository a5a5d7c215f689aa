// The actions of an instance against a recording executor: pushing and
// checking out its branch, resuming it, the questions asked before, and
// what the monitor shows of it (its panes, the command that attaches to
// one). Exact git and tmux commands, and the exact words the user is told.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "adapter_calls.h"
#include "session/lifecycle.h"
#include "support/fake_executor.h"
#include "support/fake_host.h"
#include "support/temp_dir.h"
#include "support/tmux_server.h"

namespace corvalith::session {
namespace {

using corvalith::testing::FakeExecutor;
using corvalith::testing::FakeHost;
using corvalith::testing::HostOf;
using corvalith::testing::TempDir;
using corvalith::testing::WriteFile;

using Lines = std::vector<std::string>;

// git status -z output for `n` changed paths.
std::string StatusOf(int n) {
  // The -z form of git status ends each record with a NUL byte instead of a newline, so n records
  // give a count of n. For n = 2 the result is " M f0", NUL, " M f1", NUL; for n = 0 it is empty,
  // which reads as a worktree without changes.
  std::string out;
  // The NUL is appended as a one-character std::string because a "\0" literal would be taken as an
  // empty C string and add nothing, running the records together.
  for (int i = 0; i < n; ++i) out += " M f" + std::to_string(i) + std::string(1, '\0');
  return out;
}

// Fixture with a temporary directory, a fake executor that records calls and gives prepared
// answers, a fake host over that executor, and the Manager under test. The members are initialised
// in the order of their declaration, and the constructor needs that order: Root() reads tmp_,
// HostOf takes fake_, and the Manager takes host_ and Root(). Moving tmp_ or fake_ below their
// users would read them before they exist.
class WorkflowTest : public ::testing::Test {
 protected:
  WorkflowTest()
      : fake_(std::make_shared<FakeExecutor>()), host_(HostOf(fake_)), mgr_(host_, Root()) {
    // Both directories are real, although git and tmux are faked: the Manager looks on disk to
    // tell whether an instance still has its worktree. Tests that need a missing worktree remove
    // the second one themselves.
    std::filesystem::create_directories(Root());
    std::filesystem::create_directories(Worktree());
  }

  std::string Root() const { return tmp_ / "app"; }
  // The worktree lies beside the repository, and its last path part is the repository's own name,
  // "-corvalith-" and the instance name. With Root() ending in "app", "app-corvalith-auth" yields
  // the name "auth", from which the branch corvalith/auth and the session qel_auth follow.
  std::string Worktree() const { return tmp_ / "app-corvalith-auth"; }

  // The instance "auth" as the monitor shows it: its title differs from its
  // name, which comes from its worktree path.
  Instance Auth(Status status = Status::Running) const {
    Instance inst = NewInstance("Auth work", "", "agent");
    // The session is named after "auth" and not after the title "Auth work", so a test would
    // notice if one were used for the other.
    inst.TmuxSession = "qel_auth";
    inst.WorktreePath = Worktree();
    inst.Status = status;
    return inst;
  }

  // Every call made, "dir: program args", without the lookup of the user's
  // ssh command, which depends on this process's environment.
  Lines Calls() const {
    Lines lines;
    for (const auto& c : fake_->Calls()) {
      if (c.Line() == "git config core.sshCommand") continue;
      // A call without a directory gets no prefix. That is why the git lines expected below start
      // with a path and the tmux lines start with "tmux".
      lines.push_back((c.Dir.empty() ? "" : c.Dir + ": ") + c.Line());
    }
    return lines;
  }

  // The adapter's commands for making the agent's session of "auth".
  Lines AgentCreation(const std::string& program = "agent") const {
    // The expected lines are produced by running the adapter itself, so these tests fix when a
    // session is created and with which name, directory and program, while the exact creation
    // commands may change in the adapter without edits here. The result of the call is dropped
    // because only the lines it issues matter.
    const std::string dir = Worktree();
    return TmuxLines([&](const tmux::Manager& tm) {
      (void)tm.CreateSession(Context::Background(), "qel_auth", dir, program);
    });
  }
  // ... and of its shell session.
  Lines ShellCreation() const {
    const std::string dir = Worktree();
    return TmuxLines([&](const tmux::Manager& tm) {
      (void)tm.CreateShellSession(Context::Background(), "qelterm_auth", dir);
    });
  }
  // ... and for making Ctrl+Q detach from `session`.
  Lines DetachKeyPreparation(const std::string& session) const {
    return TmuxLines([&](const tmux::Manager& tm) {
      (void)tm.PrepareDetachKey(Context::Background(), session);
    });
  }
  // tmux reads back that Ctrl+Q detaches, from now on.
  void DetachKeyTakes() {
    fake_->Expect("tmux", {"bind-key"},
                  {"corvalith\nbind-key -T corvalith C-q detach-client\n", "", 0},
                  /*sticky=*/true);
  }
  static Lines Join(Lines a, const Lines& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
  }

  // Answers the remote lookup of corvalith/auth with `remote`.
  void RemoteIs(const std::string& remote) {
    // Exit status 1 from git config means the key is not set, so the lookup goes on to git remote
    // and takes the name printed there. Both answers are used up by one lookup; a test that looks
    // the remote up again has to call this again. An empty name leaves just a newline, which
    // counts as no remote.
    fake_->Expect("git", {"config", "branch.corvalith/auth.remote"}, {"", "", 1});
    fake_->Expect("git", {"remote"}, {remote + "\n", "", 0});
  }

  // A Manager on a new host over the executor `fake_` now is.
  void Rebind() {
    // Assigning fake_ alone would leave the Manager talking to the previous executor through the
    // old host. Host and Manager are therefore rebuilt, in this order, and answers must be
    // prepared after this call since those given to the old executor are gone.
    host_ = HostOf(fake_);
    mgr_ = Manager(host_, Root());
  }

  TempDir tmp_;
  std::shared_ptr<FakeExecutor> fake_;
  std::shared_ptr<FakeHost> host_;
  Manager mgr_;
};

// A record of another repository of the host (its Repository set) is
// acted on in that repository, its name taken from its worktree there.
TEST_F(WorkflowTest, ARecordOfAnotherRepositoryIsActedOnThere) {
  const std::string web = tmp_ / "web";
  Instance inst = Auth();
  // This path is not created on disk, so the question is asked without a git status and speaks of
  // a push with no commit.
  inst.WorktreePath = tmp_ / "web-corvalith-auth";
  inst.Repository = web;
  EXPECT_EQ(mgr_.NameOf(inst), "auth");
  EXPECT_EQ(mgr_.BranchOf(inst), "corvalith/auth");
  // The Manager was made for "app", so a record that names "web" does not belong to it, yet its
  // name and branch can still be worked out and the push question still be asked.
  EXPECT_FALSE(mgr_.BelongsTo(inst));
  RemoteIs("upstream");
  auto asked = mgr_.AskPush(Context::Background(), inst);
  ASSERT_TRUE(asked) << asked.error().Cause.Message();
  EXPECT_EQ(asked->Text, "Push corvalith/auth to upstream?");
  // Both lookups run in web and not in Root(). Asking the Manager's own repository would find the
  // remote of the wrong project.
  EXPECT_EQ(Calls(),
            (Lines{web + ": git config branch.corvalith/auth.remote", web + ": git remote"}));
}

// The wording depends on the count: several files, a single file in the singular, and none, where
// the commit part is left out altogether. The last row has no worktree and must read like the
// clean one, but without asking git for a status.
TEST_F(WorkflowTest, AskPushCountsTheChangesOfAnExistingWorktree) {
  struct Case {
    int Changes;
    bool Worktree;
    std::string Text;
  };
  const Case cases[] = {
      {3, true, "Commit 3 changed files and push corvalith/auth to origin?"},
      {1, true, "Commit 1 changed file and push corvalith/auth to origin?"},
      {0, true, "Push corvalith/auth to origin?"},
      {0, false, "Push corvalith/auth to origin?"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Text);
    fake_ = std::make_shared<FakeExecutor>();
    Rebind();
    // std::filesystem::remove deletes a directory only when it is empty, which this one is because
    // the faked git writes nothing. The directory is not made again in this test, so the row
    // without a worktree has to stay last.
    if (!c.Worktree) std::filesystem::remove(Worktree());
    RemoteIs("origin");
    // The answer is prepared for the row without a worktree as well. There it stays unused, which
    // the list of calls below confirms.
    fake_->Expect("git", {"status"}, {StatusOf(c.Changes), "", 0});
    auto asked = mgr_.AskPush(Context::Background(), Auth());
    ASSERT_TRUE(asked) << asked.error().Step << ": " << asked.error().Cause.Message();
    EXPECT_EQ(asked->Title, "Push Branch");
    EXPECT_EQ(asked->Text, c.Text);
    // The remote is looked up before the changes are counted. Repository questions run in Root(),
    // whereas the status has to run in the worktree, since that is where the agent's files are.
    Lines want = {Root() + ": git config branch.corvalith/auth.remote", Root() + ": git remote"};
    if (c.Worktree) {
      want.push_back(Worktree() + ": git status --porcelain=v1 -z --untracked-files=all");
    }
    EXPECT_EQ(Calls(), want);
  }
}

TEST_F(WorkflowTest, AskPushFailuresNameTheBranch) {
  // No configured remote and an empty git remote listing together make the push impossible, and
  // the question fails before any status is taken.
  fake_->Expect("git", {"config"}, {"", "", 1});
  fake_->Expect("git", {"remote"}, {"", "", 0});
  auto asked = mgr_.AskPush(Context::Background(), Auth());
  ASSERT_FALSE(asked);
  EXPECT_EQ(asked.error().Step, "push corvalith/auth");
  EXPECT_EQ(asked.error().Cause.Message(), "no remote: the repository has no remote to push to");

  RemoteIs("origin");
  // A failing status must not pass for a clean worktree: with no output the count would be 0 and
  // the user would be asked to push without hearing of the changes. The message carries the exit
  // status and git's error text without its trailing newline.
  fake_->Expect("git", {"status"}, {"", "fatal: broken\n", 128});
  asked = mgr_.AskPush(Context::Background(), Auth());
  ASSERT_FALSE(asked);
  EXPECT_EQ(asked.error().Step, "push corvalith/auth");
  EXPECT_EQ(asked.error().Cause.Message(), "git status failed (exit 128): fatal: broken");
}

TEST_F(WorkflowTest, PushCommitsTheWorktreeThenPushesTheBranch) {
  // git diff --cached --quiet answers through its exit status: 1 for a difference between index
  // and HEAD, 0 for none.
  fake_->Expect("git", {"diff", "--cached", "--quiet"}, {"", "", 1});  // something staged
  RemoteIs("origin");
  auto pushed = mgr_.Push(Context::Background(), Auth());
  ASSERT_TRUE(pushed) << pushed.error().Cause.Message();
  EXPECT_EQ(*pushed, "Committed and pushed corvalith/auth to origin");
  // The order matters. git add -A comes first because the diff looks only at the index and would
  // miss files not yet staged; the commit precedes the push so that the branch holds the work when
  // it is sent. Commands with no prepared answer, such as git add here, succeed.
  EXPECT_EQ(Calls(), (Lines{
                         Worktree() + ": git add -A",
                         Worktree() + ": git diff --cached --quiet",
                         Worktree() + ": git commit -q -m corvalith: work of instance Auth work",
                         Root() + ": git config branch.corvalith/auth.remote",
                         Root() + ": git remote",
                         Worktree() + ": git push -u origin corvalith/auth",
                     }));
}

TEST_F(WorkflowTest, PushWithNothingToCommitOrWithoutAWorktree) {
  // With exit status 0 nothing is staged after git add, so no commit is attempted, and the text
  // says "Pushed" instead of "Committed and pushed".
  fake_->Expect("git", {"diff", "--cached", "--quiet"}, {"", "", 0});
  RemoteIs("upstream");
  auto pushed = mgr_.Push(Context::Background(), Auth());
  ASSERT_TRUE(pushed);
  EXPECT_EQ(*pushed, "Pushed corvalith/auth to upstream");

  // A checked-out instance: the branch is pushed from the repository.
  fake_ = std::make_shared<FakeExecutor>();
  Rebind();
  // Without the directory there is nothing to stage and no place to run git in, so add, diff and
  // commit are skipped and the push itself moves from the worktree to Root().
  std::filesystem::remove(Worktree());
  RemoteIs("origin");
  pushed = mgr_.Push(Context::Background(), Auth(Status::Paused));
  ASSERT_TRUE(pushed);
  EXPECT_EQ(*pushed, "Pushed corvalith/auth to origin");
  EXPECT_EQ(Calls(), (Lines{
                         Root() + ": git config branch.corvalith/auth.remote",
                         Root() + ": git remote",
                         Root() + ": git push -u origin corvalith/auth",
                     }));
}

TEST_F(WorkflowTest, PushFailuresNameTheTitle) {
  // When staging fails the action stops at once. Going on would push a branch that lacks the
  // newest work and report success.
  fake_->Expect("git", {"add"}, {"", "fatal: index locked\n", 128});
  auto pushed = mgr_.Push(Context::Background(), Auth());
  ASSERT_FALSE(pushed);
  // Failures of the action name the title, "Auth work", while failures of the question before it
  // name the branch.
  EXPECT_EQ(pushed.error().Step, "push Auth work");
  EXPECT_EQ(pushed.error().Cause.Message(), "git add failed: fatal: index locked");
  EXPECT_EQ(Calls().size(), 1u) << "nothing is pushed";

  // The earlier git add answer has been used up, so this second push stages successfully, finds
  // nothing to commit and gets as far as git push, which is refused.
  fake_->Expect("git", {"diff", "--cached", "--quiet"}, {"", "", 0});
  RemoteIs("origin");
  fake_->Expect("git", {"push"}, {"", "! [rejected] non-fast-forward\n", 1});
  pushed = mgr_.Push(Context::Background(), Auth());
  ASSERT_FALSE(pushed);
  EXPECT_EQ(pushed.error().Step, "push Auth work");
  EXPECT_EQ(pushed.error().Cause.Message(), "git push failed: ! [rejected] non-fast-forward");
}

TEST_F(WorkflowTest, AskCheckoutSaysWhatWillHappen) {
  struct Case {
    int Changes;
    std::string Text;
  };
  const Case cases[] = {
      {2,
       "Commit 2 changed files and free corvalith/auth? The agent's session ends and its "
       "worktree is removed."},
      {0,
       "Free corvalith/auth for checkout? The agent's session ends and its worktree is "
       "removed."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Text);
    // The executor is kept across the rows: each round prepares one status answer and uses it up.
    fake_->Expect("git", {"status"}, {StatusOf(c.Changes), "", 0});
    auto asked = mgr_.AskCheckout(Context::Background(), Auth());
    ASSERT_TRUE(asked);
    // Two levels are checked here: the outer result says that the call worked, the inner optional
    // that there is a question to put. When there is one, Free stays empty; when the branch is
    // free already, it is the other way round.
    ASSERT_TRUE(asked->Ask);
    EXPECT_EQ(asked->Ask->Title, "Checkout Worktree");
    EXPECT_EQ(asked->Ask->Text, c.Text);
    EXPECT_EQ(asked->Free, "");
  }
}

TEST_F(WorkflowTest, AskCheckoutOfAFreeBranchAsksNothing) {
  std::filesystem::remove(Worktree());
  // Paused together with a missing worktree means the branch is checked out nowhere, so the answer
  // is a ready command for the user. Neither git nor tmux is needed to find that out.
  auto asked = mgr_.AskCheckout(Context::Background(), Auth(Status::Paused));
  ASSERT_TRUE(asked);
  EXPECT_FALSE(asked->Ask);
  EXPECT_EQ(asked->Free, "corvalith/auth is already free: git checkout corvalith/auth");
  EXPECT_TRUE(Calls().empty());

  // A running instance whose directory went missing is still asked about.
  asked = mgr_.AskCheckout(Context::Background(), Auth(Status::Running));
  ASSERT_TRUE(asked);
  ASSERT_TRUE(asked->Ask);
  EXPECT_EQ(asked->Ask->Text,
            "Free corvalith/auth for checkout? The agent's session ends and its worktree is "
            "removed.");
  EXPECT_TRUE(Calls().empty());
}

TEST_F(WorkflowTest, AskCheckoutFailureNamesTheBranch) {
  // ExpectError stands for a command that could not be run at all, in contrast to one that ran and
  // returned a non-zero status. The message then has no "failed (exit ...)" part: "git status: no
  // git".
  fake_->ExpectError("git", {"status"}, Error("no git"));
  auto asked = mgr_.AskCheckout(Context::Background(), Auth());
  ASSERT_FALSE(asked);
  EXPECT_EQ(asked.error().Step, "checkout corvalith/auth");
  EXPECT_EQ(asked.error().Cause.Message(), "git status: no git");
}

TEST_F(WorkflowTest, CheckoutCommitsEndsBothSessionsAndKeepsTheBranch) {
  fake_->Expect("git", {"diff", "--cached", "--quiet"}, {"", "", 1});
  // A shell session that never ran is no failure.
  fake_->Expect("tmux", {"kill-session", "-t", "=qelterm_auth:"},
                {"", "can't find session: qelterm_auth\n", 1});
  CheckoutReport report = mgr_.Checkout(Context::Background(), Auth());
  // The streamed message is evaluated only when the check fails, that is when Err holds a value,
  // so dereferencing it here is valid.
  EXPECT_FALSE(report.Err) << report.Err->Cause.Message();
  EXPECT_TRUE(report.SessionEnded);
  EXPECT_EQ(report.Text, "corvalith/auth is free: git checkout corvalith/auth");
  // The work is committed first, so that ending the agent or removing its directory loses nothing.
  // Sessions end before the worktree goes, because they run inside it. The removal has no --force,
  // which lets git refuse if files were changed after the commit. In the tmux targets the leading
  // "=" asks for an exact name instead of a prefix match.
  EXPECT_EQ(Calls(), (Lines{
                         Worktree() + ": git add -A",
                         Worktree() + ": git diff --cached --quiet",
                         Worktree() + ": git commit -q -m corvalith: work of instance Auth work",
                         "tmux kill-session -t =qel_auth:",
                         "tmux kill-session -t =qelterm_auth:",
                         Root() + ": git worktree remove " + Worktree(),
                         Root() + ": git worktree prune",
                     }));
}

TEST_F(WorkflowTest, CheckoutFailures) {
  // A failed commit stops before the sessions are touched.
  fake_->Expect("git", {"commit"}, {"", "Author identity unknown\n", 128});
  // Status 1 says that something is staged, which is what makes the Manager reach the failing
  // commit. Answers are found by command, so it does not matter that this one is prepared after
  // the commit's.
  fake_->Expect("git", {"diff", "--cached", "--quiet"}, {"", "", 1});
  CheckoutReport report = mgr_.Checkout(Context::Background(), Auth());
  ASSERT_TRUE(report.Err);
  EXPECT_EQ(report.Err->Step, "checkout Auth work");
  EXPECT_EQ(report.Err->Cause.Message(), "git commit failed: Author identity unknown");
  EXPECT_FALSE(report.SessionEnded);
  // With the work still uncommitted the agent has to keep running, so not one tmux call may
  // appear.
  for (const auto& line : Calls()) EXPECT_EQ(line.find("tmux"), std::string::npos) << line;

  // A refused removal comes after the sessions ended.
  fake_ = std::make_shared<FakeExecutor>();
  Rebind();
  fake_->Expect("git", {"worktree", "remove"},
                {"", "fatal: '" + Worktree() + "' contains modified or untracked files\n", 128});
  report = mgr_.Checkout(Context::Background(), Auth());
  ASSERT_TRUE(report.Err);
  EXPECT_EQ(report.Err->Step, "checkout Auth work");
  EXPECT_EQ(report.Err->Cause.Message(), "git worktree remove failed: fatal: '" + Worktree() +
                                             "' contains modified or untracked files");
  // SessionEnded is reported even though the checkout failed, since the caller has to know that
  // the agent no longer runs. Text stays empty because the branch is not free.
  EXPECT_TRUE(report.SessionEnded);
  EXPECT_EQ(report.Text, "");
}

// What tmux tells of the session qel_auth: running in `dir`, its agent
// alive or not.
void SessionIs(FakeExecutor& fake, const std::string& dir, bool dead = false) {
  // The answer follows the format in kDescribe: session id, dead flag and name on one line, the
  // directory on a line of its own. A directory with blanks in it, such as the "somewhere else"
  // used below, therefore stays in one piece.
  fake.Expect("tmux", {"display-message"},
              {"$3 " + std::string(dead ? "1" : "0") + " qel_auth\n" + dir + "\n", "", 0});
}
void NoSession(FakeExecutor& fake) {
  // This particular failure is read as "there is no such session", so resuming goes on to create
  // one instead of giving up.
  fake.Expect("tmux", {"display-message"}, {"", "can't find session: qel_auth\n", 1});
}

// The newline is part of the format argument handed to tmux, so the recorded call spans two lines
// of text but is one entry in Calls().
constexpr char kDescribe[] =
    "tmux display-message -p -t =qel_auth: #{session_id} #{pane_dead} "
    "#{session_name}\n#{session_path}";

// Adds what the resume tests share: a quick way to start over with a new executor, and the
// directory check that Resume makes before it turns to tmux.
class ResumeTest : public WorkflowTest {
 protected:
  // A fresh executor, for the next case.
  void Fresh() {
    fake_ = std::make_shared<FakeExecutor>();
    Rebind();
  }
  // git asked in the worktree, before the agent starts there, whether it is
  // the top of one of the repository's worktrees.
  std::string Check() const {
    // At the top of a worktree the prefix printed by git is empty, and inside a subdirectory it is
    // not. An executor without a prepared answer prints nothing, which passes as the top directory
    // in these tests.
    return Worktree() + ": git rev-parse --show-prefix --git-common-dir";
  }
};

TEST_F(ResumeTest, ResumeBringsBackTheWorktreeAndTheSession) {
  std::filesystem::remove(Worktree());
  // git lists just the main repository, so the worktree has to be added again. The branch check
  // that follows has no prepared answer and succeeds, which means the branch still exists.
  fake_->Expect("git", {"worktree", "list"}, {"worktree " + Root() + "\n", "", 0});
  NoSession(*fake_);
  Instance paused = Auth(Status::Paused);
  paused.TmuxSession = "";  // an old record: the session name comes from the name
  ResumeReport report = mgr_.Resume(Context::Background(), paused);
  ASSERT_FALSE(report.Err) << report.Err->Cause.Message();
  ASSERT_TRUE(report.Record);
  EXPECT_FALSE(report.Restore);
  EXPECT_EQ(report.Record->Status, Status::Running);
  EXPECT_EQ(report.Record->WorktreePath, Worktree());
  EXPECT_EQ(report.Record->TmuxSession, "qel_auth");
  EXPECT_EQ(report.Record->Title, "Auth work");
  // Resuming continues the same record: title and creation time are kept, while status and session
  // name are filled in.
  EXPECT_EQ(report.Record->CreatedAt, paused.CreatedAt);
  EXPECT_EQ(report.Text, "Resumed Auth work");
  // The branch is verified before git worktree add, and the add names an existing branch instead
  // of creating one. Directory and session are checked next, and only then is the agent started,
  // so it cannot come up in a wrong place or beside a session that already has the name.
  EXPECT_EQ(Calls(), Join(
                         {
                             Root() + ": git worktree list --porcelain",
                             Root() + ": git rev-parse --verify corvalith/auth",
                             Root() + ": git worktree add " + Worktree() + " corvalith/auth",
                             Check(),
                             kDescribe,
                         },
                         AgentCreation()));
  EXPECT_EQ(paused.Status, Status::Paused) << "the record handed in is not changed";
}

TEST_F(ResumeTest, ResumeKeepsARunningAgentAndStartsClaudeWithoutAProgram) {
  fake_->Expect("git", {"worktree", "list"}, {"worktree " + Worktree() + "\n", "", 0});
  // The session is alive and runs in this worktree, so it is this record's own agent. Nothing is
  // started, since a second start would disturb work in progress.
  SessionIs(*fake_, Worktree());
  ResumeReport report = mgr_.Resume(Context::Background(), Auth(Status::Paused));
  ASSERT_FALSE(report.Err);
  EXPECT_EQ(Calls(), (Lines{Root() + ": git worktree list --porcelain", Check(), kDescribe}));

  Fresh();
  fake_->Expect("git", {"worktree", "list"}, {"worktree " + Worktree() + "\n", "", 0});
  NoSession(*fake_);
  Instance inst = Auth(Status::Paused);
  // An empty program is replaced by a default when the session is created, as the program name in
  // the expected creation lines shows.
  inst.Program = "";
  report = mgr_.Resume(Context::Background(), inst);
  ASSERT_FALSE(report.Err);
  EXPECT_EQ(Calls(), Join({Root() + ": git worktree list --porcelain", Check(), kDescribe},
                          AgentCreation("claude")));
}

// An agent that exited keeps its pane: resuming starts the program again
// in it, in the worktree.
TEST_F(ResumeTest, ResumeStartsAnExitedAgentAgainInItsPane) {
  fake_->Expect("git", {"worktree", "list"}, {"worktree " + Worktree() + "\n", "", 0});
  // A dead pane still belongs to an existing session, so creating a new one would collide with its
  // name. The pane is respawned instead, with -c placing the program in the worktree.
  SessionIs(*fake_, Worktree(), /*dead=*/true);
  ResumeReport report = mgr_.Resume(Context::Background(), Auth(Status::Paused));
  ASSERT_FALSE(report.Err) << report.Err->Cause.Message();
  EXPECT_EQ(report.Record->Status, Status::Running);
  EXPECT_EQ(Calls(), (Lines{Root() + ": git worktree list --porcelain", Check(), kDescribe,
                            "tmux respawn-pane -k -t =qel_auth: -c " + Worktree() + " agent"}));
}

// A session of that name that runs elsewhere is another record's agent: it
// is left alone, and the worktree that Resume made goes again.
TEST_F(ResumeTest, ResumeNeverAdoptsAnotherRecordsSession) {
  std::filesystem::remove(Worktree());
  fake_->Expect("git", {"worktree", "list"}, {"worktree " + Root() + "\n", "", 0});
  // Name and live pane match, but the directory differs from Worktree(), and the directory is what
  // tells whose session it is.
  SessionIs(*fake_, tmp_ / "somewhere else");
  ResumeReport report = mgr_.Resume(Context::Background(), Auth(Status::Paused));
  ASSERT_TRUE(report.Err);
  EXPECT_EQ(report.Err->Step, "resume Auth work");
  EXPECT_EQ(
      report.Err->Cause.Message(),
      "the session qel_auth belongs to another instance: it runs in " + (tmp_ / "somewhere else"));
  EXPECT_FALSE(report.Record);
  // The worktree was added before the session could be checked, so the failure has to undo it. The
  // two clean-up calls come last, and there is no kill-session, because the session found belongs
  // to someone else.
  EXPECT_EQ(Calls(), (Lines{
                         Root() + ": git worktree list --porcelain",
                         Root() + ": git rev-parse --verify corvalith/auth",
                         Root() + ": git worktree add " + Worktree() + " corvalith/auth",
                         Check(),
                         kDescribe,
                         Root() + ": git worktree remove --force " + Worktree(),
                         Root() + ": git worktree prune",
                     }));
}

TEST_F(ResumeTest, ResumeFailures) {
  // An empty list means git knows no worktree at this path, so Resume tries to add one even though
  // the directory exists on disk.
  fake_->Expect("git", {"worktree", "list"}, {"", "", 0});
  fake_->Expect("git", {"worktree", "add"}, {"", "fatal: no space left\n", 128});
  ResumeReport report = mgr_.Resume(Context::Background(), Auth(Status::Paused));
  ASSERT_TRUE(report.Err);
  EXPECT_EQ(report.Err->Step, "resume Auth work");
  // Unlike the messages of a push or checkout, this one keeps the exit status and the trailing
  // newline of the error output, behind the name of the step that failed.
  EXPECT_EQ(report.Err->Cause.Message(),
            "create worktree: git worktree add failed (exit 128): fatal: no space left\n");
  EXPECT_FALSE(report.Record);

  // The worktree was there but the session did not come: the record has
  // its worktree and is still paused.
  Fresh();
  fake_->Expect("git", {"worktree", "list"}, {"worktree " + Worktree() + "\n", "", 0});
  NoSession(*fake_);
  fake_->Expect("tmux", {"new-session"}, {"", "duplicate session: qel_auth\n", 1});
  report = mgr_.Resume(Context::Background(), Auth(Status::Paused));
  ASSERT_TRUE(report.Err);
  EXPECT_EQ(report.Err->Step, "resume Auth work");
  EXPECT_EQ(report.Err->Cause.Message(),
            "create tmux session: tmux new-session failed (exit 1): duplicate session: "
            "qel_auth\n");
  // Error and record come together here: the caller can store the worktree path, while the status
  // stays Paused so that another resume is possible. In the failures where no worktree remained,
  // Record is empty.
  ASSERT_TRUE(report.Record);
  EXPECT_EQ(report.Record->WorktreePath, Worktree());
  EXPECT_EQ(report.Record->Status, Status::Paused);
  EXPECT_EQ(report.Text, "");
  // This worktree existed before the call, so the clean-up must leave it alone; removing it could
  // destroy the agent's work. Only a worktree made by the same Resume is taken away again.
  for (const auto& line : Calls()) EXPECT_EQ(line.find("worktree remove"), std::string::npos);

  // A respawn that fails says so.
  Fresh();
  fake_->Expect("git", {"worktree", "list"}, {"worktree " + Worktree() + "\n", "", 0});
  SessionIs(*fake_, Worktree(), /*dead=*/true);
  fake_->Expect("tmux", {"respawn-pane"}, {"", "create pane failed\n", 1});
  report = mgr_.Resume(Context::Background(), Auth(Status::Paused));
  ASSERT_TRUE(report.Err);
  EXPECT_EQ(report.Err->Cause.Message(), "tmux respawn-pane failed (exit 1): create pane failed\n");

  // A worktree that git lists but whose directory is not the worktree gets
  // no agent.
  fake_ = std::make_shared<FakeExecutor>();
  Rebind();
  fake_->Expect("git", {"worktree", "list"}, {"worktree " + Worktree() + "\n", "", 0});
  // The prefix "sub/" says that the directory lies below the top of some worktree. An agent
  // started there would work on the files of another checkout.
  fake_->Expect("git", {"rev-parse", "--show-prefix"}, {"sub/\n" + Root() + "/.git\n", "", 0});
  report = mgr_.Resume(Context::Background(), Auth(Status::Paused));
  ASSERT_TRUE(report.Err);
  EXPECT_EQ(report.Err->Cause.Message(),
            "create worktree: " + Worktree() + " is not the top directory of a worktree");
  // The calls end with the check: tmux is not even asked about the session.
  EXPECT_EQ(Calls(), (Lines{Root() + ": git worktree list --porcelain", Check()}));
}

// With the worktree and the branch both gone, nothing is made: no branch
// from HEAD that would pass for the instance's work. Where the remote
// still has the branch, the user is asked whether to restore it; the
// restore fetches it and resumes on it.
TEST_F(ResumeTest, ResumeOfAnInstanceWhoseWorktreeAndBranchAreGone) {
  std::filesystem::remove(Worktree());
  // Each case below begins with these four calls in this order: is the worktree listed, does the
  // branch exist, and which remote could still have it.
  const Lines lookup = {
      Root() + ": git worktree list --porcelain",
      Root() + ": git rev-parse --verify corvalith/auth",
      Root() + ": git config branch.corvalith/auth.remote",
      Root() + ": git remote",
  };
  // The lambda captures by reference, so it prepares its answers on whatever executor fake_ holds
  // when it runs. It has to be called after Fresh(), or the answers would go to the executor being
  // replaced.
  auto gone = [&] {
    fake_->Expect("git", {"worktree", "list"}, {"worktree " + Root() + "\n", "", 0});
    fake_->Expect("git", {"rev-parse", "--verify"}, {"", "fatal: Needed a single revision\n", 128});
  };
  gone();
  // Without a remote there is nobody to ask, so the lookup stops here and no ls-remote is made.
  RemoteIs("");
  ResumeReport report = mgr_.Resume(Context::Background(), Auth(Status::Paused));
  ASSERT_TRUE(report.Err);
  EXPECT_EQ(report.Err->Step, "resume Auth work");
  EXPECT_EQ(report.Err->Cause.Message(),
            "its worktree and branch corvalith/auth are gone: there is nothing to resume; D "
            "removes the entry");
  EXPECT_FALSE(report.Record);
  EXPECT_FALSE(report.Restore);
  EXPECT_EQ(Calls(), lookup);

  // The remote has no such branch either.
  Fresh();
  gone();
  RemoteIs("origin");
  // With --exit-code, git ls-remote returns 2 when it reached the remote but no ref matched. That
  // is a definite no, so the user gets the same message as without any remote.
  fake_->Expect("git", {"ls-remote"}, {"", "", 2});
  report = mgr_.Resume(Context::Background(), Auth(Status::Paused));
  ASSERT_TRUE(report.Err);
  EXPECT_EQ(report.Err->Cause.Message(),
            "its worktree and branch corvalith/auth are gone: there is nothing to resume; D "
            "removes the entry");
  EXPECT_EQ(Calls(), Join(lookup, {Root() + ": git ls-remote --exit-code --heads origin "
                                            "refs/heads/corvalith/auth"}));
  EXPECT_EQ(fake_->Calls().back().Env.front(),
            (std::pair<std::string, std::string>{"GIT_TERMINAL_PROMPT", "0"}))
      << "the remote is asked without a prompt";

  // The remote cannot be asked.
  Fresh();
  gone();
  RemoteIs("origin");
  // Status 128 is a failure to ask, not an answer. The text must therefore not claim that there is
  // nothing to resume or suggest removing the entry, as the branch may well exist on the remote.
  fake_->Expect("git", {"ls-remote"}, {"", "fatal: unable to access 'https://x/': timeout\n", 128});
  report = mgr_.Resume(Context::Background(), Auth(Status::Paused));
  ASSERT_TRUE(report.Err);
  EXPECT_EQ(report.Err->Cause.Message(),
            "its worktree and branch corvalith/auth are gone, and whether the remote has the "
            "branch is not known: git ls-remote failed: fatal: unable to access 'https://x/': "
            "timeout");

  // The remote has it: the question, and nothing done.
  Fresh();
  gone();
  RemoteIs("origin");
  fake_->Expect("git", {"ls-remote"}, {"abc\trefs/heads/corvalith/auth\n", "", 0});
  report = mgr_.Resume(Context::Background(), Auth(Status::Paused));
  // An open question is not an error: Err and Record are both empty and Restore carries the
  // question. The caller repeats the call with restore set once the user agrees.
  EXPECT_FALSE(report.Err) << report.Err->Cause.Message();
  EXPECT_FALSE(report.Record);
  ASSERT_TRUE(report.Restore);
  EXPECT_EQ(report.Restore->Title, "Restore Branch");
  EXPECT_EQ(report.Restore->Text,
            "The worktree and branch of 'Auth work' are gone, but origin has corvalith/auth. "
            "Restore corvalith/auth from origin and resume?");
  for (const auto& line : Calls()) {
    EXPECT_EQ(line.find("git fetch"), std::string::npos) << line;
    EXPECT_EQ(line.find("git branch"), std::string::npos) << line;
  }

  // Restored: fetched, then resumed on it.
  Fresh();
  gone();
  RemoteIs("origin");
  fake_->Expect("git", {"ls-remote"}, {"abc\trefs/heads/corvalith/auth\n", "", 0});
  // A restore goes through the worktree list twice, once to find that things are gone and once
  // when resuming after the fetch, so a second answer is needed. The second rev-parse has none
  // prepared and succeeds, as it would with the branch just fetched.
  fake_->Expect("git", {"worktree", "list"}, {"worktree " + Root() + "\n", "", 0});
  NoSession(*fake_);
  report = mgr_.Resume(Context::Background(), Auth(Status::Paused), /*restore=*/true);
  ASSERT_FALSE(report.Err) << report.Err->Cause.Message();
  ASSERT_TRUE(report.Record);
  EXPECT_EQ(report.Record->Status, Status::Running);
  EXPECT_EQ(report.Text, "Restored corvalith/auth from origin and resumed Auth work");
  // After the fetch the sequence is that of an ordinary resume. The refspec names refs/heads on
  // both sides, so the fetch creates the local branch itself, and the later git worktree add can
  // use it by name.
  EXPECT_EQ(Calls(),
            Join(Join(lookup,
                      {
                          Root() + ": git ls-remote --exit-code --heads origin "
                                   "refs/heads/corvalith/auth",
                          Root() + ": git fetch --no-tags origin "
                                   "refs/heads/corvalith/auth:refs/heads/corvalith/auth",
                          Root() + ": git worktree list --porcelain",
                          Root() + ": git rev-parse --verify corvalith/auth",
                          Root() + ": git worktree add " + Worktree() + " corvalith/auth",
                          Check(),
                          kDescribe,
                      }),
                 AgentCreation()));

  // A fetch that fails says so and makes nothing.
  Fresh();
  gone();
  RemoteIs("origin");
  fake_->Expect("git", {"ls-remote"}, {"abc\trefs/heads/corvalith/auth\n", "", 0});
  fake_->Expect("git", {"fetch"}, {"", "fatal: couldn't find remote ref\n", 128});
  report = mgr_.Resume(Context::Background(), Auth(Status::Paused), /*restore=*/true);
  ASSERT_TRUE(report.Err);
  EXPECT_EQ(report.Err->Cause.Message(),
            "restore corvalith/auth: git fetch failed: fatal: couldn't find remote ref");
  EXPECT_FALSE(report.Record);
  // The failed fetch is the last call, so neither a worktree nor a session is attempted on a
  // branch that did not arrive.
  EXPECT_EQ(Calls().back(), Root() + ": git fetch --no-tags origin "
                                     "refs/heads/corvalith/auth:refs/heads/corvalith/auth");
}

// The question before a kill says what would be lost: uncommitted files in
// the worktree, and the commits that only the branch holds.
TEST_F(WorkflowTest, AskKillSaysWhatWillBeDeleted) {
  struct Case {
    int Files;
    int Commits;
    bool Worktree;
    std::string Text;
  };
  // Each count has its own singular and plural, a count of 0 drops its part, and with both at 0
  // only the bare question remains. In the last two rows five files are prepared but must not show
  // up, because without a directory there is nowhere to look for them.
  const Case cases[] = {
      {3, 2, true, "Kill 'Auth work'? 3 uncommitted files and 2 unpushed commits will be deleted."},
      {1, 1, true, "Kill 'Auth work'? 1 uncommitted file and 1 unpushed commit will be deleted."},
      {2, 0, true, "Kill 'Auth work'? 2 uncommitted files will be deleted."},
      {0, 4, true, "Kill 'Auth work'? 4 unpushed commits will be deleted."},
      {0, 0, true, "Kill 'Auth work'?"},
      // A paused instance whose worktree is gone counts only its commits.
      {5, 1, false, "Kill 'Auth work'? 1 unpushed commit will be deleted."},
      {5, 0, false, "Kill 'Auth work'?"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Text);
    fake_ = std::make_shared<FakeExecutor>();
    Rebind();
    if (c.Worktree) {
      // The rows differ in whether the directory exists, so each one sets the state it needs
      // instead of relying on the row before.
      std::filesystem::create_directories(Worktree());
    } else {
      std::filesystem::remove(Worktree());
    }
    fake_->Expect("git", {"worktree", "list"}, {"worktree " + Worktree() + "\n", "", 0});
    fake_->Expect("git", {"status"}, {StatusOf(c.Files), "", 0});
    // Two counts are asked for in turn, and only the second appears in the question. For the first
    // row the answers are 9 and 2, and the text says 2 unpushed commits. Reporting the 9 would
    // warn about commits that other branches still hold.
    fake_->Expect("git", {"rev-list"}, {"9\n", "", 0});  // on no remote: some on other branches
    fake_->Expect("git", {"rev-list"}, {std::to_string(c.Commits) + "\n", "", 0});
    auto asked = mgr_.AskKill(Context::Background(), Auth());
    ASSERT_TRUE(asked) << asked.error().Cause.Message();
    EXPECT_EQ(asked->Title, "Kill Instance");
    EXPECT_EQ(asked->Text, c.Text);
  }

  // A record that never got its worktree asks git nothing.
  fake_ = std::make_shared<FakeExecutor>();
  Rebind();
  Instance loading = Auth(Status::Loading);
  // An empty path leaves no name or branch to ask about, so the bare question comes back without a
  // single call.
  loading.WorktreePath = "";
  auto asked = mgr_.AskKill(Context::Background(), loading);
  ASSERT_TRUE(asked);
  EXPECT_EQ(asked->Text, "Kill 'Auth work'?");
  EXPECT_TRUE(Calls().empty());

  // If git cannot be run, the losses are unknown, and the question fails instead of appearing
  // without a warning.
  fake_->ExpectError("git", {"worktree", "list"}, Error("no git"));
  asked = mgr_.AskKill(Context::Background(), Auth());
  ASSERT_FALSE(asked);
  EXPECT_EQ(asked.error().Step, "kill Auth work");
  EXPECT_EQ(asked.error().Cause.Message(), "git worktree list: no git");
}

TEST_F(WorkflowTest, CaptureOfTheAgentPane) {
  fake_->Expect("tmux", {"capture-pane"}, {"\x1b[32mhi\x1b[0m\n", "", 0});
  auto text = mgr_.Capture(Context::Background(), Auth(), Pane::Agent);
  ASSERT_TRUE(text);
  // The colour sequences and the final newline come back unchanged; -e in the command makes tmux
  // include the sequences.
  EXPECT_EQ(*text, "\x1b[32mhi\x1b[0m\n");
  EXPECT_EQ(Calls(), Lines{"tmux capture-pane -p -e -t =qel_auth:"});

  fake_->Expect("tmux", {"capture-pane"}, {"", "can't find session: qel_auth\n", 1});
  text = mgr_.Capture(Context::Background(), Auth(), Pane::Agent);
  ASSERT_FALSE(text);
  EXPECT_EQ(text.error().Message(),
            "tmux capture-pane failed (exit 1): can't find session: qel_auth\n");
  EXPECT_EQ(Calls().size(), 2u) << "the agent's session is never started here";
}

TEST_F(WorkflowTest, CaptureStartsTheShellSessionTheFirstTime) {
  // The two capture-pane answers are used in the order given here: the first capture fails,
  // has-session with status 1 confirms that the session is missing, the shell session is created,
  // and the second capture delivers the text. Asking has-session in between separates a missing
  // session from other failures.
  fake_->Expect("tmux", {"capture-pane"}, {"", "can't find session: qelterm_auth\n", 1});
  fake_->Expect("tmux", {"has-session"}, {"", "", 1});
  fake_->Expect("tmux", {"capture-pane"}, {"$ pwd\n", "", 0});
  auto text = mgr_.Capture(Context::Background(), Auth(), Pane::Shell);
  ASSERT_TRUE(text) << text.error().Message();
  EXPECT_EQ(*text, "$ pwd\n");
  EXPECT_EQ(
      Calls(),
      Join(Join({"tmux capture-pane -p -e -t =qelterm_auth:", "tmux has-session -t =qelterm_auth:"},
                ShellCreation()),
           {"tmux capture-pane -p -e -t =qelterm_auth:"}));

  // Once it runs, a capture is one tmux call.
  fake_ = std::make_shared<FakeExecutor>();
  Rebind();
  // No answer is prepared, so the capture succeeds with empty output. That counts as a running
  // shell, and has-session is not called.
  ASSERT_TRUE(mgr_.Capture(Context::Background(), Auth(), Pane::Shell));
  EXPECT_EQ(Calls(), Lines{"tmux capture-pane -p -e -t =qelterm_auth:"});

  // A shell that cannot be started says why.
  fake_->Expect("tmux", {"capture-pane"}, {"", "no server\n", 1});
  fake_->Expect("tmux", {"has-session"}, {"", "", 1});
  // The message of the failed creation is returned, not the "no server" of the first capture,
  // because it names the reason why no shell could be shown.
  fake_->Expect("tmux", {"new-session"}, {"", "bad directory\n", 1});
  auto failed = mgr_.Capture(Context::Background(), Auth(), Pane::Shell);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().Message(), "tmux new-session failed (exit 1): bad directory\n");
}

TEST_F(WorkflowTest, AttachCommandChecksTheSessionFirst) {
  // The session exists, yet attaching is refused, since the key binding could not be made.
  fake_->Expect("tmux", {"bind-key"}, {"", "no server running\n", 1});
  fake_->Expect("tmux", {"has-session"}, {"", "", 0});
  auto refused = mgr_.AttachCommand(Context::Background(), Auth(), Pane::Agent);
  // Without Ctrl+Q the attachment would leave the user no way back.
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().Step, "attach");
  EXPECT_EQ(refused.error().Cause.Message(), "tmux bind-key failed (exit 1): no server running\n");

  fake_ = std::make_shared<FakeExecutor>();
  Rebind();
  DetachKeyTakes();
  fake_->Expect("tmux", {"has-session"}, {"", "", 0});
  auto attach = mgr_.AttachCommand(Context::Background(), Auth(), Pane::Agent);
  ASSERT_TRUE(attach);
  // The Manager returns the command instead of running it. The session name has the exact-match
  // form "=qel_auth:", so a session with a longer name cannot be attached by mistake.
  EXPECT_EQ(*attach, (Lines{"tmux", "attach-session", "-t", "=qel_auth:"}));
  // While attached, the window follows the user's terminal, and Ctrl+Q
  // detaches.
  EXPECT_EQ(Calls(), Join({"tmux has-session -t =qel_auth:",
                           "tmux set-option -w -t =qel_auth: window-size latest"},
                          DetachKeyPreparation("qel_auth")));

  // Status 1 from has-session means that the agent's session is gone. It gets the step "ended" and
  // a hint for the user, distinct from the step "attach" used when tmux itself fails, and the
  // session is not created here as it would be for the shell.
  fake_->Expect("tmux", {"has-session"}, {"", "", 1});
  attach = mgr_.AttachCommand(Context::Background(), Auth(), Pane::Agent);
  ASSERT_FALSE(attach);
  EXPECT_EQ(attach.error().Step, "ended");
  EXPECT_EQ(attach.error().Cause.Message(), "The session of Auth work has ended; r resumes it.");

  fake_->ExpectError("tmux", {"has-session"}, Error("no tmux"));
  attach = mgr_.AttachCommand(Context::Background(), Auth(), Pane::Agent);
  ASSERT_FALSE(attach);
  EXPECT_EQ(attach.error().Step, "attach");
  EXPECT_EQ(attach.error().Cause.Message(), "tmux has-session: no tmux");

}

// Attaching before the start-up delay has passed types what the agent
// waits for first, once: the waiting task then has nothing left to type.
TEST_F(WorkflowTest, AttachCommandTypesWhatTheAgentStillWaitsFor) {
  // The answer to new-session gives the session's id, $3. The later description and keystrokes
  // address that id, so they cannot reach another session that has taken over the name.
  fake_->Expect("tmux", {"new-session"}, {"$3 @4 qel_auth\n", "", 0});
  fake_->Expect("tmux", {"display-message", "-p", "-t", "$3:"},
                {"$3 0 qel_auth\n" + Worktree() + "\n", "", 0}, /*sticky=*/true);
  fake_->Expect("git", {"worktree", "list"}, {"worktree " + Worktree() + "\n", "", 0});
  StartOptions options;
  // The %s is replaced by the instance name, which turns this into "/build auth" in the keystrokes
  // expected below.
  options.BuildCommand = "/build %s";
  options.Prompt = "write tests";
  // The delay has to be long enough for the attachment to happen before it ends, yet short enough
  // for the wait at the end of the test.
  options.StartupDelay = std::chrono::milliseconds(300);
  auto started =
      mgr_.Start(Context::Background(), mgr_.Create("auth", "agent", mgr_.Now()), options);
  ASSERT_TRUE(started) << started.error().Message();
  DetachKeyTakes();
  // Start has already made calls of its own, so their number is noted and only what AttachCommand
  // adds is compared.
  const size_t before = fake_->Calls().size();
  auto attach = mgr_.AttachCommand(Context::Background(), *started, Pane::Agent);
  ASSERT_TRUE(attach);
  Lines since;
  for (size_t i = before; i < fake_->Calls().size(); ++i) since.push_back(fake_->Calls()[i].Line());
  // The session is described again before typing, to confirm that the agent is still there. The
  // build command precedes the prompt, -l sends the text literally, and Enter follows as a
  // separate send-keys so that it is taken as a key.
  EXPECT_EQ(since, Join((Lines{"tmux has-session -t =qel_auth:",
                          "tmux display-message -p -t $3: #{session_id} #{pane_dead} "
                          "#{session_name}\n#{session_path}",
                          "tmux send-keys -t $3: -l -- /build auth ; send-keys -t $3: Enter",
                          "tmux send-keys -t $3: -l -- write tests ; send-keys -t $3: Enter",
                          "tmux set-option -w -t =qel_auth: window-size latest"}),
                   DetachKeyPreparation("qel_auth")));
  // Past the delay nothing more is typed, and a second attachment types
  // nothing either.
  const size_t attached = fake_->Calls().size();
  // Replacing the Manager drops its reference to host_. Once the use count is 1, the test holds
  // the last one and the waiting task has let go of the host, so it can type nothing more.
  // Comparing the number of calls without this wait could pass simply because the task had not run
  // yet.
  mgr_ = Manager(HostOf(std::make_shared<FakeExecutor>()), Root());
  ASSERT_TRUE(testing::WaitFor([&] { return host_.use_count() == 1; }));
  EXPECT_EQ(fake_->Calls().size(), attached);
}

TEST_F(WorkflowTest, AttachCommandOfTheShellStartsItWhenNeeded) {
  DetachKeyTakes();
  // For the shell a missing session is no error: it is created and then attached, whereas the
  // agent's pane reports "ended" in the same situation.
  fake_->Expect("tmux", {"has-session"}, {"", "", 1});
  auto attach = mgr_.AttachCommand(Context::Background(), Auth(), Pane::Shell);
  ASSERT_TRUE(attach);
  EXPECT_EQ(*attach, (Lines{"tmux", "attach-session", "-t", "=qelterm_auth:"}));
  EXPECT_EQ(Calls(), Join(Join({"tmux has-session -t =qelterm_auth:"}, ShellCreation()),
                          DetachKeyPreparation("qelterm_auth")));

  fake_->Expect("tmux", {"has-session"}, {"", "", 1});
  fake_->Expect("tmux", {"new-session"}, {"", "bad directory\n", 1});
  attach = mgr_.AttachCommand(Context::Background(), Auth(), Pane::Shell);
  ASSERT_FALSE(attach);
  // A shell that cannot be created has a step of its own, "open terminal", since the attachment
  // was not reached.
  EXPECT_EQ(attach.error().Step, "open terminal");
  EXPECT_EQ(attach.error().Cause.Message(), "tmux new-session failed (exit 1): bad directory\n");
}

TEST_F(WorkflowTest, LiveSessionsAreTheAgentsThatRunInOneQuery) {
  // Each row is a session name and its dead flag. Of the four only qel_auth stays: "work" lacks
  // the prefix, "qelterm_auth" is a shell session and does not begin with "qel_", and "qel_done"
  // has a dead pane.
  fake_->Expect("tmux", {"list-sessions"},
                {"qel_auth 0\nwork 0\nqelterm_auth 0\nqel_done 1\n", "", 0});
  auto live = mgr_.LiveSessions(Context::Background());
  ASSERT_TRUE(live);
  EXPECT_EQ(*live, (Lines{"qel_auth"}));
  EXPECT_EQ(Calls(), Lines{"tmux list-sessions -F #{session_name} #{pane_dead}"});
}

// One tmux query tells the activity of every agent: the latest of its
// windows, whether its agent exited (every pane dead) with which status,
// and the size of its (first) window.
TEST_F(WorkflowTest, ActivityOfEveryAgentInOneQuery) {
  // The columns are last activity, width, height, state and session name. L marks a living pane
  // and D a dead one followed by its exit status, so D2 gives ExitStatus 2. The shell row is left
  // out, and the two qel_split rows merge into one entry, which makes three results from five
  // rows.
  fake_->Expect("tmux", {"list-panes"},
                {"1700000100 80 24 L qel_auth\n"
                 "1700000050 66 23 D2 qel_done\n"
                 "1700000300 80 24 L qelterm_auth\n"
                 "1700000200 120 40 D1 qel_split\n"
                 "1700000250 100 30 L qel_split\n",
                 "", 0});
  auto activity = mgr_.Activity(Context::Background());
  ASSERT_TRUE(activity) << activity.error().Message();
  ASSERT_EQ(activity->size(), 3u);
  EXPECT_EQ((*activity)[0].Name, "qel_auth");
  EXPECT_EQ((*activity)[0].LastActivity, 1700000100);
  EXPECT_FALSE((*activity)[0].Dead);
  EXPECT_EQ((*activity)[0].Width, 80);
  EXPECT_EQ((*activity)[0].Height, 24);
  EXPECT_EQ((*activity)[1].Name, "qel_done");
  EXPECT_TRUE((*activity)[1].Dead);
  EXPECT_EQ((*activity)[1].ExitStatus, 2);
  EXPECT_EQ((*activity)[1].Width, 66);
  EXPECT_EQ((*activity)[2].Name, "qel_split");
  // The later of 1700000200 and 1700000250 counts, which here comes from the second row.
  EXPECT_EQ((*activity)[2].LastActivity, 1700000250);
  // One pane is dead with status 1 and the other is alive, so the agent as a whole has not exited.
  EXPECT_FALSE((*activity)[2].Dead);
  // Width and height come from the first row, 120 by 40, even though the latest activity came from
  // the 100 by 30 one.
  EXPECT_EQ((*activity)[2].Width, 120);
  EXPECT_EQ((*activity)[2].Height, 40);
  EXPECT_EQ(Calls().size(), 1u);

  fake_->ExpectError("tmux", {"list-panes"}, Error("no tmux"));
  activity = mgr_.Activity(Context::Background());
  ASSERT_FALSE(activity);
  EXPECT_EQ(activity.error().Message(), "tmux list-panes: no tmux");
}

TEST_F(WorkflowTest, HistoryAndSizeOfTheAgentsPane) {
  fake_->Expect("tmux", {"display-message"}, {"812\n", "", 0});
  auto size = mgr_.HistorySize(Context::Background(), Auth());
  ASSERT_TRUE(size);
  EXPECT_EQ(*size, 812);
  fake_->Expect("tmux", {"capture-pane"}, {"old\n", "", 0});
  // tmux numbers history lines with negative values, -1 being the one just above the visible part.
  // With a history of 812 lines, -812 is the oldest, and the range up to -789 includes both ends,
  // which makes 24 lines.
  auto text = mgr_.CaptureRange(Context::Background(), Auth(), -812, -789);
  ASSERT_TRUE(text);
  EXPECT_EQ(*text, "old\n");
  ASSERT_TRUE(mgr_.Resize(Context::Background(), Auth(), 90, 30));
  EXPECT_EQ(Calls(), (Lines{"tmux display-message -p -t =qel_auth: #{history_size}",
                            "tmux capture-pane -p -e -S -812 -E -789 -t =qel_auth:",
                            "tmux resize-window -t =qel_auth: -x 90 -y 30"}));
  // A width of 0 is refused before tmux is called, so the number of calls stays at 3.
  auto none = mgr_.Resize(Context::Background(), Auth(), 0, 30);
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().Message(), "resize: the size 0x30 is not positive");
  EXPECT_EQ(Calls().size(), 3u);
}

TEST_F(WorkflowTest, HasWorktreeLooksForTheDirectory) {
  struct Case {
    const char* What;
    std::string Path;
    bool Has;
  };
  // The plain file shows that an existing path is not enough: it has to be a directory.
  WriteFile(tmp_ / "a-file", "x");
  const Case cases[] = {
      {"the worktree", Worktree(), true},
      {"no path", "", false},
      {"a missing directory", tmp_ / "app-corvalith-gone", false},
      {"a file", tmp_ / "a-file", false},
  };
  for (const Case& c : cases) {
    Instance inst = Auth();
    inst.WorktreePath = c.Path;
    EXPECT_EQ(mgr_.HasWorktree(inst), c.Has) << c.What;
  }
  // The question is answered without running a command, so it costs no git or tmux call however
  // often it is asked.
  EXPECT_TRUE(Calls().empty());
}

}  // namespace
}  // namespace corvalith::session
