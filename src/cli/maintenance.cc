#include "cli/maintenance.h"

#include <filesystem>
#include <memory>
#include <string>
#include <system_error>

#include "base/context.h"
#include "cli/version.h"
#include "cli/workdir.h"
#include "exec/executor.h"
#include "session/persistence.h"
#include "tmux/session.h"
#include "worktree/discover.h"
#include "worktree/worktree.h"

namespace corvalith::cli {

namespace {

std::string StatePath() { return session::NewStore("")->Path(); }

}  // namespace

int runStatus(std::ostream& out, std::ostream& err) {
  auto wt = worktree::NewManager(std::make_shared<exec::RealExecutor>());
  auto root = wt->ProjectRoot(Context::Background(), WorkingDirectory());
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
  auto wt = worktree::NewManager(executor);
  auto tm = tmux::NewManager(executor);

  std::string root = wt->ProjectRoot(ctx, WorkingDirectory()).value_or(std::string());

  auto sessions = tm->ListSessions(ctx).value_or(std::vector<std::string>());
  for (const auto& name : sessions) (void)tm->Kill(ctx, name);

  auto worktrees =
      worktree::DiscoverAll(root).value_or(std::vector<worktree::DiscoveredWorktree>());
  for (const auto& w : worktrees) (void)wt->Remove(ctx, root, w.FrontierName);

  out << "Killed " << sessions.size() << " sessions, cleaned " << worktrees.size()
      << " worktrees.\n";
  return 0;
}

int runDebug(std::ostream& out) {
  out << "State file: " << StatePath() << "\n";
  out << "Version: " << kVersion << "\n";
  return 0;
}

int runReset(std::ostream& out) {
  std::error_code ec;
  std::filesystem::remove(StatePath(), ec);
  out << "State cleared.\n";
  return 0;
}

}  // namespace corvalith::cli
