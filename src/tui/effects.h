// Effects: what the monitor's commands act through, the one part of the
// monitor that reaches beyond its State. Shared by the monitor and its
// background tasks, which may outlive the event loop, so every member is a
// std::shared_ptr to something that may be used from any thread.
#pragma once

#include <memory>

#include "session/persistence.h"
#include "session/save_queue.h"
#include "session/workspace.h"
#include "session/worktree_watch.h"
#include "tui/creations.h"

namespace corvalith::tui {

struct Effects {
  // The instances of the repository the monitor shows, and every action on
  // them.
  std::shared_ptr<const session::Workspace> Domain;
  // The saves, numbered by Update (State::SavesAsked) as their tickets.
  std::shared_ptr<session::SaveQueue> Saves;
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
