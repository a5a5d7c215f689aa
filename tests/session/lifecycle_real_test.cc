// The instance lifecycle end to end: real git in a temporary repository,
// real tmux on a private server, and an agent program that writes down
// every line typed into it.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>

#include "exec/executor.h"
#include "session/lifecycle.h"
#include "support/temp_dir.h"
#include "support/tmux_server.h"

namespace corvalith::session {
namespace {

namespace fs = std::filesystem;
using corvalith::testing::MakeRepo;
using corvalith::testing::PathExists;
using corvalith::testing::ReadFile;
using corvalith::testing::Sh;
using corvalith::testing::TempDir;
using corvalith::testing::TmuxServer;
using corvalith::testing::WaitFor;
using corvalith::testing::WriteFile;

class LifecycleRealTest : public ::testing::Test {
 protected:
  LifecycleRealTest() {
    MakeRepo(Root());
    WriteFile(Agent(),
              "#!/bin/sh\n"
              "while IFS= read -r line; do printf '%s\\n' \"$line\" >> '" +
                  Typed() + "'; done\n");
    fs::permissions(Agent(), fs::perms::owner_all);
  }

  std::string Root() const { return tmp_ / "app"; }
  std::string Agent() const { return tmp_ / "agent.sh"; }
  std::string Typed() const { return tmp_ / "typed.txt"; }
  // The instance branches of the repository, one a line.
  std::string Branches() const {
    return Sh(Root(), "git branch --list 'corvalith/*' --format='%(refname:short)'");
  }

  TempDir tmp_;
  TmuxServer server_;
  Manager mgr_{std::make_shared<exec::RealExecutor>()};
};

TEST_F(LifecycleRealTest, StartTypesTheBuildCommandAndKillRemovesEverything) {
  auto started = mgr_.Start(Context::Background(), mgr_.Create("auth", "", "auth", Agent()), Root(),
                            "auth", std::chrono::milliseconds(300));
  ASSERT_TRUE(started) << started.error().Message();
  EXPECT_EQ(started->Status, Status::Running);
  EXPECT_EQ(started->TmuxSession, "qel_auth");
  EXPECT_EQ(started->WorktreePath, tmp_ / "app-corvalith-auth");

  EXPECT_TRUE(server_.HasSession("qel_auth"));
  EXPECT_TRUE(PathExists(tmp_ / "app-corvalith-auth/README"));
  EXPECT_EQ(Branches(), "corvalith/auth\n");
  EXPECT_EQ(server_.Tmux({"show-options", "-v", "-t", "qel_auth", "history-limit"}), "10000\n");

  ASSERT_TRUE(WaitFor([&] { return ReadFile(Typed()) == "/cv:build --filter auth\n"; }))
      << "typed: " << ReadFile(Typed());

  // The shell session of the Terminal tab goes with it.
  ASSERT_TRUE(mgr_.Capture(Context::Background(), *started, Pane::Shell));
  EXPECT_TRUE(server_.HasSession("qel_auth_term"));

  KillReport report = mgr_.Kill(Context::Background(), *started, Root());
  EXPECT_TRUE(report.Ok()) << report.Failures.front().Message();
  EXPECT_EQ(report.SessionsKilled, (std::vector<std::string>{"qel_auth", "qel_auth_term"}));
  EXPECT_EQ(report.WorktreesRemoved, std::vector<std::string>{"auth"});
  EXPECT_TRUE(server_.Sessions().empty());
  EXPECT_FALSE(PathExists(tmp_ / "app-corvalith-auth"));
  EXPECT_EQ(Branches(), "");
  EXPECT_EQ(Sh(Root(), "git worktree list --porcelain | grep -c app-corvalith- || true"), "0\n");

  // Killing again finds nothing running: no failure, nothing ended.
  report = mgr_.Kill(Context::Background(), *started, Root());
  EXPECT_TRUE(report.Ok()) << report.Failures.front().Message();
  EXPECT_TRUE(report.SessionsKilled.empty());
}

TEST_F(LifecycleRealTest, SecondStartOfTheSameNameFailsAndKeepsTheWorktree) {
  auto first = mgr_.Start(Context::Background(), mgr_.Create("auth", "", "auth", Agent()), Root(),
                          "auth", {});
  ASSERT_TRUE(first);
  auto second = mgr_.Start(Context::Background(), mgr_.Create("auth", "", "auth", Agent()), Root(),
                           "auth", {});
  ASSERT_FALSE(second);
  EXPECT_TRUE(second.error().Message().starts_with(
      "create tmux session: tmux new-session failed (exit 1): "))
      << second.error().Message();
  EXPECT_TRUE(PathExists(first->WorktreePath));
  // The first instance got its command at once (no delay).
  ASSERT_TRUE(WaitFor([&] { return ReadFile(Typed()) == "/cv:build --filter auth\n"; }));
  (void)mgr_.Kill(Context::Background(), *first, Root());
}

TEST_F(LifecycleRealTest, KillOfASessionThatEndedByItselfStillRemovesTheWorktree) {
  auto inst = mgr_.Start(Context::Background(), mgr_.Create("keep", "", "keep", Agent()), Root(),
                         "keep", {});
  ASSERT_TRUE(inst);
  server_.Tmux({"kill-server"});
  KillReport report = mgr_.Kill(Context::Background(), *inst, Root());
  EXPECT_TRUE(report.Ok()) << report.Failures.front().Message();
  EXPECT_TRUE(report.SessionsKilled.empty());
  EXPECT_EQ(report.WorktreesRemoved, std::vector<std::string>{"keep"});
  EXPECT_FALSE(PathExists(tmp_ / "app-corvalith-keep"));
  EXPECT_EQ(Branches(), "");
}

TEST_F(LifecycleRealTest, KillAllEndsEverySessionOfTheProgramAndEveryWorktree) {
  for (const char* name : {"a", "b"}) {
    ASSERT_TRUE(
        mgr_.Start(Context::Background(), mgr_.Create(name, "", name, Agent()), Root(), name, {}));
  }
  bool ok = false;
  server_.Tmux({"new-session", "-d", "-s", "work", "sleep 600"}, &ok);
  ASSERT_TRUE(ok);
  KillReport report = mgr_.KillAll(Context::Background(), Root());
  EXPECT_TRUE(report.Ok()) << report.Failures.front().Message();
  EXPECT_EQ(report.SessionsTried, 2u);
  EXPECT_EQ(report.WorktreesRemoved, (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(server_.Sessions(), std::vector<std::string>{"work"});
  EXPECT_FALSE(PathExists(tmp_ / "app-corvalith-a"));
  EXPECT_FALSE(PathExists(tmp_ / "app-corvalith-b"));
  EXPECT_EQ(Branches(), "");
}

}  // namespace
}  // namespace corvalith::session
