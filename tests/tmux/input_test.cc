// Typing into sessions against the fake executor.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "support/fake_executor.h"
#include "tmux/session.h"

namespace corvalith::tmux {
namespace {

using corvalith::testing::FakeExecutor;
using Lines = std::vector<std::string>;

class SendKeysTest : public ::testing::Test {
 protected:
  std::shared_ptr<FakeExecutor> fake = std::make_shared<FakeExecutor>();
  Manager mgr{fake};
  Context ctx = Context::Background();
};

TEST_F(SendKeysTest, KeysFollowTheTargetInOrder) {
  ASSERT_TRUE(mgr.SendKeys(ctx, "my task", {"echo hi there", "Enter", "C-c"}).has_value());
  auto calls = fake->Calls();
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].name, "tmux");
  EXPECT_TRUE(calls[0].viaRun);
  EXPECT_EQ(calls[0].args,
            (Lines{"send-keys", "-t", "=qel_my_task:", "echo hi there", "Enter", "C-c"}));
}

TEST_F(SendKeysTest, NoKeysStillRunsSendKeys) {
  ASSERT_TRUE(mgr.SendKeys(ctx, "qel_x", {}).has_value());
  auto calls = fake->Calls();
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].args, (Lines{"send-keys", "-t", "=qel_x:"}));
}

TEST_F(SendKeysTest, SendCommandTypesTextThenEnter) {
  ASSERT_TRUE(mgr.SendCommand(ctx, "auth", "/cv:build --filter auth").has_value());
  auto calls = fake->Calls();
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_TRUE(calls[0].viaRun);
  EXPECT_EQ(calls[0].args,
            (Lines{"send-keys", "-t", "=qel_auth:", "/cv:build --filter auth", "Enter"}));
}

TEST_F(SendKeysTest, Failures) {
  Error cause("spawn failed");
  fake->ExpectError("tmux", {"send-keys"}, cause);
  auto done = mgr.SendKeys(ctx, "x", {"a"});
  ASSERT_FALSE(done.has_value());
  EXPECT_EQ(done.error().Message(), "tmux send-keys: spawn failed");
  EXPECT_TRUE(done.error().Is(cause));

  fake->Expect("tmux", {"send-keys"}, exec::Result{"out", "can't find session: =qel_x:\n", 1});
  done = mgr.SendCommand(ctx, "x", "ls");
  ASSERT_FALSE(done.has_value());
  EXPECT_EQ(done.error().Message(),
            "tmux send-keys failed (exit 1): can't find session: =qel_x:\n");

  fake->ExpectError("tmux", {"send-keys"}, cause);
  done = mgr.SendCommand(ctx, "x", "ls");
  ASSERT_FALSE(done.has_value());
  EXPECT_EQ(done.error().Message(), "tmux send-keys: spawn failed");
}

}  // namespace
}  // namespace corvalith::tmux
