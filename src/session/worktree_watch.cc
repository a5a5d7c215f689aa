#include "session/worktree_watch.h"

#include <utility>

#include "exec/host.h"
#include "exec/local_host.h"

namespace corvalith::session {

WorktreeWatch::WorktreeWatch(const exec::Host& host) {
  if (auto opened = host.WatchTrees()) watcher_ = std::move(*opened);
}

WorktreeWatch::WorktreeWatch() : WorktreeWatch(exec::LocalHost()) {}

WorktreeWatch::~WorktreeWatch() = default;

bool WorktreeWatch::MayHaveChanged(const std::string& path) {
  if (watcher_ == nullptr || path.empty()) return true;
  {
    std::lock_guard<std::mutex> lock(mu_);
    if (asked_.insert(path).second) {
      // Watched before the count that follows, so that nothing it misses
      // goes unseen; one that cannot be watched is counted every time.
      (void)watcher_->Watch(path);
      (void)watcher_->TakeChanged(path);
      return true;
    }
  }
  return watcher_->TakeChanged(path);
}

void WorktreeWatch::Forget(const std::string& path) {
  if (watcher_ == nullptr) return;
  {
    std::lock_guard<std::mutex> lock(mu_);
    asked_.erase(path);
  }
  watcher_->Forget(path);
}

}  // namespace corvalith::session
