#include "cli/monitor.h"

#include <memory>
#include <utility>

#include "base/context.h"
#include "cli/preflight.h"
#include "cli/workdir.h"
#include "exec/executor.h"
#include "session/lifecycle.h"
#include "tui/app.h"
#include "worktree/worktree.h"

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

  const std::string cwd = WorkingDirectory();

  auto executor = std::make_shared<exec::RealExecutor>();
  auto wt = worktree::NewManager(executor);
  std::string root = wt->ProjectRoot(Context::Background(), cwd).value_or(cwd);

  auto domain = std::make_shared<const session::Manager>(executor);
  if (auto ran = tui::Run(root, programFromArgs(args), std::move(domain)); !ran) {
    err << "TUI error: " << ran.error().Message() << "\n";
    return 1;
  }
  return 0;
}

}  // namespace corvalith::cli
