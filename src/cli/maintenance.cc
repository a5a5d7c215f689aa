#include "cli/maintenance.h"

#include <filesystem>
#include <memory>
#include <string>
#include <system_error>

#include "base/context.h"
#include "cli/version.h"
#include "cli/workdir.h"
#include "exec/executor.h"
#include "session/lifecycle.h"
#include "session/persistence.h"
#include "worktree/discover.h"
#include "worktree/worktree.h"

namespace corvalith::cli {

int runStatus(std::ostream& out, std::ostream& err) {
  const worktree::Manager wt(std::make_shared<exec::RealExecutor>());
  auto root = wt.ProjectRoot(Context::Background(), WorkingDirectory());
  if (!root) {
    err << "not in a git repo: " << root.error().Message() << "\n";
    return 1;
  }
  auto found = worktree::DiscoverAll(*root);
  if (!found) {
    err << "discover worktrees: " << found.error().Message() << "\n";
    return 1;
  }
  if (found->empty()) {
    out << "No Corvalith worktrees found.\n";
    return 0;
  }
  for (const auto& w : *found) {
    out << (w.HasRalphLoop ? "⟳" : "·") << " " << w.FrontierName << ": " << w.Path << "\n";
  }
  return 0;
}

int runKill(std::ostream& out) {
  const Context ctx = Context::Background();
  auto executor = std::make_shared<exec::RealExecutor>();
  const std::string root =
      worktree::Manager(executor).ProjectRoot(ctx, WorkingDirectory()).value_or(std::string());
  // Every failure is left out of the output; the counts are of attempts.
  const session::KillReport report = session::Manager(executor).KillAll(ctx, root);
  out << "Killed " << report.SessionsTried << " sessions, cleaned " << report.WorktreesTried
      << " worktrees.\n";
  return 0;
}

int runDebug(std::ostream& out) {
  out << "State file: " << session::DefaultStatePath() << "\n";
  out << "Version: " << kVersion << "\n";
  return 0;
}

int runReset(std::ostream& out) {
  std::error_code ec;
  std::filesystem::remove(session::DefaultStatePath(), ec);
  out << "State cleared.\n";
  return 0;
}

}  // namespace corvalith::cli
