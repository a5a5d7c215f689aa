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
    auto executor = std::make_shared<exec::RealExecutor>();
    mgr_ = NewManager(tmux::NewManager(executor), worktree::NewManager(executor));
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
  std::shared_ptr<Manager> mgr_;
};

TEST_F(LifecycleRealTest, StartTypesTheBuildCommandAndKillRemovesEverything) {
  InstancePtr inst = mgr_->Create("auth", "", "auth", Agent());
  auto started =
      mgr_->Start(Context::Background(), inst, Root(), "auth", std::chrono::milliseconds(300));
  ASSERT_TRUE(started) << started.error().Message();
  EXPECT_EQ(inst->Status, StatusRunning);
  EXPECT_EQ(inst->TmuxSession, "qel_auth");
  EXPECT_EQ(inst->WorktreePath, tmp_ / "app-corvalith-auth");

  EXPECT_TRUE(server_.HasSession("qel_auth"));
  EXPECT_TRUE(PathExists(tmp_ / "app-corvalith-auth/README"));
  EXPECT_EQ(Branches(), "corvalith/auth\n");
  EXPECT_EQ(server_.Tmux({"show-options", "-v", "-t", "qel_auth", "history-limit"}), "10000\n");

  ASSERT_TRUE(WaitFor([&] { return ReadFile(Typed()) == "/cv:build --filter auth\n"; }))
      << "typed: " << ReadFile(Typed());

  ASSERT_TRUE(mgr_->Kill(Context::Background(), inst, Root(), true));
  EXPECT_EQ(inst->Status, StatusDone);
  EXPECT_FALSE(server_.HasSession("qel_auth"));
  EXPECT_FALSE(PathExists(tmp_ / "app-corvalith-auth"));
  EXPECT_EQ(Branches(), "");
  EXPECT_EQ(Sh(Root(), "git worktree list --porcelain | grep -c app-corvalith- || true"), "0\n");
}

TEST_F(LifecycleRealTest, SecondStartOfTheSameNameFailsAndKeepsTheWorktree) {
  InstancePtr first = mgr_->Create("auth", "", "auth", Agent());
  ASSERT_TRUE(mgr_->Start(Context::Background(), first, Root(), "auth", {}));
  InstancePtr second = mgr_->Create("auth", "", "auth", Agent());
  auto started = mgr_->Start(Context::Background(), second, Root(), "auth", {});
  ASSERT_FALSE(started);
  EXPECT_TRUE(started.error().Message().starts_with(
      "create tmux session: tmux new-session failed (exit 1): "))
      << started.error().Message();
  EXPECT_EQ(second->Status, StatusLoading);
  EXPECT_EQ(second->WorktreePath, first->WorktreePath);
  EXPECT_TRUE(PathExists(first->WorktreePath));
  // The first instance got its command at once (no delay).
  ASSERT_TRUE(WaitFor([&] { return ReadFile(Typed()) == "/cv:build --filter auth\n"; }));
  mgr_->Kill(Context::Background(), first, Root(), true);
}

TEST_F(LifecycleRealTest, KillWithoutRemovalKeepsWorktreeAndBranch) {
  InstancePtr inst = mgr_->Create("keep", "", "keep", Agent());
  ASSERT_TRUE(mgr_->Start(Context::Background(), inst, Root(), "keep", {}));
  ASSERT_TRUE(mgr_->Kill(Context::Background(), inst, Root(), false));
  EXPECT_FALSE(server_.HasSession("qel_keep"));
  EXPECT_TRUE(PathExists(tmp_ / "app-corvalith-keep"));
  EXPECT_EQ(Branches(), "corvalith/keep\n");
  // Killing again, with the session gone, still removes the worktree.
  ASSERT_TRUE(mgr_->Kill(Context::Background(), inst, Root(), true));
  EXPECT_FALSE(PathExists(tmp_ / "app-corvalith-keep"));
  EXPECT_EQ(Branches(), "");
}

}  // namespace
}  // namespace corvalith::session
