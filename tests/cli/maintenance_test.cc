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
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.out, "No Corvalith worktrees found.\n");
  EXPECT_EQ(run.err, "");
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
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.out, "· api: " + (parent / "app-corvalith-api") + "\n" +  //
                         "⟳ auth: " + (parent / "app-corvalith-auth") + "\n");
}

TEST(StatusTest, OutsideARepositoryFailsWithGitsMessage) {
  TempDir dir;
  auto run = RunCorvalith(dir.path(), {"status"}, {{"GIT_CEILING_DIRECTORIES", dir.path()}});
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.out, "");
  EXPECT_EQ(run.err.rfind("not in a git repo: not a git repository: fatal:", 0), 0u) << run.err;
  // git's own message ends in a line break, so the output ends in an empty line.
  ASSERT_GE(run.err.size(), 2u);
  EXPECT_EQ(run.err.substr(run.err.size() - 2), "\n\n");
}

TEST(KillTest, EndsInstanceSessionsAndRemovesWorktreesWithBranches) {
  testing::TmuxServer tmux;
  TempDir parent;
  const std::string repo = parent / "app";
  MakeRepo(repo);
  Sh(repo, "git worktree add -q ../app-corvalith-a -b corvalith/a");
  Sh(repo, "git worktree add -q ../app-corvalith-b -b corvalith/b");
  for (const char* name : {"qel_a", "qel_b", "work"}) {
    bool ok = false;
    tmux.Tmux({"new-session", "-d", "-s", name, "sleep 600"}, &ok);
    ASSERT_TRUE(ok) << name;
  }

  auto run = RunCorvalith(repo, {"kill"});
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.out, "Killed 2 sessions, cleaned 2 worktrees.\n");
  EXPECT_EQ(tmux.Sessions(), std::vector<std::string>{"work"});
  EXPECT_FALSE(PathExists(parent / "app-corvalith-a"));
  EXPECT_FALSE(PathExists(parent / "app-corvalith-b"));
  EXPECT_EQ(Sh(repo, "git branch --list 'corvalith/*'"), "");
}

TEST(KillTest, CountsAttemptsAndLeavesWhatIsNoWorktreeAlone) {
  testing::TmuxServer tmux;
  TempDir parent;
  const std::string repo = parent / "app";
  MakeRepo(repo);
  fs::create_directories(parent / "app-corvalith-copy");
  WriteFile(parent / "app-corvalith-copy/notes.txt", "not an instance\n");
  // The shell session of an instance is one of the program's sessions too.
  for (const char* name : {"qel_a", "qel_a_term"}) {
    bool ok = false;
    tmux.Tmux({"new-session", "-d", "-s", name, "sleep 600"}, &ok);
    ASSERT_TRUE(ok) << name;
  }

  auto run = RunCorvalith(repo, {"kill"});
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.out, "Killed 2 sessions, cleaned 1 worktrees.\n");
  EXPECT_EQ(run.err, "");
  EXPECT_TRUE(tmux.Sessions().empty());
  EXPECT_EQ(ReadFile(parent / "app-corvalith-copy/notes.txt"), "not an instance\n");
}

TEST(KillTest, NothingToKillPrintsZeroCounts) {
  testing::TmuxServer tmux;  // private and empty: no server is running
  TempDir dir;
  auto run = RunCorvalith(dir.path(), {"kill"}, {{"GIT_CEILING_DIRECTORIES", dir.path()}});
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.out, "Killed 0 sessions, cleaned 0 worktrees.\n");
}

TEST(DebugResetTest, PrintPathAndDeleteStateFile) {
  TempDir home;
  TempDir dir;
  const std::string state = home / ".corvalith-monitor/state.json";
  const std::vector<std::pair<std::string, std::string>> env = {{"HOME", home.path()}};

  auto debug = RunCorvalith(dir.path(), {"debug"}, env);
  EXPECT_EQ(debug.status, 0);
  EXPECT_EQ(debug.out, "State file: " + state + "\nVersion: v0.1.0\n");
  EXPECT_FALSE(PathExists(home / ".corvalith-monitor")) << "debug creates nothing";

  auto none = RunCorvalith(dir.path(), {"reset"}, env);
  EXPECT_EQ(none.status, 0);
  EXPECT_EQ(none.out, "State cleared.\n");

  WriteFile(state, "{\"instances\": []}");
  auto reset = RunCorvalith(dir.path(), {"reset", "ignored"}, env);
  EXPECT_EQ(reset.status, 0);
  EXPECT_EQ(reset.out, "State cleared.\n");
  EXPECT_FALSE(PathExists(state));
  EXPECT_TRUE(PathExists(home / ".corvalith-monitor")) << "the directory stays";
}

}  // namespace
}  // namespace corvalith::cli
