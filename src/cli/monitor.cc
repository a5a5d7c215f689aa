#include "cli/monitor.h"

#include "cli/preflight.h"

namespace corvalith::cli {

std::string programFromArgs(const std::vector<std::string>& args) {
  std::string program = "claude";
  for (size_t i = 0; i + 1 < args.size(); ++i) {
    if (args[i] == "--program" || args[i] == "-p") program = args[i + 1];
  }
  return program;
}

int runMonitor(const std::vector<std::string>& args, std::ostream& err) {
  if (auto ok = preflight(); !ok) {
    err << "preflight failed: " << ok.error().Message() << "\n";
    return 1;
  }
  (void)programFromArgs(args);
  err << "TUI error: the monitor is not available in this build\n";
  return 1;
}

}  // namespace corvalith::cli
