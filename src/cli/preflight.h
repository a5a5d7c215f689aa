// The monitor's tool check: tmux and git must be on the search path.
#pragma once

#include "base/error.h"

namespace corvalith::cli {

// No error when both tools are found; otherwise "tmux not installed" (tmux
// is looked up first, git is then not looked at) or "git not installed".
// Only looks the programs up, never starts them.
Expected<void> Preflight();

}  // namespace corvalith::cli
