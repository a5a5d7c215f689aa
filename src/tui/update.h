// Update: the one function that changes the monitor's State. It takes one
// message, changes the state, and returns the commands that carry out what
// the change asks for (creating, killing, pushing, capturing, saving...),
// as values (Cmd, model.h). It never runs git or tmux itself, never writes
// the state file (a save is a command too), never reads the clock (time
// comes in messages: the ticks carry it, the start-up brings the first, and
// a name's check brings the time the instance is created at) and never
// blocks: the commands run in background tasks, hold only copies of what
// they need and the shared domain, and come back as one Msg each.
#pragma once

#include "term/program.h"
#include "tui/effects.h"
#include "tui/model.h"

namespace corvalith::tui {

Cmd Update(State& state, const Msg& msg, const Effects& effects);

// The first commands: the first tick and the first session check.
Cmd Init(State& state, const Effects& effects);

}  // namespace corvalith::tui
