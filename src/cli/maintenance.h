// The commands that run once and end: status, kill, debug and reset. Each
// writes its normal output to `out` and its failures to `err`, and returns
// the process's exit status. None runs the monitor's tool check.
#pragma once

#include <ostream>

namespace corvalith::cli {

// Lists the instance worktrees beside the current repository (the main
// one, also when run from inside an instance's worktree), one line each:
// "⟳" or "·" (loop marker present or not), the name and the path. 1 with
// "not in a git repo: ..." or "discover worktrees: ..." on `err`.
int RunStatus(std::ostream& out, std::ostream& err);

// Kills every tmux session of the program (agents' "qel_*", shells'
// "qelterm_*"), then removes every discovered worktree of the current
// repository (the main one, also from inside an instance's worktree) with
// its branch, one after another, and takes the records of the instances
// whose worktrees it removed out of the state file (merged under the
// file's lock, as the monitor saves). For each branch deleted it prints
// "Deleted branch BRANCH (was COMMIT)." (so that `git branch BRANCH COMMIT`
// brings it back), for each directory that is no worktree of the
// repository "Left PATH alone: not a worktree of this repository.", and at
// the end "Killed N sessions, cleaned M worktrees." with what was really
// ended and removed. Other failures go to `err`, one a line (a worktree
// left with why, say). When the sessions cannot be listed or one could
// not be ended, no worktree is removed, `err` says why, and the status is
// 1; else 0. No tmux server running means no sessions.
int RunKill(std::ostream& out, std::ostream& err);

// runKill with its failures on standard error.
int RunKill(std::ostream& out);

// Prints the state file's path and the version. Always 0.
int RunDebug(std::ostream& out);

// Deletes the state file, ignoring every failure. Always 0.
int RunReset(std::ostream& out);

}  // namespace corvalith::cli
