#include "cli/monitor.h"

#include <iostream>
#include <memory>
#include <utility>

#include "base/context.h"
#include "cli/preflight.h"
#include "cli/workdir.h"
#include "exec/local_host.h"
#include "session/host_workspace.h"
#include "session/persistence.h"
#include "session/worktree_watch.h"
#include "style/color.h"
#include "term/notify.h"
#include "term/program.h"
#include "tui/app.h"

namespace corvalith::cli {

const char kMonitorUsage[] =
    "usage: corvalith monitor [options]\n"
    "  -p, --program PROGRAM  the agent started in new instances (default: claude)\n"
    "  --build-command TEXT   typed into a new agent, %s for the instance name\n"
    "                         (default: \"/cv:build --filter %s\"; \"\" types nothing)\n"
    "  --no-bell              no terminal bell when an agent starts asking or waiting,\n"
    "                         or exits\n"
    "  --no-notify            no desktop notification then\n"
    "  -h, --help             this text\n";

MonitorOptions ParseMonitorArgs(const std::vector<std::string>& args) {
  MonitorOptions options;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    const bool hasValue = i + 1 < args.size();
    if ((arg == "--program" || arg == "-p") && hasValue) options.Program = args[i + 1];
    if (arg == "--build-command" && hasValue) options.BuildCommand = args[i + 1];
    if (arg == "--no-bell") options.Bell = false;
    if (arg == "--no-notify") options.Notify = false;
    if (arg == "--help" || arg == "-h") options.Help = true;
  }
  return options;
}

std::string ProgramFromArgs(const std::vector<std::string>& args) {
  return ParseMonitorArgs(args).Program;
}

std::optional<std::string> RefusedMonitorArg(const std::vector<std::string>& args) {
  bool value = false;  // the argument at i is the value of the option before it
  // args[0] is the program, args[1] the command word.
  for (size_t i = 2; i < args.size(); ++i) {
    const std::string& arg = args[i];
    const bool takesValue = arg == "--program" || arg == "-p" || arg == "--build-command";
    const bool flag = arg == "--no-bell" || arg == "--no-notify" || arg == "--help" || arg == "-h";
    if (!takesValue && !flag && !value) {
      if (!arg.empty() && arg[0] == '-') return "unknown option: " + arg;
      return "unexpected argument: " + (arg.empty() ? std::string("\"\"") : arg);
    }
    // Values are not skipped: "-p -p x" gives "x", so an option word that
    // is a value is also an option.
    value = takesValue;
  }
  return std::nullopt;
}

int RunMonitor(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
  if (std::optional<std::string> refused = RefusedMonitorArg(args)) {
    err << *refused << "\n" << kMonitorUsage;
    return 1;
  }
  const MonitorOptions options = ParseMonitorArgs(args);
  if (options.Help) {
    out << kMonitorUsage;
    return 0;
  }
  // Every program, file, variable and clock the monitor uses is this
  // machine's, through one door.
  const std::shared_ptr<exec::Host> host = exec::NewLocalHost();
  if (auto ok = Preflight(*host); !ok) {
    err << "preflight failed: " << ok.error().Message() << "\n";
    return 1;
  }

  const std::string cwd = WorkingDirectory(*host);
  tui::RunOptions run;
  run.Program = options.Program;
  run.BuildCommand = options.BuildCommand;
  run.Bell = options.Bell;
  const auto variable = [&host](const std::string& name) { return host->Env().Variable(name); };
  run.Profile = style::DetectProfile(variable);
  if (options.Notify) {
    // Inside tmux the notification passes through to the user's terminal,
    // whose name tmux knows.
    const std::optional<session::OwnPane> own =
        session::PrepareOwnPane(Context::Background(), host);
    run.Notifications = term::ChooseNotifyProtocol(
        variable, own ? own->ClientTerminals : std::vector<std::string>{});
    run.NotifyThroughTmux = own.has_value();
    if (own) run.OwnPane = own->Pane;
  } else {
    run.Notifications = term::NotifyProtocol::None;
  }
  // Outside a repository the working directory serves. Git is asked once
  // the monitor's first screen is drawn, so that a slow git delays nothing
  // but the list. The workspace's tmux traffic goes through one long-lived
  // control-mode client; every other program, and any tmux call the client
  // cannot carry, runs as a process of its own.
  run.OpenWorkspace = [host, cwd] {
    const std::string root =
        session::FindRepositoryRoot(Context::Background(), *host, cwd).value_or(cwd);
    return session::OpenWorkspace(host, root);
  };
  run.Store = std::make_shared<session::Store>("", host);
  run.Watch = std::make_shared<session::WorktreeWatch>(*host);
  Expected<int> ran = tui::Run(run);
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
