#include "cli/monitor.h"

#include <iostream>
#include <memory>
#include <utility>

#include "base/context.h"
#include "cli/preflight.h"
#include "cli/workdir.h"
#include "exec/executor.h"
#include "session/lifecycle.h"
#include "term/program.h"
#include "tmux/control.h"
#include "tui/app.h"
#include "worktree/worktree.h"

namespace corvalith::cli {

const char kMonitorUsage[] =
    "usage: corvalith monitor [options]\n"
    "  -p, --program PROGRAM  the agent started in new instances (default: claude)\n"
    "  --build-command TEXT   typed into a new agent, %s for the instance name\n"
    "                         (default: \"/cv:build --filter %s\"; \"\" types nothing)\n"
    "  --no-bell              no terminal bell when an agent starts waiting\n"
    "  -h, --help             this text\n";

MonitorOptions ParseMonitorArgs(const std::vector<std::string>& args) {
  MonitorOptions options;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    const bool hasValue = i + 1 < args.size();
    if ((arg == "--program" || arg == "-p") && hasValue) options.Program = args[i + 1];
    if (arg == "--build-command" && hasValue) options.BuildCommand = args[i + 1];
    if (arg == "--no-bell") options.Bell = false;
    if (arg == "--help" || arg == "-h") options.Help = true;
  }
  return options;
}

std::string ProgramFromArgs(const std::vector<std::string>& args) {
  return ParseMonitorArgs(args).Program;
}

int RunMonitor(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
  const MonitorOptions options = ParseMonitorArgs(args);
  if (options.Help) {
    out << kMonitorUsage;
    return 0;
  }
  if (auto ok = Preflight(); !ok) {
    err << "preflight failed: " << ok.error().Message() << "\n";
    return 1;
  }

  const std::string cwd = WorkingDirectory();

  auto executor = std::make_shared<exec::RealExecutor>();
  auto wt = worktree::NewManager(executor);
  std::string root = wt->ProjectRoot(Context::Background(), cwd).value_or(cwd);

  // The monitor's tmux traffic goes through one long-lived control-mode
  // client; every other program, and any tmux call the client cannot
  // carry, runs as a process of its own.
  auto domain = std::make_shared<const session::Manager>(tmux::MakeControlExecutor(executor));
  tui::RunOptions run;
  run.ProjectRoot = std::move(root);
  run.Program = options.Program;
  run.BuildCommand = options.BuildCommand;
  run.Bell = options.Bell;
  Expected<int> ran = tui::Run(run, std::move(domain));
  if (!ran) {
    err << "TUI error: " << ran.error().Message() << "\n";
    return 1;
  }
  if (*ran > 0) {
    // Ended by a signal, once the instances being created were recorded:
    // the process ends as that signal would have ended it.
    out.flush();
    err.flush();
    term::ExitBySignal(*ran);
  }
  return 0;
}

int RunMonitor(const std::vector<std::string>& args, std::ostream& err) {
  return RunMonitor(args, std::cout, err);
}

}  // namespace corvalith::cli
