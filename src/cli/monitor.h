// The monitor command: checks the tools, finds the repository root and the
// agent program, and runs the full-screen interface until the user quits.
#pragma once

#include <ostream>
#include <string>
#include <vector>

namespace corvalith::cli {

// The agent program from the whole argument vector: "claude", replaced by
// the argument after every "--program" or "-p" that has one (the last one
// wins; values are not skipped, so "-p -p x" gives "x"; an empty value is
// kept).
std::string programFromArgs(const std::vector<std::string>& args);

// Returns 0 after a normal quit, 1 with "preflight failed: %s" or
// "TUI error: %s" on `err`.
int runMonitor(const std::vector<std::string>& args, std::ostream& err);

}  // namespace corvalith::cli
