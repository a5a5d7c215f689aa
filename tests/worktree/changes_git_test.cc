// The diff, pending changes and branch workflow against real git: a
// repository with an instance worktree beside it and a bare repository as
// its remote.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "exec/exec_test_util.h"
#include "exec/executor.h"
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

bool StartsWith(const std::string& text, const std::string& prefix) {
  return text.rfind(prefix, 0) == 0;
}

class ChangesGitTest : public ::testing::Test {
 protected:
  TempDir tmp;
  std::string root = tmp / "app";
  std::string remote = tmp / "remote.git";
  std::string wt;
  exec::RealExecutor exec;
  std::shared_ptr<Manager> mgr = NewManager(std::make_shared<exec::RealExecutor>());
  Context ctx = Context::Background();
  const std::string branch = BranchName("auth");

  void SetUp() override {
    MakeRepo(root);
    auto made = mgr->Create(ctx, root, "auth");
    ASSERT_TRUE(made.has_value()) << made.error().Message();
    wt = *made;
  }

  void AddRemote(const std::string& name, const std::string& path) {
    Sh(tmp.path(), "git init -q --bare '" + path + "'");
    Sh(root, "git remote add " + name + " '" + path + "'");
  }
  void Commit(const std::string& dir, const std::string& file, const std::string& text,
              const std::string& message) {
    WriteFile(dir + "/" + file, text);
    Sh(dir, "git add -A && git commit -q -m '" + message + "'");
  }
  std::string Head(const std::string& dir) { return Sh(dir, "git rev-parse HEAD"); }
};

TEST_F(ChangesGitTest, DiffHoldsBranchWorkAndNothingElse) {
  Commit(wt, "committed.txt", "one\ntwo\n", "work on the branch");
  WriteFile(wt + "/README", "hello there\n");
  WriteFile(wt + "/notes/new file.txt", "a\nb\nc\n");
  // Ignored files and work that main did after the branch started stay out.
  WriteFile(root + "/.git/info/exclude", "*.log\n");
  WriteFile(wt + "/build.log", "noise\n");
  Commit(root, "main-only.txt", "main moved on\n", "main work");

  auto diff = Diff(ctx, exec, root, wt);
  ASSERT_TRUE(diff.has_value()) << diff.error().Message();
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
  Commit(root, "main-only.txt", "main moved on\n", "main work");
  auto diff = Diff(ctx, exec, root, wt);
  ASSERT_TRUE(diff.has_value()) << diff.error().Message();
  EXPECT_EQ(diff->Text, "");
  EXPECT_EQ(diff->Stat, (DiffStat{}));
}

TEST_F(ChangesGitTest, DiffOfOddUntrackedFiles) {
  WriteFile(wt + "/logo.bin", std::string("\x89PNG\0\0\x01\x02", 8));
  WriteFile(wt + "/empty", "");
  WriteFile(wt + "/-dash", "x\n");
  fs::create_symlink("README", wt + "/link");
  // A repository inside the worktree is listed as a directory: no file.
  Sh(wt, "mkdir nested && cd nested && git init -q && echo x > x");

  auto diff = Diff(ctx, exec, root, wt);
  ASSERT_TRUE(diff.has_value()) << diff.error().Message();
  EXPECT_EQ(diff->Stat, (DiffStat{4, 2, 0})) << diff->Text;
  EXPECT_NE(diff->Text.find("Binary files /dev/null and b/logo.bin differ"), std::string::npos);
  EXPECT_EQ(diff->Text.find("nested"), std::string::npos) << diff->Text;
}

TEST_F(ChangesGitTest, DiffOfManyUntrackedFiles) {
  for (int i = 0; i < 30; ++i) {
    WriteFile(wt + "/gen/f" + std::to_string(100 + i) + ".txt", std::to_string(i) + "\n");
  }
  auto diff = Diff(ctx, exec, root, wt);
  ASSERT_TRUE(diff.has_value()) << diff.error().Message();
  EXPECT_EQ(diff->Stat, (DiffStat{30, 30, 0}));
  // In git's order (sorted by name), whatever order the diffs ran in.
  size_t last = 0;
  for (int i = 0; i < 30; ++i) {
    size_t at = diff->Text.find("+++ b/gen/f" + std::to_string(100 + i) + ".txt\n");
    ASSERT_NE(at, std::string::npos) << i;
    EXPECT_GE(at, last) << i;
    last = at;
  }
}

TEST_F(ChangesGitTest, DiffOutsideAnyRepositoryFails) {
  std::string outside = tmp / "outside";
  fs::create_directories(outside);
  auto diff = Diff(ctx, exec, outside, wt);
  ASSERT_FALSE(diff.has_value());
  EXPECT_TRUE(StartsWith(diff.error().Message(), "git rev-parse HEAD failed (exit 128): fatal: "))
      << diff.error().Message();
}

TEST_F(ChangesGitTest, PendingChangesCountsEveryPath) {
  auto clean = PendingChanges(ctx, exec, wt);
  ASSERT_TRUE(clean.has_value()) << clean.error().Message();
  EXPECT_EQ(*clean, 0);

  WriteFile(wt + "/README", "changed\n");
  WriteFile(wt + "/a.txt", "a\n");
  WriteFile(wt + "/deep/er/b.txt", "b\n");
  auto three = PendingChanges(ctx, exec, wt);
  ASSERT_TRUE(three.has_value()) << three.error().Message();
  EXPECT_EQ(*three, 3);

  // A staged rename is one path although git names both of its ends.
  Sh(wt, "git add -A && git commit -q -m more && git mv a.txt 'renamed a.txt'");
  auto renamed = PendingChanges(ctx, exec, wt);
  ASSERT_TRUE(renamed.has_value()) << renamed.error().Message();
  EXPECT_EQ(*renamed, 1);
}

TEST_F(ChangesGitTest, CommitAllTakesUntrackedFiles) {
  WriteFile(wt + "/README", "changed\n");
  WriteFile(wt + "/new dir/new.txt", "new\n");
  const std::string before = Head(wt);
  auto made = CommitAll(ctx, exec, wt, "Save work of 'auth'");
  ASSERT_TRUE(made.has_value()) << made.error().Message();
  EXPECT_TRUE(*made);
  EXPECT_EQ(Sh(wt, "git status --porcelain"), "");
  EXPECT_EQ(Sh(wt, "git log -1 --format=%s"), "Save work of 'auth'\n");
  EXPECT_EQ(Sh(wt, "git rev-parse HEAD~1"), before);
  EXPECT_EQ(Sh(wt, "git show HEAD:'new dir/new.txt'"), "new\n");
  EXPECT_EQ(Sh(wt, "git rev-parse --abbrev-ref HEAD"), branch + "\n");

  const std::string after = Head(wt);
  auto again = CommitAll(ctx, exec, wt, "nothing");
  ASSERT_TRUE(again.has_value()) << again.error().Message();
  EXPECT_FALSE(*again);
  EXPECT_EQ(Head(wt), after);
}

TEST_F(ChangesGitTest, CommitAllRefusedByHookGivesGitsWords) {
  WriteFile(root + "/.git/hooks/pre-commit", "#!/bin/sh\necho 'lint: 3 problems' >&2\nexit 1\n");
  fs::permissions(root + "/.git/hooks/pre-commit", fs::perms::owner_all);
  WriteFile(wt + "/x.txt", "x\n");
  auto made = CommitAll(ctx, exec, wt, "msg");
  ASSERT_FALSE(made.has_value());
  EXPECT_EQ(made.error().Message(), "git commit failed: lint: 3 problems");
}

TEST_F(ChangesGitTest, PushSetsUpstreamOnTheRemote) {
  AddRemote("origin", remote);
  Commit(wt, "work.txt", "work\n", "branch work");
  auto used = Push(ctx, exec, root, wt, branch);
  ASSERT_TRUE(used.has_value()) << used.error().Message();
  EXPECT_EQ(*used, "origin");
  EXPECT_EQ(Sh(wt, "git rev-parse --abbrev-ref '" + branch + "@{upstream}'"),
            "origin/" + branch + "\n");
  EXPECT_EQ(Sh(remote, "git rev-parse 'refs/heads/" + branch + "'"), Head(wt));

  // Once configured, the branch's own remote is used even beside origin.
  AddRemote("backup", tmp / "backup.git");
  Sh(root, "git config 'branch." + branch + ".remote' backup");
  auto again = Push(ctx, exec, root, wt, branch);
  ASSERT_TRUE(again.has_value()) << again.error().Message();
  EXPECT_EQ(*again, "backup");
  EXPECT_EQ(Sh(tmp / "backup.git", "git rev-parse 'refs/heads/" + branch + "'"), Head(wt));
}

TEST_F(ChangesGitTest, PushToTheOnlyRemote) {
  AddRemote("fork", remote);
  auto used = Push(ctx, exec, root, wt, branch);
  ASSERT_TRUE(used.has_value()) << used.error().Message();
  EXPECT_EQ(*used, "fork");
  EXPECT_EQ(Sh(wt, "git rev-parse --abbrev-ref '" + branch + "@{upstream}'"),
            "fork/" + branch + "\n");
}

TEST_F(ChangesGitTest, PushWithoutRemote) {
  auto used = Push(ctx, exec, root, wt, branch);
  ASSERT_FALSE(used.has_value());
  EXPECT_EQ(used.error().Message(), "no remote: the repository has no remote to push to");
}

TEST_F(ChangesGitTest, RejectedPushLosesNothing) {
  AddRemote("origin", remote);
  ASSERT_TRUE(Push(ctx, exec, root, wt, branch).has_value());
  // Someone else pushes to the branch meanwhile.
  std::string other = tmp / "other";
  Sh(tmp.path(), "git clone -q '" + remote + "' other");
  Sh(other,
     "git config user.email o@example.com && git config user.name Other && "
     "git checkout -q '" +
         branch + "'");
  Commit(other, "theirs.txt", "theirs\n", "their work");
  Sh(other, "git push -q origin '" + branch + "'");
  const std::string theirs = Head(other);

  Commit(wt, "mine.txt", "mine\n", "my work");
  const std::string mine = Head(wt);
  auto used = Push(ctx, exec, root, wt, branch);
  ASSERT_FALSE(used.has_value());
  const std::string& msg = used.error().Message();
  EXPECT_TRUE(StartsWith(msg, "git push failed: ")) << msg;
  EXPECT_NE(msg.find("[rejected]"), std::string::npos) << msg;
  EXPECT_NE(msg.back(), '\n');
  EXPECT_EQ(Head(wt), mine);
  EXPECT_EQ(ReadFile(wt + "/mine.txt"), "mine\n");
  EXPECT_EQ(Sh(remote, "git rev-parse 'refs/heads/" + branch + "'"), theirs);
}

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
  std::string log = tmp / "ssh.log";
  ScopedEnv path{"PATH", (tmp / "bin") + ":" + CallersPath()};
  ScopedEnv sshCommand{"GIT_SSH_COMMAND", std::nullopt};
  ScopedEnv ssh{"GIT_SSH", std::nullopt};
  ScopedEnv prompt{"GIT_TERMINAL_PROMPT", std::nullopt};

  void SetUp() override {
    ChangesGitTest::SetUp();
    WriteFile(tmp / "bin/ssh",
              "#!/bin/sh\n"
              "printf 'args=%s prompt=%s\\n' \"$*\" \"${GIT_TERMINAL_PROMPT-unset}\" >> '" +
                  log +
                  "'\n"
                  "case \"$*\" in *denied.invalid*)\n"
                  "  echo 'git@denied.invalid: Permission denied (publickey).' >&2; exit 255;;\n"
                  "esac\n"
                  "for last; do :; done\n"
                  "exec sh -c \"$last\"\n");
    fs::permissions(tmp / "bin/ssh", fs::perms::owner_all);
    Sh(tmp.path(), "git init -q --bare '" + remote + "'");
  }
  void AddSshRemote(const std::string& host) {
    Sh(root, "git remote add origin 'ssh://git@" + host + remote + "'");
  }
};

TEST_F(SshPushTest, SshRunsInBatchModeWithoutPrompts) {
  AddSshRemote("corvalith.invalid");
  Commit(wt, "work.txt", "work\n", "branch work");
  auto used = Push(ctx, exec, root, wt, branch);
  ASSERT_TRUE(used.has_value()) << used.error().Message();
  EXPECT_EQ(Sh(remote, "git rev-parse 'refs/heads/" + branch + "'"), Head(wt));
  std::string calls = ReadFile(log);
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
    std::string label;
    std::string config;  // core.sshCommand, when not empty
    std::optional<std::string> sshCommandVar;
    std::optional<std::string> sshVar;
    std::string wantArgs;
  };
  const std::vector<Case> cases = {
      {"core.sshCommand", "ssh -o User=configured", std::nullopt, std::nullopt,
       "args=-o User=configured "},
      {"GIT_SSH_COMMAND", "", "ssh -o User=from-env", std::nullopt, "args=-o User=from-env "},
      {"GIT_SSH", "", std::nullopt, tmp / "bin/ssh", "args=git@corvalith.invalid "},
  };
  for (const auto& c : cases) {
    fs::remove(log);
    if (!c.config.empty()) Sh(root, "git config core.sshCommand '" + c.config + "'");
    ScopedEnv sshCommandVar("GIT_SSH_COMMAND", c.sshCommandVar);
    ScopedEnv sshVar("GIT_SSH", c.sshVar);
    Commit(wt, "work.txt", c.label + "\n", c.label);
    auto used = Push(ctx, exec, root, wt, branch);
    ASSERT_TRUE(used.has_value()) << c.label << ": " << used.error().Message();
    std::string calls = ReadFile(log);
    EXPECT_TRUE(StartsWith(calls, c.wantArgs)) << c.label << ": " << calls;
    EXPECT_EQ(calls.find("BatchMode"), std::string::npos) << c.label << ": " << calls;
    EXPECT_NE(calls.find(" prompt=0\n"), std::string::npos) << c.label << ": " << calls;
    if (!c.config.empty()) Sh(root, "git config --unset core.sshCommand");
  }
}

TEST_F(SshPushTest, RefusedSshFailsWithItsOwnWords) {
  AddSshRemote("denied.invalid");
  auto used = Push(ctx, exec, root, wt, branch);
  ASSERT_FALSE(used.has_value());
  const std::string& msg = used.error().Message();
  EXPECT_TRUE(
      StartsWith(msg, "git push failed: git@denied.invalid: Permission denied (publickey)."))
      << msg;
  EXPECT_NE(msg.find("Could not read from remote repository"), std::string::npos) << msg;
  EXPECT_NE(ReadFile(log).find("args=-o BatchMode=yes "), std::string::npos) << ReadFile(log);
}

TEST_F(ChangesGitTest, RemoveKeepBranchThenCheckoutInMain) {
  Commit(wt, "work.txt", "work\n", "branch work");
  const std::string tip = Head(wt);
  auto done = RemoveKeepBranch(ctx, exec, root, "auth");
  ASSERT_TRUE(done.has_value()) << done.error().Message();
  EXPECT_FALSE(PathExists(wt));
  EXPECT_FALSE(mgr->Exists(ctx, root, wt));
  EXPECT_EQ(Sh(root, "git rev-parse '" + branch + "'"), tip);

  Sh(root, "git checkout -q '" + branch + "'");
  EXPECT_EQ(Head(root), tip);
  EXPECT_EQ(ReadFile(root + "/work.txt"), "work\n");
}

TEST_F(ChangesGitTest, CreateAfterRemoveKeepBranchResumes) {
  Commit(wt, "work.txt", "work\n", "branch work");
  const std::string tip = Head(wt);
  ASSERT_TRUE(RemoveKeepBranch(ctx, exec, root, "auth").has_value());
  ASSERT_FALSE(PathExists(wt));

  auto back = mgr->Create(ctx, root, "auth");
  ASSERT_TRUE(back.has_value()) << back.error().Message();
  EXPECT_EQ(*back, wt);
  EXPECT_EQ(Sh(wt, "git rev-parse --abbrev-ref HEAD"), branch + "\n");
  EXPECT_EQ(Head(wt), tip);
  EXPECT_EQ(ReadFile(wt + "/work.txt"), "work\n");
}

TEST_F(ChangesGitTest, RemoveKeepBranchRefusesToLoseWork) {
  struct Case {
    std::string label;
    std::string file;
  };
  for (const Case& c : {Case{"modified", "README"}, Case{"untracked", "fresh.txt"}}) {
    WriteFile(wt + "/" + c.file, "unsaved\n");
    auto done = RemoveKeepBranch(ctx, exec, root, "auth");
    ASSERT_FALSE(done.has_value()) << c.label;
    const std::string& msg = done.error().Message();
    EXPECT_TRUE(StartsWith(msg, "git worktree remove failed: fatal: ")) << msg;
    EXPECT_NE(msg.find("modified or untracked files"), std::string::npos) << msg;
    EXPECT_NE(msg.back(), '\n');
    EXPECT_EQ(ReadFile(wt + "/" + c.file), "unsaved\n") << c.label;
    EXPECT_TRUE(mgr->Exists(ctx, root, wt)) << c.label;
    Sh(wt, "git checkout -q -- . && git clean -qfd");
  }
}

// The kill question: what is uncommitted, what no remote holds, and what
// nothing but the branch holds; the commits still count when the
// worktree's directory is gone.
TEST_F(ChangesGitTest, WorkAtRiskCountsWhatAKillLoses) {
  AddRemote("origin", remote);
  Sh(root, "git push -q origin main");
  auto fresh = WorkAtRisk(ctx, exec, root, "auth");
  ASSERT_TRUE(fresh.has_value()) << fresh.error().Message();
  EXPECT_EQ(*fresh, (AtRisk{0, 0, 0}));

  Commit(wt, "one.txt", "1\n", "one");
  Commit(wt, "two.txt", "2\n", "two");
  WriteFile(wt + "/README", "changed\n");
  WriteFile(wt + "/new.txt", "new\n");
  auto busy = WorkAtRisk(ctx, exec, root, "auth");
  ASSERT_TRUE(busy.has_value()) << busy.error().Message();
  EXPECT_EQ(*busy, (AtRisk{2, 2, 2}));
  auto unpushed = UnpushedCommits(ctx, exec, root, branch);
  ASSERT_TRUE(unpushed.has_value()) << unpushed.error().Message();
  EXPECT_EQ(*unpushed, 2);

  // A pushed commit is safe; one that another local branch holds is not
  // pushed but not lost either.
  Sh(wt, "git push -q origin HEAD~1:refs/heads/shared && git branch keep HEAD");
  auto shared = WorkAtRisk(ctx, exec, root, "auth");
  ASSERT_TRUE(shared.has_value()) << shared.error().Message();
  EXPECT_EQ(*shared, (AtRisk{2, 1, 0}));

  Sh(root, "git branch -D keep");
  fs::remove_all(wt);
  auto gone = WorkAtRisk(ctx, exec, root, "auth");
  ASSERT_TRUE(gone.has_value()) << gone.error().Message();
  EXPECT_EQ(*gone, (AtRisk{std::nullopt, 1, 1}));
  unpushed = UnpushedCommits(ctx, exec, root, branch);
  ASSERT_TRUE(unpushed.has_value()) << unpushed.error().Message();
  EXPECT_EQ(*unpushed, 1);
}

// Without any remote, every commit of the branch is unpushed, but only the
// branch's own are lost with it.
TEST_F(ChangesGitTest, WorkAtRiskWithoutRemote) {
  Commit(wt, "one.txt", "1\n", "one");
  auto risk = WorkAtRisk(ctx, exec, root, "auth");
  ASSERT_TRUE(risk.has_value()) << risk.error().Message();
  EXPECT_EQ(*risk, (AtRisk{0, 2, 1}));
}

TEST_F(ChangesGitTest, WorkAtRiskOfNoInstance) {
  auto none = WorkAtRisk(ctx, exec, root, "never-made");
  ASSERT_TRUE(none.has_value()) << none.error().Message();
  EXPECT_EQ(*none, AtRisk{});
  auto unpushed = UnpushedCommits(ctx, exec, root, BranchName("never-made"));
  ASSERT_TRUE(unpushed.has_value()) << unpushed.error().Message();
  EXPECT_EQ(*unpushed, 0);
}

}  // namespace
}  // namespace corvalith::worktree
