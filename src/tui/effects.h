// Effects: what the monitor's commands act through, the one part of the
// monitor that reaches beyond its State. Shared by the monitor and its
// background tasks, which may outlive the event loop, so every member is a
// std::shared_ptr to something that may be used from any thread.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>

#include "session/persistence.h"
#include "session/save_queue.h"
#include "session/workspace.h"
#include "session/worktree_watch.h"
#include "tui/creations.h"

namespace corvalith::tui {

// Keeps the saves in the order the monitor asked for them. Update numbers
// every save it asks for (State::SavesAsked); the save's task, which may
// start before one asked for earlier, takes its ticket of the SaveQueue
// here, in the order of the numbers: a save whose number is below one that
// took a ticket already writes nothing, since a newer list is on its way.
// Thread-safe.
class SaveOrder {
 public:
  // The save queue's ticket for save number `number`, or none when a later
  // save took one first.
  std::optional<std::uint64_t> Ticket(session::SaveQueue& saves, std::uint64_t number) {
    std::lock_guard<std::mutex> lock(mu_);
    if (number <= last_) return std::nullopt;
    last_ = number;
    return saves.Submit();
  }

 private:
  std::mutex mu_;
  std::uint64_t last_ = 0;  // the number of the latest save that took a ticket
};

struct Effects {
  // The instances of the repository the monitor shows, and every action on
  // them.
  std::shared_ptr<const session::Workspace> Domain;
  std::shared_ptr<session::SaveQueue> Saves;
  // The order of the saves' tickets; shared by every copy of the Effects.
  std::shared_ptr<SaveOrder> Order = std::make_shared<SaveOrder>();
  // The state file the saves go to, asked for others' changes (none: not
  // asked).
  std::shared_ptr<session::Store> Store;
  // What the creations in flight came to (none: not tracked).
  std::shared_ptr<CreationTracker> Creations;
  // Which worktrees changed since their lines were counted (none: every
  // count runs git).
  std::shared_ptr<session::WorktreeWatch> Watch;
};

}  // namespace corvalith::tui
