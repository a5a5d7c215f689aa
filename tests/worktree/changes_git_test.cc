// The diff, pending changes and branch workflow against real git: a
// repository with an instance worktree beside it and a bare repository as
// its remote.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "exec/exec_test_util.h"
#include "exec/executor.h"
#include "exec/local_host.h"
#include "support/counting_executor.h"
#include "support/temp_dir.h"
#include "worktree/changes.h"
#include "worktree/worktree.h"

namespace corvalith::worktree {
namespace {

namespace fs = std::filesystem;
using corvalith::exec::testing::ScopedEnv;
using corvalith::testing::MakeRepo;
using corvalith::testing::PathExists;
using corvalith::testing::ReadFile;
using corvalith::testing::Sh;
using corvalith::testing::TempDir;
using corvalith::testing::WriteFile;

// Passing position 0 to rfind makes it test the start of the text only, with no search further
// along. The tests use it where the end of git's message or diff isn't fixed by the test, such as
// a commit name or the rest of a path.
bool StartsWith(const std::string& text, const std::string& prefix) {
  return text.rfind(prefix, 0) == 0;
}

// Each test gets its own repository on disk, with one linked worktree for the instance "auth". The
// order of the members matters: tmp_ comes first because the initialisers of root_ and remote_
// read it, and it is destroyed after everything declared below it.
class ChangesGitTest : public ::testing::Test {
 protected:
  TempDir tmp_;
  std::string root_ = tmp_ / "app";
  std::string remote_ = tmp_ / "remote.git";
  std::string wt_;
  std::shared_ptr<exec::Host> host_ = exec::NewLocalHost();
  Context ctx_ = Context::Background();
  const std::string branch_ = BranchName("auth");

  // wt_ is known only once Create has returned, so it stays empty until then. A failed ASSERT here
  // ends SetUp, and gtest then skips the body of the test, which therefore never runs with an
  // empty worktree path.
  void SetUp() override {
    MakeRepo(root_);
    auto made = Manager(host_, root_).Create(ctx_, "auth");
    ASSERT_TRUE(made.has_value()) << made.error().Message();
    wt_ = *made;
  }

  // The Changes of the repository at `root` on this machine.
  Changes On(const std::string& root) const { return Changes(host_, root); }

  // The remote is registered in the main repository only. A linked worktree shares that
  // repository's configuration, so a push started in wt_ sees it as well. The path stands between
  // single quotes for the shell and must not hold one itself.
  void AddRemote(const std::string& name, const std::string& path) {
    Sh(tmp_.Path(), "git init -q --bare '" + path + "'");
    Sh(root_, "git remote add " + name + " '" + path + "'");
  }
  // `git add -A` takes everything pending in `dir`, not just `file`. A test that wants uncommitted
  // work must therefore write it after its last Commit in that directory. The message is quoted
  // with single quotes and so can't contain one.
  void Commit(const std::string& dir, const std::string& file, const std::string& text,
              const std::string& message) {
    WriteFile(dir + "/" + file, text);
    Sh(dir, "git add -A && git commit -q -m '" + message + "'");
  }
  // The result keeps the line feed that git prints. It can be compared directly with another
  // `Sh(..., "git rev-parse ...")`, but has to be cut before it is used inside a command.
  std::string Head(const std::string& dir) { return Sh(dir, "git rev-parse HEAD"); }
};

TEST_F(ChangesGitTest, DiffHoldsBranchWorkAndNothingElse) {
  Commit(wt_, "committed.txt", "one\ntwo\n", "work on the branch");
  WriteFile(wt_ + "/README", "hello there\n");
  WriteFile(wt_ + "/notes/new file.txt", "a\nb\nc\n");
  // Ignored files and work that main did after the branch started stay out.
  WriteFile(root_ + "/.git/info/exclude", "*.log\n");
  WriteFile(wt_ + "/build.log", "noise\n");
  // This commit lands on main after the branch has started. Comparing the worktree with main's
  // newest commit would show the file as deleted; comparing with the merge base leaves it out.
  Commit(root_, "main-only.txt", "main moved on\n", "main work");

  auto diff = On(root_).Diff(ctx_, wt_);
  ASSERT_TRUE(diff.has_value()) << diff.error().Message();
  // Three files: committed.txt adds 2 lines, README replaces one line (+1 -1) and the untracked
  // "new file.txt" adds 3, which gives 6 insertions and 1 deletion. Committed, modified and
  // untracked work all end up in the same total.
  EXPECT_EQ(diff->Stat, (DiffStat{3, 6, 1})) << diff->Text;
  EXPECT_EQ(FormatDiffStat(diff->Stat), "3 files changed, 6 insertions(+), 1 deletion(-)");
  const std::string& text = diff->Text;
  EXPECT_NE(text.find("diff --git a/committed.txt b/committed.txt"), std::string::npos) << text;
  EXPECT_NE(text.find("-hello\n+hello there\n"), std::string::npos) << text;
  EXPECT_NE(text.find("+++ b/notes/new file.txt"), std::string::npos) << text;
  EXPECT_EQ(text.find("main-only"), std::string::npos) << text;
  EXPECT_EQ(text.find("build.log"), std::string::npos) << text;
  EXPECT_EQ(text.find('\x1b'), std::string::npos) << "no colours";
}

TEST_F(ChangesGitTest, DiffOfCleanWorktreeIsEmpty) {
  Commit(root_, "main-only.txt", "main moved on\n", "main work");
  auto diff = On(root_).Diff(ctx_, wt_);
  ASSERT_TRUE(diff.has_value()) << diff.error().Message();
  EXPECT_EQ(diff->Text, "");
  EXPECT_EQ(diff->Stat, (DiffStat{}));
}

TEST_F(ChangesGitTest, DiffOfOddUntrackedFiles) {
  // The length is given because the literal holds NUL bytes: built from the bare pointer, the
  // string would end after "PNG" and the file would no longer be binary to git.
  WriteFile(wt_ + "/logo.bin", std::string("\x89PNG\0\0\x01\x02", 8));
  WriteFile(wt_ + "/empty", "");
  // A name with a leading dash would be read as an option if it reached git's command line
  // unprotected.
  WriteFile(wt_ + "/-dash", "x\n");
  // Git treats a symbolic link as a small file whose content is the path it points to, here
  // "README" without a line feed. It therefore counts as one added line, and the contents of the
  // target don't matter.
  fs::create_symlink("README", wt_ + "/link");
  // A repository inside the worktree is listed as a directory: no file.
  Sh(wt_, "mkdir nested && cd nested && git init -q && echo x > x");

  auto diff = On(root_).Diff(ctx_, wt_);
  ASSERT_TRUE(diff.has_value()) << diff.error().Message();
  // The four files are logo.bin, empty, -dash and link. Only -dash and link bring a line each, so
  // 2 are added; the binary and the empty file count as files without lines.
  EXPECT_EQ(diff->Stat, (DiffStat{4, 2, 0})) << diff->Text;
  EXPECT_NE(diff->Text.find("Binary files /dev/null and b/logo.bin differ"), std::string::npos);
  EXPECT_EQ(diff->Text.find("nested"), std::string::npos) << diff->Text;
}

TEST_F(ChangesGitTest, DiffOfManyUntrackedFiles) {
  for (int i = 0; i < 30; ++i) {
    // Starting at 100 gives every name three digits, f100 to f129, so sorting by name and counting
    // by number agree. With f1 to f30, f10 would sort before f2 and the order check below would
    // not hold.
    WriteFile(wt_ + "/gen/f" + std::to_string(100 + i) + ".txt", std::to_string(i) + "\n");
  }
  auto diff = On(root_).Diff(ctx_, wt_);
  ASSERT_TRUE(diff.has_value()) << diff.error().Message();
  EXPECT_EQ(diff->Stat, (DiffStat{30, 30, 0}));
  // In git's order (sorted by name), whatever order the diffs ran in.
  size_t last = 0;
  for (int i = 0; i < 30; ++i) {
    size_t at = diff->Text.find("+++ b/gen/f" + std::to_string(100 + i) + ".txt\n");
    ASSERT_NE(at, std::string::npos) << i;
    // Each header must be found no earlier than the one before it. The text of a file's diff holds
    // its own number only, so the position of the "+++" line is what shows the order.
    EXPECT_GE(at, last) << i;
    last = at;
  }
}

// The counts are those of the diff, without its text: committed and
// uncommitted work of the branch, and untracked files counted by their
// lines, binary files and nested repositories counting none.
TEST_F(ChangesGitTest, CountChangedLinesAgreesWithTheDiff) {
  Commit(wt_, "committed.txt", "one\ntwo\n", "work on the branch");
  WriteFile(wt_ + "/README", "hello there\n");
  WriteFile(wt_ + "/notes/new file.txt", "a\nb\nc");  // last line without its line feed
  // The content ends in two line feeds on purpose: counting them without noticing that the file is
  // binary would add 2 lines to the total.
  WriteFile(wt_ + "/logo.bin", std::string("\x89PNG\0\0\x01\x02\n\n", 10));
  WriteFile(wt_ + "/empty", "");
  Commit(wt_, "tracked.bin", std::string("a\0b\n", 4), "a binary file");
  // committed.txt was born on the branch, so the merge base has neither the old name nor the new
  // one. Seen from there the rename is simply one new file, renamed.txt, with the 3 lines now on
  // disk, although only 2 of them are staged.
  Sh(wt_, "git mv committed.txt renamed.txt && printf 'one\\ntwo\\nthree\\n' > renamed.txt");
  Sh(wt_, "mkdir nested && cd nested && git init -q && echo x > x");
  WriteFile(root_ + "/.git/info/exclude", "*.log\n");
  WriteFile(wt_ + "/build.log", "noise\n");
  Commit(root_, "main-only.txt", "main moved on\n", "main work");

  auto counted = On(root_).CountChangedLines(ctx_, wt_);
  ASSERT_TRUE(counted) << counted.error().Message();
  auto diff = On(root_).Diff(ctx_, wt_);
  ASSERT_TRUE(diff) << diff.error().Message();
  EXPECT_EQ(counted->Added, diff->Stat.Added) << diff->Text;
  EXPECT_EQ(counted->Removed, diff->Stat.Removed) << diff->Text;
  // README +1 -1, renamed.txt +3, tracked.bin 0, new file.txt +3.
  EXPECT_EQ(*counted, (DiffStat{6, 7, 1}));

  // Nothing creates this directory. Counting in it has to be an error, as a result of zero could
  // not be told from a worktree without changes.
  auto clean = On(root_).CountChangedLines(ctx_, root_ + "-corvalith-none");
  ASSERT_FALSE(clean);
}

// Serves the table test below, which has no fixture. The file's name doubles as the commit
// message, so it must not contain a single quote, and as in the fixture's Commit everything else
// pending in `dir` is committed too.
void CommitIn(const std::string& dir, const std::string& file, const std::string& text) {
  WriteFile(dir + "/" + file, text);
  Sh(dir, "git add -A && git commit -q -m '" + file + "'");
}

// The first line of `text`.
std::string FirstLine(const std::string& text) { return text.substr(0, text.find('\n')); }

// What git gives for the worktree `wt` the long way: the base is the merge
// base of its HEAD and the commit of the repository at `root`; the counts
// are git's numstat of the tracked files against it and of each untracked
// file as an added one, and the tracked part of the diff is git's diff
// against it.
struct GitsOwn {
  DiffStat Counts;
  std::string TrackedDiff;
};
// This is the yardstick for Changes: it uses plain git commands, one per step, and none of the
// code under test. It expects a single merge base, of which it takes the first line, so cases that
// are meant to fail must not reach it.
GitsOwn GitsOwnWay(const std::string& root, const std::string& wt) {
  const std::string base =
      FirstLine(Sh(wt, "git merge-base HEAD " + FirstLine(Sh(root, "git rev-parse HEAD"))));
  GitsOwn own;
  own.TrackedDiff = Sh(wt, "git diff --no-color --no-ext-diff " + base);
  std::string numstat = Sh(wt, "git diff --numstat " + base);
  std::istringstream untracked(Sh(wt, "git ls-files --others --exclude-standard"));
  for (std::string file; std::getline(untracked, file);) {
    // Git lists an untracked nested repository by its directory with a slash at the end, while
    // ordinary untracked files are listed one by one.
    if (file.ends_with("/")) continue;  // a nested repository
    // With --no-index git exits with 1 when the two sides differ, which is the normal case for a
    // new file against /dev/null. `|| true` keeps that from looking like a failed command.
    numstat += Sh(wt, "git diff --no-index --numstat /dev/null '" + file + "' || true");
  }
  std::istringstream lines(numstat);
  for (std::string line; std::getline(lines, line);) {
    std::istringstream fields(line);
    std::string added;
    std::string removed;
    // Only the first two columns are needed, so splitting on blanks does no harm even when the
    // file name after them contains spaces.
    fields >> added >> removed;
    ++own.Counts.Files;
    // For a binary file numstat prints "-" in both columns, which std::stoi would reject with an
    // exception. The file still counts in Files.
    if (added != "-") own.Counts.Added += std::stoi(added);
    if (removed != "-") own.Counts.Removed += std::stoi(removed);
  }
  return own;
}

// The counts and the diff of a worktree are git's own however its work
// lies, found with one git for the tracked files and one for the untracked
// ones; where that one git finds no single base (two merge bases, no common
// commit) or the worktree is not the repository's, the base is found the
// long way, with its result and its failures.
TEST(ChangesTableTest, CountsAndDiffsAreGitsOwnFromTwoPrograms) {
  // One git diff covers committed, staged and unstaged work together, and one git ls-files names
  // the untracked files. Their lines are counted without any further program, which is why cases
  // with untracked files expect the same two.
  const std::vector<std::string> kTwo = {"git diff", "git ls-files"};
  // Each case works in a fresh repository "app" with the worktree of the
  // instance "auth" beside it.
  struct Paths {
    std::string Tmp, Root, Wt;
  };
  struct Case {
    std::string Label;
    std::function<void(const Paths&)> Work;
    std::vector<std::string> Programs;  // those of the count
    std::string Counted = "";           // the directory counted, under Tmp; the worktree when ""
    std::string Root = "";              // the repository counted against, under Tmp; "app" when ""
    std::string Error = "";             // how the count and the diff fail, when they do (a prefix)
  };
  const std::vector<Case> cases = {
      {"nothing changed", [](const Paths&) {}, kTwo},
      {"committed on the branch", [](const Paths& p) { CommitIn(p.Wt, "c.txt", "one\ntwo\n"); },
       kTwo},
      {"staged",
       [](const Paths& p) {
         WriteFile(p.Wt + "/s.txt", "a\nb\nc\n");
         // After this the index and the worktree are equal, so a bare `git diff` would show
         // nothing. The lines are found only by comparing the files with the base commit.
         Sh(p.Wt, "git add s.txt && printf 'x\\n' >> README && git add README");
       },
       kTwo},
      {"unstaged", [](const Paths& p) { WriteFile(p.Wt + "/README", "other\nlines\n"); }, kTwo},
      {"untracked, text and binary",
       [](const Paths& p) {
         WriteFile(p.Wt + "/u.txt", "1\n2\n3");
         WriteFile(p.Wt + "/u.bin", std::string("\0\1\2\n", 4));
         Sh(p.Wt, "mkdir nested && cd nested && git init -q && echo x > x");
       },
       kTwo},
      {"a binary file changed",
       [](const Paths& p) {
         CommitIn(p.Wt, "b.bin", std::string("a\0b\n", 4));
         WriteFile(p.Wt + "/b.bin", std::string("c\0d\ne\n", 6));
       },
       kTwo},
      {"a rename",
       [](const Paths& p) {
         CommitIn(p.Wt, "old.txt", "one\ntwo\n");
         Sh(p.Wt, "git mv old.txt new.txt && printf 'three\\n' >> new.txt");
       },
       kTwo},
      {"the branch behind the repository's commit",
       [](const Paths& p) {
         CommitIn(p.Wt, "c.txt", "mine\n");
         CommitIn(p.Root, "main.txt", "main\nmoved\non\n");
         // Main changes README as well, so measuring from main's newest commit would show up as
         // changes to both README and main.txt. From the merge base only c.txt counts, with 1
         // line.
         CommitIn(p.Root, "README", "main changed it\n");
       },
       kTwo},
      {"the repository on another branch",
       [](const Paths& p) {
         CommitIn(p.Wt, "c.txt", "mine\n");
         Sh(p.Root, "git checkout -q -b side");
         CommitIn(p.Root, "side.txt", "side\n");
         // The repository now stands on side, and the worktree has merged side's newest commit.
         // That commit is itself the merge base, so side.txt belongs to the base and only c.txt is
         // left as work of the branch.
         Sh(p.Wt, "git merge -q --no-edit side");
       },
       kTwo},
      {"the repository's own worktree",
       [](const Paths& p) {
         // Here the directory counted is the repository itself, so both HEADs are the same commit
         // and the base is that commit. main.txt adds nothing; the edited README and the untracked
         // new.txt make up the whole count.
         CommitIn(p.Root, "main.txt", "main\n");
         WriteFile(p.Root + "/README", "changed\n");
         WriteFile(p.Root + "/new.txt", "new\n");
       },
       kTwo, "app"},
      {"two merge bases",
       [](const Paths& p) {
         // Each side merges the other's first commit: a criss-cross.
         Sh(p.Root, "git branch side && git checkout -q side");
         CommitIn(p.Root, "s1", "s1\n");
         Sh(p.Root, "git checkout -q main");
         CommitIn(p.Root, "m1", "m1\n");
         // This merge has m1 as its first parent and s1 as its second, so `main~1` in the next
         // step means m1 alone. Side then merges m1, and both branches contain s1 and m1 with
         // neither being an ancestor of the other: two equally good merge bases.
         Sh(p.Root, "git merge -q --no-edit side");
         Sh(p.Root,
            "git checkout -q side && git merge -q --no-edit main~1 && git checkout -q main");
         CommitIn(p.Root, "m2", "m2\n");
         // Git refuses to check out one branch in two worktrees. That is why the step before puts
         // the repository back on main: side is then free to be checked out in "twice".
         Sh(p.Root, "git worktree add -q ../twice side");
         CommitIn(p.Tmp + "/twice", "t.txt", "t\n");
       },
       {"git diff", "git rev-parse", "git merge-base", "git diff", "git ls-files"},
       "twice"},
      {"no common commit",
       [](const Paths& p) { Sh(p.Wt, "git checkout -q --orphan alone && git commit -q -m alone"); },
       {"git diff", "git rev-parse", "git merge-base"},
       "",
       "",
       "git merge-base failed (exit 1): no common ancestor"},
      {"another repository's",
       [](const Paths& p) {
         // Made in the same second, its first commit is the same as app's.
         MakeRepo(p.Tmp + "/other");
         // This commit exists in "other" alone. When the worktree of app is asked for a merge base
         // with it, git there does not know the object, which is the failure expected below.
         CommitIn(p.Tmp + "/other", "o.txt", "other\n");
       },
       {"git rev-parse", "git merge-base"},
       "",
       "other",
       "git merge-base failed (exit 128): fatal: Not a valid commit name "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Label);
    TempDir tmp;
    Paths p{tmp.Path(), tmp / "app", ""};
    MakeRepo(p.Root);
    auto made = Manager(exec::NewLocalHost(), p.Root).Create(Context::Background(), "auth");
    ASSERT_TRUE(made.has_value()) << made.error().Message();
    p.Wt = *made;
    // The work starts only after the worktree exists, so the branch always forks from the first
    // commit, and whatever a case commits to the repository comes after the fork.
    c.Work(p);
    const std::string root = c.Root.empty() ? p.Root : tmp / c.Root;
    const std::string dir = c.Counted.empty() ? p.Wt : tmp / c.Counted;

    auto programs = std::make_shared<corvalith::testing::CountingExecutor>();
    const Changes changes(std::make_shared<exec::LocalHost>(programs), root);
    auto counted = changes.CountChangedLines(Context::Background(), dir);
    // The programs are taken before Diff runs, since Diff goes through the same executor and would
    // add its own to the list.
    EXPECT_EQ(programs->Take(), c.Programs);
    auto diff = changes.Diff(Context::Background(), dir);
    if (!c.Error.empty()) {
      ASSERT_FALSE(counted);
      EXPECT_TRUE(StartsWith(counted.error().Message(), c.Error)) << counted.error().Message();
      ASSERT_FALSE(diff);
      EXPECT_TRUE(StartsWith(diff.error().Message(), c.Error)) << diff.error().Message();
      continue;
    }
    ASSERT_TRUE(counted) << counted.error().Message();
    ASSERT_TRUE(diff) << diff.error().Message();
    const GitsOwn own = GitsOwnWay(root, dir);
    EXPECT_EQ(*counted, own.Counts);
    EXPECT_EQ(diff->Stat.Added, own.Counts.Added);
    EXPECT_EQ(diff->Stat.Removed, own.Counts.Removed);
    // Only the start is compared: own.TrackedDiff ends where the tracked files end, while Diff
    // goes on with the untracked ones. This also fixes the order of the two parts.
    EXPECT_TRUE(StartsWith(diff->Text, own.TrackedDiff)) << diff->Text;
  }
}

// An untracked file counts its lines as git does, read a piece at a time:
// each case is one untracked file, whose count must be the one given and
// git's own (the added-file diff).
TEST_F(ChangesGitTest, UntrackedFilesCountTheirLinesAsGitDoes) {
  // The sizes below are built from the chunk size of the reader, so that the boundary cases stay
  // on the boundary if that constant changes. The case with a NUL in a later piece needs a chunk
  // of at least 8000 bytes, or git would take that file for binary.
  constexpr size_t kPiece = exec::kReadChunkBytes;
  struct Case {
    std::string Label;
    std::string Contents;
    int Lines;
  };
  // Git calls a file binary when its first 8000 bytes hold a NUL. After 7999 letters the NUL is
  // byte 8000, so the count is 0; after 8000 letters it lies just outside and the line counts. For
  // the boundary case, kPiece - 1 letters and a line feed fill the first piece exactly, then "y\n"
  // and the unfinished "z" make 3 lines.
  const std::vector<Case> cases = {
      {"empty", "", 0},
      {"last line without its line feed", "a\nb", 2},
      {"binary at the start", std::string("\0abc\n", 5), 0},
      {"NUL as the 8000th byte", std::string(7999, 'a') + std::string(1, '\0') + "\n", 0},
      {"NUL after the first 8000 bytes", std::string(8000, 'a') + std::string(1, '\0') + "\n", 1},
      {"NUL in a later piece", std::string(kPiece, '\n') + std::string(1, '\0') + "\n",
       static_cast<int>(kPiece) + 1},
      {"one whole piece", std::string(kPiece - 1, 'x') + "\n", 1},
      {"line feed on the boundary of two pieces", std::string(kPiece - 1, 'x') + "\ny\nz", 3},
      {"line across the boundary without its line feed", std::string(kPiece + 10, 'x'), 1},
      {"three pieces of lines", std::string(3 * kPiece, '\n'), static_cast<int>(3 * kPiece)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Label);
    // Each case overwrites the same file and nothing is committed, so it stays the only untracked
    // file. Files is thus 1 in every case, even for the empty and the binary contents.
    WriteFile(wt_ + "/new.txt", c.Contents);
    auto counted = On(root_).CountChangedLines(ctx_, wt_);
    ASSERT_TRUE(counted) << counted.error().Message();
    EXPECT_EQ(*counted, (DiffStat{1, c.Lines, 0}));
    auto diff = On(root_).Diff(ctx_, wt_);
    ASSERT_TRUE(diff) << diff.error().Message();
    EXPECT_EQ(diff->Stat.Added, c.Lines) << "git counts otherwise";
  }
}

TEST_F(ChangesGitTest, CountChangedLinesOfACleanWorktreeIsZero) {
  auto counted = On(root_).CountChangedLines(ctx_, wt_);
  ASSERT_TRUE(counted) << counted.error().Message();
  EXPECT_EQ(*counted, (DiffStat{}));
}

TEST_F(ChangesGitTest, DiffOutsideAnyRepositoryFails) {
  std::string outside = tmp_ / "outside";
  fs::create_directories(outside);
  // "outside" exists but belongs to no repository, so reading its HEAD is what fails. This relies
  // on the temporary directory not lying inside some repository, which git would find by searching
  // upwards.
  auto diff = On(outside).Diff(ctx_, wt_);
  ASSERT_FALSE(diff.has_value());
  EXPECT_TRUE(StartsWith(diff.error().Message(), "git rev-parse HEAD failed (exit 128): fatal: "))
      << diff.error().Message();
}

TEST_F(ChangesGitTest, PendingChangesCountsEveryPath) {
  auto clean = On(root_).PendingChanges(ctx_, wt_);
  ASSERT_TRUE(clean.has_value()) << clean.error().Message();
  EXPECT_EQ(*clean, 0);

  WriteFile(wt_ + "/README", "changed\n");
  WriteFile(wt_ + "/a.txt", "a\n");
  WriteFile(wt_ + "/deep/er/b.txt", "b\n");
  auto three = On(root_).PendingChanges(ctx_, wt_);
  ASSERT_TRUE(three.has_value()) << three.error().Message();
  // One edited tracked file and two new ones, of which b.txt lies two directories deep.
  EXPECT_EQ(*three, 3);

  // A staged rename is one path although git names both of its ends.
  Sh(wt_, "git add -A && git commit -q -m more && git mv a.txt 'renamed a.txt'");
  auto renamed = On(root_).PendingChanges(ctx_, wt_);
  ASSERT_TRUE(renamed.has_value()) << renamed.error().Message();
  EXPECT_EQ(*renamed, 1);
}

TEST_F(ChangesGitTest, CommitAllTakesUntrackedFiles) {
  WriteFile(wt_ + "/README", "changed\n");
  WriteFile(wt_ + "/new dir/new.txt", "new\n");
  const std::string before = Head(wt_);
  auto made = On(root_).CommitAll(ctx_, wt_, "Save work of 'auth'");
  ASSERT_TRUE(made.has_value()) << made.error().Message();
  EXPECT_TRUE(*made);
  EXPECT_EQ(Sh(wt_, "git status --porcelain"), "");
  EXPECT_EQ(Sh(wt_, "git log -1 --format=%s"), "Save work of 'auth'\n");
  // The parent of the new commit is the old HEAD, which shows that all the work went into exactly
  // one commit.
  EXPECT_EQ(Sh(wt_, "git rev-parse HEAD~1"), before);
  EXPECT_EQ(Sh(wt_, "git show HEAD:'new dir/new.txt'"), "new\n");
  EXPECT_EQ(Sh(wt_, "git rev-parse --abbrev-ref HEAD"), branch_ + "\n");

  const std::string after = Head(wt_);
  auto again = On(root_).CommitAll(ctx_, wt_, "nothing");
  ASSERT_TRUE(again.has_value()) << again.error().Message();
  // Success with false means there was nothing to commit. It is kept apart from an error, and HEAD
  // must not move, so no empty commit is made.
  EXPECT_FALSE(*again);
  EXPECT_EQ(Head(wt_), after);
}

TEST_F(ChangesGitTest, CommitAllRefusedByHookGivesGitsWords) {
  WriteFile(root_ + "/.git/hooks/pre-commit", "#!/bin/sh\necho 'lint: 3 problems' >&2\nexit 1\n");
  // Git skips a hook that is not executable, and the commit would then succeed. The hook sits in
  // the main repository, whose hooks directory linked worktrees use too.
  fs::permissions(root_ + "/.git/hooks/pre-commit", fs::perms::owner_all);
  WriteFile(wt_ + "/x.txt", "x\n");
  auto made = On(root_).CommitAll(ctx_, wt_, "msg");
  ASSERT_FALSE(made.has_value());
  EXPECT_EQ(made.error().Message(), "git commit failed: lint: 3 problems");
}

TEST_F(ChangesGitTest, PushSetsUpstreamOnTheRemote) {
  AddRemote("origin", remote_);
  Commit(wt_, "work.txt", "work\n", "branch work");
  auto used = On(root_).Push(ctx_, wt_, branch_);
  ASSERT_TRUE(used.has_value()) << used.error().Message();
  EXPECT_EQ(*used, "origin");
  // `@{upstream}` resolves only when the push also recorded the upstream branch. A push that
  // merely sent the commits would make this command fail.
  EXPECT_EQ(Sh(wt_, "git rev-parse --abbrev-ref '" + branch_ + "@{upstream}'"),
            "origin/" + branch_ + "\n");
  EXPECT_EQ(Sh(remote_, "git rev-parse 'refs/heads/" + branch_ + "'"), Head(wt_));

  // Once configured, the branch's own remote is used even beside origin.
  AddRemote("backup", tmp_ / "backup.git");
  // The first push left origin as the branch's remote; this overwrites the setting, so the next
  // push must follow the configuration and not the name origin.
  Sh(root_, "git config 'branch." + branch_ + ".remote' backup");
  auto again = On(root_).Push(ctx_, wt_, branch_);
  ASSERT_TRUE(again.has_value()) << again.error().Message();
  EXPECT_EQ(*again, "backup");
  EXPECT_EQ(Sh(tmp_ / "backup.git", "git rev-parse 'refs/heads/" + branch_ + "'"), Head(wt_));
}

TEST_F(ChangesGitTest, PushToTheOnlyRemote) {
  AddRemote("fork", remote_);
  auto used = On(root_).Push(ctx_, wt_, branch_);
  ASSERT_TRUE(used.has_value()) << used.error().Message();
  // A sole remote is used whatever its name, without any configuration for the branch. Nothing was
  // committed here either: the branch is pushed as it was created.
  EXPECT_EQ(*used, "fork");
  EXPECT_EQ(Sh(wt_, "git rev-parse --abbrev-ref '" + branch_ + "@{upstream}'"),
            "fork/" + branch_ + "\n");
}

TEST_F(ChangesGitTest, PushWithoutRemote) {
  auto used = On(root_).Push(ctx_, wt_, branch_);
  ASSERT_FALSE(used.has_value());
  EXPECT_EQ(used.error().Message(), "no remote: the repository has no remote to push to");
}

TEST_F(ChangesGitTest, RejectedPushLosesNothing) {
  AddRemote("origin", remote_);
  // The first push puts the branch on the remote, so that the clone below can check it out and
  // both sides continue from the same commit.
  ASSERT_TRUE(On(root_).Push(ctx_, wt_, branch_).has_value());
  // Someone else pushes to the branch meanwhile.
  std::string other = tmp_ / "other";
  Sh(tmp_.Path(), "git clone -q '" + remote_ + "' other");
  Sh(other,
     "git config user.email o@example.com && git config user.name Other && "
     "git checkout -q '" +
         branch_ + "'");
  Commit(other, "theirs.txt", "theirs\n", "their work");
  Sh(other, "git push -q origin '" + branch_ + "'");
  const std::string theirs = Head(other);

  // Both sides now have a commit the other lacks, so the push is not a fast-forward. The checks
  // below require that it isn't forced: the remote keeps their commit, and the worktree keeps its
  // own commit and file.
  Commit(wt_, "mine.txt", "mine\n", "my work");
  const std::string mine = Head(wt_);
  auto used = On(root_).Push(ctx_, wt_, branch_);
  ASSERT_FALSE(used.has_value());
  const std::string& msg = used.error().Message();
  EXPECT_TRUE(StartsWith(msg, "git push failed: ")) << msg;
  EXPECT_NE(msg.find("[rejected]"), std::string::npos) << msg;
  EXPECT_NE(msg.back(), '\n');
  EXPECT_EQ(Head(wt_), mine);
  EXPECT_EQ(ReadFile(wt_ + "/mine.txt"), "mine\n");
  EXPECT_EQ(Sh(remote_, "git rev-parse 'refs/heads/" + branch_ + "'"), theirs);
}

// A branch that is gone here is looked for on the remote Push would use,
// and brought back from there with its commits.
TEST_F(ChangesGitTest, RemoteWithBranchAndFetchBranchBringABranchBack) {
  // The result has two layers. The outer one tells whether the question could be answered, the
  // inner one holds the remote's name or is empty when no remote has the branch. Having no remote
  // at all is an answer, not a failure.
  auto none = On(root_).RemoteWithBranch(ctx_, branch_);
  ASSERT_TRUE(none) << none.error().Message();
  EXPECT_FALSE(*none) << "no remote at all";

  AddRemote("origin", remote_);
  auto missing = On(root_).RemoteWithBranch(ctx_, branch_);
  ASSERT_TRUE(missing) << missing.error().Message();
  EXPECT_FALSE(*missing) << "the remote has no such branch";

  Commit(wt_, "work.txt", "work\n", "branch work");
  const std::string tip = Head(wt_);
  ASSERT_TRUE(On(root_).Push(ctx_, wt_, branch_));
  ASSERT_TRUE(Manager(host_, root_).Remove(ctx_, "auth"));
  // Remove has deleted the local branch as well. Without this check, finding the tip after
  // FetchBranch would prove nothing, as the branch might never have gone.
  ASSERT_EQ(Sh(root_, "git branch --list '" + branch_ + "'"), "");

  auto found = On(root_).RemoteWithBranch(ctx_, branch_);
  ASSERT_TRUE(found) << found.error().Message();
  EXPECT_EQ(found->value_or(""), "origin");
  ASSERT_TRUE(On(root_).FetchBranch(ctx_, "origin", branch_));
  EXPECT_EQ(Sh(root_, "git rev-parse 'refs/heads/" + branch_ + "'"), tip);

  // A remote that cannot be reached says so in git's words.
  Sh(root_, "git remote set-url origin '" + (tmp_ / "no such remote") + "'");
  auto unreachable = On(root_).RemoteWithBranch(ctx_, branch_);
  ASSERT_FALSE(unreachable);
  EXPECT_TRUE(StartsWith(unreachable.error().Message(), "git ls-remote failed: "))
      << unreachable.error().Message();
  auto refused = On(root_).FetchBranch(ctx_, "origin", "corvalith/other");
  ASSERT_FALSE(refused);
  EXPECT_TRUE(StartsWith(refused.error().Message(), "git fetch failed: "))
      << refused.error().Message();
}

// Returns a copy, because changing the environment may invalidate the pointer from getenv, and
// PATH is replaced right after this is read. The fallback keeps git and sh within reach when PATH
// is not set.
std::string CallersPath() {
  const char* path = std::getenv("PATH");
  return path != nullptr ? path : "/usr/bin:/bin";
}

// Pushes over ssh to a remote on this machine: an "ssh" first on PATH
// logs how it was called and with which GIT_TERMINAL_PROMPT, then runs the
// remote command itself (or refuses hosts named denied.invalid, as a server
// without the user's key would).
class SshPushTest : public ChangesGitTest {
 protected:
  std::string log_ = tmp_ / "ssh.log";
  // The base class is built first, so tmp_ already exists here. The caller's PATH has to follow
  // the script's directory, since git itself is still found through it.
  ScopedEnv path_{"PATH", (tmp_ / "bin") + ":" + CallersPath()};
  // This variable and GIT_SSH below are cleared so that settings of whoever runs the tests can't
  // decide which ssh git starts.
  ScopedEnv sshCommand_{"GIT_SSH_COMMAND", std::nullopt};
  ScopedEnv ssh_{"GIT_SSH", std::nullopt};
  ScopedEnv prompt_{"GIT_TERMINAL_PROMPT", std::nullopt};

  void SetUp() override {
    ChangesGitTest::SetUp();
    // The script appends one line per call; `${GIT_TERMINAL_PROMPT-unset}` prints "unset" only if
    // the variable is missing, so an empty value stays visible. The empty `for last` loop leaves
    // the last argument in `last`, which is the command ssh would run on the server. Running it
    // here lets the push reach the bare repository on disk. 255 is the status ssh uses for its own
    // errors.
    WriteFile(tmp_ / "bin/ssh",
              "#!/bin/sh\n"
              "printf 'args=%s prompt=%s\\n' \"$*\" \"${GIT_TERMINAL_PROMPT-unset}\" >> '" +
                  log_ +
                  "'\n"
                  "case \"$*\" in *denied.invalid*)\n"
                  "  echo 'git@denied.invalid: Permission denied (publickey).' >&2; exit 255;;\n"
                  "esac\n"
                  "for last; do :; done\n"
                  "exec sh -c \"$last\"\n");
    fs::permissions(tmp_ / "bin/ssh", fs::perms::owner_all);
    Sh(tmp_.Path(), "git init -q --bare '" + remote_ + "'");
  }
  // remote_ begins with a slash, so it directly follows the host as the path of the URL. The hosts
  // end in .invalid, a reserved ending that never resolves; the script makes no connection anyway.
  void AddSshRemote(const std::string& host) {
    Sh(root_, "git remote add origin 'ssh://git@" + host + remote_ + "'");
  }
};

TEST_F(SshPushTest, SshRunsInBatchModeWithoutPrompts) {
  AddSshRemote("corvalith.invalid");
  Commit(wt_, "work.txt", "work\n", "branch work");
  auto used = On(root_).Push(ctx_, wt_, branch_);
  ASSERT_TRUE(used.has_value()) << used.error().Message();
  EXPECT_EQ(Sh(remote_, "git rev-parse 'refs/heads/" + branch_ + "'"), Head(wt_));
  std::string calls = ReadFile(log_);
  EXPECT_TRUE(StartsWith(calls, "args=-o BatchMode=yes ")) << calls;
  EXPECT_NE(calls.find("git@corvalith.invalid"), std::string::npos) << calls;
  EXPECT_NE(calls.find(" prompt=0\n"), std::string::npos) << calls;
  // Only the push saw the variables.
  EXPECT_EQ(std::getenv("GIT_TERMINAL_PROMPT"), nullptr);
  EXPECT_EQ(std::getenv("GIT_SSH_COMMAND"), nullptr);
}

TEST_F(SshPushTest, TheUsersSshCommandIsKept) {
  AddSshRemote("corvalith.invalid");
  struct Case {
    std::string Label;
    std::string Config;  // core.sshCommand, when not empty
    std::optional<std::string> SshCommandVar;
    std::optional<std::string> SshVar;
    std::string WantArgs;
  };
  // The arguments logged show which setting won. "ssh -o User=configured" is found as the script
  // through PATH and its options come first in the log. GIT_SSH names a program without options,
  // so there the log starts with the host.
  const std::vector<Case> cases = {
      {"core.sshCommand", "ssh -o User=configured", std::nullopt, std::nullopt,
       "args=-o User=configured "},
      {"GIT_SSH_COMMAND", "", "ssh -o User=from-env", std::nullopt, "args=-o User=from-env "},
      {"GIT_SSH", "", std::nullopt, tmp_ / "bin/ssh", "args=git@corvalith.invalid "},
  };
  for (const auto& c : cases) {
    // The script only appends, and the checks look at the start of the log, so calls of the
    // previous case have to go first.
    fs::remove(log_);
    if (!c.Config.empty()) Sh(root_, "git config core.sshCommand '" + c.Config + "'");
    ScopedEnv sshCommandVar("GIT_SSH_COMMAND", c.SshCommandVar);
    ScopedEnv sshVar("GIT_SSH", c.SshVar);
    // The label is also the file's content, so each case has a change to commit; with the same
    // text again git commit would fail.
    Commit(wt_, "work.txt", c.Label + "\n", c.Label);
    auto used = On(root_).Push(ctx_, wt_, branch_);
    ASSERT_TRUE(used.has_value()) << c.Label << ": " << used.error().Message();
    std::string calls = ReadFile(log_);
    EXPECT_TRUE(StartsWith(calls, c.WantArgs)) << c.Label << ": " << calls;
    EXPECT_EQ(calls.find("BatchMode"), std::string::npos) << c.Label << ": " << calls;
    EXPECT_NE(calls.find(" prompt=0\n"), std::string::npos) << c.Label << ": " << calls;
    // The setting lives in the repository, which all cases share, and git prefers it to GIT_SSH.
    // Left in place it would decide the last case.
    if (!c.Config.empty()) Sh(root_, "git config --unset core.sshCommand");
  }
}

TEST_F(SshPushTest, RefusedSshFailsWithItsOwnWords) {
  AddSshRemote("denied.invalid");
  auto used = On(root_).Push(ctx_, wt_, branch_);
  ASSERT_FALSE(used.has_value());
  const std::string& msg = used.error().Message();
  EXPECT_TRUE(
      StartsWith(msg, "git push failed: git@denied.invalid: Permission denied (publickey)."))
      << msg;
  // Both messages must survive: ssh's own line, which gives the cause, and the one git adds after
  // it.
  EXPECT_NE(msg.find("Could not read from remote repository"), std::string::npos) << msg;
  EXPECT_NE(ReadFile(log_).find("args=-o BatchMode=yes "), std::string::npos) << ReadFile(log_);
}

TEST_F(ChangesGitTest, RemoveKeepBranchThenCheckoutInMain) {
  Commit(wt_, "work.txt", "work\n", "branch work");
  const std::string tip = Head(wt_);
  auto done = On(root_).RemoveKeepBranch(ctx_, "auth");
  ASSERT_TRUE(done.has_value()) << done.error().Message();
  EXPECT_FALSE(PathExists(wt_));
  EXPECT_FALSE(Manager(host_, root_).Exists(ctx_, wt_));
  EXPECT_EQ(Sh(root_, "git rev-parse '" + branch_ + "'"), tip);

  // Git refuses to check out a branch that another worktree still holds, so this works only if the
  // removal also cleared git's record of the worktree.
  Sh(root_, "git checkout -q '" + branch_ + "'");
  EXPECT_EQ(Head(root_), tip);
  EXPECT_EQ(ReadFile(root_ + "/work.txt"), "work\n");
}

TEST_F(ChangesGitTest, CreateAfterRemoveKeepBranchResumes) {
  Commit(wt_, "work.txt", "work\n", "branch work");
  const std::string tip = Head(wt_);
  ASSERT_TRUE(On(root_).RemoveKeepBranch(ctx_, "auth").has_value());
  ASSERT_FALSE(PathExists(wt_));

  auto back = Manager(host_, root_).Create(ctx_, "auth");
  ASSERT_TRUE(back.has_value()) << back.error().Message();
  EXPECT_EQ(*back, wt_);
  EXPECT_EQ(Sh(wt_, "git rev-parse --abbrev-ref HEAD"), branch_ + "\n");
  // Create takes up the branch that is still there instead of starting a new one from main, so the
  // earlier commit is back in place at the same path.
  EXPECT_EQ(Head(wt_), tip);
  EXPECT_EQ(ReadFile(wt_ + "/work.txt"), "work\n");
}

TEST_F(ChangesGitTest, RemoveKeepBranchRefusesToLoseWork) {
  struct Case {
    std::string Label;
    std::string File;
  };
  for (const Case& c : {Case{"modified", "README"}, Case{"untracked", "fresh.txt"}}) {
    WriteFile(wt_ + "/" + c.File, "unsaved\n");
    auto done = On(root_).RemoveKeepBranch(ctx_, "auth");
    ASSERT_FALSE(done.has_value()) << c.Label;
    const std::string& msg = done.error().Message();
    EXPECT_TRUE(StartsWith(msg, "git worktree remove failed: fatal: ")) << msg;
    EXPECT_NE(msg.find("modified or untracked files"), std::string::npos) << msg;
    EXPECT_NE(msg.back(), '\n');
    EXPECT_EQ(ReadFile(wt_ + "/" + c.File), "unsaved\n") << c.Label;
    EXPECT_TRUE(Manager(host_, root_).Exists(ctx_, wt_)) << c.Label;
    // Brings the worktree back to a clean state: checkout restores README and clean deletes new
    // files. The second case is thus refused for its untracked file alone.
    Sh(wt_, "git checkout -q -- . && git clean -qfd");
  }
}

// The kill question: what is uncommitted, what no remote holds, and what
// nothing but the branch holds; the commits still count when the
// worktree's directory is gone.
TEST_F(ChangesGitTest, WorkAtRiskCountsWhatAKillLoses) {
  AddRemote("origin", remote_);
  // With main on the remote, the commit that the branch starts from counts as pushed. Otherwise it
  // would be part of the second number, as in the test without a remote.
  Sh(root_, "git push -q origin main");
  auto fresh = On(root_).WorkAtRisk(ctx_, "auth");
  ASSERT_TRUE(fresh.has_value()) << fresh.error().Message();
  EXPECT_EQ(*fresh, (AtRisk{0, 0, 0}));

  Commit(wt_, "one.txt", "1\n", "one");
  Commit(wt_, "two.txt", "2\n", "two");
  WriteFile(wt_ + "/README", "changed\n");
  WriteFile(wt_ + "/new.txt", "new\n");
  auto busy = On(root_).WorkAtRisk(ctx_, "auth");
  ASSERT_TRUE(busy.has_value()) << busy.error().Message();
  // In order: README and new.txt are uncommitted, commits "one" and "two" are on no remote, and
  // the same two are held by no other branch.
  EXPECT_EQ(*busy, (AtRisk{2, 2, 2}));
  auto unpushed = On(root_).UnpushedCommits(ctx_, branch_);
  ASSERT_TRUE(unpushed.has_value()) << unpushed.error().Message();
  EXPECT_EQ(*unpushed, 2);

  // A pushed commit is safe; one that another local branch holds is not
  // pushed but not lost either.
  Sh(wt_, "git push -q origin HEAD~1:refs/heads/shared && git branch keep HEAD");
  auto shared = On(root_).WorkAtRisk(ctx_, "auth");
  ASSERT_TRUE(shared.has_value()) << shared.error().Message();
  // "one" is now on the remote, so only "two" is unpushed. The branch "keep" holds both commits,
  // so deleting the instance's branch would lose neither, which gives 0.
  EXPECT_EQ(*shared, (AtRisk{2, 1, 0}));

  Sh(root_, "git branch -D keep");
  // Only the directory goes; the branch and its commits stay in the main repository. What was
  // uncommitted can no longer be known, hence nullopt and not 0, while "two" is unpushed and, with
  // "keep" deleted, held by the branch alone.
  fs::remove_all(wt_);
  auto gone = On(root_).WorkAtRisk(ctx_, "auth");
  ASSERT_TRUE(gone.has_value()) << gone.error().Message();
  EXPECT_EQ(*gone, (AtRisk{std::nullopt, 1, 1}));
  unpushed = On(root_).UnpushedCommits(ctx_, branch_);
  ASSERT_TRUE(unpushed.has_value()) << unpushed.error().Message();
  EXPECT_EQ(*unpushed, 1);
}

// Without any remote, every commit of the branch is unpushed, but only the
// branch's own are lost with it.
TEST_F(ChangesGitTest, WorkAtRiskWithoutRemote) {
  Commit(wt_, "one.txt", "1\n", "one");
  auto risk = On(root_).WorkAtRisk(ctx_, "auth");
  ASSERT_TRUE(risk.has_value()) << risk.error().Message();
  // The branch holds the first commit and "one", and both are unpushed. The first is also on main,
  // so only "one" would be lost.
  EXPECT_EQ(*risk, (AtRisk{0, 2, 1}));
}

TEST_F(ChangesGitTest, WorkAtRiskOfNoInstance) {
  // A name with neither worktree nor branch gives an empty result and no error, so a caller may
  // ask without checking first that the instance exists.
  auto none = On(root_).WorkAtRisk(ctx_, "never-made");
  ASSERT_TRUE(none.has_value()) << none.error().Message();
  EXPECT_EQ(*none, AtRisk{});
  auto unpushed = On(root_).UnpushedCommits(ctx_, BranchName("never-made"));
  ASSERT_TRUE(unpushed.has_value()) << unpushed.error().Message();
  EXPECT_EQ(*unpushed, 0);
}

}  // namespace
}  // namespace corvalith::worktree
