// The instance domain: every action on an instance goes through the session
// Manager. It creates and starts instances (worktree, branch, tmux session,
// agent, build command), kills them (agent session, shell session, worktree
// and branch), pushes and checks out their branches, resumes paused ones,
// and answers what the monitor shows: the text of an agent's or a shell's
// pane, the diff of a worktree, and which sessions are alive.
//
// Records are values. No action changes a record in place: an action takes
// the record (a copy, or a const reference the caller keeps unchanged for
// the call) and returns what came of it, so a background task never shares
// a record with the event loop. The Manager holds only its collaborators,
// which are stateless, so one Manager may be used from several threads at
// once; it is shared (std::shared_ptr) by the monitor and its background
// tasks, which may outlive the monitor's loop.
#pragma once

#include <chrono>
#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "exec/executor.h"
#include "session/instance.h"
#include "tmux/session.h"
#include "worktree/changes.h"
#include "worktree/worktree.h"

namespace corvalith::session {

// The text typed into a new instance's session: "/cv:build --filter " and
// the instance name, unchanged (not sanitized, not quoted).
std::string BuildCommand(std::string_view name);

// The program a record runs: its own, or "claude" when it has none.
inline constexpr const char* kDefaultProgram = "claude";

// Which pane of an instance: its agent's session or its shell session (the
// monitor's Terminal tab).
enum class Pane { Agent, Shell };

// A failed action: the step that failed, in the words the user is shown
// ("push corvalith/auth", "checkout auth"), and why.
struct ActionError {
  std::string Step;
  Error Cause;
};

template <class T>
using ActionResult = expected<T, ActionError>;

// What a kill did. Every step is tried even when an earlier one failed;
// the failures are listed in the order they happened.
struct KillReport {
  std::vector<std::string> SessionsKilled;    // tmux sessions that were ended
  std::vector<std::string> WorktreesRemoved;  // instance names whose worktree and branch went
  std::vector<Error> Failures;
  // How many sessions and worktrees the kill set out to end, whatever came
  // of each (ended, not running, failed).
  std::size_t SessionsTried = 0;
  std::size_t WorktreesTried = 0;
  bool Ok() const { return Failures.empty(); }
};

// A yes/no question to put to the user before an action: the dialog's
// title and its text.
struct Question {
  std::string Title;
  std::string Text;
};

// What a checkout came to. The agent's session may have been ended even
// when a later step failed; then Err is set and SessionEnded too.
struct CheckoutReport {
  bool SessionEnded = false;
  std::string Text;  // what to tell the user on success
  std::optional<ActionError> Err;
};

// A resumed instance: the record as it runs again, and what to tell the
// user. Record is set (with its worktree path) whenever the worktree came
// back, also when the session then failed; Err says why.
struct ResumeReport {
  std::optional<Instance> Record;
  std::string Text;
  std::optional<ActionError> Err;
};

class Manager {
 public:
  // A Manager that runs git and tmux through `executor`.
  explicit Manager(std::shared_ptr<exec::Executor> executor);

  // A new record (NewInstance) whose TmuxSession is already the session
  // name of `name`. Runs neither git nor tmux.
  Instance Create(const std::string& title, const std::string& frontierPath,
                  const std::string& name, const std::string& program) const;

  // Starts the record `inst` (as Create made it) under `name` in the
  // repository at `projectRoot`: creates the worktree (on failure an error
  // "create worktree: ..." that wraps the cause, and nothing else runs),
  // creates the tmux session running inst.Program there ("create tmux
  // session: ...", wrapping the cause; the worktree stays), and returns the
  // record with its worktree path, session name and Status::Running.
  // Then types the build command and Enter: at once when `startupDelay` is
  // zero or less, else from a detached task after the delay, which Start
  // does not wait for; it holds only the name, a copy of the tmux adapter
  // and a copy of `ctx`, and gives up when `ctx` is cancelled. Typing
  // failures are ignored.
  Expected<Instance> Start(const Context& ctx, Instance inst, const std::string& projectRoot,
                           const std::string& name, std::chrono::nanoseconds startupDelay) const;

  // Kills the instance: its agent's session, its shell session and, when a
  // name of this repository can be derived from its worktree path, that
  // worktree and its branch, in that order. Sessions that do not run are
  // not failures; a failure is wrapped with its step ("kill session
  // qel_auth: ...", "remove worktree auth: ..."). Something at the worktree
  // path that is not a worktree of this repository is left alone, with its
  // branch, and reported as a failure.
  KillReport Kill(const Context& ctx, const Instance& inst, const std::string& projectRoot) const;

  // Kills every session of this program on the tmux server ("qel_*") and
  // removes every instance worktree beside the repository at `projectRoot`
  // (an empty root: none) with its branch, through the same steps as Kill.
  // A failed listing or discovery is a failure ("tmux list-sessions: ...",
  // "discover worktrees: ...") and leaves nothing of its kind to end.
  KillReport KillAll(const Context& ctx, const std::string& projectRoot) const;

  // The instance's name in the repository at `projectRoot`: derived from
  // its worktree path where that lies beside this repository, else its
  // title.
  std::string NameOf(const Instance& inst, const std::string& projectRoot) const;

  // Whether the instance belongs to the repository at `projectRoot`: it has
  // no worktree path yet, or a name can be derived from its worktree path.
  bool BelongsTo(const Instance& inst, const std::string& projectRoot) const;

  // The branch of the instance: BranchName(NameOf(inst, projectRoot)).
  std::string BranchOf(const Instance& inst, const std::string& projectRoot) const;

  // The question before a push: "Push BRANCH to REMOTE?", or "Commit N
  // changed file(s) and push BRANCH to REMOTE?" when the worktree has
  // changes. Step of a failure: "push BRANCH".
  ActionResult<Question> AskPush(const Context& ctx, const Instance& inst,
                                 const std::string& projectRoot) const;

  // Commits every change in the worktree (when it exists) and pushes the
  // branch with its upstream set; the text to tell the user ("Pushed BRANCH
  // to REMOTE", "Committed and pushed BRANCH to REMOTE"). Step of a failure:
  // "push TITLE".
  ActionResult<std::string> Push(const Context& ctx, const Instance& inst,
                                 const std::string& projectRoot) const;

  // The question before a checkout, or none when the branch is already free
  // (a paused instance whose worktree is gone): then Free says so.
  struct CheckoutQuestion {
    std::optional<Question> Ask;
    std::string Free;  // "BRANCH is already free: git checkout BRANCH"
  };
  // Step of a failure: "checkout BRANCH".
  ActionResult<CheckoutQuestion> AskCheckout(const Context& ctx, const Instance& inst,
                                             const std::string& projectRoot) const;

  // Commits pending changes, ends the agent's and the shell's sessions and
  // removes the worktree but keeps the branch. Step of a failure:
  // "checkout TITLE".
  CheckoutReport Checkout(const Context& ctx, const Instance& inst,
                          const std::string& projectRoot) const;

  // Brings a paused instance back: its worktree on the same branch and,
  // unless it still runs, its agent's session. Step of a failure: "resume
  // TITLE".
  ResumeReport Resume(const Context& ctx, const Instance& inst,
                      const std::string& projectRoot) const;

  // The visible text of the instance's agent pane or shell pane, colours
  // kept. The shell session is started in the worktree the first time it is
  // asked for.
  Expected<std::string> Capture(const Context& ctx, const Instance& inst, Pane pane) const;

  // What the instance changed in its worktree (worktree::Diff).
  Expected<worktree::WorktreeDiff> Diff(const Context& ctx, const Instance& inst,
                                        const std::string& projectRoot) const;

  // Whether the instance's worktree directory exists.
  bool HasWorktree(const Instance& inst) const;

  // The names of the program's sessions that run, in one query for all
  // instances.
  Expected<std::vector<std::string>> LiveSessions(const Context& ctx) const;

  // The command line that attaches the terminal to the instance's agent or
  // shell pane, after checking that the agent's session runs (or starting
  // the shell session). Errors: the step ("attach", "open terminal") and
  // tmux's failure; an ended agent session gives the step "ended" with the
  // text "The session of TITLE has ended; r resumes it.".
  ActionResult<std::vector<std::string>> AttachCommand(const Context& ctx, const Instance& inst,
                                                       Pane pane) const;

  // The instance name whose worktree, in the repository at `projectRoot`,
  // is `wtPath`: the rest of `wtPath` after the common prefix
  // WorktreePath(projectRoot, ""). No name when `wtPath` is not longer than
  // the prefix, does not begin with it (a worktree of another repository),
  // or is not exactly the path that the worktree Manager makes for the name
  // (a path with "." or ".." elements or doubled separators, which could
  // designate some other worktree).
  std::optional<std::string> NameFromWorktree(const std::string& wtPath,
                                              const std::string& projectRoot) const;

 private:
  std::shared_ptr<exec::Executor> exec_;
  tmux::Manager tmux_;
  worktree::Manager worktree_;
};

}  // namespace corvalith::session
