// The save queue over a real state file: saves that finish out of order
// never put an older list over a newer one, WaitAll returns only once the
// latest ticket is done, and a failed save reports the store's error.
#include "session/save_queue.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "exec/local_host.h"
#include "support/fake_host.h"
#include "support/temp_dir.h"

namespace corvalith::session {
namespace {

using corvalith::testing::FakeFileSystem;
using corvalith::testing::FakeHost;
using corvalith::testing::FakeOperations;
using corvalith::testing::TempDir;

std::vector<Instance> ListOf(const std::string& title) {
  return {NewInstance(title, "", "claude")};
}

// A file system whose first save stops (in CreateDirectories) until the
// test opens the gate, and says when it got there.
class GatedFileSystem : public FakeFileSystem {
 public:
  GatedFileSystem() : FakeFileSystem(exec::NewLocalHost(), std::make_shared<FakeOperations>()) {}

  Expected<void> CreateDirectories(const std::string& dir) override {
    {
      std::unique_lock<std::mutex> lock(mu_);
      if (!passed_) {
        entered_ = true;
        cv_.notify_all();
        cv_.wait(lock, [&] { return open_; });
        passed_ = true;
      }
    }
    return FakeFileSystem::CreateDirectories(dir);
  }
  void WaitEntered() {
    std::unique_lock<std::mutex> lock(mu_);
    cv_.wait(lock, [&] { return entered_; });
  }
  void Open() {
    std::lock_guard<std::mutex> lock(mu_);
    open_ = true;
    cv_.notify_all();
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  bool entered_ = false;
  bool open_ = false;
  bool passed_ = false;
};

class SaveQueueTest : public ::testing::Test {
 protected:
  std::string Path() const { return tmp_ / "state.json"; }
  // The titles in the state file, in order.
  std::vector<std::string> Saved() const {
    Store reader(Path());
    auto list = reader.Load();
    EXPECT_TRUE(list) << list.error().Message();
    std::vector<std::string> titles;
    if (list) {
      for (const Instance& inst : *list) titles.push_back(inst.Title);
    }
    return titles;
  }

  TempDir tmp_;
};

TEST_F(SaveQueueTest, TicketsGrow) {
  SaveQueue queue(std::make_shared<Store>(Path()));
  const auto first = queue.Submit();
  const auto second = queue.Submit();
  EXPECT_GT(first, 0u);
  EXPECT_GT(second, first);
}

TEST_F(SaveQueueTest, AnOlderTicketWrittenAfterANewerOneDoesNotOverwriteIt) {
  SaveQueue queue(std::make_shared<Store>(Path()));
  const auto older = queue.Submit();
  const auto newer = queue.Submit();
  ASSERT_TRUE(queue.Write(newer, ListOf("newer")));
  ASSERT_TRUE(queue.Write(older, ListOf("older")));  // succeeds without writing
  EXPECT_EQ(Saved(), std::vector<std::string>{"newer"});

  // In order, each one is written.
  const auto third = queue.Submit();
  ASSERT_TRUE(queue.Write(third, ListOf("third")));
  EXPECT_EQ(Saved(), std::vector<std::string>{"third"});
}

// A caller that numbers its saves itself: the same order holds, and once
// a numbered save was written, tickets handed out come after it.
TEST_F(SaveQueueTest, TicketsTheCallerNumberedKeepTheSameOrder) {
  SaveQueue queue(std::make_shared<Store>(Path()));
  ASSERT_TRUE(queue.Write(2, ListOf("second")));
  ASSERT_TRUE(queue.Write(1, ListOf("first")));  // started late: writes nothing
  EXPECT_EQ(Saved(), std::vector<std::string>{"second"});
  queue.WaitAll();
  const auto next = queue.Submit();
  EXPECT_GT(next, 2u);
  ASSERT_TRUE(queue.Write(next, ListOf("next")));
  EXPECT_EQ(Saved(), std::vector<std::string>{"next"});
}

TEST_F(SaveQueueTest, WaitAllReturnsAtOnceWithNothingHandedOutOrEverythingDone) {
  SaveQueue queue(std::make_shared<Store>(Path()));
  queue.WaitAll();
  const auto older = queue.Submit();
  const auto newer = queue.Submit();
  ASSERT_TRUE(queue.Write(newer, ListOf("newer")));
  // The older ticket is never written: the newer one superseded it.
  queue.WaitAll();
  (void)older;
  EXPECT_EQ(Saved(), std::vector<std::string>{"newer"});
}

TEST_F(SaveQueueTest, WaitAllWaitsForTheLastTicketToBeWritten) {
  auto fs = std::make_shared<GatedFileSystem>();
  auto host = std::make_shared<FakeHost>();
  host->SetFiles(fs);
  SaveQueue queue(std::make_shared<Store>(Path(), host));
  const auto ticket = queue.Submit();
  std::thread writer([&] { EXPECT_TRUE(queue.Write(ticket, ListOf("last"))); });
  fs->WaitEntered();

  std::atomic<bool> returned{false};
  std::thread waiter([&] {
    queue.WaitAll();
    returned = true;
  });
  // The save is held inside the store: whatever the waiter has done so
  // far, it cannot have returned.
  EXPECT_FALSE(returned);
  fs->Open();
  waiter.join();
  writer.join();
  EXPECT_TRUE(returned);
  EXPECT_EQ(Saved(), std::vector<std::string>{"last"});
}

TEST_F(SaveQueueTest, AFailedSaveReportsTheStoresErrorAndCountsAsDone) {
  auto host = std::make_shared<FakeHost>();
  host->Ops().SetFailing("rename");
  SaveQueue queue(std::make_shared<Store>(Path(), host));
  const auto older = queue.Submit();
  const auto newer = queue.Submit();
  auto failed = queue.Write(newer, ListOf("newer"));
  ASSERT_FALSE(failed);
  EXPECT_TRUE(failed.error().Is(host->Ops().Err()));
  EXPECT_EQ(failed.error().Message(), host->Ops().Err().Message());
  queue.WaitAll();  // a failure finishes the ticket

  // The newer list never reached the file, so the older one still may.
  host->Ops().SetFailing("");
  ASSERT_TRUE(queue.Write(older, ListOf("older")));
  EXPECT_EQ(Saved(), std::vector<std::string>{"older"});
}

TEST_F(SaveQueueTest, ConcurrentWritesLeaveTheNewestList) {
  SaveQueue queue(std::make_shared<Store>(Path()));
  std::vector<std::uint64_t> tickets;
  for (int i = 0; i < 16; ++i) tickets.push_back(queue.Submit());
  // Hand them out in a scrambled order.
  std::reverse(tickets.begin() + 4, tickets.end() - 4);
  std::vector<std::thread> writers;
  for (std::uint64_t ticket : tickets) {
    writers.emplace_back([&queue, ticket] {
      EXPECT_TRUE(queue.Write(ticket, ListOf("list " + std::to_string(ticket))));
    });
  }
  queue.WaitAll();
  EXPECT_EQ(Saved(), std::vector<std::string>{"list " + std::to_string(tickets.size())});
  for (auto& w : writers) w.join();
}

// While a change handed to the queue is not in the file yet, the store's
// refresh has nothing to tell: taking the file's list then would lose the
// change. Once written, the other monitor's records come with it.
TEST_F(SaveQueueTest, RefreshWaitsForThePendingSaves) {
  auto store = std::make_shared<Store>(Path());
  ASSERT_TRUE(store->Load());
  SaveQueue queue(store);
  Store other(Path());
  ASSERT_TRUE(other.Load());
  ASSERT_TRUE(other.Save(ListOf("theirs")));

  const auto older = queue.Submit();
  const auto newer = queue.Submit();
  auto pending = store->Refresh();
  ASSERT_TRUE(pending);
  EXPECT_FALSE(*pending);
  ASSERT_TRUE(queue.Write(older, ListOf("older")));
  pending = store->Refresh();
  ASSERT_TRUE(pending);
  EXPECT_FALSE(*pending) << "the newer ticket is still to come";
  ASSERT_TRUE(queue.Write(newer, ListOf("mine")));
  auto fresh = store->Refresh();
  ASSERT_TRUE(fresh);
  ASSERT_TRUE(*fresh);
  std::vector<std::string> titles;
  for (const Instance& inst : **fresh) titles.push_back(inst.Title);
  EXPECT_EQ(titles, (std::vector<std::string>{"theirs", "mine"}));
  EXPECT_EQ(Saved(), titles);
}

}  // namespace
}  // namespace corvalith::session
