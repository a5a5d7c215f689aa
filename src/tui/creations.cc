/*
 * One mutex guards all the bookkeeping. Claim and RunQueued each take an entry out of queued_ and
 * raise running_ in the same locked step, so only one of them gets a queued work and WaitIdle sees
 * no gap.
 */
#include "tui/creations.h"

namespace corvalith::tui {

void CreationTracker::Queue(EntryId id, Work work) {
  std::lock_guard<std::mutex> lock(mu_);
  // Queuing an id again replaces its work.
  queued_.insert_or_assign(id, std::move(work));
}

bool CreationTracker::Claim(EntryId id) {
  std::lock_guard<std::mutex> lock(mu_);
  if (queued_.erase(id) == 0) return false;
  ++running_;
  return true;
}

void CreationTracker::RunQueued() {
  for (;;) {
    EntryId id = 0;
    Work work;
    {
      std::lock_guard<std::mutex> lock(mu_);
      if (queued_.empty()) return;
      id = queued_.begin()->first;
      work = std::move(queued_.begin()->second);
      queued_.erase(queued_.begin());
      ++running_;
    }
    // Called with mu_ released: Ended locks it again, and std::mutex is not recursive.
    Ended(id, work());
  }
}

void CreationTracker::Began(EntryId) {
  std::lock_guard<std::mutex> lock(mu_);
  ++running_;
}

void CreationTracker::Ended(EntryId id, const Expected<session::Instance>& result) {
  {
    std::lock_guard<std::mutex> lock(mu_);
    if (result) made_.insert_or_assign(id, *result);
    // The count is unsigned: an unmatched Ended would wrap 0 to a huge number.
    if (running_ > 0) --running_;
  }
  idle_.notify_all();
}

bool CreationTracker::WaitIdle(std::chrono::milliseconds timeout) {
  std::unique_lock<std::mutex> lock(mu_);
  // Entries still in queued_ are not counted, so RunQueued goes first.
  return idle_.wait_for(lock, timeout, [this] { return running_ == 0; });
}

std::optional<session::Instance> CreationTracker::Made(EntryId id) const {
  std::lock_guard<std::mutex> lock(mu_);
  auto it = made_.find(id);
  if (it == made_.end()) return std::nullopt;
  return it->second;
}

std::size_t CreationTracker::Running() const {
  std::lock_guard<std::mutex> lock(mu_);
  return running_;
}

}  // namespace corvalith::tui
