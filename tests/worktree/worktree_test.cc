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
#include "support/temp_dir.h"

namespace corvalith::worktree {

// How a failing expectation prints a removal: its fields by name.
inline void PrintTo(const Removal& r, std::ostream* out) {
  *out << "{NotAWorktree=" << r.NotAWorktree << " WorktreePath=\"" << r.WorktreePath
       << "\" Branch=\"" << r.Branch << "\" Commit=\"" << r.Commit << "\" Kept=\"" << r.Kept
       << "\" Locked=" << r.Locked << "}";
}
// GoogleTest finds PrintTo by argument-dependent lookup, so both overloads have to sit in the
// namespace of Creation and Removal. Moved into the unnamed namespace or into corvalith::testing
// they would no longer be picked up for these types, and a failure would show them in the
// library's fallback form.
inline void PrintTo(const Creation& c, std::ostream* out) {
  *out << "{WorktreePath=\"" << c.WorktreePath << "\" MadeBranch=" << c.MadeBranch
       << " MadeWorktree=" << c.MadeWorktree << "}";
}

namespace {

using corvalith::testing::FakeExecutor;
using corvalith::testing::FakeHost;
using corvalith::testing::HostOf;
using Lines = std::vector<std::string>;

// The paths and the branch name are tied together by the rule under test: the worktree path is the
// root, then "-corvalith-", then the name, and the branch is "corvalith/" plus the name. For the
// name "auth" this gives /src/app-corvalith-auth and corvalith/auth. Change one of them and the
// literal command lines further down have to change too.
constexpr const char* kRoot = "/src/app";
// Tests using this path count on nothing being there: a directory at the worktree path sends Make
// down another route, which WorktreeAtThePathTest covers with a real temporary directory.
constexpr const char* kPath = "/src/app-corvalith-auth";

// The order is code, stderr, stdout, while exec::Result starts with stdout. So Exit(128, "fatal:
// ...") is a refusal with an error text, and an answer on stdout needs the empty string in
// between: Exit(0, "", "abc\n").
exec::Result Exit(std::int64_t code, std::string err = "", std::string out = "") {
  return exec::Result{std::move(out), std::move(err), code};
}

std::string Listing(const std::vector<std::string>& paths) {
  std::string out;
  // Each entry ends in a blank line, as in git's porcelain format. The branch is refs/heads/x
  // whatever the path, so a test that expects corvalith/auth to be deleted after such a listing
  // also shows that the branch name comes from the instance name and not from the listing.
  for (const auto& p : paths) out += "worktree " + p + "\nHEAD 0123abcd\nbranch refs/heads/x\n\n";
  return out;
}

// GoogleTest builds a new fixture for each test, so fake_ starts without calls or scripted
// answers. The table-driven tests go further and make one FakeExecutor per case, since leftover
// answers and recorded calls of one case would otherwise spoil the exact line comparison of the
// next.
class WorktreeManagerTest : public ::testing::Test {
 protected:
  // Must be declared before host_: members are initialized in declaration order, and host_ is
  // built from this pointer. The two share the executor, so what a Manager runs through host_ can
  // be read back from fake_.
  std::shared_ptr<FakeExecutor> fake_ = std::make_shared<FakeExecutor>();
  std::shared_ptr<FakeHost> host_ = HostOf(fake_);
  Context ctx_ = Context::Background();

  // The Manager of the repository at `root` on the test's host.
  Manager In(const std::string& root) const { return Manager(host_, root); }

  // Every call ran git through RunDir in `dir`.
  void ExpectAllInDir(const std::string& dir) {
    // With no recorded call the loop passes without checking anything. It proves where calls ran,
    // not that any did, so a test that needs the latter also compares Lines() or the number of
    // calls.
    for (const auto& call : fake_->Calls()) {
      EXPECT_EQ(call.Name, "git") << call.Line();
      EXPECT_FALSE(call.ViaRun) << call.Line();
      EXPECT_EQ(call.Dir, dir) << call.Line();
    }
  }
};

// git prints its answers in the order of the options, so the reply is read by position: top
// directory, git directory, common git directory. --path-format stands before the two directory
// options because it affects the ones that follow it.
constexpr const char* kRootLine =
    "git rev-parse --show-toplevel --path-format=absolute --git-dir --git-common-dir";

TEST_F(WorktreeManagerTest, ProjectRootTrimsOutputAndRunsInFromDir) {
  // Git directory and common directory are the same here, which marks a main worktree, so the
  // first line is the result.
  fake_->Expect("git", {"rev-parse"}, Exit(0, "", "/src/app\n/src/app/.git\n/src/app/.git\n"));
  auto root = ProjectRoot(ctx_, *host_, "/src/app/sub dir");
  ASSERT_TRUE(root.has_value()) << root.error().Message();
  EXPECT_EQ(*root, "/src/app");
  EXPECT_EQ(fake_->Lines(), Lines{kRootLine});
  // The directory holds a space and is still handed over as one value, unquoted and unchanged.
  ExpectAllInDir("/src/app/sub dir");
}

// From inside a linked worktree the main worktree is the repository; where
// git's answer does not tell it, the worktree's own top stands. One call
// asks for all of it.
TEST_F(WorktreeManagerTest, ProjectRootOfALinkedWorktreeIsTheMainOne) {
  // Dirs is appended to a fixed first line, the linked worktree's top, so a case differs from the
  // others just in what git says about its directories.
  struct Case {
    std::string What;
    std::string Dirs;  // what git prints after the top-level directory
    std::string Want;
  };
  // The main worktree is told only by a common directory that differs from the git directory and
  // ends in "/.git": /src/app/.git gives /src/app. /s/.git/modules/m has ".git" in the middle, and
  // /store/app.git has it as a suffix of another name, so neither names a main worktree. An old
  // git echoes the unknown --path-format option as a line of its own, which shifts the lines after
  // it. In these doubtful cases the result is the top directory, not an error.
  const std::vector<Case> cases = {
      {"linked worktree", "/src/app/.git/worktrees/app-corvalith-auth\n/src/app/.git\n",
       "/src/app"},
      {"main worktree", "/src/app/.git\n/src/app/.git\n", "/src/app-corvalith-auth"},
      {"submodule", "/s/.git/modules/m/worktrees/w\n/s/.git/modules/m\n",
       "/src/app-corvalith-auth"},
      {"git directory kept apart", "/store/app.git/worktrees/w\n/store/app.git\n",
       "/src/app-corvalith-auth"},
      {"old git", "--path-format=absolute\n.git\n.git\n", "/src/app-corvalith-auth"},
      {"no directories", "", "/src/app-corvalith-auth"},
      {"one directory", "/src/app/.git\n", "/src/app-corvalith-auth"},
  };
  for (const auto& c : cases) {
    auto fakeExec = std::make_shared<FakeExecutor>();
    fakeExec->Expect("git", {"rev-parse"}, Exit(0, "", "/src/app-corvalith-auth\n" + c.Dirs));
    auto root = ProjectRoot(ctx_, *HostOf(fakeExec), "/src/app-corvalith-auth/sub");
    ASSERT_TRUE(root.has_value()) << c.What << ": " << root.error().Message();
    EXPECT_EQ(*root, c.Want) << c.What;
    // The fallback cases must not ask git a second time either, so the same single line is
    // expected for each of them.
    EXPECT_EQ(fakeExec->Lines(), Lines{kRootLine}) << c.What;
  }
}

TEST_F(WorktreeManagerTest, ProjectRootWithEmptyFromDirUsesCurrentDirectory) {
  // Space, tab, carriage return and extra newlines around the path all have to go. With no
  // directory lines after it, this is also the "no directories" fallback, so the top directory
  // itself is the result.
  fake_->Expect("git", {"rev-parse"}, Exit(0, "", " \t/src/app\r\n\n"));
  auto root = ProjectRoot(ctx_, *host_, "");
  ASSERT_TRUE(root.has_value());
  EXPECT_EQ(*root, "/src/app");
  // The empty string reaches the executor as it is; it is not replaced by a path on the way.
  ExpectAllInDir("");
}

// Three ways to fail, in order: git cannot be started, git refuses with words, git refuses without
// words. They share one fake and one prefix, so each scripted answer has to serve a single call
// for the next one to take effect.
TEST_F(WorktreeManagerTest, ProjectRootFailures) {
  Error cause("exec: \"git\": executable file not found in $PATH");
  fake_->ExpectError("git", {"rev-parse"}, cause);
  auto root = ProjectRoot(ctx_, *host_, "/x");
  ASSERT_FALSE(root.has_value());
  // The prefix is a shortened command, not the full argument list that ran, and the cause stays
  // reachable through Is(), so a caller can still test for it.
  EXPECT_EQ(root.error().Message(),
            "git rev-parse --show-toplevel: exec: \"git\": executable file not found in $PATH");
  EXPECT_TRUE(root.error().Is(cause));

  const std::string stderrText =
      "fatal: not a git repository (or any of the parent directories): .git\n";
  // The stdout text is there to show that it does not leak into the message, which is stderr
  // without its final newline.
  fake_->Expect("git", {"rev-parse"}, Exit(128, stderrText, "ignored stdout"));
  root = ProjectRoot(ctx_, *host_, "/x");
  ASSERT_FALSE(root.has_value());
  // git's words say it all, once.
  EXPECT_EQ(root.error().Message(),
            "fatal: not a git repository (or any of the parent directories): .git");
  // Stderr of nothing but white space counts as empty once trimmed. The message then falls back to
  // the command and its exit code, so that the caller never gets a blank error.
  fake_->Expect("git", {"rev-parse"}, Exit(128, " \n"));
  root = ProjectRoot(ctx_, *host_, "/x");
  ASSERT_FALSE(root.has_value());
  EXPECT_EQ(root.error().Message(), "git rev-parse --show-toplevel failed (exit 128)");
  // One call each, also when it fails.
  EXPECT_EQ(fake_->Lines().size(), 3u);
}

TEST_F(WorktreeManagerTest, RepositoryOfAWorktree) {
  // The first line must name the directory asked about and the second yields the repository:
  // /other/lib/.git without "/.git" is /other/lib. The argument below has a trailing slash that
  // git's line lacks, and the two must still compare as equal.
  fake_->Expect("git", {"rev-parse"}, Exit(0, "", "/other/lib-corvalith-x\n/other/lib/.git\n"));
  auto repo = RepositoryOf(ctx_, *host_, "/other/lib-corvalith-x/");
  ASSERT_TRUE(repo.has_value()) << repo.error().Message();
  EXPECT_EQ(*repo, "/other/lib");
  EXPECT_EQ(fake_->Lines(),
            Lines{"git rev-parse --path-format=absolute --show-toplevel --git-common-dir"});
  // The slash is ignored for the comparison alone; the call runs in the directory exactly as it
  // was given.
  ExpectAllInDir("/other/lib-corvalith-x/");
}

TEST_F(WorktreeManagerTest, RepositoryOfFailures) {
  Error cause("chdir: No such file or directory");
  struct Case {
    std::string What;
    std::optional<exec::Result> Answer;  // nullopt: git cannot be run
    std::string Want;
  };
  // The directory asked about is /other/lib/sub throughout. Reported top /other/lib differs from
  // it, so it lies inside a worktree instead of being one. For the bare repository the top
  // matches, but /other/lib.git does not end in "/.git", so there is no main worktree to name. A
  // single line cannot be split into top and common directory and is quoted as unexpected. Unlike
  // ProjectRoot, these messages keep the final newline of git's text.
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
    // Only a failure to run git has an underlying error to look for; the other messages are made
    // from git's answer.
    if (!c.Answer) {
      EXPECT_TRUE(repo.error().Is(cause));
    }
  }
}

// Names are checked without running anything; whether git agrees is
// checked against git itself (worktree_git_test.cc).
TEST_F(WorktreeManagerTest, CheckNameRunsNothing) {
  struct Case {
    std::string Name, Reason;  // reason "" when the name is fine
  };
  // The cases follow the order in which the reasons win: empty, only spaces, a slash, then the
  // branch name rules. " auth " is refused, not trimmed, and its message shows two spaces after
  // "auth", one from the name and one from the sentence. "-x" is fine because the branch is
  // corvalith/-x, which does not begin with a dash.
  const std::vector<Case> cases = {
      {"", "the name is empty"},
      {" ", "the name is only spaces"},
      {"   ", "the name is only spaces"},
      {"a/b", "a name cannot hold '/'"},
      {"/", "a name cannot hold '/'"},
      {"auth/", "a name cannot hold '/'"},
      {" auth ", "corvalith/ auth  is not a valid branch name"},
      {"a b", "corvalith/a b is not a valid branch name"},
      {"auth", ""},
      {"-x", ""},
  };
  for (const auto& c : cases) {
    auto checked = CheckName(c.Name);
    if (c.Reason.empty()) {
      EXPECT_TRUE(checked.has_value()) << "\"" << c.Name << "\"";
    } else {
      // ASSERT, because reading error() on the next line needs a result that holds one.
      ASSERT_FALSE(checked.has_value()) << "\"" << c.Name << "\"";
      EXPECT_EQ(checked.error().Message(), c.Reason);
    }
  }
  EXPECT_TRUE(fake_->Calls().empty());
}

TEST_F(WorktreeManagerTest, ExistsMatchesListedWorktreePaths) {
  struct Case {
    std::string What;
    std::string StdoutText;
    std::int64_t ExitCode;
    bool Want;
  };
  // A path counts as listed when a whole line equals it, with or without the "worktree " in front.
  // The near misses each rule out a looser comparison: a longer name rules out a prefix test,
  // /x/src/app-corvalith-auth a suffix or substring test, and the capital A a comparison that
  // ignores case. The exit code plays no part, only the text does.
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

TEST_F(WorktreeManagerTest, ExistsIsNoOnRunnerError) {
  // Exists returns a plain bool and so has no way to report the error; "cannot tell" becomes "no".
  // Remove treats the same failure of the listing as an error.
  fake_->ExpectError("git", {"worktree", "list"}, Error("no git"));
  EXPECT_FALSE(In(kRoot).Exists(ctx_, kPath));
}

// What git says when -b names a branch that exists.
exec::Result BranchExists(const std::string& branch = "corvalith/auth") {
  // The exit code is not what identifies this refusal: other cases below also exit with 255 but in
  // different words, and there Make first looks at the branch. It is the "a branch named ...
  // already exists" text that counts.
  return Exit(255, "Preparing worktree (new branch '" + branch + "')\nfatal: a branch named '" +
                       branch + "' already exists\n");
}

// The two forms of the command differ in more than -b. With it git creates the branch named before
// the path; without it the path comes first and an existing branch is checked out there. The
// second form fails if the branch is missing, which is why a branch has to be found or made before
// it runs.
constexpr const char* kAddNew = "git worktree add -b corvalith/auth /src/app-corvalith-auth";
constexpr const char* kAddOld = "git worktree add /src/app-corvalith-auth corvalith/auth";

// A name not used before: one git call makes the branch and the worktree,
// in git's untranslated words.
TEST_F(WorktreeManagerTest, CreateOfANewNameIsOneCall) {
  // Nothing is scripted, so this relies on the fake answering an unknown call with success and
  // empty output. Several later tests lean on the same default for the steps they do not name.
  auto made = In(kRoot).Make(ctx_, "auth");
  ASSERT_TRUE(made.has_value()) << made.error().Message();
  EXPECT_EQ(*made, (Creation{kPath, true, true}));
  EXPECT_EQ(fake_->Lines(), Lines{kAddNew});
  ExpectAllInDir(kRoot);
  // LC_ALL=C is part of the logic, not decoration: Make recognizes an existing branch by git's
  // English wording, which a translated message would not match.
  EXPECT_EQ(fake_->Calls()[0].Env, (exec::EnvOverrides{{"LC_ALL", "C"}}));
}

TEST_F(WorktreeManagerTest, CreateNameIsUsedVerbatim) {
  // The name holds a space, which CheckName refuses. Create takes it as it is, so checking a name
  // is a step of its own that a caller does beforehand.
  auto path = In("/src/my repo").Create(ctx_, "my feature");
  ASSERT_TRUE(path.has_value());
  EXPECT_EQ(*path, "/src/my repo-corvalith-my feature");
  auto calls = fake_->Calls();
  ASSERT_EQ(calls.size(), 1u);
  // Args is compared here instead of the joined line: in a line, a name with a space looks the
  // same as two separate arguments.
  EXPECT_EQ(calls[0].Args, (Lines{"worktree", "add", "-b", "corvalith/my feature",
                                  "/src/my repo-corvalith-my feature"}));
  ExpectAllInDir("/src/my repo");
}

// When the single call is refused, what is there is found out and the
// creation goes on from it: a branch git names as existing is checked out
// as it is; after any other refusal a branch that is there now is the
// call's own (git makes it before it looks at the path), and one that is
// not is made as before.
TEST_F(WorktreeManagerTest, CreateGoesOnFromWhatARefusedCallLeft) {
  // A registered worktree whose directory is gone carries a "prunable" line. Its record has to be
  // pruned before the next add, since git refuses to add a worktree at a path it still has
  // registered.
  const std::string prunable =
      "worktree /src/app\nHEAD abc\nbranch refs/heads/main\n\n"
      "worktree /src/app-corvalith-auth\nHEAD abc\nbranch refs/heads/corvalith/auth\n"
      "prunable gitdir file points to non-existent location\n\n";
  const exec::Result registered =
      Exit(128,
           "fatal: '/src/app-corvalith-auth' is a missing but already registered worktree;\n"
           "use 'add -f' to override, or 'prune' or 'remove' to clear\n");
  struct Case {
    std::string What;
    exec::Result Refusal;
    std::string Listing;
    std::optional<exec::Result> LeftBranch;  // the look at the branch after the refusal
    Lines Want;
    Creation Made;
  };
  // Where the refusal names the branch as existing, no look at it is needed and MadeBranch is
  // false. Otherwise the exit code of merge-base --is-ancestor decides. 0 means the branch is
  // there and adds nothing to HEAD, so it counts as made by the call. 1 means it has commits of
  // its own, so it was there before. 128 means it is missing, so rev-parse and git branch follow
  // and MadeBranch is true again. "git worktree prune" shows up just in the cases whose listing
  // has a prunable entry.
  const std::vector<Case> cases = {
      {"existing branch",
       BranchExists(),
       Listing({kRoot}),
       std::nullopt,
       {kAddNew, "git worktree list --porcelain", kAddOld},
       {kPath, false, true}},
      {"existing branch, a longer name listed",
       BranchExists(),
       Listing({kRoot, "/src/app-corvalith-auth2"}),
       std::nullopt,
       {kAddNew, "git worktree list --porcelain", kAddOld},
       {kPath, false, true}},
      {"existing branch, its worktree's directory deleted by hand",
       BranchExists(),
       prunable,
       std::nullopt,
       {kAddNew, "git worktree list --porcelain", "git worktree prune", kAddOld},
       {kPath, false, true}},
      {"registered worktree, the branch made by the refused call",
       registered,
       prunable,
       Exit(0),
       {kAddNew, "git merge-base --is-ancestor refs/heads/corvalith/auth HEAD",
        "git worktree list --porcelain", "git worktree prune", kAddOld},
       {kPath, true, true}},
      {"registered worktree, no branch made",
       registered,
       prunable,
       Exit(128, "fatal: Not a valid object name refs/heads/corvalith/auth\n"),
       {kAddNew, "git merge-base --is-ancestor refs/heads/corvalith/auth HEAD",
        "git worktree list --porcelain", "git worktree prune",
        "git rev-parse --verify corvalith/auth", "git branch corvalith/auth", kAddOld},
       {kPath, true, true}},
      // Words that do not say the branch exists (git's untranslated words
      // do): a branch there with commits of its own is not the call's; one
      // that holds nothing HEAD does not may count as made, since deleting
      // it loses nothing.
      {"other words, a branch with commits of its own",
       Exit(255, "fatal: Ein Branch namens 'corvalith/auth' existiert bereits.\n"),
       Listing({kRoot}),
       Exit(1),
       {kAddNew, "git merge-base --is-ancestor refs/heads/corvalith/auth HEAD",
        "git worktree list --porcelain", kAddOld},
       {kPath, false, true}},
      {"other words, a branch at HEAD",
       Exit(255, "fatal: Ein Branch namens 'corvalith/auth' existiert bereits.\n"),
       Listing({kRoot}),
       Exit(0),
       {kAddNew, "git merge-base --is-ancestor refs/heads/corvalith/auth HEAD",
        "git worktree list --porcelain", kAddOld},
       {kPath, true, true}},
  };
  for (const auto& c : cases) {
    auto fakeExec = std::make_shared<FakeExecutor>();
    // The "-b" in the prefix matters: the later "worktree add <path> <branch>" does not match it
    // and gets the fake's default success, so the retry goes through.
    fakeExec->Expect("git", {"worktree", "add", "-b"}, c.Refusal);
    // Scripted only where the look is expected. If Make asked when it should not, the comparison
    // of the lines would show the extra call.
    if (c.LeftBranch) fakeExec->Expect("git", {"merge-base"}, *c.LeftBranch);
    fakeExec->Expect("git", {"worktree", "list"}, Exit(0, "", c.Listing));
    // Just one case, the missing branch found by merge-base, gets as far as using this answer. In
    // the others it stays unused, which the fake accepts.
    fakeExec->Expect("git", {"rev-parse", "--verify"},
                     Exit(128, "fatal: Needed a single revision\n"));
    auto made = Manager(HostOf(fakeExec), kRoot).Make(ctx_, "auth");
    ASSERT_TRUE(made.has_value()) << c.What << ": " << made.error().Message();
    EXPECT_EQ(*made, c.Made) << c.What;
    EXPECT_EQ(fakeExec->Lines(), c.Want) << c.What;
  }
}

// Something at the worktree path: the single call is not tried, and git's
// listing tells what it is.
class WorktreeAtThePathTest : public WorktreeManagerTest {
 protected:
  // Declared first because root_ and path_ are built from it during initialization. Both lie side
  // by side inside the temporary directory, following the same naming rule as kRoot and kPath.
  corvalith::testing::TempDir tmp_;
  std::string root_ = tmp_ / "app";
  std::string path_ = tmp_ / "app-corvalith-auth";
  // Writing a file inside path_ makes it a real, non-empty directory, which is what Make sees
  // before it chooses its route. root_ is not created: git is faked, so nothing has to run there.
  void SetUp() override { corvalith::testing::WriteFile(path_ + "/file", "x\n"); }
};

TEST_F(WorktreeAtThePathTest, CreateReusesAListedWorktree) {
  fake_->Expect("git", {"worktree", "list"}, Exit(0, "", Listing({root_, path_})));
  auto made = In(root_).Make(ctx_, "auth");
  ASSERT_TRUE(made.has_value()) << made.error().Message();
  // Both flags are false: a reused worktree was not made by this call, and a caller can tell from
  // them that there is nothing of its own to undo.
  EXPECT_EQ(*made, (Creation{path_, false, false}));
  EXPECT_EQ(fake_->Lines(), Lines{"git worktree list --porcelain"});
  ExpectAllInDir(root_);
}

TEST_F(WorktreeAtThePathTest, CreateMakesWhatIsMissing) {
  struct Case {
    std::string What;
    std::optional<exec::Result> Listing;  // nullopt: git cannot be run
    // Exit 0 means the branch exists. The cases use 128 and 1 for a missing one, so any particular
    // non-zero code must not be relied on.
    exec::Result Verify;
    Lines Want;
    bool MadeBranch;
  };
  // On this route rev-parse tests for the branch, and merge-base is not asked: no single call was
  // refused, so none can have left a branch behind whose origin is in doubt.
  const Lines withBranch = {"git worktree list --porcelain",
                            "git rev-parse --verify corvalith/auth", "git branch corvalith/auth",
                            "git worktree add " + path_ + " corvalith/auth"};
  const Lines onBranch = {"git worktree list --porcelain", "git rev-parse --verify corvalith/auth",
                          "git worktree add " + path_ + " corvalith/auth"};
  const std::vector<Case> cases = {
      {"no branch", Exit(0, "", Listing({root_})), Exit(128), withBranch, true},
      {"a longer name listed", Exit(0, "", Listing({root_, path_ + "2"})), Exit(1), withBranch,
       true},
      {"existing branch", Exit(0, "", Listing({root_})), Exit(0, "", "abc\n"), onBranch, false},
      // A failed listing counts as "not listed".
      {"listing cannot run", std::nullopt, Exit(0, "", "abc\n"), onBranch, false},
  };
  for (const auto& c : cases) {
    auto fakeExec = std::make_shared<FakeExecutor>();
    if (c.Listing) {
      fakeExec->Expect("git", {"worktree", "list"}, *c.Listing);
    } else {
      // Make goes on after this error and takes the path as not listed, leaving it to git to
      // accept or refuse the add. Remove stops at the same error.
      fakeExec->ExpectError("git", {"worktree", "list"}, Error("no git"));
    }
    fakeExec->Expect("git", {"rev-parse"}, c.Verify);
    auto made = Manager(HostOf(fakeExec), root_).Make(ctx_, "auth");
    ASSERT_TRUE(made.has_value()) << c.What << ": " << made.error().Message();
    EXPECT_EQ(*made, (Creation{path_, c.MadeBranch, true})) << c.What;
    EXPECT_EQ(fakeExec->Lines(), c.Want) << c.What;
  }
}

TEST_F(WorktreeManagerTest, CreateFailures) {
  Error cause("spawn failed");
  // Used both for the refusal of the single call and for the final add. It says that the path
  // exists, not the branch, so Make goes on to look at the branch.
  const std::string taken = "fatal: '/src/app-corvalith-auth' already exists\n";
  struct Case {
    std::string What;
    std::vector<std::string> FailingPrefix;
    bool RunnerError;
    std::string WantMessage;
    size_t WantCalls;
  };
  // After a refused single call that left no branch: the look at the
  // branch, the listing, the branch test, the branch, the worktree.
  const std::vector<Case> cases = {
      {"single call cannot run",
       {"worktree", "add", "-b"},
       true,
       "git worktree add: spawn failed",
       1},
      {"look at the branch cannot run", {"merge-base"}, true, "git merge-base: spawn failed", 2},
      {"branch test cannot run",
       {"rev-parse", "--verify", "corvalith/auth"},
       true,
       "git rev-parse: spawn failed",
       4},
      {"branch cannot run", {"branch"}, true, "git branch create: spawn failed", 5},
      {"branch fails",
       {"branch"},
       false,
       "git branch create failed: fatal: 'corvalith/auth' is not a valid branch name\n",
       5},
      {"worktree add cannot run",
       {"worktree", "add", kPath},
       true,
       "git worktree add: spawn failed",
       6},
      {"worktree add fails",
       {"worktree", "add", kPath},
       false,
       "git worktree add failed (exit 128): " + taken,
       6},
  };
  // The failing step is scripted first and the general answers after it. Where both match a call,
  // as with two answers for "worktree add -b" or "rev-parse", the test needs the earlier one to be
  // used.
  for (const auto& c : cases) {
    auto fakeExec = std::make_shared<FakeExecutor>();
    if (c.RunnerError) {
      fakeExec->ExpectError("git", c.FailingPrefix, cause);
    } else if (c.FailingPrefix[0] == "branch") {
      // The "out" on stdout must not appear in the message; the expected texts are built from
      // stderr alone.
      fakeExec->Expect("git", c.FailingPrefix,
                       Exit(128, "fatal: 'corvalith/auth' is not a valid branch name\n", "out"));
    } else {
      fakeExec->Expect("git", c.FailingPrefix, Exit(128, taken, "out"));
    }
    // The single call is refused, and no branch is there, unless one of
    // those is the step that fails.
    fakeExec->Expect("git", {"worktree", "add", "-b"}, Exit(128, taken));
    fakeExec->Expect("git", {"merge-base"}, Exit(128));
    fakeExec->Expect("git", {"rev-parse"}, Exit(1));
    Manager m(HostOf(fakeExec), kRoot);
    // Create, not Make: in the last two cases the branch was already made by call 5 when the add
    // fails at call 6, and no "git branch -D" follows. Dropping the branch after a failure is what
    // the next test expects of Make.
    auto path = m.Create(ctx_, "auth");
    ASSERT_FALSE(path.has_value()) << c.What;
    EXPECT_EQ(path.error().Message(), c.WantMessage) << c.What;
    if (c.RunnerError) {
      EXPECT_TRUE(path.error().Is(cause)) << c.What;
    }
    // Nothing runs after the failing step, and nothing is undone.
    EXPECT_EQ(fakeExec->Calls().size(), c.WantCalls) << c.What << ": " << [&] {
      // Evaluated only when the count is wrong, since GoogleTest builds the streamed text on
      // failure. It then lists the calls that did run.
      std::string all;
      for (const auto& line : fakeExec->Lines()) all += "\n  " + line;
      return all;
    }();
  }
}

// A failed Make takes away the branch it made, the one a refused single
// call made included; never one that was there before.
TEST_F(WorktreeManagerTest, AFailedMakeDropsOnlyItsOwnBranch) {
  // A lock keeps git from pruning the record even though the directory is gone, so neither prune
  // nor add would help here. Make stops after the listing, which leaves it with a branch that may
  // be its own.
  const exec::Result locked =
      Exit(0, "", "worktree /src/app\n\nworktree /src/app-corvalith-auth\nlocked\n\n");
  struct Case {
    std::string What;
    exec::Result Refusal;
    std::optional<exec::Result> LeftBranch;
    bool Dropped;
  };
  // In the first case merge-base answers 0, so the branch counts as made by the refused call and
  // is deleted. In the second git's words say that it existed, and in the third exit 1 shows
  // commits that deleting it would lose; both leave the branch alone.
  const std::vector<Case> cases = {
      {"made by the refused call",
       Exit(128, "fatal: '/src/app-corvalith-auth' is a missing but locked worktree\n"),
       Exit(0), true},
      {"there before", BranchExists(), std::nullopt, false},
      {"there before, with commits of its own",
       Exit(128, "fatal: '/src/app-corvalith-auth' is a missing but locked worktree\n"), Exit(1),
       false},
  };
  for (const auto& c : cases) {
    auto fakeExec = std::make_shared<FakeExecutor>();
    fakeExec->Expect("git", {"worktree", "add", "-b"}, c.Refusal);
    if (c.LeftBranch) fakeExec->Expect("git", {"merge-base"}, *c.LeftBranch);
    fakeExec->Expect("git", {"worktree", "list"}, locked);
    auto made = Manager(HostOf(fakeExec), kRoot).Make(ctx_, "auth");
    ASSERT_FALSE(made.has_value()) << c.What;
    EXPECT_EQ(made.error().Message(), std::string(kPath) +
                                          " is a locked worktree whose directory is gone "
                                          "(locked); `git worktree unlock " +
                                          kPath + "` unlocks it")
        << c.What;
    const Lines lines = fakeExec->Lines();
    // Compares two booleans, so it fails both when the deletion is missing and when it is the last
    // call without being wanted. At least the refused call is recorded, so back() has an element
    // to return.
    EXPECT_EQ(lines.back() == "git branch -D corvalith/auth", c.Dropped)
        << c.What << ": " << lines.back();
  }
}

// A full commit id as git rev-parse prints it. Remove hands it back in Commit without the newline,
// so a deleted branch can be made again from it.
constexpr const char* kTip = "0123456789abcdef0123456789abcdef01234567";

TEST_F(WorktreeManagerTest, RemoveRunsPruneRemoveAndBranchDelete) {
  fake_->Expect("git", {"worktree", "list"}, Exit(0, "", Listing({kRoot, kPath})));
  fake_->Expect("git", {"rev-parse"}, Exit(0, "", std::string(kTip) + "\n"));
  auto done = In(kRoot).Remove(ctx_, "auth");
  ASSERT_TRUE(done.has_value()) << done.error().Message();
  EXPECT_EQ(*done, (Removal{false, kPath, "corvalith/auth", kTip, "", false}));
  // The order carries the meaning. The listing comes first because it tells whether there is a
  // worktree and whether it is locked. The worktree goes before the branch, since git refuses to
  // delete a branch that is checked out in one. The tip is read before the deletion, as the name
  // no longer resolves afterwards.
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
  const std::string prunable =
      "worktree /src/app\nHEAD abc\nbranch refs/heads/main\n\n"
      "worktree /src/app-corvalith-auth\nHEAD abc\nbranch refs/heads/corvalith/auth\n"
      "prunable gitdir file points to non-existent location\n\n";
  // In the second case prune alone does the work: there is no directory left, so "worktree remove"
  // is not run, yet WorktreePath is still reported because git's record of it went. In the first
  // case nothing was listed at that path, so WorktreePath stays empty; the entry ending in "auth2"
  // is not taken for it.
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
  // Exit 1 from the quiet rev-parse means that there is no such branch, so no deletion follows.
  // The listing is left to the fake's empty default. Having nothing to remove is a success with a
  // blank Removal, not an error.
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
  // Ends in "locked " with a space, ready for a reason to be appended. The case without a reason
  // cuts that space off again, and its listing then ends right after "locked" and one newline, so
  // an entry must also be accepted without a closing blank line.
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
  // A worktree that stays is reported in a successful result: Kept holds the reason and the other
  // text fields are empty, so a caller has to look at Kept and not just at has_value(). Git's
  // stderr is used without its final newline, or the command and exit code when it is empty.
  // Locked is true only for a lock, where the listing is the single call and not even prune runs.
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
    if (c.Removed) fakeExec->Expect("git", {"worktree", "remove"}, *c.Removed);
    auto done = Manager(HostOf(fakeExec), kRoot).Remove(ctx_, "auth");
    ASSERT_TRUE(done.has_value()) << c.What << ": " << done.error().Message();
    EXPECT_EQ(*done, c.Want) << c.What;
    EXPECT_EQ(fakeExec->Lines(), c.WantLines) << c.What;
  }

  fake_->Expect("git", {"worktree", "list"}, Exit(0, "", Listing({kRoot, kPath})));
  // Prune is a tidy-up whose failure is ignored, so the remaining four steps still run, five calls
  // in total.
  fake_->ExpectError("git", {"worktree", "prune"}, Error("prune cannot run"));
  fake_->Expect("git", {"rev-parse"}, Exit(0, "", std::string(kTip) + "\n"));
  fake_->Expect("git", {"branch", "-D"}, Exit(1, "error: cannot delete branch checked out\n"));
  auto done = In(kRoot).Remove(ctx_, "auth");
  ASSERT_TRUE(done.has_value());
  // The worktree is gone but the branch is not, so Branch and Commit are both empty, although the
  // tip had already been read. Commit is filled in only together with a branch that was really
  // deleted.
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
  // The counts are positions in the fixed sequence of list 1, prune 2, remove 3, rev-parse 4 and
  // branch -D 5, so nothing runs after the step that fails. Prune has no row because its error
  // does not stop Remove.
  const std::vector<Case> cases = {
      {{"worktree", "list"}, "git worktree list: spawn failed", 1},
      // The branch is left alone when the worktree could not be removed.
      {{"worktree", "remove"}, "git worktree remove: spawn failed", 3},
      {{"rev-parse"}, "git rev-parse: spawn failed", 4},
      {{"branch", "-D"}, "git branch delete: spawn failed", 5},
  };
  for (const auto& c : cases) {
    auto fakeExec = std::make_shared<FakeExecutor>();
    // When the listing is the step that fails, a good listing scripted ahead of the error would be
    // used instead of it. The second element is read only after the first proved to be "worktree",
    // which keeps the one-element {"rev-parse"} from being indexed past its end.
    if (c.Failing[0] != "worktree" || c.Failing[1] != "list") {
      fakeExec->Expect("git", {"worktree", "list"}, Exit(0, "", Listing({kRoot, kPath})));
    }
    fakeExec->ExpectError("git", c.Failing, cause);
    auto done = Manager(HostOf(fakeExec), kRoot).Remove(ctx_, "auth");
    ASSERT_FALSE(done.has_value()) << c.Want;
    EXPECT_EQ(done.error().Message(), c.Want);
    EXPECT_TRUE(done.error().Is(cause));
    EXPECT_EQ(fakeExec->Calls().size(), c.WantCalls) << c.Want;
  }
}

TEST(ListsWorktreeTest, WholeLinesOnly) {
  EXPECT_TRUE(ListsWorktree(Listing({kRoot, kPath}), kPath));
  EXPECT_TRUE(ListsWorktree(Listing({kRoot}), kRoot));
  // kPath is a prefix of the listed path, so a plain substring search would wrongly find it; the
  // comparison has to reach the end of the line.
  EXPECT_FALSE(ListsWorktree(Listing({kRoot, "/src/app-corvalith-auth2"}), kPath));
  EXPECT_FALSE(ListsWorktree("", kPath));
}

}  // namespace
}  // namespace corvalith::worktree
