/*
 * Lets saves run on background threads in whatever order they start while the stored list never
 * goes back to an older one: three counters under mu_ decide whether a Write saves or is skipped,
 * and when WaitAll returns.
 */
#include "session/save_queue.h"

#include <algorithm>
#include <utility>

namespace corvalith::session {

SaveQueue::SaveQueue(std::shared_ptr<Store> store) : store_(std::move(store)) {}

std::uint64_t SaveQueue::Submit() {
  std::lock_guard<std::mutex> lock(mu_);
  store_->SavesPending(true);
  return ++submitted_;
}

Expected<void> SaveQueue::Write(std::uint64_t ticket, const std::vector<Instance>& instances) {
  std::lock_guard<std::mutex> writing(writeMu_);
  bool superseded = false;
  {
    std::lock_guard<std::mutex> lock(mu_);
    submitted_ = std::max(submitted_, ticket);
    superseded = ticket <= written_;
  }
  Expected<void> saved;
  if (!superseded) saved = store_->Save(instances);
  {
    std::lock_guard<std::mutex> lock(mu_);
    // A failed save leaves written_ alone, so an older ticket can still save; finished_ advances
    // regardless, or WaitAll would keep waiting.
    if (!superseded && saved) written_ = ticket;
    finished_ = std::max(finished_, ticket);
    store_->SavesPending(finished_ < submitted_);
  }
  done_.notify_all();
  return saved;
}

void SaveQueue::WaitAll() {
  std::unique_lock<std::mutex> lock(mu_);
  const std::uint64_t last = submitted_;
  done_.wait(lock, [&] { return finished_ >= last; });
}

}  // namespace corvalith::session
