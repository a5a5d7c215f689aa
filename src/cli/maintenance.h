// The commands that run once and end: status, kill, debug and reset. Each
// writes its normal output to `out` and its failures to `err`, and returns
// the process's exit status. None runs the monitor's tool check.
#pragma once

#include <ostream>

namespace corvalith::cli {

// Lists the instance worktrees beside the current repository, one line
// each: "⟳" or "·" (loop marker present or not), the name and the path.
// 1 with "not in a git repo: ..." or "discover worktrees: ..." on `err`.
int runStatus(std::ostream& out, std::ostream& err);

// Kills every tmux session whose name begins with "qel_", then removes every
// discovered worktree with its branch, one after another, and prints the two
// counts of attempts. Always 0.
int runKill(std::ostream& out);

// Prints the state file's path and the version. Always 0.
int runDebug(std::ostream& out);

// Deletes the state file, ignoring every failure. Always 0.
int runReset(std::ostream& out);

}  // namespace corvalith::cli
