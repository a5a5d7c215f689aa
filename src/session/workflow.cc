// The branch workflow of an instance: pushing its branch, checking it out
// (freeing the branch for the main repository) and resuming a paused
// instance, with the questions asked before the first two, and the
// question before a kill.
#include <utility>

#include "session/lifecycle.h"
#include "worktree/changes.h"
#include "worktree/path.h"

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

// "1 uncommitted file", "3 unpushed commits".
std::string Counted(int n, const std::string& what) {
  return std::to_string(n) + " " + what + (n == 1 ? "" : "s");
}

// Whether `a` and `b` name the same directory in `files`.
bool SameDirectory(exec::FileSystem& files, const std::string& a, const std::string& b) {
  if (worktree::CleanPath(a) == worktree::CleanPath(b)) return true;
  return files.SameFile(a, b).value_or(false);
}

}  // namespace

ActionResult<Question> Manager::AskPush(const Context& ctx, const Instance& inst) const {
  const worktree::Changes repo = ChangesAt(RootOf(inst));
  const std::string branch = BranchOf(inst);
  const std::string step = "push " + branch;
  auto remote = repo.PushRemote(ctx, branch);
  if (!remote) return unexpected(StepFailed(step, remote.error()));
  int changes = 0;
  if (HasWorktree(inst)) {
    auto pending = repo.PendingChanges(ctx, inst.WorktreePath);
    if (!pending) return unexpected(StepFailed(step, pending.error()));
    changes = *pending;
  }
  Question question{"Push Branch", ""};
  question.Text = changes > 0 ? "Commit " + ChangedFiles(changes) + " and push " + branch + " to " +
                                    *remote + "?"
                              : "Push " + branch + " to " + *remote + "?";
  return question;
}

ActionResult<Question> Manager::AskKill(const Context& ctx, const Instance& inst) const {
  Question question{"Kill Instance", "Kill '" + inst.Title + "'?"};
  // A record that never got its worktree has nothing of its own to lose,
  // and one whose repository cannot be told keeps its worktree anyway.
  if (inst.WorktreePath.empty()) return question;
  auto owner = OwnerOf(ctx, inst.WorktreePath, RootOf(inst));
  if (!owner) return question;
  auto risk = ChangesAt(owner->Root).WorkAtRisk(ctx, owner->Name);
  if (!risk) return unexpected(StepFailed("kill " + inst.Title, risk.error()));
  // Deleting the branch loses the commits that nothing else holds; those
  // on another branch, a tag or a remote stay.
  const int files = risk->PendingFiles.value_or(0);
  const int commits = risk->OnlyOnBranch;
  std::string lost;
  if (files > 0) lost = Counted(files, "uncommitted file");
  if (commits > 0) lost += (lost.empty() ? "" : " and ") + Counted(commits, "unpushed commit");
  if (!lost.empty()) question.Text += " " + lost + " will be deleted.";
  return question;
}

ActionResult<std::string> Manager::Push(const Context& ctx, const Instance& inst) const {
  const worktree::Changes repo = ChangesAt(RootOf(inst));
  const std::string step = "push " + inst.Title;
  const std::string branch = BranchOf(inst);
  // Without its worktree the branch is pushed as the repository has it.
  const bool inWorktree = HasWorktree(inst);
  const std::string& from = inWorktree ? inst.WorktreePath : repo.Root();
  bool committed = false;
  if (inWorktree) {
    auto commit = repo.CommitAll(ctx, inst.WorktreePath, CommitMessage(inst));
    if (!commit) return unexpected(StepFailed(step, commit.error()));
    committed = *commit;
  }
  auto remote = repo.Push(ctx, from, branch);
  if (!remote) return unexpected(StepFailed(step, remote.error()));
  return (committed ? "Committed and pushed " : "Pushed ") + branch + " to " + *remote;
}

ActionResult<CheckoutQuestion> Manager::AskCheckout(const Context& ctx,
                                                    const Instance& inst) const {
  const std::string branch = BranchOf(inst);
  CheckoutQuestion answer;
  const bool inWorktree = HasWorktree(inst);
  if (inst.Status == Status::Paused && !inWorktree) {
    answer.Free = branch + " is already free: git checkout " + branch;
    return answer;
  }
  std::string text = "Free " + branch + " for checkout?";
  if (inWorktree) {
    auto changes = changes_.PendingChanges(ctx, inst.WorktreePath);
    if (!changes) return unexpected(StepFailed("checkout " + branch, changes.error()));
    if (*changes > 0) text = "Commit " + ChangedFiles(*changes) + " and free " + branch + "?";
  }
  answer.Ask = Question{"Checkout Worktree",
                        text + " The agent's session ends and its worktree is removed."};
  return answer;
}

CheckoutReport Manager::Checkout(const Context& ctx, const Instance& inst) const {
  CheckoutReport report;
  const worktree::Changes repo = ChangesAt(RootOf(inst));
  const std::string step = "checkout " + inst.Title;
  const std::string name = NameOf(inst);
  const std::string branch = worktree::BranchName(name);
  if (HasWorktree(inst)) {
    if (auto commit = repo.CommitAll(ctx, inst.WorktreePath, CommitMessage(inst)); !commit) {
      report.Err = StepFailed(step, commit.error());
      return report;
    }
  }
  // The sessions may have ended already; either way they are gone now, and
  // so is what the agent still waited to be typed.
  CancelTyping(inst.TmuxSession);
  (void)tmux_.Kill(ctx, inst.TmuxSession);
  (void)tmux_.Kill(ctx, tmux::TerminalSessionName(inst.TmuxSession));
  report.SessionEnded = true;
  if (HasWorktree(inst)) {
    if (auto removed = repo.RemoveKeepBranch(ctx, name); !removed) {
      report.Err = StepFailed(step, removed.error());
      return report;
    }
  }
  report.Text = branch + " is free: git checkout " + branch;
  return report;
}

ResumeReport Manager::Resume(const Context& ctx, const Instance& inst, bool restore) const {
  ResumeReport report;
  const std::string root = RootOf(inst);
  const worktree::Manager wt = WorktreesAt(root);
  const worktree::Changes repo = ChangesAt(root);
  const std::string step = "resume " + inst.Title;
  const std::string name = NameIn(inst, root);
  const std::string session = tmux::SessionName(name);
  const std::string program = inst.Program.empty() ? kDefaultProgram : inst.Program;
  const std::string branch = worktree::BranchName(name);

  // No branch is made here: a new one from HEAD would hold none of the
  // instance's work and pass for it.
  auto made = wt.Make(ctx, name, /*makeBranch=*/false);
  std::string restoredFrom;
  if (!made && made.error().Is(worktree::kBranchGone)) {
    auto remote = repo.RemoteWithBranch(ctx, branch);
    const std::string gone = "its worktree and branch " + branch + " are gone";
    if (!remote) {
      report.Err = StepFailed(
          step, Error::Wrap(gone + ", and whether the remote has the branch is not known",
                            remote.error()));
      return report;
    }
    if (!*remote) {
      report.Err =
          StepFailed(step, Error(gone + ": there is nothing to resume; D removes the entry"));
      return report;
    }
    if (!restore) {
      report.Restore = Question{"Restore Branch", "The worktree and branch of '" + inst.Title +
                                                      "' are gone, but " + **remote + " has " +
                                                      branch + ". Restore " + branch + " from " +
                                                      **remote + " and resume?"};
      return report;
    }
    if (auto fetched = repo.FetchBranch(ctx, **remote, branch); !fetched) {
      report.Err = StepFailed(step, Error::Wrap("restore " + branch, fetched.error()));
      return report;
    }
    restoredFrom = **remote;
    made = wt.Make(ctx, name, /*makeBranch=*/false);
  }
  if (!made) {
    report.Err = StepFailed(step, Error::Wrap("create worktree", made.error()));
    return report;
  }
  Instance record = Placed(inst, root);
  record.WorktreePath = made->WorktreePath;
  // A failure from here on takes away the worktree and branch just made.
  auto failed = [&](Error cause) {
    auto undone = wt.Undo(ctx, name, *made);
    if (!made->MadeWorktree || !undone) report.Record = record;
    if (!undone) {
      cause = Error::Wrap(cause.Message() + "; undoing what was made failed", undone.error());
    }
    report.Err = StepFailed(step, std::move(cause));
    return report;
  };
  // The agent is started in its own worktree or nowhere.
  if (auto there = wt.CheckWorktree(ctx, made->WorktreePath); !there) {
    return failed(Error::Wrap("create worktree", there.error()));
  }

  auto running = tmux_.DescribeSession(ctx, session);
  if (!running) return failed(running.error());
  if (!*running) {
    if (auto created = tmux_.CreateSession(ctx, session, made->WorktreePath, program); !created) {
      return failed(Error::Wrap("create tmux session", created.error()));
    }
  } else if (!SameDirectory(host_->Files(), (*running)->Path, made->WorktreePath)) {
    // Another record's agent under the same session name: not this one's.
    return failed(Error("the session " + session + " belongs to another instance: it runs in " +
                        (*running)->Path));
  } else if ((*running)->Dead) {
    // The agent exited and its pane stayed: start it again there.
    if (auto respawned = tmux_.RespawnPane(ctx, session, made->WorktreePath, program); !respawned) {
      return failed(respawned.error());
    }
  }
  // An agent that still runs is kept as it is.
  record.TmuxSession = session;
  record.Status = Status::Running;
  report.Record = std::move(record);
  report.Text = restoredFrom.empty() ? "Resumed " + inst.Title
                                     : "Restored " + branch + " from " + restoredFrom +
                                           " and resumed " + inst.Title;
  return report;
}

}  // namespace corvalith::session
