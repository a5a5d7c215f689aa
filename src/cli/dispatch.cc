#include "cli/dispatch.h"

#include <array>
#include <string_view>

#include "cli/maintenance.h"
#include "cli/monitor.h"
#include "cli/version.h"

namespace corvalith::cli {
namespace {

using Args = std::vector<std::string>;

// One subcommand: the word that selects it and what runs it.
struct Command {
  std::string_view Name;
  int (*Run)(const Args& args, std::ostream& out, std::ostream& err);
};

// Every subcommand, in the order the usage line names them.
constexpr std::array<Command, 6> kCommands{{
    {"monitor", [](const Args& args, std::ostream&, std::ostream& err) {
       return RunMonitor(args, err);
     }},
    {"status", [](const Args&, std::ostream& out, std::ostream& err) {
       return RunStatus(out, err);
     }},
    {"kill", [](const Args&, std::ostream& out, std::ostream&) { return RunKill(out); }},
    {"version",
     [](const Args&, std::ostream& out, std::ostream&) {
       out << kProgramName << " " << kVersion << "\n";
       return 0;
     }},
    {"debug", [](const Args&, std::ostream& out, std::ostream&) { return RunDebug(out); }},
    {"reset", [](const Args&, std::ostream& out, std::ostream&) { return RunReset(out); }},
}};

// "usage: corvalith [monitor|status|kill|version|debug|reset]"
std::string Usage() {
  std::string usage = "usage: corvalith [";
  for (const Command& command : kCommands) {
    if (&command != kCommands.data()) usage += "|";
    usage += command.Name;
  }
  return usage + "]";
}

}  // namespace

int Main(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
  // No command, or an empty one, is the monitor.
  const std::string word = args.size() > 1 && !args[1].empty() ? args[1] : "monitor";
  for (const Command& command : kCommands) {
    if (command.Name == word) return command.Run(args, out, err);
  }
  err << "unknown command: " << word << "\n" << Usage() << "\n";
  return 1;
}

}  // namespace corvalith::cli
