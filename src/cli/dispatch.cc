#include "cli/dispatch.h"

#include "cli/maintenance.h"
#include "cli/monitor.h"
#include "cli/version.h"

namespace corvalith::cli {

int Main(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
  const std::string command = args.size() > 1 ? args[1] : "monitor";

  if (command.empty() || command == "monitor") return runMonitor(args, err);
  if (command == "status") return runStatus(out, err);
  if (command == "kill") return runKill(out);
  if (command == "debug") return runDebug(out);
  if (command == "reset") return runReset(out);
  if (command == "version") {
    out << kProgramName << " " << kVersion << "\n";
    return 0;
  }
  err << "unknown command: " << command << "\n"
      << "usage: corvalith [monitor|status|kill|version|debug|reset]\n";
  return 1;
}

}  // namespace corvalith::cli
