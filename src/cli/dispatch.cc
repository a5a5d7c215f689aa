#include "cli/dispatch.h"

#include "cli/maintenance.h"
#include "cli/monitor.h"
#include "cli/version.h"

namespace corvalith::cli {

int Main(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
  const std::string command = args.size() > 1 ? args[1] : "monitor";

  if (command.empty() || command == "monitor") return RunMonitor(args, err);
  if (command == "status") return RunStatus(out, err);
  if (command == "kill") return RunKill(out);
  if (command == "debug") return RunDebug(out);
  if (command == "reset") return RunReset(out);
  if (command == "version") {
    out << kProgramName << " " << kVersion << "\n";
    return 0;
  }
  err << "unknown command: " << command << "\n"
      << "usage: corvalith [monitor|status|kill|version|debug|reset]\n";
  return 1;
}

}  // namespace corvalith::cli
