// Opening the workspace of a repository on a host: where the monitor and
// the commands start from. The repository's root is found first (from the
// directory they were started in), then the workspace is bound to it.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "exec/host.h"
#include "session/workspace.h"

namespace corvalith::session {

// The top-level directory of the main worktree of the repository that
// `dir` (empty: the working directory) belongs to on `host`, also from
// inside an instance's worktree. Errors in git's own words ("fatal: not a
// git repository (or any of the parent directories): .git").
Expected<std::string> FindRepositoryRoot(const Context& ctx, const exec::Host& host,
                                         const std::string& dir);

// The workspace of the repository whose top-level directory is `root` on
// `host`: a session Manager whose tmux calls go through one long-lived tmux
// control client (so that the monitor's many small calls do not each start
// a tmux process), every other program running as a process of its own.
std::shared_ptr<const Workspace> OpenWorkspace(std::shared_ptr<exec::Host> host, std::string root);

// The monitor's own pane when it runs inside tmux (TMUX and TMUX_PANE set
// and not empty on `host`): lets that pane, and no other, pass desktop
// notifications through to the user's terminal (its allow-passthrough
// option; a tmux too old for it keeps them), and gives the terminal names
// of the clients that show it, which tell what the user's terminal is (none
// when tmux cannot say). Nothing outside tmux.
struct OwnPane {
  std::string Pane;  // its id (TMUX_PANE)
  std::vector<std::string> ClientTerminals;
};
std::optional<OwnPane> PrepareOwnPane(const Context& ctx, std::shared_ptr<exec::Host> host);

}  // namespace corvalith::session
