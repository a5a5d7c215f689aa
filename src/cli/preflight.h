// The monitor's tool check: tmux and git must be on the host's search path.
#pragma once

#include "base/error.h"
#include "exec/host.h"

namespace corvalith::cli {

// No error when both tools are found on `host`; otherwise "tmux not
// installed" (tmux is looked up first, git is then not looked at) or "git
// not installed". Only looks the programs up, never starts them.
Expected<void> Preflight(const exec::Host& host);

}  // namespace corvalith::cli
