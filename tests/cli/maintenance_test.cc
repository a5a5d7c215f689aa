#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "cli/run_binary.h"
#include "session/instance.h"
#include "session/persistence.h"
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

// git's message, once, on one line.
TEST(StatusTest, OutsideARepositoryFailsWithGitsMessage) {
  TempDir dir;
  auto run = RunCorvalith(dir.Path(), {"status"}, {{"GIT_CEILING_DIRECTORIES", dir.Path()}});
  EXPECT_EQ(run.Status, 1);
  EXPECT_EQ(run.Out, "");
  EXPECT_EQ(run.Err.rfind("not in a git repo: fatal: not a git repository", 0), 0u) << run.Err;
  const std::string again = "not a git repository";
  EXPECT_EQ(run.Err.find(again, run.Err.find(again) + again.size()), std::string::npos)
      << run.Err;
  ASSERT_FALSE(run.Err.empty());
  EXPECT_EQ(run.Err.find('\n'), run.Err.size() - 1) << "one line: " << run.Err;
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

// One git process finds the repository, from a subdirectory of it and
// from inside an instance's worktree alike; nothing else is started.
TEST(StatusTest, RunsOneGitProcess) {
  TempDir parent;
  const std::string repo = parent / "app";
  MakeRepo(repo);
  Sh(repo, "git worktree add -q ../app-corvalith-a -b corvalith/a");
  fs::create_directories(repo + "/sub");
  // A git first on PATH that writes down each run and hands it on.
  const std::string shims = parent / "shims";
  const std::string log = parent / "runs.log";
  const std::string real = Sh(repo, "command -v git");
  WriteFile(shims + "/git", "#!/bin/sh\necho \"git $*\" >> '" + log + "'\nexec '" +
                                real.substr(0, real.size() - 1) + "' \"$@\"\n");
  fs::permissions(shims + "/git", fs::perms::owner_all);
  const std::string path = shims + ":" + std::getenv("PATH");
  for (const std::string& dir : {repo + "/sub", parent / "app-corvalith-a"}) {
    fs::remove(log);
    auto run = RunCorvalith(dir, {"status"}, {{"PATH", path}});
    EXPECT_EQ(run.Status, 0) << dir << ": " << run.Err;
    EXPECT_EQ(run.Out, "· a: " + (parent / "app-corvalith-a") + "\n") << dir;
    EXPECT_EQ(ReadFile(log),
              "git rev-parse --show-toplevel --path-format=absolute --git-dir --git-common-dir\n")
        << dir;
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

// A directory holding a "tmux" that runs the real one, except that it
// fails to kill the sessions named in `refused` (as tmux does without
// permission), and a "git" that is the real one: for PATH.
std::string ToolsDir(const TempDir& dir, const std::vector<std::string>& refused,
                     bool withTmux = true) {
  const std::string bin = dir / "bin";
  fs::remove_all(bin);
  fs::create_directories(bin);
  const std::string git = Sh(dir.Path(), "command -v git");
  fs::create_symlink(git.substr(0, git.size() - 1), bin + "/git");
  if (!withTmux) return bin;
  std::string tmux = Sh(dir.Path(), "command -v tmux");
  tmux.pop_back();
  std::string script = "#!/bin/sh\nif [ \"$1\" = kill-session ]; then case \"$3\" in\n";
  for (const std::string& session : refused) {
    script += "  '=" + session + ":') echo 'permission denied' >&2; exit 1;;\n";
  }
  script += "esac; fi\nexec '" + tmux + "' \"$@\"\n";
  WriteFile(bin + "/tmux", script);
  fs::permissions(bin + "/tmux", fs::perms::owner_all);
  return bin;
}

// An app repository with two instance worktrees beside it, one with a
// commit of its own, in the temporary `parent`.
struct KilledRepo {
  explicit KilledRepo(const TempDir& parent) : Repo(parent / "app") {
    MakeRepo(Repo);
    Sh(Repo, "git worktree add -q ../app-corvalith-a -b corvalith/a");
    Sh(Repo, "git worktree add -q ../app-corvalith-b -b corvalith/b");
    Sh(parent / "app-corvalith-b", "echo work > w.txt && git add w.txt && git commit -q -m work");
  }
  std::string Branches() const {
    return Sh(Repo, "git branch --list 'corvalith/*' --format='%(refname:short)'");
  }
  std::string Repo;
};

// Without tmux the agents' sessions can neither be listed nor ended:
// their worktrees would be deleted under agents that keep running in
// them. Nothing is removed, stderr says why, and the status is 1.
TEST(KillTest, WithoutTmuxRemovesNoWorktree) {
  TempDir parent;
  TempDir home;
  TempDir tools;
  KilledRepo repo(parent);
  const std::string state = home / ".corvalith-monitor/state.json";
  WriteFile(state, "{\"instances\": []}");
  auto run = RunCorvalith(repo.Repo, {"kill"},
                          {{"PATH", ToolsDir(tools, {}, /*withTmux=*/false)}, {"HOME", home.Path()}});
  EXPECT_EQ(run.Status, 1);
  EXPECT_EQ(run.Out, "Killed 0 sessions, cleaned 0 worktrees.\n");
  EXPECT_EQ(run.Err.rfind("tmux list-sessions: ", 0), 0u) << run.Err;
  EXPECT_NE(run.Err.find("\nNo worktree was removed: while a session may still run, its agent "
                         "would go on working in a deleted directory.\n"),
            std::string::npos)
      << run.Err;
  EXPECT_TRUE(PathExists(parent / "app-corvalith-a"));
  EXPECT_TRUE(PathExists(parent / "app-corvalith-b/w.txt"));
  EXPECT_EQ(repo.Branches(), "corvalith/a\ncorvalith/b\n");
  EXPECT_EQ(ReadFile(state), "{\"instances\": []}");
}

// A session that tmux fails to end and that still runs keeps every
// worktree in place; the others end. No server running at all is no
// failure: there are no sessions.
TEST(KillTest, ASessionThatCannotBeEndedKeepsEveryWorktree) {
  testing::TmuxServer tmux;
  TempDir parent;
  TempDir tools;
  KilledRepo repo(parent);
  for (const char* name : {"qel_a", "qel_b"}) {
    bool ok = false;
    tmux.Tmux({"new-session", "-d", "-s", name, "sleep 600"}, &ok);
    ASSERT_TRUE(ok) << name;
  }
  const std::string path = ToolsDir(tools, {"qel_a"});
  auto run = RunCorvalith(repo.Repo, {"kill"}, {{"PATH", path}});
  EXPECT_EQ(run.Status, 1);
  EXPECT_EQ(run.Out, "Killed 1 sessions, cleaned 0 worktrees.\n");
  EXPECT_EQ(run.Err,
            "kill session qel_a: tmux kill-session failed (exit 1): permission denied\n"
            "No worktree was removed: while a session may still run, its agent would go on "
            "working in a deleted directory.\n");
  EXPECT_EQ(tmux.Sessions(), std::vector<std::string>{"qel_a"});
  EXPECT_TRUE(PathExists(parent / "app-corvalith-a"));
  EXPECT_TRUE(PathExists(parent / "app-corvalith-b/w.txt"));
  EXPECT_EQ(repo.Branches(), "corvalith/a\ncorvalith/b\n");

  // Once it can be ended, the kill goes through; with no server left
  // running, the next one has nothing to end and nothing fails.
  run = RunCorvalith(repo.Repo, {"kill"}, {{"PATH", ToolsDir(tools, {})}});
  EXPECT_EQ(run.Status, 0) << run.Err;
  EXPECT_EQ(run.Err, "");
  EXPECT_EQ(run.Out.substr(run.Out.rfind("Killed")), "Killed 1 sessions, cleaned 2 worktrees.\n");
  EXPECT_TRUE(tmux.Sessions().empty());
  EXPECT_EQ(repo.Branches(), "");
  run = RunCorvalith(repo.Repo, {"kill"}, {{"PATH", path}});
  EXPECT_EQ(run.Status, 0) << run.Err;
  EXPECT_EQ(run.Out, "Killed 0 sessions, cleaned 0 worktrees.\n");
}

// The records of the instances whose worktrees went leave the state file,
// so that no monitor lists them as if they were there; every other record
// stays as it was: another repository's instance of the same name, one
// whose locked worktree was left (which stderr tells, with why).
TEST(KillTest, TakesTheRecordsOfWhatItRemovedOutOfTheStateFile) {
  testing::TmuxServer tmux;
  TempDir parent;
  TempDir home;
  KilledRepo repo(parent);
  Sh(repo.Repo, "git worktree lock --reason 'kept for a demo' ../app-corvalith-b");
  const std::string web = parent / "web";
  MakeRepo(web);
  Sh(web, "git worktree add -q ../web-corvalith-a -b corvalith/a");
  auto record = [](const std::string& name, const std::string& path) {
    session::Instance inst = session::NewInstance(name, "", "claude");
    inst.TmuxSession = "qel_" + name;
    inst.WorktreePath = path;
    inst.Status = session::Status::Running;
    return inst;
  };
  const std::string state = home / ".corvalith-monitor/state.json";
  session::Store store(state);
  ASSERT_TRUE(store.Save({record("a", parent / "app-corvalith-a"),
                          record("a", parent / "web-corvalith-a"),
                          record("b", parent / "app-corvalith-b")}));

  auto run = RunCorvalith(repo.Repo, {"kill"}, {{"HOME", home.Path()}});
  EXPECT_EQ(run.Status, 0) << run.Err;
  EXPECT_EQ(run.Out.substr(run.Out.rfind("Killed")), "Killed 0 sessions, cleaned 1 worktrees.\n");
  EXPECT_EQ(run.Err, "remove worktree b: " + (parent / "app-corvalith-b") +
                         " and its branch corvalith/b were left: it is locked (kept for a demo); "
                         "`git worktree unlock " +
                         (parent / "app-corvalith-b") + "` unlocks it\n");
  EXPECT_FALSE(PathExists(parent / "app-corvalith-a"));
  EXPECT_TRUE(PathExists(parent / "app-corvalith-b/w.txt"));
  EXPECT_EQ(repo.Branches(), "corvalith/b\n");

  auto left = session::Store(state).Load();
  ASSERT_TRUE(left) << left.error().Message();
  std::vector<std::string> paths;
  for (const session::Instance& inst : *left) paths.push_back(inst.WorktreePath);
  EXPECT_EQ(paths, (std::vector<std::string>{parent / "web-corvalith-a", parent / "app-corvalith-b"}));

  // Nothing removed, nothing written.
  const std::string before = ReadFile(state);
  run = RunCorvalith(repo.Repo, {"kill"}, {{"HOME", home.Path()}});
  EXPECT_EQ(run.Status, 0) << run.Err;
  EXPECT_EQ(ReadFile(state), before);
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
