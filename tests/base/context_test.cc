/*
 * Exercises cancellation. A CancelSource hands out Contexts that see its cancelled state, copies
 * included, and OnCancel ties a callback to the lifetime of the handle it returns. The tests pin
 * down that a callback runs once however often the source is cancelled, at once if that has
 * already happened, and not at all if its handle went first. The last test uses a second thread to
 * check that destroying a handle blocks while its callback is running.
 */
#include "base/context.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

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
    // The handle dies at the closing brace, before Cancel is called, and that alone must drop the
    // callback.
    auto cb = source.GetContext().OnCancel([&] { ran = true; });
  }
  source.Cancel();
  EXPECT_FALSE(ran);
}

// The callback is held running until the unregistering has begun; it
// finishes before the unregistering returns.
TEST(ContextTest, UnregisterWaitsForARunningCallback) {
  CancelSource source;
  std::mutex mu;
  std::condition_variable cv;
  bool started = false;
  bool unregistering = false;
  std::vector<std::string> order;
  auto cb = std::make_unique<Context::Callback>(source.GetContext().OnCancel([&] {
    std::unique_lock<std::mutex> lock(mu);
    started = true;
    cv.notify_all();
    cv.wait(lock, [&] { return unregistering; });
    order.push_back("callback finished");
  }));
  std::thread canceller([&] { source.Cancel(); });
  {
    std::unique_lock<std::mutex> lock(mu);
    cv.wait(lock, [&] { return started; });
    // Must be set before cb.reset(): the callback waits for this flag and reset waits for the
    // callback, so the other order would deadlock.
    unregistering = true;
    cv.notify_all();
  }
  cb.reset();  // must not return while the callback still runs
  {
    std::lock_guard<std::mutex> lock(mu);
    order.push_back("unregistered");
  }
  canceller.join();
  EXPECT_EQ(order, (std::vector<std::string>{"callback finished", "unregistered"}));
}

}  // namespace
}  // namespace corvalith
