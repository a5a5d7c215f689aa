/*
 * Forwards the root lookup to the worktree code and builds the Manager that serves as the
 * workspace.
 */
#include "session/host_workspace.h"

#include <utility>

#include "session/lifecycle.h"
#include "tmux/control.h"
#include "worktree/worktree.h"

namespace corvalith::session {

Expected<std::string> FindRepositoryRoot(const Context& ctx, const exec::Host& host,
                                         const std::string& dir) {
  return worktree::ProjectRoot(ctx, host, dir);
}

std::shared_ptr<const Workspace> OpenWorkspace(std::shared_ptr<exec::Host> host, std::string root) {
  // The root is passed on as given; nothing here looks it up or checks it.
  return std::make_shared<const Manager>(tmux::WithControlClient(std::move(host)), std::move(root));
}

}  // namespace corvalith::session
