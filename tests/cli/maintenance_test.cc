#include <gtest/gtest.h>

#include <filesystem>

#include "cli/run_binary.h"
#include "support/temp_dir.h"
#include "support/tmux_server.h"

namespace corvalith::cli {
namespace {

namespace fs = std::filesystem;
using testing::MakeRepo;
using testing::PathExists;
using testing::ReadFile;
using testing::RunCorvalith;
using testing::Sh;
using testing::TempDir;
using testing::WriteFile;

TEST(StatusTest, NoInstanceDirectories) {
  TempDir parent;
  MakeRepo(parent / "app");
  fs::create_directories(parent / "app-other");
  auto run = RunCorvalith(parent / "app", {"status"});
  EXPECT_EQ(run.Status, 0);
  EXPECT_EQ(run.Out, "No Corvalith worktrees found.\n");
  EXPECT_EQ(run.Err, "");
}

TEST(StatusTest, ListsWorktreesInByteOrderWithTheirMarker) {
  TempDir parent;
  MakeRepo(parent / "app");
  fs::create_directories(parent / "app-corvalith-auth/.claude");
  WriteFile(parent / "app-corvalith-auth/.claude/ralph-loop.local.md", "loop\n");
  fs::create_directories(parent / "app-corvalith-api");
  WriteFile(parent / "app-corvalith-notes", "a file, not a worktree\n");
  fs::create_directories(parent / "app/sub");

  // From a subdirectory the repository root is found all the same.
  auto run = RunCorvalith(parent / "app/sub", {"status"});
  EXPECT_EQ(run.Status, 0);
  EXPECT_EQ(run.Out, "· api: " + (parent / "app-corvalith-api") + "\n" +  //
                         "⟳ auth: " + (parent / "app-corvalith-auth") + "\n");
}

TEST(StatusTest, OutsideARepositoryFailsWithGitsMessage) {
  TempDir dir;
  auto run = RunCorvalith(dir.Path(), {"status"}, {{"GIT_CEILING_DIRECTORIES", dir.Path()}});
  EXPECT_EQ(run.Status, 1);
  EXPECT_EQ(run.Out, "");
  EXPECT_EQ(run.Err.rfind("not in a git repo: not a git repository: fatal:", 0), 0u) << run.Err;
  // git's own message ends in a line break, so the output ends in an empty line.
  ASSERT_GE(run.Err.size(), 2u);
  EXPECT_EQ(run.Err.substr(run.Err.size() - 2), "\n\n");
}

TEST(StatusTest, FromInsideAnInstancesWorktreeListsTheInstances) {
  TempDir parent;
  const std::string repo = parent / "app";
  MakeRepo(repo);
  Sh(repo, "git worktree add -q ../app-corvalith-a -b corvalith/a");
  Sh(repo, "git worktree add -q ../app-corvalith-b -b corvalith/b");
  fs::create_directories(parent / "app-corvalith-a/src");
  const std::string want = "· a: " + (parent / "app-corvalith-a") + "\n" +  //
                           "· b: " + (parent / "app-corvalith-b") + "\n";
  for (const std::string& dir : {parent / "app-corvalith-a", parent / "app-corvalith-a/src"}) {
    auto run = RunCorvalith(dir, {"status"});
    EXPECT_EQ(run.Status, 0) << dir;
    EXPECT_EQ(run.Out, want) << dir;
    EXPECT_EQ(run.Err, "") << dir;
  }
}

TEST(KillTest, EndsInstanceSessionsAndRemovesWorktreesWithBranches) {
  testing::TmuxServer tmux;
  TempDir parent;
  const std::string repo = parent / "app";
  MakeRepo(repo);
  Sh(repo, "git worktree add -q ../app-corvalith-a -b corvalith/a");
  Sh(repo, "git worktree add -q ../app-corvalith-b -b corvalith/b");
  Sh(parent / "app-corvalith-b", "echo work > w.txt && git add w.txt && git commit -q -m work");
  std::string commitA = Sh(repo, "git rev-parse corvalith/a");
  std::string commitB = Sh(repo, "git rev-parse corvalith/b");
  commitA.pop_back();  // the line feed
  commitB.pop_back();
  // The shell session of an instance is one of the program's sessions too.
  for (const char* name : {"qel_a", "qelterm_a", "qel_b", "work"}) {
    bool ok = false;
    tmux.Tmux({"new-session", "-d", "-s", name, "sleep 600"}, &ok);
    ASSERT_TRUE(ok) << name;
  }

  auto run = RunCorvalith(repo, {"kill"});
  EXPECT_EQ(run.Status, 0);
  EXPECT_EQ(run.Out, "Deleted branch corvalith/a (was " + commitA +
                         ").\n"
                         "Deleted branch corvalith/b (was " +
                         commitB +
                         ").\n"
                         "Killed 3 sessions, cleaned 2 worktrees.\n");
  EXPECT_EQ(run.Err, "");
  EXPECT_EQ(tmux.Sessions(), std::vector<std::string>{"work"});
  EXPECT_FALSE(PathExists(parent / "app-corvalith-a"));
  EXPECT_FALSE(PathExists(parent / "app-corvalith-b"));
  EXPECT_EQ(Sh(repo, "git branch --list 'corvalith/*'"), "");

  // What it printed brings the work back.
  Sh(repo, "git branch corvalith/b " + commitB);
  EXPECT_EQ(Sh(repo, "git show corvalith/b:w.txt"), "work\n");
}

// A directory that is no worktree of this repository is left alone, and so
// is the branch of its name; only what was really ended and removed counts.
TEST(KillTest, CountsWhatWasRemovedAndLeavesWhatIsNoWorktreeAlone) {
  testing::TmuxServer tmux;
  TempDir parent;
  const std::string repo = parent / "app";
  MakeRepo(repo);
  fs::create_directories(parent / "app-corvalith-copy");
  WriteFile(parent / "app-corvalith-copy/notes.txt", "not an instance\n");
  Sh(repo, "git branch corvalith/copy");

  auto run = RunCorvalith(repo, {"kill"});
  EXPECT_EQ(run.Status, 0);
  EXPECT_EQ(run.Out, "Left " + (parent / "app-corvalith-copy") +
                         " alone: not a worktree of this repository.\n"
                         "Killed 0 sessions, cleaned 0 worktrees.\n");
  EXPECT_EQ(run.Err, "");
  EXPECT_EQ(ReadFile(parent / "app-corvalith-copy/notes.txt"), "not an instance\n");
  EXPECT_EQ(Sh(repo, "git branch --list 'corvalith/*' --format='%(refname:short)'"),
            "corvalith/copy\n");
}

TEST(KillTest, NothingToKillPrintsZeroCounts) {
  testing::TmuxServer tmux;  // private and empty: no server is running
  TempDir dir;
  auto run = RunCorvalith(dir.Path(), {"kill"}, {{"GIT_CEILING_DIRECTORIES", dir.Path()}});
  EXPECT_EQ(run.Status, 0);
  EXPECT_EQ(run.Out, "Killed 0 sessions, cleaned 0 worktrees.\n");
}

TEST(DebugResetTest, PrintPathAndDeleteStateFile) {
  TempDir home;
  TempDir dir;
  const std::string state = home / ".corvalith-monitor/state.json";
  const std::vector<std::pair<std::string, std::string>> env = {{"HOME", home.Path()}};

  auto debug = RunCorvalith(dir.Path(), {"debug"}, env);
  EXPECT_EQ(debug.Status, 0);
  EXPECT_EQ(debug.Out, "State file: " + state + "\nVersion: v0.1.0\n");
  EXPECT_FALSE(PathExists(home / ".corvalith-monitor")) << "debug creates nothing";

  auto none = RunCorvalith(dir.Path(), {"reset"}, env);
  EXPECT_EQ(none.Status, 0);
  EXPECT_EQ(none.Out, "State cleared.\n");

  WriteFile(state, "{\"instances\": []}");
  auto reset = RunCorvalith(dir.Path(), {"reset", "ignored"}, env);
  EXPECT_EQ(reset.Status, 0);
  EXPECT_EQ(reset.Out, "State cleared.\n");
  EXPECT_FALSE(PathExists(state));
  EXPECT_TRUE(PathExists(home / ".corvalith-monitor")) << "the directory stays";
}

}  // namespace
}  // namespace corvalith::cli
