// The monitor command: checks the tools, finds the repository root and the
// agent program, and runs the full-screen interface until the user quits.
#pragma once

#include <optional>
#include <ostream>
#include <string>
#include <vector>

namespace corvalith::cli {

// The options of `corvalith monitor`, read from the whole argument vector.
struct MonitorOptions {
  std::string Program = "claude";                      // --program/-p PROGRAM
  std::string BuildCommand = "/cv:build --filter %s";  // --build-command TEXT
  bool Bell = true;                                    // --no-bell: false
  bool Notify = true;                                  // --no-notify: false
  bool Help = false;                                   // --help/-h
};

// The monitor's usage, one option a line.
extern const char kMonitorUsage[];

// Every position of `args` is looked at, from the first to the last: an
// option that takes a value ("--program", "-p", "--build-command") takes
// the argument after it, when there is one (the last occurrence wins;
// values are not skipped, so "-p -p x" gives "x"; an empty value is kept);
// "--no-bell", "--no-notify", "--help" and "-h" are flags. Other arguments are ignored.
MonitorOptions ParseMonitorArgs(const std::vector<std::string>& args);

// The agent program from the whole argument vector: ParseMonitorArgs(args).Program.
std::string ProgramFromArgs(const std::vector<std::string>& args);

// What is wrong with the first argument after the command word that the
// monitor does not understand: "unknown option: --no-bel" for a word that
// starts with '-' and is none of the options above, "unexpected argument:
// foo" for any other word; none when every argument is understood. The
// argument after "--program", "-p" or "--build-command" is that option's
// value, whatever it looks like, and an option word in the last position
// is understood (it changes nothing).
std::optional<std::string> RefusedMonitorArg(const std::vector<std::string>& args);

// An argument that RefusedMonitorArg refuses: its message and the usage on
// `err`, 1. With --help: the usage on `out`, 0. Otherwise runs the
// monitor: 0 after a normal quit, 1 with "preflight failed: %s" or "TUI
// error: %s" on `err`. The terminal is taken, and the first screen drawn,
// before the repository root is asked of git.
// A shutdown signal ends the process as that signal does by default, once
// the instances still being created were recorded.
int RunMonitor(const std::vector<std::string>& args, std::ostream& out, std::ostream& err);

// runMonitor with the usage on standard output.
int RunMonitor(const std::vector<std::string>& args, std::ostream& err);

}  // namespace corvalith::cli
