#include "cli/maintenance.h"

#include <filesystem>
#include <iostream>
#include <memory>
#include <string>
#include <system_error>

#include "base/context.h"
#include "base/strings.h"
#include "cli/version.h"
#include "cli/workdir.h"
#include "exec/executor.h"
#include "session/lifecycle.h"
#include "session/persistence.h"
#include "worktree/discover.h"
#include "worktree/worktree.h"

namespace corvalith::cli {

int RunStatus(std::ostream& out, std::ostream& err) {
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

int RunKill(std::ostream& out, std::ostream& err) {
  const Context ctx = Context::Background();
  auto executor = std::make_shared<exec::RealExecutor>();
  const std::string root =
      worktree::Manager(executor).ProjectRoot(ctx, WorkingDirectory()).value_or(std::string());
  const session::KillReport report = session::Manager(executor).KillAll(ctx, root);
  std::size_t cleaned = 0;
  for (const worktree::Removal& removal : report.Removals) {
    if (!removal.WorktreePath.empty()) ++cleaned;
    if (!removal.Branch.empty()) {
      out << "Deleted branch " << removal.Branch << " (was " << removal.Commit << ").\n";
    }
  }
  for (const std::string& path : report.LeftAlone) {
    out << "Left " << path << " alone: not a worktree of this repository.\n";
  }
  for (const Error& failure : report.Failures) err << TrimTrailingSpace(failure.Message()) << "\n";
  out << "Killed " << report.SessionsKilled.size() << " sessions, cleaned " << cleaned
      << " worktrees.\n";
  return 0;
}

int RunKill(std::ostream& out) { return RunKill(out, std::cerr); }

int RunDebug(std::ostream& out) {
  out << "State file: " << session::DefaultStatePath() << "\n";
  out << "Version: " << kVersion << "\n";
  return 0;
}

int RunReset(std::ostream& out) {
  std::error_code ec;
  std::filesystem::remove(session::DefaultStatePath(), ec);
  out << "State cleared.\n";
  return 0;
}

}  // namespace corvalith::cli
