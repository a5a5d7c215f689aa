// The branch workflow of the monitor: pushing an instance's branch,
// checking it out (freeing the branch for the main repository), resuming a
// paused instance, and noticing instances whose tmux session has gone away.
// The git and tmux work runs in background commands; the row shows the
// loading glyph meanwhile and the outcome is a message.
#include <algorithm>
#include <filesystem>
#include <system_error>

#include "tui/app.h"
#include "worktree/changes.h"

namespace corvalith::tui {

namespace {

// "3 changed files", "1 changed file".
std::string ChangedFiles(int n) {
  return std::to_string(n) + (n == 1 ? " changed file" : " changed files");
}

std::string CommitMessage(const session::Instance& inst) {
  return "corvalith: work of instance " + inst.Title;
}

// The instance's name as the worktree manager knows it: derived from its
// worktree path where that belongs to this repository, else its title.
std::string SiteName(const session::Manager& mgr, const session::Instance& inst,
                     const std::string& projectRoot) {
  if (auto name = mgr.deriveFrontierNameFromWorktree(inst.WorktreePath, projectRoot)) {
    return *name;
  }
  return inst.Title;
}

}  // namespace

bool DirectoryExists(const std::string& path) {
  std::error_code ec;
  return !path.empty() && std::filesystem::is_directory(path, ec);
}

bool App::idle(const session::InstancePtr& inst) {
  if (!inst) return false;
  if (pending.count(inst.get()) != 0) {
    showMessage(inst->Title + " is still starting", MessageKind::Info);
    return false;
  }
  if (busy.count(inst.get()) != 0) {
    showMessage(inst->Title + " is busy", MessageKind::Info);
    return false;
  }
  // The state file is shared by every repository: an instance whose
  // worktree lies beside another one is not this repository's to push,
  // free or resume.
  if (!inst->WorktreePath.empty() &&
      !sessionMgr->deriveFrontierNameFromWorktree(inst->WorktreePath, projectRoot)) {
    showMessage(inst->Title + " belongs to another repository", MessageKind::Error);
    return false;
  }
  return true;
}

// The questions of the push and checkout dialogs need git (the remote, the
// count of changed files), so they are asked in a background command and
// the dialog opens when the answer arrives.
term::Cmd App::askPush() {
  session::InstancePtr inst = instanceList->Selected();
  if (questionInFlight || !idle(inst)) return {};
  questionInFlight = true;
  auto ex = executor;
  std::string root = projectRoot;
  std::string dir = inst->WorktreePath;
  std::string branch = worktree::BranchName(SiteName(*sessionMgr, *inst, projectRoot));
  return [ex, inst, root, dir, branch]() -> term::Msg {
    const Context ctx = Context::Background();
    questionMsg msg{inst, Confirm::Push, "Push Branch", "", "push " + branch, std::nullopt};
    auto remote = worktree::PushRemote(ctx, *ex, root, branch);
    if (!remote) {
      msg.err = remote.error();
      return msg;
    }
    int changes = 0;
    if (DirectoryExists(dir)) {
      auto pendingChanges = worktree::PendingChanges(ctx, *ex, dir);
      if (!pendingChanges) {
        msg.err = pendingChanges.error();
        return msg;
      }
      changes = *pendingChanges;
    }
    msg.question = changes > 0 ? "Commit " + ChangedFiles(changes) + " and push " + branch +
                                     " to " + *remote + "?"
                               : "Push " + branch + " to " + *remote + "?";
    return msg;
  };
}

term::Cmd App::askCheckout() {
  session::InstancePtr inst = instanceList->Selected();
  if (questionInFlight || !idle(inst)) return {};
  const std::string branch = worktree::BranchName(SiteName(*sessionMgr, *inst, projectRoot));
  if (inst->Status == session::StatusPaused && !DirectoryExists(inst->WorktreePath)) {
    showMessage(branch + " is already free: git checkout " + branch, MessageKind::Info);
    return {};
  }
  questionInFlight = true;
  auto ex = executor;
  std::string dir = inst->WorktreePath;
  return [ex, inst, dir, branch]() -> term::Msg {
    questionMsg msg{inst, Confirm::Checkout,    "Checkout Worktree",
                    "",   "checkout " + branch, std::nullopt};
    std::string question = "Free " + branch + " for checkout?";
    if (DirectoryExists(dir)) {
      auto changes = worktree::PendingChanges(Context::Background(), *ex, dir);
      if (!changes) {
        msg.err = changes.error();
        return msg;
      }
      if (*changes > 0) question = "Commit " + ChangedFiles(*changes) + " and free " + branch + "?";
    }
    msg.question = question + " The agent's session ends and its worktree is removed.";
    return msg;
  };
}

void App::applyQuestion(const questionMsg& msg) {
  questionInFlight = false;
  if (msg.err) {
    showError(msg.what, *msg.err);
    return;
  }
  // A dialog the user opened meanwhile wins; the question can be asked again.
  if (overlay->IsActive()) return;
  confirmKind = msg.kind;
  confirmTarget = msg.inst;
  overlay->Show(OverlayConfirmation, msg.title, msg.question);
}

term::Cmd App::pushCmd(const session::InstancePtr& inst) {
  busy.insert(inst.get());
  setInstances();
  auto ex = executor;
  std::string root = projectRoot;
  std::string dir = inst->WorktreePath;
  std::string branch = worktree::BranchName(SiteName(*sessionMgr, *inst, projectRoot));
  std::string message = CommitMessage(*inst);
  return [ex, inst, root, dir, branch, message]() -> term::Msg {
    const Context ctx = Context::Background();
    workflowMsg msg{inst, Workflow::Push, "", "", false, std::nullopt};
    std::string from = DirectoryExists(dir) ? dir : root;
    bool committed = false;
    if (from == dir) {
      auto commit = worktree::CommitAll(ctx, *ex, dir, message);
      if (!commit) {
        msg.err = commit.error();
        return msg;
      }
      committed = *commit;
    }
    auto remote = worktree::Push(ctx, *ex, root, from, branch);
    if (!remote) {
      msg.err = remote.error();
      return msg;
    }
    msg.text = (committed ? "Committed and pushed " : "Pushed ") + branch + " to " + *remote;
    return msg;
  };
}

term::Cmd App::checkoutCmd(const session::InstancePtr& inst) {
  busy.insert(inst.get());
  setInstances();
  auto ex = executor;
  auto tm = tmuxMgr;
  std::string root = projectRoot;
  std::string dir = inst->WorktreePath;
  std::string site = SiteName(*sessionMgr, *inst, projectRoot);
  std::string session = inst->TmuxSession;
  std::string message = CommitMessage(*inst);
  return [ex, tm, inst, root, dir, site, session, message]() -> term::Msg {
    const Context ctx = Context::Background();
    const std::string branch = worktree::BranchName(site);
    workflowMsg msg{inst, Workflow::Checkout, "", "", false, std::nullopt};
    if (DirectoryExists(dir)) {
      if (auto commit = worktree::CommitAll(ctx, *ex, dir, message); !commit) {
        msg.err = commit.error();
        return msg;
      }
    }
    (void)tm->Kill(ctx, session);
    (void)tm->Kill(ctx, tmux::TerminalSessionName(session));
    msg.sessionEnded = true;
    if (DirectoryExists(dir)) {
      if (auto removed = worktree::RemoveKeepBranch(ctx, *ex, root, site); !removed) {
        msg.err = removed.error();
        return msg;
      }
    }
    msg.text = branch + " is free: git checkout " + branch;
    return msg;
  };
}

term::Cmd App::resume() {
  session::InstancePtr inst = instanceList->Selected();
  if (!inst || inst->Status != session::StatusPaused || !idle(inst)) return {};
  busy.insert(inst.get());
  setInstances();
  auto wt = wtMgr;
  auto tm = tmuxMgr;
  std::string root = projectRoot;
  std::string site = SiteName(*sessionMgr, *inst, projectRoot);
  std::string prog = inst->Program.empty() ? kDefaultProgram : inst->Program;
  return [wt, tm, inst, root, site, prog]() -> term::Msg {
    const Context ctx = Context::Background();
    workflowMsg msg{inst, Workflow::Resume, "", "", false, std::nullopt};
    auto dir = wt->Create(ctx, root, site);
    if (!dir) {
      msg.err = Error::Wrap("create worktree", dir.error());
      return msg;
    }
    msg.worktreePath = *dir;
    auto has = tm->HasSession(ctx, site);
    if (!has || !*has) {
      if (auto made = tm->CreateSession(ctx, site, *dir, prog); !made) {
        msg.err = Error::Wrap("create tmux session", made.error());
        return msg;
      }
    }
    msg.text = "Resumed " + inst->Title;
    return msg;
  };
}

void App::applyWorkflow(const workflowMsg& msg) {
  busy.erase(msg.inst.get());
  setInstances();
  session::Instance& inst = *msg.inst;
  const bool known = std::find(instances.begin(), instances.end(), msg.inst) != instances.end();
  switch (msg.kind) {
    case Workflow::Push:
      break;
    case Workflow::Checkout:
      if (msg.sessionEnded && known) {
        inst.Status = session::StatusPaused;
        liveSince.erase(msg.inst.get());
        save();
      }
      break;
    case Workflow::Resume:
      if (!msg.worktreePath.empty()) inst.WorktreePath = msg.worktreePath;
      if (!msg.err && known) {
        inst.TmuxSession = tmux::SessionName(SiteName(*sessionMgr, inst, projectRoot));
        inst.Status = session::StatusRunning;
        liveSince[msg.inst.get()] = std::chrono::steady_clock::now();
      }
      if (known) save();
      break;
  }
  if (msg.err) {
    const char* what = msg.kind == Workflow::Push       ? "push "
                       : msg.kind == Workflow::Checkout ? "checkout "
                                                        : "resume ";
    showError(what + inst.Title, *msg.err);
  } else {
    showMessage(msg.text, MessageKind::Success);
  }
}

term::Cmd App::sessionsCmd() {
  const auto now = std::chrono::steady_clock::now();
  if (sessionsInFlight || now - lastSessionCheck < kSessionCheckPeriod) return {};
  // Only a running or ready record can turn paused: with none, tmux is not
  // asked at all (an idle monitor would otherwise start one every period).
  const bool watched =
      std::any_of(instances.begin(), instances.end(), [](const session::InstancePtr& inst) {
        return inst->Status == session::StatusRunning || inst->Status == session::StatusReady;
      });
  if (!watched) return {};
  sessionsInFlight = true;
  lastSessionCheck = now;
  auto tm = tmuxMgr;
  return [tm, now]() -> term::Msg {
    sessionsMsg msg{{}, now, std::nullopt};
    auto names = tm->ListSessions(Context::Background());
    if (names) {
      msg.names = std::move(*names);
    } else {
      msg.err = names.error();
    }
    return msg;
  };
}

void App::applySessions(const sessionsMsg& msg) {
  sessionsInFlight = false;
  if (msg.err) return;  // tmux could not be asked: nothing is known
  bool changed = false;
  for (const auto& inst : instances) {
    if (inst->Status != session::StatusRunning && inst->Status != session::StatusReady) continue;
    if (pending.count(inst.get()) != 0 || busy.count(inst.get()) != 0) continue;
    auto since = liveSince.find(inst.get());
    if (since != liveSince.end() && since->second >= msg.askedAt) continue;
    if (std::find(msg.names.begin(), msg.names.end(), inst->TmuxSession) != msg.names.end()) {
      continue;
    }
    // Its agent has gone (it exited, or the machine restarted): r brings it
    // back.
    inst->Status = session::StatusPaused;
    changed = true;
  }
  if (changed) save();
}

}  // namespace corvalith::tui
