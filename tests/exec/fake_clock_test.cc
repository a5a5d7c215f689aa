// The clock of the tests' FakeHost: it stands still until the test moves
// it, a wait on it returns once the clock has been moved past its end or
// its context is cancelled, and the test can wait for the waits to begin.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "support/fake_host.h"

namespace corvalith::testing {
namespace {

using std::chrono::milliseconds;

TEST(FakeClockTest, StandsStillUntilMoved) {
  FakeClock clock;
  EXPECT_EQ(clock.Now(), FakeClock::kStart);
  EXPECT_EQ(clock.Monotonic(), std::chrono::nanoseconds::zero());
  clock.Advance(milliseconds(2500));
  EXPECT_EQ(clock.Now(), (exec::WallTime{FakeClock::kStart.UnixSeconds + 2, 500000000, 0}));
  EXPECT_EQ(clock.Monotonic(), milliseconds(2500));
  clock.Advance(milliseconds(600));
  EXPECT_EQ(clock.Now(), (exec::WallTime{FakeClock::kStart.UnixSeconds + 3, 100000000, 0}));
}

// A wait returns when the clock reaches its end, not before: moved short
// of it, it still waits.
TEST(FakeClockTest, AWaitReturnsOnceTheClockPassesItsEnd) {
  FakeClock clock;
  bool passed = false;
  std::thread waiter([&] { passed = clock.Wait(Context::Background(), milliseconds(1500)); });
  ASSERT_TRUE(clock.AwaitWaiters(1));
  clock.Advance(milliseconds(1499));
  EXPECT_EQ(clock.Waiters(), 1u);
  clock.Advance(milliseconds(1));
  ASSERT_TRUE(clock.AwaitWaiters(0));
  waiter.join();
  EXPECT_TRUE(passed);
}

TEST(FakeClockTest, AWaitEndsWhenItsContextIsCancelled) {
  FakeClock clock;
  CancelSource done;
  done.Cancel();
  EXPECT_FALSE(clock.Wait(done.GetContext(), milliseconds(1)));
  EXPECT_TRUE(clock.Wait(Context::Background(), milliseconds(0)));
  EXPECT_EQ(clock.Waiters(), 0u);

  CancelSource cancel;
  bool passed = true;
  std::thread waiter([&] { passed = clock.Wait(cancel.GetContext(), std::chrono::hours(1)); });
  ASSERT_TRUE(clock.AwaitWaiters(1));
  cancel.Cancel();
  waiter.join();
  EXPECT_FALSE(passed);
  EXPECT_EQ(clock.Waiters(), 0u);
  EXPECT_EQ(clock.Monotonic(), std::chrono::nanoseconds::zero()) << "cancelling moves no time";
}

// Waits end in the order of their ends, each once the clock reaches it.
TEST(FakeClockTest, SeveralWaitsEndAtTheirOwnTimes) {
  FakeClock clock;
  std::thread shortWait([&] { EXPECT_TRUE(clock.Wait(Context::Background(), milliseconds(10))); });
  std::thread longWait([&] { EXPECT_TRUE(clock.Wait(Context::Background(), milliseconds(20))); });
  ASSERT_TRUE(clock.AwaitWaiters(2));
  clock.Advance(milliseconds(10));
  ASSERT_TRUE(clock.AwaitWaiters(1));
  shortWait.join();
  clock.Advance(milliseconds(10));
  ASSERT_TRUE(clock.AwaitWaiters(0));
  longWait.join();
}

// The FakeHost's own parts: its environment, the failure of a chosen
// operation, and the record of what it did.
TEST(FakeHostTest, EnvironmentFailuresAndRecords) {
  FakeHost host;
  EXPECT_EQ(host.Name(), "");
  EXPECT_EQ(FakeHost(std::make_shared<FakeExecutor>(), "build-box").Name(), "build-box");
  host.FakeEnv().Set("HOME", "/home/someone");
  EXPECT_EQ(host.Env().Variable("HOME"), "/home/someone");
  EXPECT_EQ(host.Env().HomeDirectory(), "/home/someone");
  EXPECT_EQ(host.Env().Variable("PATH"), std::nullopt);
  EXPECT_FALSE(host.Env().FindProgram("claude"));
  host.FakeEnv().AddProgram("claude", "/opt/bin/claude");
  EXPECT_EQ(host.Env().FindProgram("claude").value_or(""), "/opt/bin/claude");

  host.Ops().SetFailing("list", 2);
  EXPECT_TRUE(host.Files().ListDirectory("/"));
  auto second = host.Files().ListDirectory("/");
  ASSERT_FALSE(second);
  EXPECT_EQ(second.error().Message(), "injected: No space left on device");
  EXPECT_TRUE(host.Files().ListDirectory("/"));
  EXPECT_EQ(host.Ops().Calls("list"), 3);
  EXPECT_EQ(host.Ops().Records(), (std::vector<std::string>{"list /", "list /", "list /"}));
}

}  // namespace
}  // namespace corvalith::testing
