#include "base/context.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace corvalith {
namespace {

TEST(ContextTest, BackgroundIsNeverDone) {
  Context ctx = Context::Background();
  EXPECT_FALSE(ctx.Done());
  bool ran = false;
  auto cb = ctx.OnCancel([&] { ran = true; });
  EXPECT_FALSE(ran);
}

TEST(ContextTest, CancelRunsCallbacksOnceAndCopiesSeeIt) {
  CancelSource source;
  Context ctx = source.GetContext();
  Context copy = ctx;
  int runs = 0;
  auto cb = ctx.OnCancel([&] { ++runs; });
  EXPECT_FALSE(copy.Done());
  source.Cancel();
  source.Cancel();
  EXPECT_TRUE(copy.Done());
  EXPECT_EQ(runs, 1);
  EXPECT_TRUE(ctx.Err().Is(ErrCancelled()));

  // Registering after the fact runs at once.
  int late = 0;
  auto cb2 = ctx.OnCancel([&] { ++late; });
  EXPECT_EQ(late, 1);
}

TEST(ContextTest, UnregisteredCallbackNeverRuns) {
  CancelSource source;
  bool ran = false;
  {
    auto cb = source.GetContext().OnCancel([&] { ran = true; });
  }
  source.Cancel();
  EXPECT_FALSE(ran);
}

TEST(ContextTest, UnregisterWaitsForARunningCallback) {
  CancelSource source;
  std::atomic<bool> started{false};
  std::atomic<bool> finished{false};
  auto cb = std::make_unique<Context::Callback>(source.GetContext().OnCancel([&] {
    started = true;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    finished = true;
  }));
  std::thread canceller([&] { source.Cancel(); });
  while (!started) std::this_thread::yield();
  cb.reset();  // must not return while the callback still runs
  EXPECT_TRUE(finished);
  canceller.join();
}

}  // namespace
}  // namespace corvalith
