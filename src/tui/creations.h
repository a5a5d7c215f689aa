// CreationTracker: what the creations in flight came to, as the commands
// that run them report it. The runtime drops the result of a command that
// is still running when its loop ends, so an instance whose start finished
// after the user quit, or after a signal, would run with its worktree and
// be missing from the state file. The commands tell the tracker when they
// begin and what they made; after the loop the monitor runs those that
// never began (the runtime drops the commands still queued), waits for
// those still running and saves what they made.
//
// Thread-safe: the creation commands report from their worker threads, the
// monitor waits and asks on its own.
#pragma once

#include <chrono>
#include <functional>
#include <condition_variable>
#include <cstddef>
#include <map>
#include <mutex>
#include <optional>

#include "base/error.h"
#include "session/instance.h"
#include "tui/model.h"

namespace corvalith::tui {

class CreationTracker {
 public:
  using Work = std::function<Expected<session::Instance>()>;

  // The creation of entry `id` was asked for and will run `work`.
  void Queue(EntryId id, Work work);
  // Its command starts: whether it is still to be run here (false: it was
  // run after the loop already). Counts as Began.
  bool Claim(EntryId id);
  // Runs, on the calling thread and one after another, every queued
  // creation that no command claimed.
  void RunQueued();

  // The creation of entry `id` began.
  void Began(EntryId id);
  // It ended with `result`: the started record, or why it failed.
  void Ended(EntryId id, const Expected<session::Instance>& result);

  // Waits until every creation that began has ended, at most `timeout`;
  // whether none is left running.
  bool WaitIdle(std::chrono::milliseconds timeout);

  // The record the creation of entry `id` made, when it ended with one.
  std::optional<session::Instance> Made(EntryId id) const;

  // How many creations are running now.
  std::size_t Running() const;

 private:
  mutable std::mutex mu_;
  std::condition_variable idle_;
  std::size_t running_ = 0;
  std::map<EntryId, session::Instance> made_;
  std::map<EntryId, Work> queued_;
};

}  // namespace corvalith::tui
