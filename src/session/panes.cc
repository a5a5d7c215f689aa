// What the monitor shows of an instance (the text of its panes, its
// history, the state its agent's screen shows, the diff and line counts of
// its worktree, which sessions are alive and how lately they were active),
// sizing its agent's window, typing what a new agent waits for and what
// the user answers it, and the command that attaches the terminal to one
// of its panes.
#include <algorithm>
#include <string_view>
#include <unordered_map>

#include "session/lifecycle.h"
#include "session/typing.h"

namespace corvalith::session {

namespace {

// The lines of an agent's screen that ReadScreen captures, from the bottom:
// enough for a question box and the lines under it (its options, a hint,
// the status line).
constexpr int kScreenLines = 12;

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

Expected<std::string> Manager::CaptureRange(const Context& ctx, const Instance& inst, int from,
                                            int to) const {
  return tmux_.CapturePaneRange(ctx, inst.TmuxSession, from, to);
}

Expected<ScreenReading> Manager::ReadScreen(const Context& ctx, const Instance& inst,
                                            int height) const {
  auto captured = tmux_.CaptureTail(ctx, inst.TmuxSession, kScreenLines, height);
  if (!captured) return Fail(captured.error());
  std::size_t bytes = captured->Bytes;
  // A program that writes from the top of an empty screen (a plain one's
  // prompt or question, and the lines above it) has its cursor above the
  // bottom lines: the lines up to its cursor are read instead.
  if (captured->CursorY < captured->FirstLine) {
    auto upper = tmux_.CaptureTail(ctx, inst.TmuxSession, kScreenLines, captured->CursorY + 1);
    if (!upper) return Fail(upper.error());
    bytes += upper->Bytes;
    captured = std::move(upper);
  }
  const ScreenTail tail = TailOf(captured->Text, captured->CursorY - captured->FirstLine);
  const std::string_view program =
      inst.Program.empty() ? std::string_view(kDefaultProgram) : std::string_view(inst.Program);
  return ScreenReading{rules_.For(program)->Read(tail), bytes, captured->CursorY};
}

ActionResult<void> Manager::Answer(const Context& ctx, const Instance& inst,
                                   const std::string& text) const {
  auto session = tmux_.DescribeSession(ctx, inst.TmuxSession);
  if (!session) return unexpected(ActionError{"answer", session.error()});
  if (!*session) {
    return unexpected(
        ActionError{"answer", Error("The session of " + inst.Title + " has ended; r resumes it.")});
  }
  // A dead pane takes no keys; the answer must not reach whatever is
  // started there next.
  if ((*session)->Dead) {
    return unexpected(ActionError{
        "answer", Error("The agent of " + inst.Title + " has exited; r starts it again.")});
  }
  if (auto typed = tmux_.TypeText(ctx, inst.TmuxSession, text); !typed)
    return unexpected(ActionError{"answer", typed.error()});
  return {};
}

Expected<int> Manager::HistorySize(const Context& ctx, const Instance& inst) const {
  return tmux_.HistorySize(ctx, inst.TmuxSession);
}

Expected<void> Manager::Resize(const Context& ctx, const Instance& inst, int width,
                               int height) const {
  if (width <= 0 || height <= 0) {
    return Fail(Error("resize: the size " + std::to_string(width) + "x" + std::to_string(height) +
                      " is not positive"));
  }
  return tmux_.ResizeWindow(ctx, inst.TmuxSession, width, height);
}

Expected<std::vector<SessionActivity>> Manager::Activity(const Context& ctx) const {
  auto panes = tmux_.ListAgentPanes(ctx);
  if (!panes) return Fail(panes.error());
  // One entry a session, in tmux's order: the latest activity of its
  // windows, dead when no pane of it runs its program any more, and the
  // size of its first window (an agent's session has one).
  std::vector<SessionActivity> sessions;
  sessions.reserve(panes->size());
  std::unordered_map<std::string_view, std::size_t> index;  // name to place in `sessions`
  index.reserve(panes->size());
  for (const tmux::PaneState& pane : *panes) {
    auto [found, added] = index.try_emplace(pane.Session, sessions.size());
    if (added) {
      sessions.push_back({pane.Session, pane.WindowActivity, pane.Dead, pane.DeadStatus,
                          pane.WindowWidth, pane.WindowHeight});
      continue;
    }
    SessionActivity& session = sessions[found->second];
    session.LastActivity = std::max(session.LastActivity, pane.WindowActivity);
    if (!pane.Dead) {
      session.Dead = false;
      session.ExitStatus = -1;
    }
  }
  return sessions;
}

Expected<WorktreeDiff> Manager::Diff(const Context& ctx, const Instance& inst) const {
  auto diff = ChangesAt(RootOf(inst)).Diff(ctx, inst.WorktreePath);
  if (!diff) return Fail(diff.error());
  return WorktreeDiff{diff->Stat.Files, diff->Stat.Added, diff->Stat.Removed,
                      worktree::FormatDiffStat(diff->Stat), std::move(diff->Text)};
}

Expected<LineCounts> Manager::CountLines(const Context& ctx, const Instance& inst) const {
  if (!HasWorktree(inst)) return LineCounts{};
  auto owner = OwnerOf(ctx, inst.WorktreePath, RootOf(inst));
  const std::string& root = owner ? owner->Root : RootOf(inst);
  auto stat = ChangesAt(root).CountChangedLines(ctx, inst.WorktreePath);
  if (!stat) return Fail(stat.error());
  return LineCounts{stat->Added, stat->Removed};
}

bool Manager::HasWorktree(const Instance& inst) const {
  return !inst.WorktreePath.empty() && host_->Files().IsDirectory(inst.WorktreePath);
}

Expected<bool> Manager::PaneInView(const Context& ctx, const std::string& pane) const {
  return tmux_.PaneInView(ctx, pane);
}

Expected<std::vector<std::string>> Manager::LiveSessions(const Context& ctx) const {
  return tmux_.ListLiveSessions(ctx);
}

bool Manager::TypingPending(const std::string& session) const { return pending_->Has(session); }

void Manager::TypeStartup(const Context& ctx, const std::string& session) const {
  // Taken out first: whoever takes it types it, exactly once.
  if (auto typing = pending_->Take(session)) {
    typing->Cancel.Cancel();
    TypeInto(tmux_, ctx, typing->SessionId, session, typing->Texts);
  }
}

ActionResult<std::vector<std::string>> Manager::AttachCommand(const Context& ctx,
                                                              const Instance& inst,
                                                              Pane pane) const {
  if (pane == Pane::Shell) {
    auto started = EnsureShellSession(tmux_, ctx, inst.TmuxSession, inst.WorktreePath);
    if (!started) return unexpected(ActionError{"open terminal", started.error()});
    // Ctrl+Q brings the user back; without it the attachment would be a
    // trap, so it does not go ahead.
    if (auto key = tmux_.PrepareDetachKey(ctx, *started); !key)
      return unexpected(ActionError{"attach", key.error()});
    return tmux_.AttachArgs(*started);
  }
  auto has = tmux_.HasSession(ctx, inst.TmuxSession);
  if (!has) return unexpected(ActionError{"attach", has.error()});
  if (!*has) {
    return unexpected(
        ActionError{"ended", Error("The session of " + inst.Title + " has ended; r resumes it.")});
  }
  // What the agent still waits for goes in before the user's first key.
  TypeStartup(ctx, inst.TmuxSession);
  // While attached the window takes the terminal's size; only a failure to
  // run tmux at all would stop the attachment, and that shows there.
  (void)tmux_.FollowClients(ctx, inst.TmuxSession);
  if (auto key = tmux_.PrepareDetachKey(ctx, inst.TmuxSession); !key)
    return unexpected(ActionError{"attach", key.error()});
  return tmux_.AttachArgs(inst.TmuxSession);
}

}  // namespace corvalith::session
