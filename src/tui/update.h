// Update: the one function that changes the monitor's State. It takes one
// message, changes the state, and returns the commands that carry out what
// the change asks for (creating, killing, pushing, capturing, saving...).
// It never runs git or tmux itself, never reads the clock (the tick carries
// the time) and never blocks: the commands run in background tasks, hold
// only copies of what they need and the shared domain, and come back as
// one Msg each.
#pragma once

#include <memory>

#include "session/lifecycle.h"
#include "session/persistence.h"
#include "session/save_queue.h"
#include "session/worktree_watch.h"
#include "term/program.h"
#include "tui/creations.h"
#include "tui/model.h"

namespace corvalith::tui {

// What commands act through; shared by the monitor and its background
// tasks, which may outlive the event loop.
struct Effects {
  std::shared_ptr<const session::Manager> Domain;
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

term::Cmd Update(State& state, const Msg& msg, const Effects& effects);

// The first commands: the first tick and the first session check.
term::Cmd Init(State& state, const Effects& effects);

}  // namespace corvalith::tui
