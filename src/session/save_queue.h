// SaveQueue: keeps the saves of the instance list in order when they run in
// background tasks. Every change gets a ticket, a number greater than the
// tickets before it: one the queue hands out (Submit), or one its caller
// numbers itself, as the monitor's Update does, which asks nothing of the
// queue. A background task calls Write with the ticket and a copy of the
// list. A Write whose ticket is no newer than one already written does
// nothing, so a save that starts late never overwrites a newer list; Writes
// run one at a time. WaitAll blocks until every ticket handed out has
// been written or superseded, so that quitting never drops the last change.
// While a ticket is neither written nor superseded, the store's Refresh
// reports nothing (Store::SavesPending), so that a list read from the file
// never takes the place of a change that is not in it yet.
//
// Thread-safe: Submit and WaitAll on the event loop, Write from any thread.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "base/error.h"
#include "session/instance.h"
#include "session/persistence.h"

namespace corvalith::session {

class SaveQueue {
 public:
  explicit SaveQueue(std::shared_ptr<Store> store);

  // A new ticket, greater than every earlier one.
  std::uint64_t Submit();

  // Saves `instances` under `ticket` unless a ticket at least as new was
  // written already (then succeeds without writing). A ticket the caller
  // numbered itself counts as handed out from here on (WaitAll waits for
  // it). The store's error
  // when the save fails; a later ticket may still be written.
  Expected<void> Write(std::uint64_t ticket, const std::vector<Instance>& instances);

  // Waits until the latest ticket handed out was written, failed or was
  // superseded.
  void WaitAll();

 private:
  std::shared_ptr<Store> store_;
  std::mutex writeMu_;  // held for the whole of a Write: one at a time
  std::mutex mu_;       // guards the counters
  std::condition_variable done_;
  std::uint64_t submitted_ = 0;
  std::uint64_t written_ = 0;   // the latest ticket whose list is in the file
  std::uint64_t finished_ = 0;  // the latest ticket written, failed or superseded
};

}  // namespace corvalith::session
