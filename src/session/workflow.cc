// The branch workflow of an instance: pushing its branch, checking it out
// (freeing the branch for the main repository) and resuming a paused
// instance, with the questions asked before the first two.
#include <utility>

#include "session/lifecycle.h"
#include "worktree/changes.h"

namespace corvalith::session {

namespace {

// "3 changed files", "1 changed file".
std::string ChangedFiles(int n) {
  return std::to_string(n) + (n == 1 ? " changed file" : " changed files");
}

std::string CommitMessage(const Instance& inst) {
  return "corvalith: work of instance " + inst.Title;
}

ActionError StepFailed(std::string step, Error cause) {
  return ActionError{std::move(step), std::move(cause)};
}

}  // namespace

ActionResult<Question> Manager::AskPush(const Context& ctx, const Instance& inst,
                                        const std::string& projectRoot) const {
  const std::string branch = BranchOf(inst, projectRoot);
  const std::string step = "push " + branch;
  auto remote = worktree::PushRemote(ctx, *exec_, projectRoot, branch);
  if (!remote) return unexpected(StepFailed(step, remote.error()));
  int changes = 0;
  if (HasWorktree(inst)) {
    auto pending = worktree::PendingChanges(ctx, *exec_, inst.WorktreePath);
    if (!pending) return unexpected(StepFailed(step, pending.error()));
    changes = *pending;
  }
  Question question{"Push Branch", ""};
  question.Text = changes > 0 ? "Commit " + ChangedFiles(changes) + " and push " + branch + " to " +
                                    *remote + "?"
                              : "Push " + branch + " to " + *remote + "?";
  return question;
}

ActionResult<std::string> Manager::Push(const Context& ctx, const Instance& inst,
                                        const std::string& projectRoot) const {
  const std::string step = "push " + inst.Title;
  const std::string branch = BranchOf(inst, projectRoot);
  // Without its worktree the branch is pushed as the repository has it.
  const bool inWorktree = HasWorktree(inst);
  const std::string& from = inWorktree ? inst.WorktreePath : projectRoot;
  bool committed = false;
  if (inWorktree) {
    auto commit = worktree::CommitAll(ctx, *exec_, inst.WorktreePath, CommitMessage(inst));
    if (!commit) return unexpected(StepFailed(step, commit.error()));
    committed = *commit;
  }
  auto remote = worktree::Push(ctx, *exec_, projectRoot, from, branch);
  if (!remote) return unexpected(StepFailed(step, remote.error()));
  return (committed ? "Committed and pushed " : "Pushed ") + branch + " to " + *remote;
}

ActionResult<Manager::CheckoutQuestion> Manager::AskCheckout(const Context& ctx,
                                                             const Instance& inst,
                                                             const std::string& projectRoot) const {
  const std::string branch = BranchOf(inst, projectRoot);
  CheckoutQuestion answer;
  const bool inWorktree = HasWorktree(inst);
  if (inst.Status == Status::Paused && !inWorktree) {
    answer.Free = branch + " is already free: git checkout " + branch;
    return answer;
  }
  std::string text = "Free " + branch + " for checkout?";
  if (inWorktree) {
    auto changes = worktree::PendingChanges(ctx, *exec_, inst.WorktreePath);
    if (!changes) return unexpected(StepFailed("checkout " + branch, changes.error()));
    if (*changes > 0) text = "Commit " + ChangedFiles(*changes) + " and free " + branch + "?";
  }
  answer.Ask = Question{"Checkout Worktree",
                        text + " The agent's session ends and its worktree is removed."};
  return answer;
}

CheckoutReport Manager::Checkout(const Context& ctx, const Instance& inst,
                                 const std::string& projectRoot) const {
  CheckoutReport report;
  const std::string step = "checkout " + inst.Title;
  const std::string name = NameOf(inst, projectRoot);
  const std::string branch = worktree::BranchName(name);
  if (HasWorktree(inst)) {
    if (auto commit = worktree::CommitAll(ctx, *exec_, inst.WorktreePath, CommitMessage(inst));
        !commit) {
      report.Err = StepFailed(step, commit.error());
      return report;
    }
  }
  // The sessions may have ended already; either way they are gone now.
  (void)tmux_.Kill(ctx, inst.TmuxSession);
  (void)tmux_.Kill(ctx, tmux::TerminalSessionName(inst.TmuxSession));
  report.SessionEnded = true;
  if (HasWorktree(inst)) {
    if (auto removed = worktree::RemoveKeepBranch(ctx, *exec_, projectRoot, name); !removed) {
      report.Err = StepFailed(step, removed.error());
      return report;
    }
  }
  report.Text = branch + " is free: git checkout " + branch;
  return report;
}

ResumeReport Manager::Resume(const Context& ctx, const Instance& inst,
                             const std::string& projectRoot) const {
  ResumeReport report;
  const std::string step = "resume " + inst.Title;
  const std::string name = NameOf(inst, projectRoot);
  auto dir = worktree_.Create(ctx, projectRoot, name);
  if (!dir) {
    report.Err = StepFailed(step, Error::Wrap("create worktree", dir.error()));
    return report;
  }
  Instance record = inst;
  record.WorktreePath = *dir;
  // An agent that still runs is kept; only a missing one is started again.
  auto has = tmux_.HasSession(ctx, name);
  if (!has || !*has) {
    const std::string program = inst.Program.empty() ? kDefaultProgram : inst.Program;
    if (auto made = tmux_.CreateSession(ctx, name, *dir, program); !made) {
      report.Record = std::move(record);
      report.Err = StepFailed(step, Error::Wrap("create tmux session", made.error()));
      return report;
    }
  }
  record.TmuxSession = tmux::SessionName(name);
  record.Status = Status::Running;
  report.Record = std::move(record);
  report.Text = "Resumed " + inst.Title;
  return report;
}

}  // namespace corvalith::session
