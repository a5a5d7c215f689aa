// The diff, pending changes and branch workflow against the fake executor:
// exact git argument lists, the directory each runs in, parsing of git's
// output and every failure message.
#include "worktree/changes.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "exec/local_host.h"
#include "support/fake_executor.h"
#include "support/fake_host.h"
#include "support/temp_dir.h"

namespace corvalith::worktree {
namespace {

using corvalith::testing::FakeExecutor;
using corvalith::testing::FakeHost;
using corvalith::testing::FakeOperations;
using namespace std::string_literals;
using Lines = std::vector<std::string>;

// The paths are tied together: CommitAll and Push are handed kWt, but RemoveKeepBranch gets only
// the name "auth" and must arrive at kWt itself, by putting "-corvalith-" and the name after the
// root.
constexpr const char* kRoot = "/src/app";
constexpr const char* kWt = "/src/app-corvalith-auth";
// The two commits differ so that an argument list shows which one was used: kSha answers rev-parse
// and should turn up in the merge-base call, kBase answers merge-base and should turn up in the
// diff.
constexpr const char* kSha = "1111111111111111111111111111111111111111";
constexpr const char* kBase = "2222222222222222222222222222222222222222";

// Takes the code first and stderr before stdout, the reverse of exec::Result's own order, so that
// a failure is written with just its code and message. Output for a successful call therefore
// needs an explicit empty second argument.
exec::Result Exit(std::int64_t code, std::string err = "", std::string out = "") {
  return exec::Result{std::move(out), std::move(err), code};
}

// Builds the diff git prints for a new file of `lines` lines, each holding the file's name and its
// index. The text counts as one file, `lines` insertions and no deletions, which is where the
// expected totals in the Diff tests come from.
std::string AddedFile(const std::string& name, int lines) {
  std::string out = "diff --git a/" + name + " b/" + name +
                    "\nnew file mode 100644\nindex 0000000..e69de29\n--- /dev/null\n+++ b/" + name +
                    "\n@@ -0,0 +1," + std::to_string(lines) + " @@\n";
  for (int i = 0; i < lines; ++i) out += "+" + name + " line " + std::to_string(i) + "\n";
  return out;
}

// Comparing /dev/null with the file outside the index makes git show the whole file as added. With
// --no-index git exits 1 when the two differ, so the scripts answer these arguments with Exit(1)
// for the normal case. The "--" keeps a file name that starts with a dash from being read as an
// option.
Lines UntrackedArgs(const std::string& file) {
  return {"diff", "--no-color", "--no-ext-diff", "--no-index", "--", "/dev/null", file};
}

// Each test scripts git's answers on an executor, makes a Changes with On, calls one operation and
// then compares the recorded calls. Tests with a table of cases use a fresh FakeExecutor per case,
// so that neither unused scripts nor recorded calls reach the next one.
class ChangesTest : public ::testing::Test {
 protected:
  // Scripts match on the leading arguments, and of several that match, the earliest one still
  // unused answers. A call without a script succeeds with exit 0 and empty output; many tests lean
  // on that, for instance for "git add -A" or an empty ls-files listing.
  FakeExecutor fake_;
  Context ctx_ = Context::Background();
  // The host environment's variables.
  std::map<std::string, std::string> vars_;
  // The host that On made last.
  std::shared_ptr<FakeHost> host_;

  // The Changes of the repository at `root` on a host whose programs go to
  // `programs` and whose environment holds `vars_`.
  Changes On(FakeExecutor& programs, const std::string& root) {
    // The deleter does nothing because the executor belongs to the test, as a member or a local
    // variable. It has to outlive the Changes and host_, which only borrow it.
    host_ = std::make_shared<FakeHost>(
        std::shared_ptr<exec::Executor>(&programs, [](exec::Executor*) {}));
    // The variables are copied into the new host at this point, so a test has to fill vars_ before
    // it calls On; later changes to the map do not reach the host.
    for (const auto& [name, value] : vars_) host_->FakeEnv().Set(name, value);
    return Changes(host_, root);
  }

  // Scripts the three steps before the untracked files of a Diff.
  void ScriptDiffBase(const std::string& trackedText) {
    // These are the calls of the long way to the base, taken because the tests that use this
    // helper pass kRoot and kWt, which have no git files on disk to show that they belong
    // together.
    fake_.Expect("git", {"rev-parse", "HEAD"}, Exit(0, "", std::string(kSha) + "\n"));
    fake_.Expect("git", {"merge-base"}, Exit(0, "", std::string(kBase) + "\n"));
    // Naming kBase here ties the answer to a diff against the merge base. It also keeps this
    // script from answering the --no-index diffs of untracked files, which begin with the same
    // three arguments.
    fake_.Expect("git", {"diff", "--no-color", "--no-ext-diff", kBase}, Exit(0, "", trackedText));
  }

  // Returns the directory of each call in order, and on the way checks that each was a git started
  // directly with an argument list, not through the executor's run path. The checks are EXPECTs,
  // so one bad call does not hide the others.
  std::vector<std::string> Dirs() {
    std::vector<std::string> dirs;
    for (const auto& call : fake_.Calls()) {
      EXPECT_FALSE(call.ViaRun) << call.Line();
      EXPECT_EQ(call.Name, "git");
      dirs.push_back(call.Dir);
    }
    return dirs;
  }
};

// A count of zero is left out, except when both are zero for at least one file, as with a mode
// change or a binary file: then both are written, as git does. Singular or plural is settled for
// each number on its own, so {12, 1000, 1} gives "files", "insertions" and "deletion". No files
// gives an empty string, not "0 files changed".
TEST(FormatDiffStatTest, GitWording) {
  struct Case {
    DiffStat Stat;
    std::string Want;
  };
  const std::vector<Case> cases = {
      {{0, 0, 0}, ""},
      {{1, 1, 1}, "1 file changed, 1 insertion(+), 1 deletion(-)"},
      {{3, 10, 0}, "3 files changed, 10 insertions(+)"},
      {{2, 0, 4}, "2 files changed, 4 deletions(-)"},
      {{2, 5, 7}, "2 files changed, 5 insertions(+), 7 deletions(-)"},
      {{1, 0, 1}, "1 file changed, 1 deletion(-)"},
      {{1, 0, 0}, "1 file changed, 0 insertions(+), 0 deletions(-)"},
      {{12, 1000, 1}, "12 files changed, 1000 insertions(+), 1 deletion(-)"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(FormatDiffStat(c.Stat), c.Want)
        << c.Stat.Files << "/" << c.Stat.Added << "/" << c.Stat.Removed;
  }
}

TEST(ParseDiffStatTest, CountsFilesAndHunkLines) {
  // The first hunk is the hard part: a removed SQL comment and an added line that starts with "++"
  // look just like file headers, and only their place inside the hunk tells them apart. The binary
  // file and the mode change have no hunks at all, and the last line has no newline.
  const std::string text =
      "diff --git a/sql/q.sql b/sql/q.sql\n"
      "index 1234567..89abcde 100644\n"
      "--- a/sql/q.sql\n"
      "+++ b/sql/q.sql\n"
      "@@ -1,3 +1,3 @@\n"
      " select 1;\n"
      "--- a comment that was removed\n"
      "+++ a line that was added\n"
      " end\n"
      "@@ -10,2 +10,1 @@ context\n"
      "-gone\n"
      " kept\n"
      "\\ No newline at end of file\n"
      "diff --git a/logo.png b/logo.png\n"
      "index 1234567..89abcde 100644\n"
      "Binary files a/logo.png and b/logo.png differ\n"
      "diff --git a/run.sh b/run.sh\n"
      "old mode 100644\n"
      "new mode 100755\n"
      "diff --git a/x b/x\n"
      "new file mode 100644\n"
      "--- /dev/null\n"
      "+++ b/x\n"
      "@@ -0,0 +1 @@\n"
      "+no newline at the end";
  EXPECT_EQ(ParseDiffStat(text), (DiffStat{4, 2, 2}));
  EXPECT_EQ(ParseDiffStat(""), (DiffStat{}));
  EXPECT_EQ(ParseDiffStat("+++ b/x\n--- a/x\n"), (DiffStat{})) << "headers outside any hunk";
}

TEST_F(ChangesTest, DiffCommandsDirsAndResult) {
  // One file with one line replaced, so this part adds {1, 1, 1} to the totals below.
  const std::string tracked =
      "diff --git a/README b/README\nindex 1..2 100644\n--- a/README\n+++ b/README\n"
      "@@ -1 +1 @@\n-hello\n+hello there\n";
  ScriptDiffBase(tracked);
  // The s suffix makes the literal a std::string of its full length; as a plain C string it would
  // end at the first NUL and lose two of the entries. Git lists a nested repository as a directory
  // with a trailing slash, which is what "sub/" stands for.
  fake_.Expect("git", {"ls-files"}, Exit(0, "", "new file.txt\0sub/\0b\0"s));
  fake_.Expect("git", UntrackedArgs("new file.txt"), Exit(1, "", AddedFile("new file.txt", 2)));
  fake_.Expect("git", UntrackedArgs("b"), Exit(1, "", AddedFile("b", 1)));

  auto diff = On(fake_, kRoot).Diff(ctx_, kWt);
  ASSERT_TRUE(diff.has_value()) << diff.error().Message();
  EXPECT_EQ(diff->Text, tracked + AddedFile("new file.txt", 2) + AddedFile("b", 1));
  // Three files: README, "new file.txt" and "b". Insertions are 1 + 2 + 1 = 4, and the single
  // deletion comes from README.
  EXPECT_EQ(diff->Stat, (DiffStat{3, 4, 1}));
  EXPECT_EQ(fake_.Lines(),
            (Lines{std::string("git rev-parse HEAD"), std::string("git merge-base HEAD ") + kSha,
                   std::string("git diff --no-color --no-ext-diff ") + kBase,
                   "git ls-files --others --exclude-standard -z",
                   "git diff --no-color --no-ext-diff --no-index -- /dev/null new file.txt",
                   "git diff --no-color --no-ext-diff --no-index -- /dev/null b"}))
      << "the nested repository sub/ is no file to diff";
  // Only rev-parse runs in the repository, since it asks for the repository's own commit. The
  // others run in the worktree, so the plain HEAD given to merge-base means the worktree's commit,
  // and the untracked names are relative to the worktree.
  EXPECT_EQ(Dirs(), (Lines{kRoot, kWt, kWt, kWt, kWt, kWt}));
}

// The ls-files call is left to the executor's default answer, an empty listing, so no --no-index
// diff follows and both parts of the result stay empty.
TEST_F(ChangesTest, DiffOfUntouchedWorktreeIsEmpty) {
  ScriptDiffBase("");
  auto diff = On(fake_, kRoot).Diff(ctx_, kWt);
  ASSERT_TRUE(diff.has_value()) << diff.error().Message();
  EXPECT_EQ(diff->Text, "");
  EXPECT_EQ(diff->Stat, (DiffStat{}));
  EXPECT_EQ(FormatDiffStat(diff->Stat), "");
}

TEST_F(ChangesTest, DiffOfManyUntrackedFilesKeepsTheirOrder) {
  ScriptDiffBase("");
  std::string listing;
  std::string want;
  for (int i = 0; i < 40; ++i) {
    std::string name = "gen/f" + std::to_string(i) + ".txt";
    // The NUL is appended as a character; a "\0" string literal would append nothing, and the
    // names would run together.
    listing += name + '\0';
    want += AddedFile(name, i % 3 + 1);
    // Each script holds its file's full argument list, so a file gets its own diff whatever order
    // the calls are made in. The comparison with `want` then shows that the text follows the order
    // of the listing.
    fake_.Expect("git", UntrackedArgs(name), Exit(1, "", AddedFile(name, i % 3 + 1)));
  }
  fake_.Expect("git", {"ls-files"}, Exit(0, "", listing));
  auto diff = On(fake_, kRoot).Diff(ctx_, kWt);
  ASSERT_TRUE(diff.has_value()) << diff.error().Message();
  EXPECT_EQ(diff->Text, want);
  EXPECT_EQ(diff->Stat.Files, 40);
  // The line counts run 1, 2, 3, 1, 2, 3 and so on. Files 0 to 38 make 13 rounds of 6 lines, 78 in
  // all, and file 39 adds one more because 39 % 3 is 0.
  EXPECT_EQ(diff->Stat.Added, 13 * 6 + 1);
  // Three calls for the base and the tracked diff, one ls-files, and 40 diffs of single files.
  EXPECT_EQ(fake_.Calls().size(), 44u);
}

// Two message forms are checked at each step. A git that could not be run gives "git <step>:
// <error>"; one that ran and failed gives "git <step> failed (exit N): <stderr>". Steps that a
// case does not script succeed with empty output, so the failure comes from the step the label
// names.
TEST_F(ChangesTest, DiffFailures) {
  struct Case {
    std::string Label;
    std::function<void(FakeExecutor&)> Script;
    std::string Want;
  };
  // Answers the two steps before the diff, for the cases that fail later. The lambdas in the table
  // hold it by reference, which works because they run within this test body.
  auto base = [](FakeExecutor& f) {
    f.Expect("git", {"rev-parse"}, Exit(0, "", std::string(kSha) + "\n"));
    f.Expect("git", {"merge-base"}, Exit(0, "", std::string(kBase) + "\n"));
  };
  const std::vector<Case> cases = {
      {"rev-parse unrun",
       [](FakeExecutor& f) { f.ExpectError("git", {"rev-parse"}, Error("no git")); },
       "git rev-parse HEAD: no git"},
      {"rev-parse fails",
       [](FakeExecutor& f) {
         // The message ends in two newlines and the expected text in none: trailing blank lines
         // are cut before stderr goes into the error.
         f.Expect("git", {"rev-parse"}, Exit(128, "fatal: ambiguous argument 'HEAD'\n\n"));
       },
       "git rev-parse HEAD failed (exit 128): fatal: ambiguous argument 'HEAD'"},
      {"merge-base unrun",
       [](FakeExecutor& f) {
         f.Expect("git", {"rev-parse"}, Exit(0, "", std::string(kSha) + "\n"));
         f.ExpectError("git", {"merge-base"}, Error("no dir"));
       },
       "git merge-base: no dir"},
      {"merge-base finds no ancestor",
       [](FakeExecutor& f) {
         f.Expect("git", {"rev-parse"}, Exit(0, "", std::string(kSha) + "\n"));
         // merge-base exits 1 without a word when the commits share no history, so there is no
         // stderr to quote and the words "no common ancestor" are supplied by the code under test.
         f.Expect("git", {"merge-base"}, Exit(1));
       },
       "git merge-base failed (exit 1): no common ancestor"},
      {"merge-base fails",
       [](FakeExecutor& f) {
         f.Expect("git", {"rev-parse"}, Exit(0, "", std::string(kSha) + "\n"));
         f.Expect("git", {"merge-base"}, Exit(128, "fatal: Not a valid object name\n"));
       },
       "git merge-base failed (exit 128): fatal: Not a valid object name"},
      {"diff unrun",
       [&](FakeExecutor& f) {
         base(f);
         f.ExpectError("git", {"diff"}, Error("killed"));
       },
       "git diff: killed"},
      {"diff fails",
       [&](FakeExecutor& f) {
         base(f);
         f.Expect("git", {"diff"}, Exit(129, "usage: git diff\n"));
       },
       "git diff failed (exit 129): usage: git diff"},
      {"ls-files unrun",
       [&](FakeExecutor& f) {
         base(f);
         f.ExpectError("git", {"ls-files"}, Error("killed"));
       },
       "git ls-files: killed"},
      {"ls-files fails",
       [&](FakeExecutor& f) {
         base(f);
         f.Expect("git", {"ls-files"}, Exit(128, "fatal: index file corrupt\n"));
       },
       "git ls-files failed (exit 128): fatal: index file corrupt"},
      {"untracked diff unrun",
       [&](FakeExecutor& f) {
         base(f);
         // One listed file is enough to reach the --no-index step. The tracked diff before it has
         // no script and so comes back empty.
         f.Expect("git", {"ls-files"}, Exit(0, "", "a\0"s));
         f.ExpectError("git", UntrackedArgs("a"), Error("killed"));
       },
       "git diff --no-index: killed"},
      {"untracked diff fails",
       [&](FakeExecutor& f) {
         base(f);
         f.Expect("git", {"ls-files"}, Exit(0, "", "a\0"s));
         // With --no-index, exit 1 only says that the files differ, so a failure has to be shown
         // with another code.
         f.Expect("git", UntrackedArgs("a"), Exit(128, "fatal: out of memory\n"));
       },
       "git diff --no-index failed (exit 128): fatal: out of memory"},
  };
  for (const auto& c : cases) {
    FakeExecutor f;
    c.Script(f);
    auto diff = On(f, kRoot).Diff(ctx_, kWt);
    ASSERT_FALSE(diff.has_value()) << c.Label;
    EXPECT_EQ(diff.error().Message(), c.Want) << c.Label;
  }
}

TEST_F(ChangesTest, DiffRunnerErrorStaysRetrievable) {
  // The message gains the prefix "git rev-parse HEAD: " on its way out, yet the caller must still
  // be able to recognise the cause. Is compares with the original error object, so wrapping has to
  // keep it and not just copy its text.
  Error boom("context canceled");
  fake_.ExpectError("git", {"rev-parse"}, boom);
  auto diff = On(fake_, kRoot).Diff(ctx_, kWt);
  ASSERT_FALSE(diff.has_value());
  EXPECT_TRUE(diff.error().Is(boom));
}

// A file system that counts the pieces it hands over, by path.
class PieceCountingFiles final : public corvalith::testing::FakeFileSystem {
 public:
  // Reads go to the real files on the local host, while `ops` records the operations and can make
  // a chosen one fail. The test keeps its own pointer to `ops` to look at the records afterwards.
  explicit PieceCountingFiles(std::shared_ptr<FakeOperations> ops)
      : FakeFileSystem(exec::NewLocalHost(), std::move(ops)) {}

  // Counts a piece before passing it on, so the piece at which the reader stops is included: a
  // file given up after its first piece counts 1, not 0. The reader's answer is returned
  // unchanged, since it decides whether reading goes on.
  Expected<void> ReadChunks(const std::string& path,
                            const std::function<bool(std::string_view)>& each) override {
    return FakeFileSystem::ReadChunks(path, [&](std::string_view piece) {
      ++pieces_[path];
      return each(piece);
    });
  }
  // Looks the path up without inserting it, which keeps the method const, and gives 0 for a file
  // of which no piece was handed over.
  int Pieces(const std::string& path) const {
    auto found = pieces_.find(path);
    return found == pieces_.end() ? 0 : found->second;
  }

 private:
  std::map<std::string, int> pieces_;
};

// Untracked files are counted from the files themselves, a piece at a
// time: a binary one is read no further than its first piece, and one
// whose reading fails part way counts no lines.
TEST_F(ChangesTest, CountChangedLinesReadsUntrackedFilesInPieces) {
  corvalith::testing::TempDir tmp;
  const std::string wt = tmp / "app-corvalith-auth";
  // The file sizes and expected totals are multiples of the real piece size, so the test stays
  // valid if that constant changes.
  const size_t piece = exec::kReadChunkBytes;
  // The leading NUL marks the file as binary within its first piece. The newlines after it would
  // add four pieces' worth of lines if the file were counted as text, so a missed check shows up
  // in the total as well as in the number of pieces.
  corvalith::testing::WriteFile(wt + "/big.bin",
                                std::string(1, '\0') + std::string(4 * piece, '\n'));
  corvalith::testing::WriteFile(wt + "/big.txt", std::string(4 * piece, '\n'));
  struct Case {
    std::string Label;
    std::string Failing;  // the file operation that fails
    DiffStat Want;
    int TextPieces;
  };
  // README gives 2 insertions and 1 deletion in both cases. Read through, big.txt adds one line
  // per byte, 4 * piece, and big.bin adds none. When reading fails, the one piece of big.txt
  // already seen must not be counted, so insertions stay at 2; both untracked files still count as
  // files, which makes three.
  const std::vector<Case> cases = {
      {"read through", "", {3, 2 + 4 * static_cast<int>(piece), 1}, 4},
      {"reading fails part way", "chunks", {3, 2, 1}, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Label);
    FakeExecutor f;
    f.Expect("git", {"rev-parse", "HEAD"}, Exit(0, "", std::string(kSha) + "\n"));
    f.Expect("git", {"merge-base"}, Exit(0, "", std::string(kBase) + "\n"));
    // With -z, each record is insertions, tab, deletions, tab, path and a NUL.
    f.Expect("git", {"diff", "--numstat"}, Exit(0, "", "2\t1\tREADME\0"s));
    f.Expect("git", {"ls-files"}, Exit(0, "", "big.bin\0big.txt\0"s));
    Changes changes = On(f, kRoot);
    auto ops = std::make_shared<FakeOperations>();
    ops->SetFailing(c.Failing);
    auto files = std::make_shared<PieceCountingFiles>(ops);
    // The file system is replaced after On has built the Changes, because host_ exists only from
    // then on. This works as the Changes shares the host and the count below is its first use of
    // it.
    host_->SetFiles(files);

    auto counted = changes.CountChangedLines(ctx_, wt);
    ASSERT_TRUE(counted) << counted.error().Message();
    EXPECT_EQ(*counted, c.Want);
    // The repository's own commit is not named from git's files here: no
    // ".git" directory is there.
    EXPECT_EQ(ops->Records(), (Lines{"same " + wt + " " + kRoot, "type "s + kRoot + "/.git",
                                     "chunks " + wt + "/big.bin", "chunks " + wt + "/big.txt"}));
    // The file is longer than four pieces, so a count of 1 shows that the reader stopped early.
    EXPECT_EQ(files->Pieces(wt + "/big.bin"), 1);
    EXPECT_EQ(files->Pieces(wt + "/big.txt"), c.TextPieces);
  }
}

// Where git's own files show the worktree to be a linked worktree of the
// repository (or the repository itself), one git finds the base and diffs
// against it, naming the repository's commit as the worktree sees it; any
// other layout, and a git that refuses the option, take the long way.
TEST_F(ChangesTest, OneGitFindsTheBaseWhereGitsFilesShowTheWorktreeIsTheRepositorys) {
  const std::string numstat = "2\t1\tREADME\0"s;
  // Takes `first` by value and extends the copy. It builds the expectation for a refused option:
  // the single failed attempt, followed by the whole long way from its start.
  auto then = [](Lines first, const Lines& more) {
    first.insert(first.end(), more.begin(), more.end());
    return first;
  };
  // Inside a linked worktree plain HEAD is the worktree's own commit, and main-worktree/HEAD is
  // git's name for the commit of the main one. With --merge-base git diffs from the common
  // ancestor of that commit and the worktree's HEAD, which replaces three calls with one.
  const Lines kOneGit = {
      "git diff --numstat -z --no-color --no-ext-diff --merge-base main-worktree/HEAD --",
      "git ls-files --others --exclude-standard -z"};
  const Lines kLongWay = {"git rev-parse HEAD", "git merge-base HEAD "s + kSha,
                          "git diff --numstat -z --no-color --no-ext-diff "s + kBase,
                          "git ls-files --others --exclude-standard -z"};
  // The repository "app" and the worktree "wt" beside it, as git lays
  // them out: app/.git, and wt/.git naming app/.git/worktrees/wt, whose
  // commondir names app/.git.
  struct Layout {
    // The defaults describe a proper linked worktree, so a case with {} is the plain one and the
    // others spell out what differs.
    std::string GitFile = "gitdir: APP/.git/worktrees/wt\n";  // APP: the repository's path
    // A relative path counts from the directory that holds the file: two levels up from
    // app/.git/worktrees/wt is app/.git.
    std::string CommonDir = "../..\n";                        // "": no such file
    // When set, app/.git is written as a link file instead of a directory, and the directory
    // app/.git/worktrees/wt with its commondir is not made.
    bool RootGitIsAFile = false;
  };
  struct Case {
    std::string Label;
    Layout Files;
    std::string Counted;  // "wt" or "app"
    bool Refused;         // git refuses --merge-base
    Lines Want;
  };
  // The first four layouts allow the single call: paths may be relative or full, and in the
  // repository itself plain HEAD is already the right commit. In the next four, one piece of the
  // chain from wt/.git to the repository's git directory is absent or leads elsewhere, so nothing
  // but the long way may run. The last has a good layout but a git that rejects the option.
  const std::vector<Case> cases = {
      {"a linked worktree", {}, "wt", false, kOneGit},
      {"its git directory named relative to it",
       {"gitdir: ../app/.git/worktrees/wt\n", "../..\n", false},
       "wt",
       false,
       kOneGit},
      {"its common directory named by its full path",
       {"gitdir: APP/.git/worktrees/wt\n", "APP/.git\n", false},
       "wt",
       false,
       kOneGit},
      {"the repository itself",
       {},
       "app",
       false,
       {"git diff --numstat -z --no-color --no-ext-diff --merge-base HEAD --",
        "git ls-files --others --exclude-standard -z"}},
      {"a worktree of another repository",
       {"gitdir: APP/.git/worktrees/wt\n", "../../../other/.git\n", false},
       "wt",
       false,
       kLongWay},
      {"no common directory named",
       {"gitdir: APP/.git/worktrees/wt\n", "", false},
       "wt",
       false,
       kLongWay},
      {"not a git link", {"ref: refs/heads/main\n", "../..\n", false}, "wt", false, kLongWay},
      {"a repository that is itself a linked worktree",
       {"gitdir: APP/.git/worktrees/wt\n", "../..\n", true},
       "wt",
       false,
       kLongWay},
      {"a git without --merge-base", {}, "wt", true, then(Lines{kOneGit[0]}, kLongWay)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Label);
    corvalith::testing::TempDir tmp;
    const std::string app = tmp / "app";
    const std::string wt = tmp / "wt";
    // Takes its text by value and puts the repository's path in place of each APP. The search
    // restarts at the front after a replacement, so it relies on the temporary path not containing
    // APP itself.
    auto fill = [&](std::string text) {
      for (size_t at; (at = text.find("APP")) != std::string::npos;) text.replace(at, 3, app);
      return text;
    };
    if (c.Files.RootGitIsAFile) {
      corvalith::testing::WriteFile(app + "/.git", "gitdir: /elsewhere/.git/worktrees/app\n");
    } else {
      std::filesystem::create_directories(app + "/.git/worktrees/wt");
      if (!c.Files.CommonDir.empty()) {
        corvalith::testing::WriteFile(app + "/.git/worktrees/wt/commondir",
                                      fill(c.Files.CommonDir));
      }
    }
    std::filesystem::create_directories(tmp / "other/.git");
    corvalith::testing::WriteFile(wt + "/.git", fill(c.Files.GitFile));

    FakeExecutor f;
    // This script has to come first: it matches any git diff and is used up by the attempt with
    // --merge-base, which leaves the numstat answer below for the diff of the long way. Exit 129
    // is git's status for a usage error.
    if (c.Refused) f.Expect("git", {"diff"}, Exit(129, "error: unknown option `merge-base'\n"));
    // Both ways are scripted in each case and give the same counts, so the result alone cannot
    // tell them apart. The recorded command lines show which way was taken; scripts left unused do
    // no harm.
    f.Expect("git", {"rev-parse", "HEAD"}, Exit(0, "", std::string(kSha) + "\n"));
    f.Expect("git", {"merge-base"}, Exit(0, "", std::string(kBase) + "\n"));
    f.Expect("git", {"diff", "--numstat"}, Exit(0, "", numstat));
    const std::string counted = c.Counted == "app" ? app : wt;
    auto stat = On(f, app).CountChangedLines(ctx_, counted);
    ASSERT_TRUE(stat) << stat.error().Message();
    EXPECT_EQ(*stat, (DiffStat{1, 2, 1}));
    EXPECT_EQ(f.Lines(), c.Want);
    for (const auto& call : f.Calls()) {
      // Only rev-parse belongs to the repository. The single diff must run in the counted
      // directory too, since both HEAD and main-worktree/HEAD are resolved from there.
      EXPECT_EQ(call.Dir, call.Args[0] == "rev-parse" ? app : counted) << call.Line();
    }
  }
}

// The diff text finds its base the same way.
TEST_F(ChangesTest, TheDiffFindsItsBaseInOneGitToo) {
  corvalith::testing::TempDir tmp;
  const std::string app = tmp / "app";
  const std::string wt = tmp / "wt";
  // The smallest layout that counts as a linked worktree: the link in wt/.git, the directory it
  // names, and the commondir that leads back to app/.git.
  std::filesystem::create_directories(app + "/.git/worktrees/wt");
  corvalith::testing::WriteFile(app + "/.git/worktrees/wt/commondir", "../..\n");
  corvalith::testing::WriteFile(wt + "/.git", "gitdir: " + app + "/.git/worktrees/wt\n");
  fake_.Expect("git", {"diff"}, Exit(0, "", AddedFile("a.txt", 2)));
  fake_.Expect("git", {"ls-files"}, Exit(0, "", ""));
  auto diff = On(fake_, app).Diff(ctx_, wt);
  ASSERT_TRUE(diff) << diff.error().Message();
  EXPECT_EQ(diff->Text, AddedFile("a.txt", 2));
  // The counts are taken from the diff text itself, with no numstat call: one new file of two
  // lines.
  EXPECT_EQ(diff->Stat, (DiffStat{1, 2, 0}));
  EXPECT_EQ(fake_.Lines(),
            (Lines{"git diff --no-color --no-ext-diff --merge-base main-worktree/HEAD --",
                   "git ls-files --others --exclude-standard -z"}));
}

TEST_F(ChangesTest, PendingChangesCountsPaths) {
  struct Case {
    std::string Out;
    int Want;
  };
  // Each entry is two status letters, a space and a path, ended by a NUL. The source of a rename
  // or copy follows as a bare field and must be skipped, so "C  copy", "orig", " D gone" and "A
  // added" are four fields but three paths. The last case lacks the final NUL, and its second
  // entry still counts.
  const std::vector<Case> cases = {
      {"", 0},
      {" M README\0"s, 1},
      {" M README\0?? new file\0"s, 2},
      // A rename carries its source path as a field of its own.
      {"R  new name\0old name\0?? x\0"s, 2},
      {"C  copy\0orig\0 D gone\0A  added\0"s, 3},
      {"?? a\0?? b"s, 2},
  };
  for (const auto& c : cases) {
    FakeExecutor f;
    f.Expect("git", {"status"}, Exit(0, "", c.Out));
    auto n = On(f, kRoot).PendingChanges(ctx_, kWt);
    ASSERT_TRUE(n.has_value()) << n.error().Message();
    EXPECT_EQ(*n, c.Want) << c.Out;
    // With --untracked-files=all git names each file in a new directory, where it would otherwise
    // report the directory as one entry and make the count too low. With -z paths come unquoted,
    // so spaces and newlines in names do not disturb the parsing.
    EXPECT_EQ(f.Lines(), (Lines{"git status --porcelain=v1 -z --untracked-files=all"}));
    EXPECT_EQ(f.Calls().at(0).Dir, kWt);
  }
}

TEST_F(ChangesTest, PendingChangesFailures) {
  // Both scripts have the same arguments and are used in the order given: the first call cannot be
  // run, the second runs and exits 128.
  fake_.ExpectError("git", {"status"}, Error("no git"));
  fake_.Expect("git", {"status"}, Exit(128, "fatal: not a git repository\n"));
  auto unrun = On(fake_, kRoot).PendingChanges(ctx_, kWt);
  ASSERT_FALSE(unrun.has_value());
  EXPECT_EQ(unrun.error().Message(), "git status: no git");
  auto failed = On(fake_, kRoot).PendingChanges(ctx_, kWt);
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error().Message(), "git status failed (exit 128): fatal: not a git repository");
}

TEST_F(ChangesTest, CommitAllCommitsWhatIsStaged) {
  // With --quiet, git diff answers through its exit code: 1 means something is staged, 0 means
  // nothing is. So exit 1 is the normal way to a commit here and not an error.
  fake_.Expect("git", {"diff", "--cached"}, Exit(1));
  auto made = On(fake_, kRoot).CommitAll(ctx_, kWt, "Work of auth");
  ASSERT_TRUE(made.has_value()) << made.error().Message();
  EXPECT_TRUE(*made);
  EXPECT_EQ(fake_.Lines(),
            (Lines{"git add -A", "git diff --cached --quiet", "git commit -q -m Work of auth"}));
  // The recorded line joins arguments with spaces and would look the same if the message had been
  // split into words; only the argument list can show the difference.
  EXPECT_EQ(fake_.Calls().at(2).Args.back(), "Work of auth") << "the message is one argument";
  EXPECT_EQ(Dirs(), (Lines{kWt, kWt, kWt}));
}

// The check for staged changes has no script and so exits 0, which means nothing is staged. The
// result is then a success holding false, and no commit is tried, as git would refuse an empty
// one.
TEST_F(ChangesTest, CommitAllWithNothingStaged) {
  auto made = On(fake_, kRoot).CommitAll(ctx_, kWt, "msg");
  ASSERT_TRUE(made.has_value()) << made.error().Message();
  EXPECT_FALSE(*made);
  EXPECT_EQ(fake_.Lines(), (Lines{"git add -A", "git diff --cached --quiet"}));
}

// Failures of add and commit are reported without an exit code, unlike those of the staged check,
// whose code carries meaning of its own.
TEST_F(ChangesTest, CommitAllFailures) {
  struct Case {
    std::string Label;
    std::function<void(FakeExecutor&)> Script;
    std::string Want;
  };
  const std::vector<Case> cases = {
      {"add unrun", [](FakeExecutor& f) { f.ExpectError("git", {"add"}, Error("no git")); },
       "git add: no git"},
      {"add fails",
       [](FakeExecutor& f) {
         f.Expect("git", {"add"},
                  Exit(128, "fatal: Unable to create 'index.lock': File exists.\n"));
       },
       "git add failed: fatal: Unable to create 'index.lock': File exists."},
      {"staged test unrun",
       [](FakeExecutor& f) { f.ExpectError("git", {"diff"}, Error("killed")); },
       "git diff --cached: killed"},
      {"staged test fails",
       [](FakeExecutor& f) { f.Expect("git", {"diff"}, Exit(128, "fatal: bad object\n")); },
       "git diff --cached failed (exit 128): fatal: bad object"},
      {"commit unrun",
       [](FakeExecutor& f) {
         // Needed to get as far as the commit: without it the staged check would exit 0 and
         // CommitAll would return false before the step under test.
         f.Expect("git", {"diff"}, Exit(1));
         f.ExpectError("git", {"commit"}, Error("killed"));
       },
       "git commit: killed"},
      {"commit refused by a hook",
       [](FakeExecutor& f) {
         f.Expect("git", {"diff"}, Exit(1));
         // When stderr has text, stdout is left out of the message. The trailing line of blanks
         // goes as well, so the message ends at "lint failed".
         f.Expect("git", {"commit"}, Exit(1, "lint failed\n  \n", "ignored output\n"));
       },
       "git commit failed: lint failed"},
      {"commit fails quietly on stderr",
       [](FakeExecutor& f) {
         f.Expect("git", {"diff"}, Exit(1));
         // With nothing on stderr the message falls back to stdout, which is where git commit
         // explains that there was nothing to commit.
         f.Expect("git", {"commit"}, Exit(1, "", "nothing added to commit\n"));
       },
       "git commit failed: nothing added to commit"},
  };
  for (const auto& c : cases) {
    FakeExecutor f;
    c.Script(f);
    auto made = On(f, kRoot).CommitAll(ctx_, kWt, "msg");
    ASSERT_FALSE(made.has_value()) << c.Label;
    EXPECT_EQ(made.error().Message(), c.Want) << c.Label;
  }
}

// Push tests run on a host whose environment chooses no ssh command unless
// the test sets one.
class PushTest : public ChangesTest {};

// The remote is chosen in three steps: the one configured for the branch, else "origin" if it
// exists, else the first one listed. The list of remotes is asked for only when the configuration
// gives no name.
TEST_F(PushTest, PushRemoteChoice) {
  struct Case {
    std::string Label;
    exec::Result Config;
    std::string Remotes;
    std::string Want;
    bool AsksRemotes;
  };
  // In the first case "origin" exists too, which shows that the configured name wins over it. In
  // the last, git config succeeds but prints an empty line, and that is treated like an unset
  // value.
  const std::vector<Case> cases = {
      {"configured", Exit(0, "", "upstream\n"), "origin\nupstream\n", "upstream", false},
      {"origin among others", Exit(1), "fork\norigin\n", "origin", true},
      {"first remote", Exit(1), "fork\nmirror\n", "fork", true},
      {"empty configured value", Exit(0, "", "\n"), "mirror\n", "mirror", true},
  };
  for (const auto& c : cases) {
    FakeExecutor f;
    f.Expect("git", {"config", "branch.corvalith/auth.remote"}, c.Config);
    f.Expect("git", {"remote"}, Exit(0, "", c.Remotes));
    // git config exits 1 for a key that is not set, so this means no ssh command is configured.
    f.Expect("git", {"config", "core.sshCommand"}, Exit(1));
    auto remote = On(f, kRoot).Push(ctx_, kWt, "corvalith/auth");
    ASSERT_TRUE(remote.has_value()) << c.Label << ": " << remote.error().Message();
    EXPECT_EQ(*remote, c.Want) << c.Label;
    Lines want = {"git config branch.corvalith/auth.remote"};
    if (c.AsksRemotes) want.push_back("git remote");
    want.push_back("git config core.sshCommand");
    want.push_back("git push -u " + c.Want + " corvalith/auth");
    EXPECT_EQ(f.Lines(), want) << c.Label;
    auto calls = f.Calls();
    // Covers the calls before the push, which are questions put to the repository and need no
    // extra variables. Writing i + 1 < size, not i < size - 1, avoids wrapping around if no call
    // was recorded.
    for (size_t i = 0; i + 1 < calls.size(); ++i) {
      EXPECT_EQ(calls[i].Dir, kRoot) << calls[i].Line();
      EXPECT_TRUE(calls[i].Env.empty()) << calls[i].Line();
    }
    // The last call is the push itself, and it is the one that runs in the worktree.
    EXPECT_EQ(calls.back().Dir, kWt);
    EXPECT_FALSE(calls.back().ViaRun);
  }
}

TEST_F(PushTest, PushNeverPromptsAndKeepsTheUsersSshCommand) {
  using Env = std::vector<std::pair<std::string, std::string>>;
  // The first variable stops git from asking for a user name or password on the terminal.
  // BatchMode=yes does the same for ssh, which then fails instead of waiting for an answer.
  const Env batch = {{"GIT_TERMINAL_PROMPT", "0"}, {"GIT_SSH_COMMAND", "ssh -o BatchMode=yes"}};
  const Env promptOnly = {{"GIT_TERMINAL_PROMPT", "0"}};
  struct Case {
    std::string Label;
    std::optional<std::string> SshCommandVar;
    std::optional<std::string> SshVar;
    exec::Result SshCommandConfig;
    bool AsksConfig;
    Env Want;
  };
  // A choice counts as made even when its value is empty, both in the variables and in the
  // configuration; only an unset one gets the batch mode command. The variables are looked at
  // first, and if either is there the configuration is not asked.
  const std::vector<Case> cases = {
      {"nothing chosen", std::nullopt, std::nullopt, Exit(1), true, batch},
      {"core.sshCommand", std::nullopt, std::nullopt, Exit(0, "", "ssh -i ~/.ssh/work\n"), true,
       promptOnly},
      {"core.sshCommand empty", std::nullopt, std::nullopt, Exit(0, "", "\n"), true, promptOnly},
      {"GIT_SSH_COMMAND", "ssh -i ~/.ssh/work", std::nullopt, Exit(1), false, promptOnly},
      {"GIT_SSH_COMMAND empty", "", std::nullopt, Exit(1), false, promptOnly},
      {"GIT_SSH", std::nullopt, "/usr/local/bin/my-ssh", Exit(1), false, promptOnly},
  };
  for (const auto& c : cases) {
    // vars_ belongs to the fixture and lives through the whole loop, so the variables of one case
    // would otherwise still be set in the next.
    vars_.clear();
    if (c.SshCommandVar) vars_["GIT_SSH_COMMAND"] = *c.SshCommandVar;
    if (c.SshVar) vars_["GIT_SSH"] = *c.SshVar;
    FakeExecutor f;
    f.Expect("git", {"config", "branch.corvalith/auth.remote"}, Exit(0, "", "origin\n"));
    f.Expect("git", {"config", "core.sshCommand"}, c.SshCommandConfig);
    auto remote = On(f, kRoot).Push(ctx_, kWt, "corvalith/auth");
    ASSERT_TRUE(remote.has_value()) << c.Label << ": " << remote.error().Message();
    Lines want = {"git config branch.corvalith/auth.remote"};
    if (c.AsksConfig) want.push_back("git config core.sshCommand");
    want.push_back("git push -u origin corvalith/auth");
    EXPECT_EQ(f.Lines(), want) << c.Label;
    // The pairs are compared in order, so GIT_TERMINAL_PROMPT must come before GIT_SSH_COMMAND.
    EXPECT_EQ(f.Calls().back().Env, c.Want) << c.Label;
    // The host's own environment is left as it was.
    EXPECT_EQ(host_->Env().Variable("GIT_TERMINAL_PROMPT"), std::nullopt) << c.Label;
    // Comparing optionals keeps unset apart from set but empty, the difference the choice of ssh
    // command depends on.
    EXPECT_EQ(host_->Env().Variable("GIT_SSH_COMMAND"), c.SshCommandVar) << c.Label;
  }
}

TEST_F(PushTest, PushFailures) {
  struct Case {
    std::string Label;
    std::function<void(FakeExecutor&)> Script;
    std::string Want;
  };
  // In the first case git config exits 1 and the call to git remote, having no script, returns an
  // empty list, so no name is left to push to.
  const std::vector<Case> cases = {
      {"no remote", [](FakeExecutor& f) { f.Expect("git", {"config"}, Exit(1)); },
       "no remote: the repository has no remote to push to"},
      {"config unrun", [](FakeExecutor& f) { f.ExpectError("git", {"config"}, Error("no git")); },
       "git config: no git"},
      {"config broken",
       [](FakeExecutor& f) {
         // Exit 1 from git config means only that the key is not set. Another code is a real
         // failure and ends the push at once, without trying the list of remotes.
         f.Expect("git", {"config"}, Exit(3, "fatal: bad config line 4 in file .git/config\n"));
       },
       "git config failed (exit 3): fatal: bad config line 4 in file .git/config"},
      {"remote unrun",
       [](FakeExecutor& f) {
         f.Expect("git", {"config"}, Exit(1));
         f.ExpectError("git", {"remote"}, Error("no git"));
       },
       "git remote: no git"},
      {"remote fails",
       [](FakeExecutor& f) {
         f.Expect("git", {"config"}, Exit(1));
         f.Expect("git", {"remote"}, Exit(128, "fatal: oops\n"));
       },
       "git remote failed (exit 128): fatal: oops"},
      {"ssh config unrun",
       [](FakeExecutor& f) {
         // Push asks git config twice. This general script answers the first question, for the
         // branch's remote, and is then used up, so the second question reaches the script that
         // names core.sshCommand.
         f.Expect("git", {"config"}, Exit(0, "", "origin\n"));
         f.ExpectError("git", {"config", "core.sshCommand"}, Error("no git"));
       },
       "git config: no git"},
      {"ssh config broken",
       [](FakeExecutor& f) {
         f.Expect("git", {"config"}, Exit(0, "", "origin\n"));
         f.Expect("git", {"config", "core.sshCommand"},
                  Exit(3, "fatal: bad config line 2 in file .git/config\n"));
       },
       "git config failed (exit 3): fatal: bad config line 2 in file .git/config"},
      {"push unrun",
       [](FakeExecutor& f) {
         // The question about core.sshCommand has no script here. It comes back as exit 0 with
         // empty output, a configured but empty value, and the push goes ahead.
         f.Expect("git", {"config"}, Exit(0, "", "origin\n"));
         f.ExpectError("git", {"push"}, Error("killed"));
       },
       "git push: killed"},
      {"push rejected",
       [](FakeExecutor& f) {
         f.Expect("git", {"config"}, Exit(0, "", "origin\n"));
         // The leading space of git's first line is kept in the message and just the end is
         // trimmed, which is why two spaces follow the colon in the expected text.
         f.Expect("git", {"push"},
                  Exit(1,
                       " ! [rejected]        corvalith/auth -> corvalith/auth (fetch first)\n"
                       "error: failed to push some refs to 'origin'\n"));
       },
       "git push failed:  ! [rejected]        corvalith/auth -> corvalith/auth (fetch first)\n"
       "error: failed to push some refs to 'origin'"},
      {"credentials needed",
       [](FakeExecutor& f) {
         f.Expect("git", {"config"}, Exit(0, "", "origin\n"));
         f.Expect("git", {"config", "core.sshCommand"}, Exit(1));
         f.Expect("git", {"push"},
                  Exit(128,
                       "fatal: could not read Username for 'https://example.com': terminal "
                       "prompts disabled\n"));
       },
       "git push failed: fatal: could not read Username for 'https://example.com': terminal "
       "prompts disabled"},
  };
  for (const auto& c : cases) {
    FakeExecutor f;
    c.Script(f);
    auto remote = On(f, kRoot).Push(ctx_, kWt, "corvalith/auth");
    ASSERT_FALSE(remote.has_value()) << c.Label;
    EXPECT_EQ(remote.error().Message(), c.Want) << c.Label;
    // Holds for all failures, the rejected push among them: a refusal by the remote is reported
    // and not answered with a forced push.
    for (const auto& line : f.Lines()) EXPECT_EQ(line.find("--force"), std::string::npos);
  }
}

TEST_F(ChangesTest, RemoveKeepBranchCommands) {
  // The directory is worked out from the root and the name, and no call touches the branch.
  // Without --force git itself refuses to remove a worktree with changes in it, and that refusal
  // is what protects unsaved work.
  auto done = On(fake_, kRoot).RemoveKeepBranch(ctx_, "auth");
  ASSERT_TRUE(done.has_value()) << done.error().Message();
  EXPECT_EQ(fake_.Lines(), (Lines{std::string("git worktree remove ") + kWt, "git worktree prune"}));
  EXPECT_EQ(Dirs(), (Lines{kRoot, kRoot}));

  // Pruning is only tidying up after the directory has gone, so its failure does not turn a
  // completed removal into an error.
  FakeExecutor pruneFails;
  pruneFails.ExpectError("git", {"worktree", "prune"}, Error("killed"));
  EXPECT_TRUE(On(pruneFails, kRoot).RemoveKeepBranch(ctx_, "auth").has_value());
}

TEST_F(ChangesTest, RemoveKeepBranchFailures) {
  fake_.Expect("git", {"worktree", "remove"},
              Exit(128,
                   "fatal: '/src/app-corvalith-auth' contains modified or untracked files, "
                   "use --force to delete it\n"));
  auto refused = On(fake_, kRoot).RemoveKeepBranch(ctx_, "auth");
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().Message(),
            "git worktree remove failed: fatal: '/src/app-corvalith-auth' contains modified or "
            "untracked files, use --force to delete it");
  // After a refused removal nothing else runs, so there is no prune call in the list.
  EXPECT_EQ(fake_.Lines(), (Lines{std::string("git worktree remove ") + kWt}));

  Error boom("no git");
  // The refusal scripted above has been used up by the first call, so this second one meets the
  // error.
  fake_.ExpectError("git", {"worktree", "remove"}, boom);
  auto unrun = On(fake_, kRoot).RemoveKeepBranch(ctx_, "auth");
  ASSERT_FALSE(unrun.has_value());
  EXPECT_EQ(unrun.error().Message(), "git worktree remove: no git");
  EXPECT_TRUE(unrun.error().Is(boom));
}

TEST_F(ChangesTest, UnpushedCommitsCommands) {
  // This call only asks whether the branch exists, and its exit code is the answer. The count
  // below names the branch by its full ref and not by the hash printed here.
  fake_.Expect("git", {"rev-parse"}, Exit(0, "", std::string(kSha) + "\n"));
  fake_.Expect("git", {"rev-list"}, Exit(0, "", "3\n"));
  auto count = On(fake_, kRoot).UnpushedCommits(ctx_, "corvalith/auth");
  ASSERT_TRUE(count.has_value()) << count.error().Message();
  EXPECT_EQ(*count, 3);
  // "--not --remotes" takes away the commits that some remote-tracking branch already holds,
  // leaving those known only locally. The refs/heads/ prefix keeps a tag of the same name from
  // being counted instead.
  EXPECT_EQ(fake_.Lines(),
            (Lines{"git rev-parse --verify --quiet refs/heads/corvalith/auth",
                   "git rev-list --count refs/heads/corvalith/auth --not --remotes"}));
  EXPECT_EQ(Dirs(), (Lines{kRoot, kRoot}));
}

// With --verify --quiet, exit 1 means that there is no such ref. A branch that does not exist has
// no commits to lose, so the result is 0 and not an error, and rev-list is not run.
TEST_F(ChangesTest, UnpushedCommitsOfAMissingBranchIsNone) {
  fake_.Expect("git", {"rev-parse"}, Exit(1));
  auto count = On(fake_, kRoot).UnpushedCommits(ctx_, "corvalith/auth");
  ASSERT_TRUE(count.has_value());
  EXPECT_EQ(*count, 0);
  EXPECT_EQ(fake_.Lines().size(), 1u);
}

TEST_F(ChangesTest, UnpushedCommitsFailures) {
  Error boom("no git");
  struct Case {
    std::string Label;
    std::function<void(FakeExecutor&)> Script;
    std::string Want;
  };
  // In the rev-list cases the test for the branch has no script and succeeds by default. Output
  // that is not a plain number fails even though git exited 0: a word, nothing at all and -1 are
  // each turned down and quoted in the message, where reading them as 0 would hide commits from
  // the caller.
  const std::vector<Case> cases = {
      {"branch test cannot run",
       [&](FakeExecutor& f) { f.ExpectError("git", {"rev-parse"}, boom); },
       "git rev-parse: no git"},
      {"count cannot run", [&](FakeExecutor& f) { f.ExpectError("git", {"rev-list"}, boom); },
       "git rev-list: no git"},
      {"count fails",
       [](FakeExecutor& f) {
         f.Expect("git", {"rev-list"}, Exit(128, "fatal: bad revision 'x'\n"));
       },
       "git rev-list failed (exit 128): fatal: bad revision 'x'"},
      {"no number", [](FakeExecutor& f) { f.Expect("git", {"rev-list"}, Exit(0, "", "many\n")); },
       "git rev-list: not a count: many"},
      {"empty", [](FakeExecutor& f) { f.Expect("git", {"rev-list"}, Exit(0)); },
       "git rev-list: not a count: "},
      {"negative", [](FakeExecutor& f) { f.Expect("git", {"rev-list"}, Exit(0, "", "-1\n")); },
       "git rev-list: not a count: -1"},
  };
  for (const auto& c : cases) {
    FakeExecutor f;
    c.Script(f);
    auto count = On(f, kRoot).UnpushedCommits(ctx_, "corvalith/auth");
    ASSERT_FALSE(count.has_value()) << c.Label;
    EXPECT_EQ(count.error().Message(), c.Want) << c.Label;
  }
}

TEST_F(ChangesTest, WorkAtRiskCountsFilesAndCommits) {
  corvalith::testing::TempDir tmp;
  const std::string root = tmp / "app";
  const std::string wt = tmp / "app-corvalith-auth";
  // The directory has to exist on disk as well as in git's listing, or the files would not be
  // counted.
  std::filesystem::create_directories(wt);
  // The porcelain listing holds one block of lines per worktree, with a blank line after each.
  // Paths are the real temporary ones, so that the listed path can match the directory.
  fake_.Expect("git", {"worktree", "list"},
              Exit(0, "", "worktree " + root + "\n\nworktree " + wt + "\nHEAD abc\n\n"));
  fake_.Expect("git", {"status"}, Exit(0, "", " M a\0?? b\0"s));
  fake_.Expect("git", {"rev-parse"}, Exit(0, "", std::string(kSha) + "\n"));
  // Both counts begin with rev-list, so the order of these two scripts decides which is which: 5
  // goes to the commits on no remote, 2 to those that nothing else holds.
  fake_.Expect("git", {"rev-list"}, Exit(0, "", "5\n"));
  fake_.Expect("git", {"rev-list"}, Exit(0, "", "2\n"));
  auto risk = On(fake_, root).WorkAtRisk(ctx_, "auth");
  ASSERT_TRUE(risk.has_value()) << risk.error().Message();
  // Two changed paths, five commits missing from the remotes, and two of those that are on no
  // other branch, remote or tag either. In the second count --exclude applies to the --branches
  // after it; without it the branch would rule out its own commits and the count would be 0.
  EXPECT_EQ(*risk, (AtRisk{2, 5, 2}));
  EXPECT_EQ(fake_.Lines(), (Lines{"git worktree list --porcelain",
                                 "git status --porcelain=v1 -z --untracked-files=all",
                                 "git rev-parse --verify --quiet refs/heads/corvalith/auth",
                                 "git rev-list --count refs/heads/corvalith/auth --not --remotes",
                                 "git rev-list --count refs/heads/corvalith/auth --not "
                                 "--exclude=corvalith/auth --branches --remotes --tags"}));
  EXPECT_EQ(Dirs(), (Lines{root, wt, root, root, root}));
}

// Without its directory, or when git does not list it, the worktree has no
// files to count: only the commits are.
TEST_F(ChangesTest, WorkAtRiskWithoutTheWorktree) {
  corvalith::testing::TempDir tmp;
  const std::string root = tmp / "app";
  const std::string wt = tmp / "app-corvalith-auth";
  struct Case {
    std::string Label;
    bool MakeDir;
    std::string Listing;
  };
  // The order matters because the cases share one temporary directory: the first needs the
  // worktree's directory to be missing, and the second creates it. In the first, git lists a
  // worktree that is gone; in the second, the directory is there but git does not know it.
  const std::vector<Case> cases = {
      {"directory gone", false, "worktree " + wt + "\nprunable gitdir file points nowhere\n\n"},
      {"not listed", true, "worktree " + root + "\n\n"},
  };
  for (const auto& c : cases) {
    if (c.MakeDir) std::filesystem::create_directories(wt);
    FakeExecutor f;
    f.Expect("git", {"worktree", "list"}, Exit(0, "", c.Listing));
    // A sticky script is not used up, so this one answers both counts with 1.
    f.Expect("git", {"rev-list"}, Exit(0, "", "1\n"), /*sticky=*/true);
    auto risk = On(f, root).WorkAtRisk(ctx_, "auth");
    ASSERT_TRUE(risk.has_value()) << c.Label << ": " << risk.error().Message();
    // The number of files is absent, not 0, which keeps "could not be counted" apart from "counted
    // and none changed".
    EXPECT_EQ(*risk, (AtRisk{std::nullopt, 1, 1})) << c.Label;
    for (const auto& line : f.Lines()) EXPECT_EQ(line.find("status"), std::string::npos) << c.Label;
  }

  FakeExecutor noBranch;
  noBranch.Expect("git", {"rev-parse"}, Exit(1));
  auto risk = On(noBranch, root).WorkAtRisk(ctx_, "auth");
  ASSERT_TRUE(risk.has_value());
  EXPECT_EQ(*risk, AtRisk{});
  // The listing and the test for the branch. A missing branch ends the work there with both commit
  // counts at zero, and neither rev-list runs.
  EXPECT_EQ(noBranch.Lines().size(), 2u);
}

TEST_F(ChangesTest, WorkAtRiskFailures) {
  corvalith::testing::TempDir tmp;
  const std::string root = tmp / "app";
  const std::string wt = tmp / "app-corvalith-auth";
  // With the directory present and listed below, the status step is reached, which the second case
  // depends on.
  std::filesystem::create_directories(wt);
  Error boom("no git");
  struct Case {
    std::string Label;
    std::function<void(FakeExecutor&)> Script;
    std::string Want;
  };
  const std::vector<Case> cases = {
      {"listing cannot run", [&](FakeExecutor& f) { f.ExpectError("git", {"worktree"}, boom); },
       "git worktree list: no git"},
      {"status fails",
       [](FakeExecutor& f) { f.Expect("git", {"status"}, Exit(128, "fatal: broken\n")); },
       "git status failed (exit 128): fatal: broken"},
      {"second count fails",
       [](FakeExecutor& f) {
         // The first count succeeds with this answer so that the next script, with the same
         // arguments, fails the second one.
         f.Expect("git", {"rev-list"}, Exit(0, "", "1\n"));
         f.Expect("git", {"rev-list"}, Exit(129, "error: unknown option\n"));
       },
       "git rev-list failed (exit 129): error: unknown option"},
  };
  for (const auto& c : cases) {
    FakeExecutor f;
    c.Script(f);
    // The answers for a normal run are added after the case's own script. The earlier of two
    // matching scripts is used first, so the failure set up by the case comes before these.
    f.Expect("git", {"worktree", "list"}, Exit(0, "", "worktree " + wt + "\n\n"));
    f.Expect("git", {"rev-list"}, Exit(0, "", "1\n"), /*sticky=*/true);
    auto risk = On(f, root).WorkAtRisk(ctx_, "auth");
    ASSERT_FALSE(risk.has_value()) << c.Label;
    EXPECT_EQ(risk.error().Message(), c.Want) << c.Label;
  }
}

}  // namespace
}  // namespace corvalith::worktree
