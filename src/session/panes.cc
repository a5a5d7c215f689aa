// What the monitor shows of an instance (the text of its panes, the diff of
// its worktree, which sessions are alive) and the command that attaches
// the terminal to one of its panes.
#include <filesystem>
#include <system_error>

#include "session/lifecycle.h"

namespace corvalith::session {

namespace {

// The instance's shell session (agent session `session`), started in its
// worktree `dir` when it does not run yet.
Expected<std::string> EnsureShellSession(const tmux::Manager& tm, const Context& ctx,
                                         const std::string& session, const std::string& dir) {
  std::string target = tmux::TerminalSessionName(session);
  auto has = tm.HasSession(ctx, target);
  if (!has) return Fail(has.error());
  if (!*has) {
    if (auto made = tm.CreateShellSession(ctx, target, dir); !made) return Fail(made.error());
  }
  return target;
}

}  // namespace

Expected<std::string> Manager::Capture(const Context& ctx, const Instance& inst, Pane pane) const {
  if (pane == Pane::Agent) return tmux_.CapturePane(ctx, inst.TmuxSession);
  auto text = tmux_.CapturePane(ctx, tmux::TerminalSessionName(inst.TmuxSession));
  if (text) return text;
  // The shell session is started the first time it is asked for.
  auto started = EnsureShellSession(tmux_, ctx, inst.TmuxSession, inst.WorktreePath);
  if (!started) return Fail(started.error());
  return tmux_.CapturePane(ctx, *started);
}

Expected<worktree::WorktreeDiff> Manager::Diff(const Context& ctx, const Instance& inst,
                                               const std::string& projectRoot) const {
  return worktree::Diff(ctx, *exec_, projectRoot, inst.WorktreePath);
}

bool Manager::HasWorktree(const Instance& inst) const {
  std::error_code ec;
  return !inst.WorktreePath.empty() && std::filesystem::is_directory(inst.WorktreePath, ec);
}

Expected<std::vector<std::string>> Manager::LiveSessions(const Context& ctx) const {
  return tmux_.ListSessions(ctx);
}

ActionResult<std::vector<std::string>> Manager::AttachCommand(const Context& ctx,
                                                              const Instance& inst,
                                                              Pane pane) const {
  if (pane == Pane::Shell) {
    auto started = EnsureShellSession(tmux_, ctx, inst.TmuxSession, inst.WorktreePath);
    if (!started) return unexpected(ActionError{"open terminal", started.error()});
    return tmux::AttachArgs(*started);
  }
  auto has = tmux_.HasSession(ctx, inst.TmuxSession);
  if (!has) return unexpected(ActionError{"attach", has.error()});
  if (!*has) {
    return unexpected(
        ActionError{"ended", Error("The session of " + inst.Title + " has ended; r resumes it.")});
  }
  return tmux::AttachArgs(inst.TmuxSession);
}

}  // namespace corvalith::session
