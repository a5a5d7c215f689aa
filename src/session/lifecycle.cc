#include "session/lifecycle.h"

#include <condition_variable>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>

namespace corvalith::session {

namespace {

// Waits `delay` or until `ctx` is cancelled; true when the full delay
// passed.
bool SleepUnlessCancelled(const Context& ctx, std::chrono::nanoseconds delay) {
  struct Wake {
    std::mutex mu;
    std::condition_variable cv;
    bool cancelled = false;
  };
  auto wake = std::make_shared<Wake>();
  // Declared before the lock, so the lock is released before the callback
  // is unregistered (which waits for a callback that is running).
  Context::Callback onCancel = ctx.OnCancel([wake] {
    std::lock_guard<std::mutex> lock(wake->mu);
    wake->cancelled = true;
    wake->cv.notify_all();
  });
  std::unique_lock<std::mutex> lock(wake->mu);
  return !wake->cv.wait_for(lock, delay, [&] { return wake->cancelled; });
}

// Types the build command into the session of `name` after `delay`, from a
// thread of its own that holds only what it is given here.
void TypeBuildCommandLater(std::shared_ptr<tmux::Manager> tmux, Context ctx, std::string name,
                           std::chrono::nanoseconds delay) {
  try {
    std::thread([tmux = std::move(tmux), ctx = std::move(ctx), name = std::move(name), delay] {
      if (!SleepUnlessCancelled(ctx, delay)) return;
      (void)tmux->SendCommand(ctx, name, BuildCommand(name));
    }).detach();
  } catch (const std::system_error&) {
    // No thread to be had: the command is not typed, like any other typing
    // failure.
  }
}

}  // namespace

std::string BuildCommand(std::string_view frontierName) {
  return "/cv:build --filter " + std::string(frontierName);
}

Manager::Manager(std::shared_ptr<tmux::Manager> tmuxMgr, std::shared_ptr<worktree::Manager> wtMgr)
    : tmux_(std::move(tmuxMgr)), worktree_(std::move(wtMgr)) {}

InstancePtr Manager::Create(const std::string& title, const std::string& frontierPath,
                            const std::string& frontierName, const std::string& program) const {
  InstancePtr inst = NewInstance(title, frontierPath, program);
  inst->TmuxSession = tmux::SessionName(frontierName);
  return inst;
}

Expected<void> Manager::Start(const Context& ctx, const InstancePtr& inst,
                              const std::string& projectRoot, const std::string& frontierName,
                              std::chrono::nanoseconds startupDelay) const {
  if (!inst) return Fail(Error("start instance: no record"));
  inst->Status = StatusLoading;

  auto wtPath = worktree_->Create(ctx, projectRoot, frontierName);
  if (!wtPath) return Fail(Error::Wrap("create worktree", wtPath.error()));
  inst->WorktreePath = *wtPath;

  if (auto made = tmux_->CreateSession(ctx, frontierName, *wtPath, inst->Program); !made) {
    return Fail(Error::Wrap("create tmux session", made.error()));
  }
  inst->TmuxSession = tmux::SessionName(frontierName);
  inst->Status = StatusRunning;

  if (startupDelay > std::chrono::nanoseconds::zero()) {
    TypeBuildCommandLater(tmux_, ctx, frontierName, startupDelay);
  } else {
    (void)tmux_->SendCommand(ctx, frontierName, BuildCommand(frontierName));
  }
  return {};
}

Expected<void> Manager::Kill(const Context& ctx, const InstancePtr& inst,
                             const std::string& projectRoot, bool removeWorktree) const {
  if (!inst) return {};
  (void)tmux_->Kill(ctx, inst->TmuxSession);
  if (removeWorktree && !inst->WorktreePath.empty()) {
    if (auto name = deriveFrontierNameFromWorktree(inst->WorktreePath, projectRoot)) {
      (void)worktree_->Remove(ctx, projectRoot, *name);
    }
  }
  inst->Status = StatusDone;
  return {};
}

std::optional<std::string> Manager::deriveFrontierNameFromWorktree(
    const std::string& wtPath, const std::string& projectRoot) const {
  const std::string prefix = worktree::WorktreePath(projectRoot, "");
  if (wtPath.size() <= prefix.size()) return std::nullopt;
  if (wtPath.compare(0, prefix.size(), prefix) != 0) return std::nullopt;
  std::string name = wtPath.substr(prefix.size());
  // Remove acts on WorktreePath(projectRoot, name), which is normalised:
  // only a name that leads back to this very path is safe to act on.
  if (worktree::WorktreePath(projectRoot, name) != wtPath) return std::nullopt;
  return name;
}

std::shared_ptr<Manager> NewManager(std::shared_ptr<tmux::Manager> tmuxMgr,
                                    std::shared_ptr<worktree::Manager> wtMgr) {
  return std::make_shared<Manager>(std::move(tmuxMgr), std::move(wtMgr));
}

}  // namespace corvalith::session
