// The session Manager: turns an instance name into a working agent and ends
// it again. Start makes the instance's worktree and branch (worktree
// Manager), opens a detached tmux session in it running the agent program
// (tmux Manager) and types the build command into that session, by default
// after a start-up delay; Kill closes the session and, on request, removes
// the worktree and branch. It keeps the Instance record up to date as it
// goes and neither saves nor lists instances.
//
// The Manager holds only its two collaborators, which are stateless, so it
// may be used from several threads at once. The record passed to Start or
// Kill must not be touched by another thread during the call.
#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/context.h"
#include "base/error.h"
#include "session/instance.h"
#include "tmux/session.h"
#include "worktree/worktree.h"

namespace corvalith::session {

// The text typed into a new instance's session: "/cv:build --filter " and
// the instance name, unchanged (not sanitized, not quoted).
std::string BuildCommand(std::string_view frontierName);

class Manager {
 public:
  Manager(std::shared_ptr<tmux::Manager> tmuxMgr, std::shared_ptr<worktree::Manager> wtMgr);

  // A new record (NewInstance) whose TmuxSession is already the session
  // name of `frontierName`. Runs neither git nor tmux.
  InstancePtr Create(const std::string& title, const std::string& frontierPath,
                     const std::string& frontierName, const std::string& program) const;

  // Sets StatusLoading; creates the worktree ("create worktree: %w" on
  // failure, nothing else runs) and records its path; creates the tmux
  // session running inst->Program there ("create tmux session: %w" on
  // failure; the worktree stays); then records the session name and
  // StatusRunning. Finally types the build command and Enter: at once when
  // `startupDelay` is zero or less, else from a detached thread after the
  // delay, which Start does not wait for. That thread holds only the name,
  // the tmux Manager and a copy of `ctx`; it gives up early when `ctx` is
  // cancelled, and dies with the process. Typing failures are ignored.
  Expected<void> Start(const Context& ctx, const InstancePtr& inst, const std::string& projectRoot,
                       const std::string& frontierName,
                       std::chrono::nanoseconds startupDelay) const;

  // Kills the record's tmux session; when `removeWorktree` is set and the
  // record has a worktree path from which a name of this repository can be
  // derived, removes that worktree and its branch. Every failure is
  // ignored; the record ends StatusDone. Always succeeds.
  Expected<void> Kill(const Context& ctx, const InstancePtr& inst, const std::string& projectRoot,
                      bool removeWorktree) const;

  // The instance name whose worktree, in the repository at `projectRoot`,
  // is `wtPath`: the rest of `wtPath` after the common prefix
  // WorktreePath(projectRoot, ""). No name when `wtPath` is not longer than
  // the prefix, does not begin with it (a worktree of another repository),
  // or is not exactly the path that the worktree Manager makes for the name
  // (a path with "." or ".." elements or doubled separators, which could
  // designate some other worktree).
  std::optional<std::string> deriveFrontierNameFromWorktree(const std::string& wtPath,
                                                            const std::string& projectRoot) const;

 private:
  std::shared_ptr<tmux::Manager> tmux_;
  std::shared_ptr<worktree::Manager> worktree_;
};

std::shared_ptr<Manager> NewManager(std::shared_ptr<tmux::Manager> tmuxMgr,
                                    std::shared_ptr<worktree::Manager> wtMgr);

}  // namespace corvalith::session
