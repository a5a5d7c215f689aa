// Parts shared by the files of the tmux adapter and not meant for its
// users: how a failed tmux command is worded, tmux's ids, and numbers in
// its answers.
#pragma once

#include <string_view>

#include "base/error.h"
#include "exec/executor.h"

namespace corvalith::tmux::internal {

// "STEP failed (exit N): STDERR" for a tmux command that ran and failed;
// STEP names it ("tmux set-option").
Error ExitFailure(std::string_view step, const exec::Result& run);

// Whether `text` is `sigil` followed by one or more decimal digits: a
// session ("$3"), window ("@4") or pane ("%5") id.
bool IsId(std::string_view text, char sigil);

// The decimal number `text` holds, white space around it aside.
Expected<long long> ParseNumber(std::string_view text);

}  // namespace corvalith::tmux::internal
