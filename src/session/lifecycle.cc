// Creating, starting and killing instances, and telling which repository an
// instance belongs to.
#include "session/lifecycle.h"

#include <condition_variable>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>

#include "worktree/discover.h"

namespace corvalith::session {

namespace {

// Waits `delay` or until `ctx` is cancelled; true when the full delay
// passed.
bool SleepUnlessCancelled(const Context& ctx, std::chrono::nanoseconds delay) {
  struct Wake {
    std::mutex Mu;
    std::condition_variable Cv;
    bool Cancelled = false;
  };
  auto wake = std::make_shared<Wake>();
  // Declared before the lock, so the lock is released before the callback
  // is unregistered (which waits for a callback that is running).
  Context::Callback onCancel = ctx.OnCancel([wake] {
    std::lock_guard<std::mutex> lock(wake->Mu);
    wake->Cancelled = true;
    wake->Cv.notify_all();
  });
  std::unique_lock<std::mutex> lock(wake->Mu);
  return !wake->Cv.wait_for(lock, delay, [&] { return wake->Cancelled; });
}

// Types the build command into the session of `name` after `delay`, from a
// thread of its own that holds only what it is given here.
void TypeBuildCommandLater(tmux::Manager tmux, Context ctx, std::string name,
                           std::chrono::nanoseconds delay) {
  try {
    std::thread([tmux = std::move(tmux), ctx = std::move(ctx), name = std::move(name), delay] {
      if (!SleepUnlessCancelled(ctx, delay)) return;
      (void)tmux.SendCommand(ctx, name, BuildCommand(name));
    }).detach();
  } catch (const std::system_error&) {
    // No thread to be had: the command is not typed, like any other typing
    // failure.
  }
}

// Whether tmux failed because the session was not there to kill: no such
// session, no server at all, or a server that was just ending (its last
// session gone) when tmux asked it.
bool SessionWasNotRunning(const Error& err) {
  const std::string& text = err.Message();
  for (const char* words : {"can't find session", "no server running", "error connecting to",
                            "server exited unexpectedly"}) {
    if (text.find(words) != std::string::npos) return true;
  }
  return false;
}

void EndSession(const tmux::Manager& tm, const Context& ctx, const std::string& session,
                KillReport& report) {
  ++report.SessionsTried;
  auto killed = tm.Kill(ctx, session);
  if (killed) {
    report.SessionsKilled.push_back(tmux::SanitizeName(session));
  } else if (!SessionWasNotRunning(killed.error())) {
    report.Failures.push_back(
        Error::Wrap("kill session " + tmux::SanitizeName(session), killed.error()));
  }
}

void RemoveWorktree(const worktree::Manager& wt, const Context& ctx, const std::string& projectRoot,
                    const std::string& name, KillReport& report) {
  ++report.WorktreesTried;
  auto removed = wt.Remove(ctx, projectRoot, name);
  if (!removed) {
    report.Failures.push_back(Error::Wrap("remove worktree " + name, removed.error()));
    return;
  }
  if (removed->NotAWorktree) {
    report.Failures.push_back(Error("remove worktree " + name + ": " +
                                    worktree::WorktreePath(projectRoot, name) +
                                    " is not a worktree of this repository; it and its branch "
                                    "were left alone"));
    return;
  }
  report.WorktreesRemoved.push_back(name);
}

}  // namespace

std::string BuildCommand(std::string_view name) {
  return "/cv:build --filter " + std::string(name);
}

Manager::Manager(std::shared_ptr<exec::Executor> executor)
    : exec_(executor), tmux_(executor), worktree_(executor) {}

Instance Manager::Create(const std::string& title, const std::string& frontierPath,
                         const std::string& name, const std::string& program) const {
  Instance inst = NewInstance(title, frontierPath, program);
  inst.TmuxSession = tmux::SessionName(name);
  return inst;
}

Expected<Instance> Manager::Start(const Context& ctx, Instance inst, const std::string& projectRoot,
                                  const std::string& name,
                                  std::chrono::nanoseconds startupDelay) const {
  inst.Status = Status::Loading;

  auto wtPath = worktree_.Create(ctx, projectRoot, name);
  if (!wtPath) return Fail(Error::Wrap("create worktree", wtPath.error()));
  inst.WorktreePath = *wtPath;

  if (auto made = tmux_.CreateSession(ctx, name, *wtPath, inst.Program); !made) {
    return Fail(Error::Wrap("create tmux session", made.error()));
  }
  inst.TmuxSession = tmux::SessionName(name);
  inst.Status = Status::Running;

  if (startupDelay > std::chrono::nanoseconds::zero()) {
    TypeBuildCommandLater(tmux_, ctx, name, startupDelay);
  } else {
    (void)tmux_.SendCommand(ctx, name, BuildCommand(name));
  }
  return inst;
}

KillReport Manager::Kill(const Context& ctx, const Instance& inst,
                         const std::string& projectRoot) const {
  KillReport report;
  EndSession(tmux_, ctx, inst.TmuxSession, report);
  EndSession(tmux_, ctx, tmux::TerminalSessionName(inst.TmuxSession), report);
  if (auto name = NameFromWorktree(inst.WorktreePath, projectRoot)) {
    RemoveWorktree(worktree_, ctx, projectRoot, *name, report);
  }
  return report;
}

KillReport Manager::KillAll(const Context& ctx, const std::string& projectRoot) const {
  KillReport report;
  auto sessions = tmux_.ListSessions(ctx);
  if (!sessions) {
    report.Failures.push_back(sessions.error());
  } else {
    for (const std::string& session : *sessions) EndSession(tmux_, ctx, session, report);
  }
  if (projectRoot.empty()) return report;
  auto found = worktree::DiscoverAll(projectRoot);
  if (!found) {
    report.Failures.push_back(Error::Wrap("discover worktrees", found.error()));
    return report;
  }
  for (const worktree::DiscoveredWorktree& wt : *found) {
    RemoveWorktree(worktree_, ctx, projectRoot, wt.FrontierName, report);
  }
  return report;
}

std::string Manager::NameOf(const Instance& inst, const std::string& projectRoot) const {
  if (auto name = NameFromWorktree(inst.WorktreePath, projectRoot)) return *name;
  return inst.Title;
}

bool Manager::BelongsTo(const Instance& inst, const std::string& projectRoot) const {
  return inst.WorktreePath.empty() || NameFromWorktree(inst.WorktreePath, projectRoot).has_value();
}

std::string Manager::BranchOf(const Instance& inst, const std::string& projectRoot) const {
  return worktree::BranchName(NameOf(inst, projectRoot));
}

std::optional<std::string> Manager::NameFromWorktree(const std::string& wtPath,
                                                     const std::string& projectRoot) const {
  const std::string prefix = worktree::WorktreePath(projectRoot, "");
  if (wtPath.size() <= prefix.size()) return std::nullopt;
  if (wtPath.compare(0, prefix.size(), prefix) != 0) return std::nullopt;
  std::string name = wtPath.substr(prefix.size());
  // Remove acts on WorktreePath(projectRoot, name), which is normalised:
  // only a name that leads back to this very path is safe to act on.
  if (worktree::WorktreePath(projectRoot, name) != wtPath) return std::nullopt;
  return name;
}

}  // namespace corvalith::session
