// The monitor command: checks the tools, finds the repository root and the
// agent program, and runs the full-screen interface until the user quits.
#pragma once

#include <ostream>
#include <string>
#include <vector>

namespace corvalith::cli {

// The options of `corvalith monitor`, read from the whole argument vector.
struct MonitorOptions {
  std::string Program = "claude";                      // --program/-p PROGRAM
  std::string BuildCommand = "/cv:build --filter %s";  // --build-command TEXT
  bool Bell = true;                                    // --no-bell: false
  bool Help = false;                                   // --help/-h
};

// The monitor's usage, one option a line.
extern const char kMonitorUsage[];

// Every position of `args` is looked at, from the first to the last: an
// option that takes a value ("--program", "-p", "--build-command") takes
// the argument after it, when there is one (the last occurrence wins;
// values are not skipped, so "-p -p x" gives "x"; an empty value is kept);
// "--no-bell", "--help" and "-h" are flags. Other arguments are ignored.
MonitorOptions ParseMonitorArgs(const std::vector<std::string>& args);

// The agent program from the whole argument vector: ParseMonitorArgs(args).Program.
std::string ProgramFromArgs(const std::vector<std::string>& args);

// With --help: the usage on `out`, 0. Otherwise runs the monitor: 0 after a
// normal quit, 1 with "preflight failed: %s" or "TUI error: %s" on `err`.
// A shutdown signal ends the process as that signal does by default, once
// the instances still being created were recorded.
int RunMonitor(const std::vector<std::string>& args, std::ostream& out, std::ostream& err);

// runMonitor with the usage on standard output.
int RunMonitor(const std::vector<std::string>& args, std::ostream& err);

}  // namespace corvalith::cli
