// The worktree Manager against the fake executor: exact git argument lists,
// their order, the directory each runs in, and every failure message.
#include "worktree/worktree.h"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "support/fake_executor.h"
#include "support/fake_host.h"

namespace corvalith::worktree {

// How a failing expectation prints a removal: its fields by name.
inline void PrintTo(const Removal& r, std::ostream* out) {
  *out << "{NotAWorktree=" << r.NotAWorktree << " WorktreePath=\"" << r.WorktreePath
       << "\" Branch=\"" << r.Branch << "\" Commit=\"" << r.Commit << "\" Kept=\"" << r.Kept
       << "\" Locked=" << r.Locked << "}";
}

namespace {

using corvalith::testing::FakeExecutor;
using corvalith::testing::FakeHost;
using corvalith::testing::HostOf;
using Lines = std::vector<std::string>;

// The worktree path that the Manager builds for the name "auth" under kRoot: the root, then
// "-corvalith-", then the name, so the worktree lies beside the repository and not in it. The two
// constants must change together.
constexpr const char* kRoot = "/src/app";
constexpr const char* kPath = "/src/app-corvalith-auth";

// Stderr comes ahead of stdout here, while exec::Result takes stdout first. Exit(128, "fatal:
// x\n") is therefore a failure with a message, and a success with output needs the empty middle
// argument: Exit(0, "", "text").
exec::Result Exit(std::int64_t code, std::string err = "", std::string out = "") {
  return exec::Result{std::move(out), std::move(err), code};
}

// Imitates `git worktree list --porcelain`: one record per path, each closed by a blank line. The
// HEAD and branch are the same in each record, so a test built on this depends on paths alone. No
// record has a "locked" or "prunable" line; tests of those states write their listing by hand.
std::string Listing(const std::vector<std::string>& paths) {
  std::string out;
  for (const auto& p : paths) out += "worktree " + p + "\nHEAD 0123abcd\nbranch refs/heads/x\n\n";
  return out;
}

// Tests script answers on fake_, hand host_ to the code under test, and then read the recorded
// calls back from fake_. An answer is matched by the leading arguments, so {"rev-parse"} also
// covers `rev-parse --verify corvalith/auth`; the exact arguments are checked afterwards through
// Lines() or Args. A command without a scripted answer counts as a success, which is why many
// tests script just the steps they care about.
class WorktreeManagerTest : public ::testing::Test {
 protected:
  // Must stay declared before host_: members are initialized in declaration order, and host_ is
  // built from this pointer.
  std::shared_ptr<FakeExecutor> fake_ = std::make_shared<FakeExecutor>();
  std::shared_ptr<FakeHost> host_ = HostOf(fake_);
  Context ctx_ = Context::Background();

  // The Manager of the repository at `root` on the test's host.
  Manager In(const std::string& root) const { return Manager(host_, root); }

  // Every call ran git through RunDir in `dir`.
  void ExpectAllInDir(const std::string& dir) {
    // With no recorded calls this loop passes without checking anything, so it proves something
    // only beside a check that calls were made.
    for (const auto& call : fake_->Calls()) {
      EXPECT_EQ(call.Name, "git") << call.Line();
      EXPECT_FALSE(call.ViaRun) << call.Line();
      EXPECT_EQ(call.Dir, dir) << call.Line();
    }
  }
};

// The second command of ProjectRoot. In a linked worktree git gives two different directories,
// such as /src/app/.git/worktrees/w and /src/app/.git; in the main worktree they are the same.
constexpr const char* kDirsLine = "git rev-parse --path-format=absolute --git-dir --git-common-dir";

TEST_F(WorktreeManagerTest, ProjectRootTrimsOutputAndRunsInFromDir) {
  // ProjectRoot asks twice: first for the top directory, then for the git directories that tell
  // whether this top is a linked worktree. Here both directories are /src/app/.git, so the first
  // answer stands, less its newline. Both commands run in the directory the caller gave, not in
  // the top that the first one found.
  fake_->Expect("git", {"rev-parse", "--show-toplevel"}, Exit(0, "", "/src/app\n"));
  fake_->Expect("git", {"rev-parse", "--path-format=absolute"},
               Exit(0, "", "/src/app/.git\n/src/app/.git\n"));
  auto root = ProjectRoot(ctx_, *host_, "/src/app/sub dir");
  ASSERT_TRUE(root.has_value()) << root.error().Message();
  EXPECT_EQ(*root, "/src/app");
  EXPECT_EQ(fake_->Lines(), (Lines{"git rev-parse --show-toplevel", kDirsLine}));
  ExpectAllInDir("/src/app/sub dir");
}

// From inside a linked worktree the main worktree is the repository; where
// git's answer does not tell it, the worktree's own top stands.
TEST_F(WorktreeManagerTest, ProjectRootOfALinkedWorktreeIsTheMainOne) {
  // One answer to the second command, and the root that ProjectRoot must conclude from it. An
  // unusable answer is no failure: every case here expects a root.
  struct Case {
    std::string What;
    std::optional<exec::Result> Dirs;  // nullopt: git cannot be run
    std::string Want;
  };
  // The first command gives the linked worktree's top in every case, so a result of /src/app can
  // come only from reading the second answer.
  const std::string top = "/src/app-corvalith-auth\n";
  // The main worktree is taken from the common directory when the git directory lies in its
  // "worktrees" and the common directory is itself named ".git": /src/app/.git without its last
  // part gives /src/app. The submodule's common directory ends in "m" and the separate one in
  // "app.git", so neither names a main worktree. An old git echoes the option it does not know as
  // a line of output and answers with relative paths, which must not be taken for the two
  // directories.
  const std::vector<Case> cases = {
      {"linked worktree",
       Exit(0, "", "/src/app/.git/worktrees/app-corvalith-auth\n/src/app/.git\n"), "/src/app"},
      {"main worktree", Exit(0, "", "/src/app/.git\n/src/app/.git\n"), "/src/app-corvalith-auth"},
      {"submodule", Exit(0, "", "/s/.git/modules/m/worktrees/w\n/s/.git/modules/m\n"),
       "/src/app-corvalith-auth"},
      {"git directory kept apart", Exit(0, "", "/store/app.git/worktrees/w\n/store/app.git\n"),
       "/src/app-corvalith-auth"},
      {"old git", Exit(0, "", "--path-format=absolute\n.git\n.git\n"), "/src/app-corvalith-auth"},
      {"git fails", Exit(128, "fatal: unknown option\n"), "/src/app-corvalith-auth"},
      {"no output", Exit(0), "/src/app-corvalith-auth"},
      {"cannot run", std::nullopt, "/src/app-corvalith-auth"},
  };
  for (const auto& c : cases) {
    // A new executor for each case keeps the answers and recorded calls of one case out of the
    // next.
    auto fakeExec = std::make_shared<FakeExecutor>();
    fakeExec->Expect("git", {"rev-parse", "--show-toplevel"}, Exit(0, "", top));
    if (c.Dirs) {
      fakeExec->Expect("git", {"rev-parse", "--path-format=absolute"}, *c.Dirs);
    } else {
      fakeExec->ExpectError("git", {"rev-parse", "--path-format=absolute"}, Error("gone"));
    }
    auto root = ProjectRoot(ctx_, *HostOf(fakeExec), "/src/app-corvalith-auth/sub");
    ASSERT_TRUE(root.has_value()) << c.What << ": " << root.error().Message();
    EXPECT_EQ(*root, c.Want) << c.What;
    // Both commands run in every case, and no third one follows when the second is of no use.
    EXPECT_EQ(fakeExec->Lines(), (Lines{"git rev-parse --show-toplevel", kDirsLine})) << c.What;
  }
}

TEST_F(WorktreeManagerTest, ProjectRootWithEmptyFromDirUsesCurrentDirectory) {
  // Whitespace goes from both ends, so " \t/src/app\r\n\n" becomes "/src/app". The second command
  // has no scripted answer and prints nothing to work with, so this top stands. The empty
  // directory is passed on as it is, not replaced by a path.
  fake_->Expect("git", {"rev-parse", "--show-toplevel"}, Exit(0, "", " \t/src/app\r\n\n"));
  auto root = ProjectRoot(ctx_, *host_, "");
  ASSERT_TRUE(root.has_value());
  EXPECT_EQ(*root, "/src/app");
  ExpectAllInDir("");
}

TEST_F(WorktreeManagerTest, ProjectRootFailures) {
  // git that cannot be started at all: the message puts the command before the cause, and the
  // cause stays in the error chain, so callers can still test for it with Is.
  Error cause("exec: \"git\": executable file not found in $PATH");
  fake_->ExpectError("git", {"rev-parse"}, cause);
  auto root = ProjectRoot(ctx_, *host_, "/x");
  ASSERT_FALSE(root.has_value());
  EXPECT_EQ(root.error().Message(),
            "git rev-parse --show-toplevel: exec: \"git\": executable file not found in $PATH");
  EXPECT_TRUE(root.error().Is(cause));

  // git that ran and failed: its stderr alone, trimmed, becomes the message, with no command
  // before it. Stdout is given here to show that it does not get into the message.
  const std::string stderrText =
      "fatal: not a git repository (or any of the parent directories): .git\n";
  fake_->Expect("git", {"rev-parse"}, Exit(128, stderrText, "ignored stdout"));
  root = ProjectRoot(ctx_, *host_, "/x");
  ASSERT_FALSE(root.has_value());
  // git's words say it all, once.
  EXPECT_EQ(root.error().Message(),
            "fatal: not a git repository (or any of the parent directories): .git");
  // Stderr of nothing but whitespace is empty once trimmed, so the message falls back to the
  // command and its exit code; otherwise the user would see an empty error.
  fake_->Expect("git", {"rev-parse"}, Exit(128, " \n"));
  root = ProjectRoot(ctx_, *host_, "/x");
  ASSERT_FALSE(root.has_value());
  EXPECT_EQ(root.error().Message(), "git rev-parse --show-toplevel failed (exit 128)");
  // Nothing runs after a failed first step.
  EXPECT_EQ(fake_->Lines().size(), 3u);
}

TEST_F(WorktreeManagerTest, RepositoryOfAWorktree) {
  // One command answers both questions, top directory first and common directory second. The
  // argument's trailing slash must not count when it is compared with the top, and the repository
  // is the common directory without "/.git". The command still runs in the directory exactly as it
  // was given.
  fake_->Expect("git", {"rev-parse"}, Exit(0, "", "/other/lib-corvalith-x\n/other/lib/.git\n"));
  auto repo = RepositoryOf(ctx_, *host_, "/other/lib-corvalith-x/");
  ASSERT_TRUE(repo.has_value()) << repo.error().Message();
  EXPECT_EQ(*repo, "/other/lib");
  EXPECT_EQ(fake_->Lines(),
            Lines{"git rev-parse --path-format=absolute --show-toplevel --git-common-dir"});
  ExpectAllInDir("/other/lib-corvalith-x/");
}

// Each way RepositoryOf can refuse /other/lib/sub. Unlike ProjectRoot, it has no fallback: an
// answer it cannot use is an error.
TEST_F(WorktreeManagerTest, RepositoryOfFailures) {
  Error cause("chdir: No such file or directory");
  struct Case {
    std::string What;
    std::optional<exec::Result> Answer;  // nullopt: git cannot be run
    std::string Want;
  };
  // "inside a worktree" fails because the top, /other/lib, is not the directory asked about. "bare
  // repository" passes that comparison but has a common directory of /other/lib.git, which is not
  // a ".git" inside a main worktree. "odd output" has one line where two are needed, and the
  // message quotes it whole. Git's text keeps its final newline in these messages, where
  // ProjectRoot trims it.
  const std::vector<Case> cases = {
      {"gone", std::nullopt, "git rev-parse --git-common-dir: chdir: No such file or directory"},
      {"no repository", Exit(128, "fatal: not a git repository\n"),
       "not a git repository: fatal: not a git repository\n"},
      {"inside a worktree", Exit(0, "", "/other/lib\n/other/lib/.git\n"),
       "/other/lib/sub is not the top directory of a worktree"},
      {"bare repository", Exit(0, "", "/other/lib/sub\n/other/lib.git\n"),
       "/other/lib/sub has no main worktree"},
      {"odd output", Exit(0, "", "/other/lib/sub\n"),
       "git rev-parse --git-common-dir: unexpected output: /other/lib/sub\n"},
  };
  for (const auto& c : cases) {
    auto fakeExec = std::make_shared<FakeExecutor>();
    if (c.Answer) {
      fakeExec->Expect("git", {"rev-parse"}, *c.Answer);
    } else {
      fakeExec->ExpectError("git", {"rev-parse"}, cause);
    }
    auto repo = RepositoryOf(ctx_, *HostOf(fakeExec), "/other/lib/sub");
    ASSERT_FALSE(repo.has_value()) << c.What;
    EXPECT_EQ(repo.error().Message(), c.Want) << c.What;
    // Only a command that could not run has an underlying error to find; the other messages are
    // made from git's answer.
    if (!c.Answer) {
      EXPECT_TRUE(repo.error().Is(cause));
    }
  }
}

// These names are refused by CheckName itself, each with a reason of its own. A slash is refused
// wherever it stands, even at the end as in "auth/".
TEST_F(WorktreeManagerTest, CheckNameRefusesBeforeAskingGit) {
  struct Case {
    std::string Name, Reason;
  };
  const std::vector<Case> cases = {
      {"", "the name is empty"},          {" ", "the name is only spaces"},
      {"   ", "the name is only spaces"}, {"a/b", "a name cannot hold '/'"},
      {"/", "a name cannot hold '/'"},    {"auth/", "a name cannot hold '/'"},
  };
  for (const auto& c : cases) {
    auto checked = CheckName(ctx_, *fake_, c.Name);
    ASSERT_FALSE(checked.has_value()) << "\"" << c.Name << "\"";
    EXPECT_EQ(checked.error().Message(), c.Reason);
  }
  // One executor serves all the cases because none of them may reach git; a single recorded call
  // would mean that a local check was passed over.
  EXPECT_TRUE(fake_->Calls().empty());
}

TEST_F(WorktreeManagerTest, CheckNameAsksGit) {
  // Spaces around a name are not trimmed: git is asked about "corvalith/ auth " as typed, and its
  // verdict decides. Only a name of nothing but spaces is refused without asking.
  ASSERT_TRUE(CheckName(ctx_, *fake_, " auth ").has_value());
  fake_->Expect("git", {"check-ref-format"},
               Exit(128, "fatal: 'corvalith/a b' is not a valid branch name\n"));
  auto refused = CheckName(ctx_, *fake_, "a b");
  ASSERT_FALSE(refused.has_value());
  // The reason is worded from the branch name and not copied from git, whose own text has a
  // "fatal:" prefix and quotes.
  EXPECT_EQ(refused.error().Message(), "corvalith/a b is not a valid branch name");
  EXPECT_EQ(fake_->Lines(), (Lines{"git check-ref-format --branch corvalith/ auth ",
                                  "git check-ref-format --branch corvalith/a b"}));
  ExpectAllInDir("");

  // git that cannot be run says nothing about the name, so the error names the command and keeps
  // its cause instead of calling the name invalid.
  Error cause("no git");
  fake_->ExpectError("git", {"check-ref-format"}, cause);
  auto unrun = CheckName(ctx_, *fake_, "x");
  ASSERT_FALSE(unrun.has_value());
  EXPECT_EQ(unrun.error().Message(), "git check-ref-format: no git");
  EXPECT_TRUE(unrun.error().Is(cause));
}

// Exists compares whole lines of the listing with the path, with or without the leading "worktree
// ". The refused cases each hold text close to the path: "auth2" and "auth/sub" begin with it, and
// "/x/src/app-corvalith-auth" ends with it, so a plain substring search would wrongly accept them.
TEST_F(WorktreeManagerTest, ExistsMatchesListedWorktreePaths) {
  struct Case {
    std::string What;
    std::string StdoutText;
    std::int64_t ExitCode;
    bool Want;
  };
  const std::vector<Case> cases = {
      {"listed", Listing({kRoot, kPath}), 0, true},
      {"listed last, no final newline", "worktree /src/app\n\nworktree /src/app-corvalith-auth", 0,
       true},
      {"bare path line", "/src/app-corvalith-auth\n", 0, true},
      {"exit code not consulted", Listing({kPath}), 1, true},
      {"empty listing", "", 0, false},
      {"only the repository", Listing({kRoot}), 0, false},
      {"a longer name", Listing({kRoot, "/src/app-corvalith-auth2"}), 0, false},
      {"a deeper path", Listing({"/src/app-corvalith-auth/sub"}), 0, false},
      {"a path that ends the same", Listing({"/x/src/app-corvalith-auth"}), 0, false},
      {"different case", Listing({"/src/app-corvalith-Auth"}), 0, false},
  };
  for (const auto& c : cases) {
    auto fakeExec = std::make_shared<FakeExecutor>();
    fakeExec->Expect("git", {"worktree", "list"}, Exit(c.ExitCode, "", c.StdoutText));
    Manager m(HostOf(fakeExec), kRoot);
    EXPECT_EQ(m.Exists(ctx_, kPath), c.Want) << c.What;
    EXPECT_EQ(fakeExec->Lines(), Lines{"git worktree list --porcelain"}) << c.What;
    ASSERT_EQ(fakeExec->Calls().size(), 1u);
    EXPECT_EQ(fakeExec->Calls()[0].Dir, kRoot);
  }
}

// Exists returns a bare bool, so a listing that cannot run looks the same to the caller as a
// worktree that is not listed.
TEST_F(WorktreeManagerTest, ExistsIsNoOnRunnerError) {
  fake_->ExpectError("git", {"worktree", "list"}, Error("no git"));
  EXPECT_FALSE(In(kRoot).Exists(ctx_, kPath));
}

// A live listed worktree ends Create after one command: no branch test and no add, so what is in
// the directory is left as it was.
TEST_F(WorktreeManagerTest, CreateReusesListedWorktree) {
  fake_->Expect("git", {"worktree", "list"}, Exit(0, "", Listing({kRoot, kPath})));
  auto path = In(kRoot).Create(ctx_, "auth");
  ASSERT_TRUE(path.has_value()) << path.error().Message();
  EXPECT_EQ(*path, kPath);
  EXPECT_EQ(fake_->Lines(), Lines{"git worktree list --porcelain"});
  ExpectAllInDir(kRoot);
}

// A listed worktree whose directory git reports gone is pruned and made
// anew on its branch.
TEST_F(WorktreeManagerTest, CreateRemakesAPrunableWorktree) {
  // The "prunable" line must belong to the record of the wanted path; the main worktree's record
  // has none. Pruning has to come before the add, because git refuses to add a worktree at a path
  // it still has registered. The branch test then succeeds, so no branch is made and the work
  // committed on the old one is kept.
  fake_->Expect("git", {"worktree", "list"},
               Exit(0, "",
                    "worktree /src/app\nHEAD abc\nbranch refs/heads/main\n\n"
                    "worktree /src/app-corvalith-auth\nHEAD abc\nbranch refs/heads/corvalith/auth\n"
                    "prunable gitdir file points to non-existent location\n\n"));
  fake_->Expect("git", {"rev-parse"}, Exit(0, "", "abc\n"));
  auto path = In(kRoot).Create(ctx_, "auth");
  ASSERT_TRUE(path.has_value()) << path.error().Message();
  EXPECT_EQ(fake_->Lines(), (Lines{
                               "git worktree list --porcelain",
                               "git worktree prune",
                               "git rev-parse --verify corvalith/auth",
                               "git worktree add /src/app-corvalith-auth corvalith/auth",
                           }));
}

// The full path through Create: look for the worktree, look for the branch, make the branch, add
// the worktree. The branch has to come before the add, which names it as the thing to check out. A
// non-zero exit from rev-parse means "no such branch" and is not an error.
TEST_F(WorktreeManagerTest, CreateMakesBranchAndWorktree) {
  fake_->Expect("git", {"worktree", "list"}, Exit(0, "", Listing({kRoot})));
  fake_->Expect("git", {"rev-parse"}, Exit(128, "fatal: Needed a single revision\n"));
  auto path = In(kRoot).Create(ctx_, "auth");
  ASSERT_TRUE(path.has_value()) << path.error().Message();
  EXPECT_EQ(*path, kPath);
  EXPECT_EQ(fake_->Lines(), (Lines{
                               "git worktree list --porcelain",
                               "git rev-parse --verify corvalith/auth",
                               "git branch corvalith/auth",
                               "git worktree add /src/app-corvalith-auth corvalith/auth",
                           }));
  ExpectAllInDir(kRoot);
}

// A worktree whose name extends this one is no reason to skip the creation.
TEST_F(WorktreeManagerTest, CreateIsNotFooledByLongerListedName) {
  // The path of "auth" is the beginning of the listed path of "auth2". Taking that for a match
  // would return a path where no worktree had been made.
  fake_->Expect("git", {"worktree", "list"},
               Exit(0, "", Listing({kRoot, "/src/app-corvalith-auth2"})));
  fake_->Expect("git", {"rev-parse"}, Exit(1));
  auto path = In(kRoot).Create(ctx_, "auth");
  ASSERT_TRUE(path.has_value()) << path.error().Message();
  EXPECT_EQ(*path, kPath);
  EXPECT_EQ(fake_->Lines(), (Lines{
                               "git worktree list --porcelain",
                               "git rev-parse --verify corvalith/auth",
                               "git branch corvalith/auth",
                               "git worktree add /src/app-corvalith-auth corvalith/auth",
                           }));
}

TEST_F(WorktreeManagerTest, CreateReusesExistingBranch) {
  // Exit code 0 says that the branch is there, so the `git branch` step is left out; git would
  // refuse to make a branch that exists. The listing has no scripted answer and so does not show
  // the worktree.
  fake_->Expect("git", {"rev-parse"}, Exit(0, "", "0123abcd\n"));
  auto path = In(kRoot).Create(ctx_, "auth");
  ASSERT_TRUE(path.has_value()) << path.error().Message();
  EXPECT_EQ(fake_->Lines(), (Lines{
                               "git worktree list --porcelain",
                               "git rev-parse --verify corvalith/auth",
                               "git worktree add /src/app-corvalith-auth corvalith/auth",
                           }));
}

// A failed listing counts as "not listed"; the creation goes on.
TEST_F(WorktreeManagerTest, CreateGoesOnWhenListingCannotRun) {
  fake_->ExpectError("git", {"worktree", "list"}, Error("no git"));
  fake_->Expect("git", {"rev-parse"}, Exit(0));
  auto path = In(kRoot).Create(ctx_, "auth");
  ASSERT_TRUE(path.has_value());
  // The three calls are the listing that failed, the branch test and the add. Remove is stricter:
  // there, a listing that cannot run ends the whole operation.
  EXPECT_EQ(fake_->Lines().size(), 3u);
}

TEST_F(WorktreeManagerTest, CreateNameIsUsedVerbatim) {
  fake_->Expect("git", {"rev-parse"}, Exit(1));
  auto path = In("/src/my repo").Create(ctx_, "my feature");
  ASSERT_TRUE(path.has_value());
  EXPECT_EQ(*path, "/src/my repo-corvalith-my feature");
  // Compares argument lists and not joined lines, because a joined line cannot tell one argument
  // "corvalith/my feature" from two. Create does not check the name first: no check-ref-format is
  // among the four calls, so that is left to CheckName.
  auto calls = fake_->Calls();
  ASSERT_EQ(calls.size(), 4u);
  EXPECT_EQ(calls[1].Args, (Lines{"rev-parse", "--verify", "corvalith/my feature"}));
  EXPECT_EQ(calls[2].Args, (Lines{"branch", "corvalith/my feature"}));
  EXPECT_EQ(calls[3].Args, (Lines{"worktree", "add", "/src/my repo-corvalith-my feature",
                                  "corvalith/my feature"}));
  ExpectAllInDir("/src/my repo");
}

TEST_F(WorktreeManagerTest, CreateFailures) {
  Error cause("spawn failed");
  // RunnerError tells the two kinds of failure apart: true when the command cannot run, false when
  // it runs and exits non-zero. FailingPrefix is the step that fails.
  struct Case {
    std::string What;
    std::vector<std::string> FailingPrefix;
    bool RunnerError;
    std::string WantMessage;
    size_t WantCalls;
  };
  // WantCalls is the place of the failing step in the order listing, branch test, branch, add: 2
  // for rev-parse, 3 for branch, 4 for add. Git's stderr is kept whole, newline included, and only
  // the add's message gives the exit code. The prefix {"worktree", "add"} does not touch the
  // listing, which also begins with "worktree".
  const std::vector<Case> cases = {
      {"branch test cannot run", {"rev-parse"}, true, "git rev-parse: spawn failed", 2},
      {"branch cannot run", {"branch"}, true, "git branch create: spawn failed", 3},
      {"branch fails",
       {"branch"},
       false,
       "git branch create failed: fatal: 'corvalith/auth' is not a valid branch name\n",
       3},
      {"worktree add cannot run", {"worktree", "add"}, true, "git worktree add: spawn failed", 4},
      {"worktree add fails",
       {"worktree", "add"},
       false,
       "git worktree add failed (exit 128): fatal: '/src/app-corvalith-auth' already exists\n",
       4},
  };
  for (const auto& c : cases) {
    auto fakeExec = std::make_shared<FakeExecutor>();
    // The branch test says "missing" unless it is the step that fails.
    if (c.FailingPrefix[0] != "rev-parse") fakeExec->Expect("git", {"rev-parse"}, Exit(1));
    // The scripted stdout "out" is in none of the wanted messages, which shows that only stderr is
    // reported.
    if (c.RunnerError) {
      fakeExec->ExpectError("git", c.FailingPrefix, cause);
    } else if (c.FailingPrefix[0] == "branch") {
      fakeExec->Expect("git", c.FailingPrefix,
                       Exit(128, "fatal: 'corvalith/auth' is not a valid branch name\n", "out"));
    } else {
      fakeExec->Expect("git", c.FailingPrefix,
                       Exit(128, "fatal: '/src/app-corvalith-auth' already exists\n", "out"));
    }
    Manager m(HostOf(fakeExec), kRoot);
    auto path = m.Create(ctx_, "auth");
    ASSERT_FALSE(path.has_value()) << c.What;
    EXPECT_EQ(path.error().Message(), c.WantMessage) << c.What;
    if (c.RunnerError) {
      EXPECT_TRUE(path.error().Is(cause)) << c.What;
    }
    // Nothing runs after the failing step, and nothing is undone.
    EXPECT_EQ(fakeExec->Calls().size(), c.WantCalls) << c.What;
  }
}

// A full 40-digit commit name. It is scripted with a newline after it, so finding exactly this
// value in Removal::Commit shows that the output was trimmed.
constexpr const char* kTip = "0123456789abcdef0123456789abcdef01234567";

// The order matters. The worktree goes before its branch, because git will not delete a branch
// that is checked out in a worktree. The tip is read before `git branch -D`, since afterwards the
// name no longer leads to the commit that a user needs to bring the branch back. Asking for
// refs/heads/ in full keeps a tag of the same name from passing for the branch.
TEST_F(WorktreeManagerTest, RemoveRunsPruneRemoveAndBranchDelete) {
  fake_->Expect("git", {"worktree", "list"}, Exit(0, "", Listing({kRoot, kPath})));
  fake_->Expect("git", {"rev-parse"}, Exit(0, "", std::string(kTip) + "\n"));
  auto done = In(kRoot).Remove(ctx_, "auth");
  ASSERT_TRUE(done.has_value()) << done.error().Message();
  // The fields in order: NotAWorktree, WorktreePath, Branch, Commit, Kept, Locked. The path,
  // branch and commit are filled in only for what was really removed.
  EXPECT_EQ(*done, (Removal{false, kPath, "corvalith/auth", kTip, "", false}));
  EXPECT_EQ(fake_->Lines(), (Lines{
                               "git worktree list --porcelain",
                               "git worktree prune",
                               "git worktree remove --force /src/app-corvalith-auth",
                               "git rev-parse --verify --quiet refs/heads/corvalith/auth",
                               "git branch -D corvalith/auth",
                           }));
  ExpectAllInDir(kRoot);
}

// With no worktree listed and nothing at its path (a paused instance, say)
// only the branch goes; a listed worktree whose directory is gone loses
// git's record of it.
TEST_F(WorktreeManagerTest, RemoveWithoutAWorktreeDirectory) {
  struct Case {
    std::string What;
    std::string Listing;
    Removal Want;
    Lines WantLines;
  };
  // The record of a worktree whose directory is gone. Pruning alone drops it, so no `worktree
  // remove` follows.
  const std::string prunable =
      "worktree /src/app\nHEAD abc\nbranch refs/heads/main\n\n"
      "worktree /src/app-corvalith-auth\nHEAD abc\nbranch refs/heads/corvalith/auth\n"
      "prunable gitdir file points to non-existent location\n\n";
  // Both cases run the same four commands and differ only in the result. The deleted directory's
  // path is reported as removed, because git had a record of it until the prune; in the first case
  // only "auth2" is listed, so there is no path to report.
  const std::vector<Case> cases = {
      {"no worktree",
       Listing({kRoot, "/src/app-corvalith-auth2"}),
       {false, "", "corvalith/auth", kTip, "", false},
       {"git worktree list --porcelain", "git worktree prune",
        "git rev-parse --verify --quiet refs/heads/corvalith/auth",
        "git branch -D corvalith/auth"}},
      {"directory deleted by hand",
       prunable,
       {false, kPath, "corvalith/auth", kTip, "", false},
       {"git worktree list --porcelain", "git worktree prune",
        "git rev-parse --verify --quiet refs/heads/corvalith/auth",
        "git branch -D corvalith/auth"}},
  };
  for (const auto& c : cases) {
    auto fakeExec = std::make_shared<FakeExecutor>();
    fakeExec->Expect("git", {"worktree", "list"}, Exit(0, "", c.Listing));
    fakeExec->Expect("git", {"rev-parse"}, Exit(0, "", std::string(kTip) + "\n"));
    auto done = Manager(HostOf(fakeExec), kRoot).Remove(ctx_, "auth");
    ASSERT_TRUE(done.has_value()) << c.What << ": " << done.error().Message();
    EXPECT_EQ(*done, c.Want) << c.What;
    EXPECT_EQ(fakeExec->Lines(), c.WantLines) << c.What;
  }
}

TEST_F(WorktreeManagerTest, RemoveOfNothingDeletesNothing) {
  // The branch test finds nothing, so `git branch -D` is not run. Removing a name that has neither
  // worktree nor branch is a success with an empty Removal, not an error.
  fake_->Expect("git", {"rev-parse"}, Exit(1));
  auto done = In(kRoot).Remove(ctx_, "auth");
  ASSERT_TRUE(done.has_value());
  EXPECT_EQ(*done, Removal{});
  EXPECT_EQ(fake_->Lines(), (Lines{"git worktree list --porcelain", "git worktree prune",
                                  "git rev-parse --verify --quiet refs/heads/corvalith/auth"}));
}

// A removal that git refuses leaves the worktree and its branch (checked
// out there), and says why in git's words; a locked worktree is not even
// tried, and the reason of its lock is told with how to unlock it. A
// branch that git refuses to delete is no failure.
TEST_F(WorktreeManagerTest, RemoveTellsWhyTheWorktreeStayed) {
  // Ends in "locked " with its space, so that a case can add a reason. The case without a reason
  // cuts off that last character, which leaves the bare "locked" line that git prints when none
  // was given.
  const std::string locked = "worktree /src/app\nHEAD abc\nbranch refs/heads/main\n\n"
                             "worktree /src/app-corvalith-auth\nHEAD abc\n"
                             "branch refs/heads/corvalith/auth\nlocked ";
  struct Case {
    std::string What;
    std::string Listing;
    std::optional<exec::Result> Removed;  // the answer to the forced removal, if it runs
    Removal Want;
    Lines WantLines;
  };
  const std::string unlock = "; `git worktree unlock /src/app-corvalith-auth` unlocks it";
  // Kept holds git's stderr without its newline, or the command and exit code when git said
  // nothing. A locked worktree stops Remove right after the listing, before even the prune, and
  // only then is Locked true. Branch and Commit stay empty throughout, since the branch is not
  // touched while its worktree stands.
  const std::vector<Case> cases = {
      {"git refuses",
       Listing({kRoot, kPath}),
       Exit(128, "fatal: '/src/app-corvalith-auth' contains modified or untracked files\n"),
       {false, "", "", "", "fatal: '/src/app-corvalith-auth' contains modified or untracked files",
        false},
       {"git worktree list --porcelain", "git worktree prune",
        "git worktree remove --force /src/app-corvalith-auth"}},
      {"git says nothing", Listing({kRoot, kPath}), Exit(2),
       {false, "", "", "", "git worktree remove failed (exit 2)", false},
       {"git worktree list --porcelain", "git worktree prune",
        "git worktree remove --force /src/app-corvalith-auth"}},
      {"locked with a reason", locked + "on a usb disk\n\n", std::nullopt,
       {false, "", "", "", "it is locked (on a usb disk)" + unlock, true},
       {"git worktree list --porcelain"}},
      {"locked without one", locked.substr(0, locked.size() - 1) + "\n", std::nullopt,
       {false, "", "", "", "it is locked" + unlock, true},
       {"git worktree list --porcelain"}},
  };
  for (const auto& c : cases) {
    auto fakeExec = std::make_shared<FakeExecutor>();
    fakeExec->Expect("git", {"worktree", "list"}, Exit(0, "", c.Listing));
    // Left unscripted for locked worktrees, where the command must not run. If it did run, it
    // would count as a success, and the comparison with WantLines would catch it.
    if (c.Removed) fakeExec->Expect("git", {"worktree", "remove"}, *c.Removed);
    auto done = Manager(HostOf(fakeExec), kRoot).Remove(ctx_, "auth");
    ASSERT_TRUE(done.has_value()) << c.What << ": " << done.error().Message();
    EXPECT_EQ(*done, c.Want) << c.What;
    EXPECT_EQ(fakeExec->Lines(), c.WantLines) << c.What;
  }

  // Two failures that do not fail Remove: a prune that cannot run is passed over, and a refused
  // branch deletion leaves Branch and Commit empty, though the tip had been read. The worktree's
  // path is still reported, because that part was done. All five commands run.
  fake_->Expect("git", {"worktree", "list"}, Exit(0, "", Listing({kRoot, kPath})));
  fake_->ExpectError("git", {"worktree", "prune"}, Error("prune cannot run"));
  fake_->Expect("git", {"rev-parse"}, Exit(0, "", std::string(kTip) + "\n"));
  fake_->Expect("git", {"branch", "-D"}, Exit(1, "error: cannot delete branch checked out\n"));
  auto done = In(kRoot).Remove(ctx_, "auth");
  ASSERT_TRUE(done.has_value());
  EXPECT_EQ(*done, (Removal{false, kPath, "", "", "", false}));
  EXPECT_EQ(fake_->Lines().size(), 5u);
}

TEST_F(WorktreeManagerTest, RemoveFailsOnRunnerErrors) {
  Error cause("spawn failed");
  struct Case {
    std::vector<std::string> Failing;
    std::string Want;
    size_t WantCalls;
  };
  // WantCalls follows the order listing, prune, remove, branch test, branch delete. The prune is
  // call 2 and is not among the failures, because Remove goes on without it. A listing that cannot
  // run stops everything at call 1, before anything is deleted.
  const std::vector<Case> cases = {
      {{"worktree", "list"}, "git worktree list: spawn failed", 1},
      // The branch is left alone when the worktree could not be removed.
      {{"worktree", "remove"}, "git worktree remove: spawn failed", 3},
      {{"rev-parse"}, "git rev-parse: spawn failed", 4},
      {{"branch", "-D"}, "git branch delete: spawn failed", 5},
  };
  for (const auto& c : cases) {
    auto fakeExec = std::make_shared<FakeExecutor>();
    // The listing gets its normal answer except in the case that makes it fail. Failing[1] is read
    // only after Failing[0] proves to be "worktree"; {"rev-parse"} has no second element, so the
    // order of the two tests must stay.
    if (c.Failing[0] != "worktree" || c.Failing[1] != "list") {
      fakeExec->Expect("git", {"worktree", "list"}, Exit(0, "", Listing({kRoot, kPath})));
    }
    // In the last case the branch test has no scripted answer and prints no commit; its success
    // alone is enough to lead on to the delete.
    fakeExec->ExpectError("git", c.Failing, cause);
    auto done = Manager(HostOf(fakeExec), kRoot).Remove(ctx_, "auth");
    ASSERT_FALSE(done.has_value()) << c.Want;
    EXPECT_EQ(done.error().Message(), c.Want);
    EXPECT_TRUE(done.error().Is(cause));
    EXPECT_EQ(fakeExec->Calls().size(), c.WantCalls) << c.Want;
  }
}

// Checks directly the matching rule that Exists is held to above: the longer "auth2" path does not
// count as "auth", and an empty listing holds no path.
TEST(ListsWorktreeTest, WholeLinesOnly) {
  EXPECT_TRUE(ListsWorktree(Listing({kRoot, kPath}), kPath));
  EXPECT_TRUE(ListsWorktree(Listing({kRoot}), kRoot));
  EXPECT_FALSE(ListsWorktree(Listing({kRoot, "/src/app-corvalith-auth2"}), kPath));
  EXPECT_FALSE(ListsWorktree("", kPath));
}

}  // namespace
}  // namespace corvalith::worktree
