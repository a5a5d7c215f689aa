// The worktree Manager against real git in temporary repositories, one of
// them with a space in its path.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "exec/local_host.h"
#include "support/temp_dir.h"
#include "worktree/discover.h"
#include "worktree/worktree.h"

namespace corvalith::worktree {

// How a failing expectation prints a removal: its fields by name.
inline void PrintTo(const Removal& r, std::ostream* out) {
  *out << "{NotAWorktree=" << r.NotAWorktree << " WorktreePath=\"" << r.WorktreePath
       << "\" Branch=\"" << r.Branch << "\" Commit=\"" << r.Commit << "\" Kept=\"" << r.Kept
       << "\" Locked=" << r.Locked << "}";
}
inline void PrintTo(const Creation& c, std::ostream* out) {
  *out << "{WorktreePath=\"" << c.WorktreePath << "\" MadeBranch=" << c.MadeBranch
       << " MadeWorktree=" << c.MadeWorktree << "}";
}

namespace {

namespace fs = std::filesystem;
using corvalith::testing::MakeRepo;
using corvalith::testing::PathExists;
using corvalith::testing::Sh;
using corvalith::testing::TempDir;
using corvalith::testing::WriteFile;

class WorktreeGitTest : public ::testing::Test {
 protected:
  TempDir tmp_;
  std::string root_ = tmp_ / "my repo";
  std::shared_ptr<exec::Host> host_ = exec::NewLocalHost();

  // The Manager of the repository at `root` on this machine.
  Manager In(const std::string& root) const { return Manager(host_, root); }
  Context ctx_ = Context::Background();

  void SetUp() override { MakeRepo(root_); }

  bool BranchExists(const std::string& branch) {
    return Sh(root_, "git branch --list '" + branch + "'").find(branch) != std::string::npos;
  }
  std::string Listing() { return Sh(root_, "git worktree list --porcelain"); }
};

TEST_F(WorktreeGitTest, ProjectRootFromSubdirectory) {
  fs::create_directories(root_ + "/sub dir/deeper");
  auto found = ProjectRoot(ctx_, *host_, root_ + "/sub dir/deeper");
  ASSERT_TRUE(found.has_value()) << found.error().Message();
  EXPECT_EQ(*found, root_);
}

// From inside an instance's worktree, and any directory in it, the
// repository is the main worktree.
TEST_F(WorktreeGitTest, ProjectRootFromInsideALinkedWorktree) {
  auto path = In(root_).Create(ctx_, "auth");
  ASSERT_TRUE(path.has_value()) << path.error().Message();
  fs::create_directories(*path + "/sub dir");
  for (const std::string& dir : {*path, *path + "/sub dir", root_}) {
    auto found = ProjectRoot(ctx_, *host_, dir);
    ASSERT_TRUE(found.has_value()) << dir << ": " << found.error().Message();
    EXPECT_EQ(*found, root_) << dir;
  }
  // Discovery from there finds the instance worktrees beside the main one.
  auto found = Manager(host_, *ProjectRoot(ctx_, *host_, *path)).Discover();
  ASSERT_TRUE(found.has_value());
  ASSERT_EQ(found->size(), 1u);
  EXPECT_EQ((*found)[0].Path, *path);
}

// A repository inside another's worktree (a nested clone) is its own.
TEST_F(WorktreeGitTest, ProjectRootOfANestedRepository) {
  const std::string nested = root_ + "/vendor/lib";
  MakeRepo(nested);
  auto found = ProjectRoot(ctx_, *host_, nested);
  ASSERT_TRUE(found.has_value()) << found.error().Message();
  EXPECT_EQ(*found, nested);
}

TEST_F(WorktreeGitTest, ProjectRootOutsideRepository) {
  std::string outside = tmp_ / "outside";
  fs::create_directories(outside);
  auto found = ProjectRoot(ctx_, *host_, outside);
  ASSERT_FALSE(found.has_value());
  const std::string& msg = found.error().Message();
  EXPECT_EQ(msg.rfind("fatal: not a git repository", 0), 0u) << msg;
  EXPECT_EQ(msg.find('\n'), std::string::npos) << "one line: " << msg;
}

TEST_F(WorktreeGitTest, ProjectRootInMissingDirectoryIsRunnerError) {
  auto found = ProjectRoot(ctx_, *host_, tmp_ / "no such dir");
  ASSERT_FALSE(found.has_value());
  EXPECT_EQ(found.error().Message().rfind("git rev-parse --show-toplevel: ", 0), 0u)
      << found.error().Message();
}

TEST_F(WorktreeGitTest, CreateAndReuse) {
  auto path = In(root_).Create(ctx_, "auth");
  ASSERT_TRUE(path.has_value()) << path.error().Message();
  EXPECT_EQ(*path, tmp_ / "my repo-corvalith-auth");
  EXPECT_TRUE(fs::is_directory(*path));
  EXPECT_TRUE(PathExists(*path + "/README"));
  EXPECT_TRUE(BranchExists("corvalith/auth"));
  EXPECT_EQ(Sh(*path, "git rev-parse --abbrev-ref HEAD"), "corvalith/auth\n");
  EXPECT_TRUE(In(root_).Exists(ctx_, *path));

  // A work file in the worktree survives the reuse.
  WriteFile(*path + "/work.txt", "in progress\n");
  auto again = In(root_).Create(ctx_, "auth");
  ASSERT_TRUE(again.has_value()) << again.error().Message();
  EXPECT_EQ(*again, *path);
  EXPECT_TRUE(PathExists(*path + "/work.txt"));
}

TEST_F(WorktreeGitTest, CreateMakesAgainAWorktreeWhoseDirectoryWasDeletedByHand) {
  auto path = In(root_).Create(ctx_, "auth");
  ASSERT_TRUE(path.has_value()) << path.error().Message();
  fs::remove_all(*path);
  ASSERT_NE(Sh(root_, "git worktree list --porcelain").find("prunable"), std::string::npos);

  auto again = In(root_).Create(ctx_, "auth");
  ASSERT_TRUE(again.has_value()) << again.error().Message();
  EXPECT_EQ(*again, *path);
  EXPECT_TRUE(PathExists(*path + "/README"));
  EXPECT_EQ(Sh(*path, "git rev-parse --abbrev-ref HEAD"), "corvalith/auth\n");
}

TEST_F(WorktreeGitTest, CreateChecksOutExistingBranch) {
  Sh(root_,
     "git branch corvalith/old && git checkout -q -b other && echo more > more.txt && "
     "git add more.txt && git commit -q -m more");
  auto path = In(root_).Create(ctx_, "old");
  ASSERT_TRUE(path.has_value()) << path.error().Message();
  EXPECT_EQ(Sh(*path, "git rev-parse --abbrev-ref HEAD"), "corvalith/old\n");
  // The branch kept its own commit: the later one on "other" is not in it.
  EXPECT_FALSE(PathExists(*path + "/more.txt"));
}

TEST_F(WorktreeGitTest, CreateBesideLongerName) {
  auto longer = In(root_).Create(ctx_, "auth2");
  ASSERT_TRUE(longer.has_value()) << longer.error().Message();
  auto path = In(root_).Create(ctx_, "auth");
  ASSERT_TRUE(path.has_value()) << path.error().Message();
  EXPECT_EQ(*path, tmp_ / "my repo-corvalith-auth");
  EXPECT_TRUE(fs::is_directory(*path));
  EXPECT_TRUE(BranchExists("corvalith/auth"));
}

TEST_F(WorktreeGitTest, CreateFailsWhenDirectoryIsTakenAndKeepsBranch) {
  WriteFile(tmp_ / "my repo-corvalith-taken/keep.txt", "mine\n");
  auto path = In(root_).Create(ctx_, "taken");
  ASSERT_FALSE(path.has_value());
  const std::string& msg = path.error().Message();
  // git's whole stderr, line breaks included, follows the exit code.
  EXPECT_EQ(msg.rfind("git worktree add failed (exit 128): ", 0), 0u) << msg;
  const std::string tail = "fatal: '" + (tmp_ / "my repo-corvalith-taken") + "' already exists\n";
  ASSERT_GE(msg.size(), tail.size()) << msg;
  EXPECT_EQ(msg.substr(msg.size() - tail.size()), tail) << msg;
  EXPECT_TRUE(BranchExists("corvalith/taken"));
  EXPECT_EQ(corvalith::testing::ReadFile(tmp_ / "my repo-corvalith-taken/keep.txt"), "mine\n");
}

// Make says what it made, and a failed Make leaves nothing behind: the
// branch it made for a worktree that could not be added goes again.
TEST_F(WorktreeGitTest, MakeTellsWhatItMadeAndUndoTakesExactlyThatAway) {
  auto fresh = In(root_).Make(ctx_, "auth");
  ASSERT_TRUE(fresh) << fresh.error().Message();
  EXPECT_EQ(*fresh, (Creation{tmp_ / "my repo-corvalith-auth", true, true}));
  auto reused = In(root_).Make(ctx_, "auth");
  ASSERT_TRUE(reused) << reused.error().Message();
  EXPECT_EQ(*reused, (Creation{tmp_ / "my repo-corvalith-auth", false, false}));
  // Undoing what reused made touches nothing.
  ASSERT_TRUE(In(root_).Undo(ctx_, "auth", *reused));
  EXPECT_TRUE(fs::is_directory(tmp_ / "my repo-corvalith-auth"));
  EXPECT_TRUE(BranchExists("corvalith/auth"));
  // Work left in it goes with the worktree that Make added.
  WriteFile(tmp_ / "my repo-corvalith-auth/new.txt", "x\n");
  ASSERT_TRUE(In(root_).Undo(ctx_, "auth", *fresh));
  EXPECT_FALSE(PathExists(tmp_ / "my repo-corvalith-auth"));
  EXPECT_FALSE(BranchExists("corvalith/auth"));
  EXPECT_EQ(Listing().find("corvalith-auth"), std::string::npos) << Listing();

  // A branch that existed before stays when its worktree is undone.
  Sh(root_, "git branch corvalith/kept");
  auto onOld = In(root_).Make(ctx_, "kept");
  ASSERT_TRUE(onOld);
  EXPECT_EQ(*onOld, (Creation{tmp_ / "my repo-corvalith-kept", false, true}));
  ASSERT_TRUE(In(root_).Undo(ctx_, "kept", *onOld));
  EXPECT_FALSE(PathExists(tmp_ / "my repo-corvalith-kept"));
  EXPECT_TRUE(BranchExists("corvalith/kept"));

  WriteFile(tmp_ / "my repo-corvalith-taken/keep.txt", "mine\n");
  auto taken = In(root_).Make(ctx_, "taken");
  ASSERT_FALSE(taken);
  EXPECT_EQ(taken.error().Message().rfind("git worktree add failed (exit 128): ", 0), 0u)
      << taken.error().Message();
  EXPECT_FALSE(BranchExists("corvalith/taken"));
  EXPECT_EQ(corvalith::testing::ReadFile(tmp_ / "my repo-corvalith-taken/keep.txt"), "mine\n");
}

// git records a worktree whose directory was deleted by hand and whose
// branch is gone too; `git worktree add -b` makes the branch before it
// refuses the path. Make goes on from there and counts that branch as its
// own: the creation succeeds and Undo takes both away.
TEST_F(WorktreeGitTest, MakeOwnsTheBranchThatARefusedCallMade) {
  const std::string path = WorktreePath(root_, "auth");
  Sh(root_, "git worktree add -q -b corvalith/auth '" + path + "'");
  fs::remove_all(path);
  Sh(root_, "git update-ref -d refs/heads/corvalith/auth");
  ASSERT_FALSE(BranchExists("corvalith/auth"));

  auto made = In(root_).Make(ctx_, "auth");
  ASSERT_TRUE(made) << made.error().Message();
  EXPECT_EQ(*made, (Creation{path, true, true}));
  EXPECT_EQ(Sh(path, "git rev-parse --abbrev-ref HEAD"), "corvalith/auth\n");
  ASSERT_TRUE(In(root_).Undo(ctx_, "auth", *made));
  EXPECT_FALSE(PathExists(path));
  EXPECT_FALSE(BranchExists("corvalith/auth"));
}

TEST_F(WorktreeGitTest, UndoTellsWhatGitRefused) {
  auto made = In(root_).Make(ctx_, "auth");
  ASSERT_TRUE(made);
  fs::remove_all(made->WorktreePath);
  Sh(root_, "git worktree prune");
  auto undone = In(root_).Undo(ctx_, "auth", *made);
  ASSERT_FALSE(undone);
  EXPECT_EQ(undone.error().Message().rfind("git worktree remove failed (exit 128): fatal: ", 0), 0u)
      << undone.error().Message();
  EXPECT_TRUE(BranchExists("corvalith/auth")) << "the branch is left when the worktree is";
}

// A worktree that git keeps as locked while its directory is gone is never
// handed out (an agent started there would run in some other directory):
// creating it is refused with the lock's reason and how to unlock it, and
// nothing is made. Unlocked, it is made anew.
TEST_F(WorktreeGitTest, CreateRefusesALockedWorktreeWhoseDirectoryIsGone) {
  struct Case {
    std::string Name;
    std::string LockArgs;
    std::string Locked;  // what the message says of the lock
  };
  const std::vector<Case> cases = {
      {"usb", "--reason 'on the usb disk'", "locked: on the usb disk"},
      {"plain", "", "locked"},
  };
  for (const Case& c : cases) {
    const std::string path = WorktreePath(root_, c.Name);
    Sh(root_, "git worktree add -q -b corvalith/" + c.Name + " '" + path + "'");
    Sh(root_, "git worktree lock " + c.LockArgs + " '" + path + "'");
    fs::remove_all(path);
    Sh(root_, "git worktree prune");  // a locked worktree outlives a prune
    const std::string listing = Listing();
    const std::string branches = Sh(root_, "git branch --format='%(refname) %(objectname)'");

    auto made = In(root_).Make(ctx_, c.Name);
    ASSERT_FALSE(made) << c.Name;
    EXPECT_EQ(made.error().Message(), path + " is a locked worktree whose directory is gone (" +
                                          c.Locked + "); `git worktree unlock " + path +
                                          "` unlocks it");
    EXPECT_FALSE(PathExists(path)) << c.Name;
    EXPECT_EQ(Sh(root_, "git branch --format='%(refname) %(objectname)'"), branches) << c.Name;
    EXPECT_EQ(Listing(), listing) << c.Name;

    // The way out the message names.
    Sh(root_, "git worktree unlock '" + path + "'");
    auto again = In(root_).Create(ctx_, c.Name);
    ASSERT_TRUE(again) << again.error().Message();
    EXPECT_TRUE(PathExists(path + "/README")) << c.Name;
    EXPECT_EQ(Sh(path, "git rev-parse --abbrev-ref HEAD"), "corvalith/" + c.Name + "\n");
  }
}

// A locked worktree, with its directory or without, is left with its
// branch, and the removal says so, with the lock's reason.
TEST_F(WorktreeGitTest, RemoveLeavesALockedWorktreeAndSaysWhy) {
  for (const bool gone : {false, true}) {
    const std::string name = gone ? "gone" : "here";
    const std::string path = WorktreePath(root_, name);
    ASSERT_TRUE(In(root_).Create(ctx_, name));
    Sh(root_, "git worktree lock --reason 'kept for a demo' '" + path + "'");
    if (gone) fs::remove_all(path);
    auto done = In(root_).Remove(ctx_, name);
    ASSERT_TRUE(done) << done.error().Message();
    EXPECT_EQ(*done, (Removal{false, "", "", "",
                              "it is locked (kept for a demo); `git worktree unlock " + path +
                                  "` unlocks it",
                              true}))
        << name;
    EXPECT_TRUE(BranchExists("corvalith/" + name)) << name;
    EXPECT_NE(Listing().find("worktree " + path + "\n"), std::string::npos) << name;
    EXPECT_EQ(PathExists(path), !gone) << name;
  }
}

// The last look before an agent is started in a directory: it must be
// there and be the top directory of one of this repository's worktrees.
TEST_F(WorktreeGitTest, CheckWorktreeTellsWhatIsWrongWithTheDirectory) {
  auto path = In(root_).Create(ctx_, "auth");
  ASSERT_TRUE(path) << path.error().Message();
  fs::create_directories(*path + "/sub");
  const std::string other = tmp_ / "other";
  MakeRepo(other);
  Sh(other, "git worktree add -q -b x '" + (tmp_ / "other-corvalith-x") + "'");
  fs::create_directories(tmp_ / "plain");
  WriteFile(tmp_ / "a file", "x\n");
  fs::create_directory_symlink(*path, tmp_ / "link");

  struct Case {
    std::string Dir;
    std::string Want;  // "" when it is fine
  };
  const std::vector<Case> cases = {
      {*path, ""},
      {tmp_ / "link", ""},  // git names it by its real path
      {root_, ""},          // the main worktree is one of the repository's
      {*path + "/sub", *path + "/sub is not the top directory of a worktree"},
      {tmp_ / "nowhere", (tmp_ / "nowhere") + " does not exist"},
      {tmp_ / "a file", (tmp_ / "a file") + " is not a directory"},
      {tmp_ / "other-corvalith-x",
       (tmp_ / "other-corvalith-x") + " is a worktree of " + other + ", not of " + root_},
      {other, other + " is a worktree of " + other + ", not of " + root_},
  };
  for (const Case& c : cases) {
    auto checked = In(root_).CheckWorktree(ctx_, c.Dir);
    if (c.Want.empty()) {
      EXPECT_TRUE(checked) << c.Dir << ": " << checked.error().Message();
    } else {
      ASSERT_FALSE(checked) << c.Dir;
      EXPECT_EQ(checked.error().Message(), c.Want);
    }
  }
  auto plain = In(root_).CheckWorktree(ctx_, tmp_ / "plain");
  ASSERT_FALSE(plain);
  EXPECT_EQ(plain.error().Message().rfind((tmp_ / "plain") + " is not a worktree: fatal: ", 0), 0u)
      << plain.error().Message();
}

// Without making a branch, Make reopens what is left of an instance and
// makes nothing when nothing is.
TEST_F(WorktreeGitTest, MakeWithoutABranchReopensOnlyWhatIsLeft) {
  auto gone = In(root_).Make(ctx_, "auth", /*makeBranch=*/false);
  ASSERT_FALSE(gone);
  EXPECT_TRUE(gone.error().Is(kBranchGone));
  EXPECT_EQ(gone.error().Message(),
            "corvalith/auth is gone: the instance's worktree and branch are gone");
  EXPECT_FALSE(BranchExists("corvalith/auth"));
  EXPECT_FALSE(PathExists(WorktreePath(root_, "auth")));

  Sh(root_, "git branch corvalith/auth");
  auto reopened = In(root_).Make(ctx_, "auth", /*makeBranch=*/false);
  ASSERT_TRUE(reopened) << reopened.error().Message();
  EXPECT_EQ(*reopened, (Creation{WorktreePath(root_, "auth"), false, true}));
}

// git takes no spaces in branch names; the name is passed on as it is.
TEST_F(WorktreeGitTest, CreateWithInvalidBranchName) {
  auto path = In(root_).Create(ctx_, "my feature");
  ASSERT_FALSE(path.has_value());
  EXPECT_EQ(path.error().Message().rfind("git branch create failed: fatal: ", 0), 0u)
      << path.error().Message();
  EXPECT_FALSE(PathExists(tmp_ / "my repo-corvalith-my feature"));
}

TEST_F(WorktreeGitTest, RemoveDeletesWorktreeAndBranchAndSaysWhat) {
  auto path = In(root_).Create(ctx_, "auth");
  ASSERT_TRUE(path.has_value()) << path.error().Message();
  WriteFile(*path + "/work.txt", "committed\n");
  Sh(*path, "git add -A && git commit -q -m work");
  const std::string tip = Sh(*path, "git rev-parse HEAD").substr(0, 40);
  WriteFile(*path + "/uncommitted.txt", "dirty\n");

  auto done = In(root_).Remove(ctx_, "auth");
  ASSERT_TRUE(done.has_value()) << done.error().Message();
  EXPECT_EQ(*done, (Removal{false, *path, "corvalith/auth", tip, "", false}));
  EXPECT_FALSE(PathExists(*path));
  EXPECT_FALSE(BranchExists("corvalith/auth"));
  EXPECT_FALSE(In(root_).Exists(ctx_, *path));

  // What the result names brings the branch back.
  Sh(root_, "git branch '" + done->Branch + "' " + done->Commit);
  EXPECT_EQ(Sh(root_, "git show corvalith/auth:work.txt"), "committed\n");
}

TEST_F(WorktreeGitTest, RemoveOfUnknownNameRemovesNothing) {
  auto done = In(root_).Remove(ctx_, "never-made");
  ASSERT_TRUE(done.has_value()) << done.error().Message();
  EXPECT_EQ(*done, Removal{});
}

TEST_F(WorktreeGitTest, RemoveAfterDirectoryDeletedByHand) {
  auto path = In(root_).Create(ctx_, "auth");
  ASSERT_TRUE(path.has_value()) << path.error().Message();
  fs::remove_all(*path);
  auto done = In(root_).Remove(ctx_, "auth");
  ASSERT_TRUE(done.has_value()) << done.error().Message();
  EXPECT_EQ(done->WorktreePath, *path);
  EXPECT_EQ(done->Branch, "corvalith/auth");
  EXPECT_FALSE(BranchExists("corvalith/auth"));
  EXPECT_EQ(Listing().find("corvalith-auth"), std::string::npos) << Listing();
}

// A paused instance has its branch but no worktree: the branch goes.
TEST_F(WorktreeGitTest, RemoveOfABranchWithoutWorktree) {
  Sh(root_, "git branch corvalith/paused");
  auto done = In(root_).Remove(ctx_, "paused");
  ASSERT_TRUE(done.has_value()) << done.error().Message();
  EXPECT_EQ(done->WorktreePath, "");
  EXPECT_EQ(done->Branch, "corvalith/paused");
  EXPECT_FALSE(BranchExists("corvalith/paused"));
}

// A directory of an instance's name that is not a worktree of this
// repository, and the branch of that name, are left alone.
TEST_F(WorktreeGitTest, RemoveLeavesWhatIsNotThisRepositorysWorktree) {
  const std::string other = tmp_ / "other";
  MakeRepo(other);
  struct Case {
    std::string Name;
    std::function<void(const std::string&)> Make;
  };
  const std::vector<Case> cases = {
      {"plain", [](const std::string& dir) { WriteFile(dir + "/mine.txt", "mine\n"); }},
      {"foreign",
       [&](const std::string& dir) {
         Sh(other, "git worktree add -q -b corvalith/foreign '" + dir + "'");
         WriteFile(dir + "/mine.txt", "mine\n");
       }},
      {"link",
       [&](const std::string& dir) {
         fs::create_directories(tmp_ / "target");
         WriteFile(tmp_ / "target/mine.txt", "mine\n");
         fs::create_directory_symlink(tmp_ / "target", dir);
       }},
  };
  for (const auto& c : cases) {
    const std::string dir = WorktreePath(root_, c.Name);
    c.Make(dir);
    Sh(root_, "git branch 'corvalith/" + c.Name + "'");
    auto done = In(root_).Remove(ctx_, c.Name);
    ASSERT_TRUE(done.has_value()) << c.Name << ": " << done.error().Message();
    EXPECT_EQ(*done, (Removal{true, "", "", "", "", false})) << c.Name;
    EXPECT_EQ(corvalith::testing::ReadFile(dir + "/mine.txt"), "mine\n") << c.Name;
    EXPECT_TRUE(BranchExists("corvalith/" + c.Name)) << c.Name;
  }
  // The other repository's worktree and branch are whole.
  EXPECT_NE(Sh(other, "git worktree list --porcelain").find(WorktreePath(root_, "foreign")),
            std::string::npos);
  EXPECT_NE(Sh(other, "git branch --list corvalith/foreign"), "");
}

// An instance made in another repository is found there and removed there.
TEST_F(WorktreeGitTest, RepositoryOfAnotherRepositorysInstance) {
  const std::string other = tmp_ / "lib";
  MakeRepo(other);
  auto path = In(other).Create(ctx_, "x");
  ASSERT_TRUE(path.has_value()) << path.error().Message();
  fs::create_directories(*path + "/sub");

  auto repo = RepositoryOf(ctx_, *host_, *path);
  ASSERT_TRUE(repo.has_value()) << repo.error().Message();
  EXPECT_EQ(*repo, other);
  auto own = RepositoryOf(ctx_, *host_, root_);
  ASSERT_TRUE(own.has_value()) << own.error().Message();
  EXPECT_EQ(*own, root_);

  auto inside = RepositoryOf(ctx_, *host_, *path + "/sub");
  ASSERT_FALSE(inside.has_value());
  EXPECT_EQ(inside.error().Message(), *path + "/sub is not the top directory of a worktree");

  auto done = In(*repo).Remove(ctx_, "x");
  ASSERT_TRUE(done.has_value()) << done.error().Message();
  EXPECT_EQ(done->WorktreePath, *path);
  EXPECT_EQ(done->Branch, "corvalith/x");
  EXPECT_FALSE(PathExists(*path));
  EXPECT_EQ(Sh(other, "git branch --list corvalith/x"), "");

  auto gone = RepositoryOf(ctx_, *host_, *path);
  ASSERT_FALSE(gone.has_value());
  EXPECT_EQ(gone.error().Message().rfind("git rev-parse --git-common-dir: ", 0), 0u)
      << gone.error().Message();
  auto plain = RepositoryOf(ctx_, *host_, tmp_.Path());
  ASSERT_FALSE(plain.has_value());
  EXPECT_EQ(plain.error().Message().rfind("not a git repository: fatal: ", 0), 0u)
      << plain.error().Message();
}

// The reasons are the user's to read; what passes, git takes.
TEST_F(WorktreeGitTest, CheckNameGivesReasons) {
  struct Case {
    std::string Name, Reason;  // reason "" when the name is fine
  };
  const std::vector<Case> cases = {
      {"auth", ""},
      {"fix-42_x", ""},
      {"caf\xc3\xa9", ""},
      {"-x", ""},
      {"", "the name is empty"},
      {"  ", "the name is only spaces"},
      {"a/b", "a name cannot hold '/'"},
      {"a b", "corvalith/a b is not a valid branch name"},
      {"x.lock", "corvalith/x.lock is not a valid branch name"},
      {"..", "corvalith/.. is not a valid branch name"},
      {".hidden", "corvalith/.hidden is not a valid branch name"},
      {"a..b", "corvalith/a..b is not a valid branch name"},
      {"a~b", "corvalith/a~b is not a valid branch name"},
      {"a:b", "corvalith/a:b is not a valid branch name"},
      {"a\\b", "corvalith/a\\b is not a valid branch name"},
      {"a@{b", "corvalith/a@{b is not a valid branch name"},
      {"tab\there", "corvalith/tab\there is not a valid branch name"},
  };
  for (const auto& c : cases) {
    auto checked = CheckName(c.Name);
    if (c.Reason.empty()) {
      EXPECT_TRUE(checked.has_value()) << c.Name << ": " << checked.error().Message();
      auto made = In(root_).Create(ctx_, c.Name);
      EXPECT_TRUE(made.has_value()) << c.Name << ": " << made.error().Message();
    } else {
      ASSERT_FALSE(checked.has_value()) << "\"" << c.Name << "\"";
      EXPECT_EQ(checked.error().Message(), c.Reason);
    }
  }
}

// The branch names that the check accepts are exactly those that `git
// check-ref-format --branch` accepts, run in a repository as the monitor
// runs it: every byte in the middle, at either end and doubled, and the
// pairs and words that git's rules are about.
TEST_F(WorktreeGitTest, BranchNamesAreCheckedAsGitChecksThem) {
  std::vector<std::string> names = {
      "a.",      ".a",     "a..b",  "a.b",      "...",  "a.lock", "a.lock.b",
      "a.loc",   ".lock",  "lock",  "@",        "a@",   "@a",     "@@",
      "a@{",     "a@{b}",  "a{b",   "{",        "}",    "@{-1}",  "a@b{",
      "HEAD",    "head",   "-",     "--",       "-a",   "a-",     "a*",
      "*",       "a?b",    "a[b",   "a]b",      "a^b",  "a~1",    "a:b",
      "a\\b",    "a b",    "a\tb",  "\xc3\xa9", "\xff", "\xc3",   "a\xc0\x80",
      "x\x7f",   "@{u}",   "a@{u}", "a.@{b",    "a..",  "..a",    "\xc3\xa9.lock",
      "a.lock.", "a..lock"};
  for (int byte = 1; byte < 256; ++byte) {
    if (byte == '/') continue;  // refused before git's rules
    const std::string one(1, static_cast<char>(byte));
    for (const std::string& name : {"a" + one + "b", one + "a", "a" + one, one + one}) {
      names.push_back(name);
    }
  }
  exec::RealExecutor git;
  for (const std::string& name : names) {
    const std::string branch = BranchName(name);
    auto asked = git.RunDir(ctx_, root_, "git", {"check-ref-format", "--branch", branch});
    ASSERT_TRUE(asked.has_value()) << asked.error().Message();
    EXPECT_EQ(IsValidBranchName(branch), asked->ExitCode == 0)
        << "\"" << branch << "\": git says " << asked->Stdout << asked->Stderr;
  }
  // Also before the prefix: git's own exceptions.
  for (const std::string branch : {"HEAD", "@", "-x", "a", "a/b", "refs/x"}) {
    auto asked = git.RunDir(ctx_, root_, "git", {"check-ref-format", "--branch", branch});
    ASSERT_TRUE(asked.has_value()) << asked.error().Message();
    EXPECT_EQ(IsValidBranchName(branch), asked->ExitCode == 0) << "\"" << branch << "\"";
  }
}

// Discovery finds what Create made, under the same names.
TEST_F(WorktreeGitTest, DiscoveryFindsCreatedWorktrees) {
  ASSERT_TRUE(In(root_).Create(ctx_, "b").has_value());
  ASSERT_TRUE(In(root_).Create(ctx_, "a").has_value());
  auto found = Manager(host_, root_).Discover();
  ASSERT_TRUE(found.has_value()) << found.error().Message();
  ASSERT_EQ(found->size(), 2u);
  EXPECT_EQ((*found)[0].Path, WorktreePath(root_, "a"));
  EXPECT_EQ((*found)[0].Branch, BranchName("a"));
  EXPECT_EQ((*found)[1].Path, WorktreePath(root_, "b"));
}

}  // namespace
}  // namespace corvalith::worktree
