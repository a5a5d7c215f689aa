// The monitor's tool check: tmux and git must be on the search path.
#pragma once

#include <string>

#include "base/error.h"

namespace corvalith::cli {

// The path of the first executable regular file called `name` in the
// directories of PATH (an empty element meaning the current directory), as a
// shell would find it; an error when there is none. A name holding "/" is
// checked as it stands.
Expected<std::string> LookPath(const std::string& name);

// No error when both tools are found; otherwise "tmux not installed" (tmux
// is looked up first, git is then not looked at) or "git not installed".
// Only looks the programs up, never starts them.
Expected<void> preflight();

}  // namespace corvalith::cli
