#include "session/host_workspace.h"

#include <utility>

#include "session/lifecycle.h"
#include "tmux/control.h"
#include "tmux/session.h"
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

std::optional<OwnPane> PrepareOwnPane(const Context& ctx, std::shared_ptr<exec::Host> host) {
  const std::string inside = host->Env().Variable("TMUX").value_or("");
  const std::string pane = host->Env().Variable("TMUX_PANE").value_or("");
  if (inside.empty() || pane.empty()) return std::nullopt;
  // The server of the pane the monitor runs in, as the tmux program finds
  // it from TMUX; two quick calls, before the terminal is taken.
  const tmux::Manager tm(host);
  (void)tm.AllowPassthrough(ctx, pane);
  OwnPane own;
  own.Pane = pane;
  if (auto terminals = tm.ClientTerminals(ctx, pane)) own.ClientTerminals = std::move(*terminals);
  return own;
}

}  // namespace corvalith::session
