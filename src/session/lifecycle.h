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
// a record with the event loop. Besides its collaborators, which are
// stateless, the Manager holds one thing: the typings that new instances
// still wait for (the build command and the prompt, typed after a start-up
// delay), so that killing an instance cancels its typing and attaching to
// it types it first. That registry is guarded, and copies of a Manager
// share it, so one Manager may be used from several threads at once; it is
// shared (std::shared_ptr) by the monitor and its background tasks, which
// may outlive the monitor's loop.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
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

// `pattern` with every "%s" replaced by `name`, unchanged; "%%" stands for
// one "%".
std::string BuildCommand(std::string_view pattern, std::string_view name);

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
  std::vector<std::string> WorktreesRemoved;  // instance names whose worktree or branch went
  // What went for each of them, in the same order: the worktree's path
  // and the branch with the commit it pointed to.
  std::vector<worktree::Removal> Removals;
  // Directories at an instance's worktree path that are no worktree of the
  // repository: left alone with their branch.
  std::vector<std::string> LeftAlone;
  std::vector<Error> Failures;
  // How many sessions and worktrees the kill set out to end, whatever came
  // of each (ended, not running, failed).
  std::size_t SessionsTried = 0;
  std::size_t WorktreesTried = 0;
  // KillAll: the sessions could not be listed, or one of them could not be
  // ended and still runs. Then no worktree was removed, since its agent
  // would go on working in a deleted directory.
  bool SessionsLeft = false;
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
// user. Record is set (with its worktree path) whenever the worktree is
// there, also when the session then failed (a worktree that Resume made
// for it is taken away again then, and Record stays unset); Err says why.
// When the instance's worktree and branch are both gone but the remote
// still has its branch, nothing is done and Restore is the question to put
// to the user before Resume brings the branch back from there.
struct ResumeReport {
  std::optional<Instance> Record;
  std::string Text;
  std::optional<ActionError> Err;
  std::optional<Question> Restore;
};

// How a new instance's agent is started: the text typed into it after the
// start-up delay ("%s" stands for the instance name; empty: nothing), and
// a prompt typed after it, as a user would type it, with Enter (empty:
// none).
struct StartOptions {
  std::string BuildCommand = "/cv:build --filter %s";
  std::string Prompt;
  std::chrono::nanoseconds StartupDelay = std::chrono::seconds(3);
  int Width = 0;  // the agent window's size; 0: tmux's default
  int Height = 0;
};

// What one query of the tmux server says of every session of this program.
struct SessionActivity {
  std::string Name;
  std::int64_t LastActivity = 0;  // the window's last activity, seconds since the epoch
  bool Dead = false;              // the agent exited and its pane stays
  int ExitStatus = -1;            // when Dead; -1: tmux does not know it
};

// Lines added and removed on an instance's branch since it started,
// untracked files included.
struct LineCounts {
  int Added = 0;
  int Removed = 0;
};

// The typings that started instances still wait for (see Manager).
class PendingTypings;

class Manager {
 public:
  // A Manager that runs git and tmux through `executor`.
  explicit Manager(std::shared_ptr<exec::Executor> executor);

  // A new record (NewInstance) whose TmuxSession is already the session
  // name of `name`. Runs neither git nor tmux.
  Instance Create(const std::string& title, const std::string& frontierPath,
                  const std::string& name, const std::string& program) const;

  // Starts the record `inst` (as Create made it) under `name` in the
  // repository at `projectRoot`: creates the worktree and branch, the tmux
  // session running inst.Program there (its window sized as `options`
  // asks, its pane kept when the agent exits), and returns the record with
  // its worktree path, session name and Status::Running. The session is
  // started only in a directory that is there and is one of the
  // repository's worktrees (worktree::Manager::CheckWorktree), never
  // anywhere else. When a step fails the steps already made are undone and
  // the error names the failed step ("create worktree: ...", "create tmux
  // session: ...", wrapping the cause). Then the build command and the
  // prompt are typed into that very session (addressed by its tmux id)
  // after the start-up delay, from a task Start does not wait for; killing
  // the instance cancels it, and attaching to it first types them at once.
  // With a delay of zero or less they are typed before Start returns. A
  // caller that wants to know when they have been typed calls TypeStartup
  // once the delay has passed. The task holds no record, gives up when
  // `ctx` is cancelled and types only when the session's id still names
  // that session; a typing that an earlier session of the same name still
  // waited for is cancelled. Typing failures are ignored.
  Expected<Instance> Start(const Context& ctx, Instance inst, const std::string& projectRoot,
                           const std::string& name, const StartOptions& options) const;

  // Whether the session `session` still waits for the texts its start is to
  // type into it (its build command and prompt).
  bool TypingPending(const std::string& session) const;

  // Types into the session `session` at once what it still waits for from
  // its start, and returns when that is done; nothing when a kill cancelled
  // it or an attachment or the Manager's own task took it already (the
  // task may then still be typing it). Whoever takes the texts types them:
  // they are typed once. Failures are ignored, as for every typing.
  void TypeStartup(const Context& ctx, const std::string& session) const;

  // Kills the instance: cancels the typing it still waits for, ends its
  // agent's session and its shell session and removes its worktree and
  // branch, in that order. The worktree and branch are removed in the
  // repository they belong to: this one when the name derives from the
  // worktree path here, else the repository of the worktree itself (asked
  // of git in it; when its directory is gone, the repository beside it
  // whose worktree path it is). Sessions that do not run are not failures;
  // a failure is wrapped with its step ("kill session qel_auth: ...",
  // "remove worktree auth: ..."). Something at the worktree path that is
  // not a worktree of that repository is left alone, with its branch, and
  // reported as a failure; so is a worktree whose repository cannot be
  // told, and one that stays with its branch (locked, or refused by git):
  // "remove worktree auth: PATH and its branch BRANCH were left: WHY".
  KillReport Kill(const Context& ctx, const Instance& inst, const std::string& projectRoot) const;

  // Kills every session of this program on the tmux server (agents' "qel_*"
  // and shells' "qelterm_*") and then removes every instance worktree
  // beside the repository at `projectRoot` (an empty root: none) with its
  // branch, through the same steps as Kill. No server running means no
  // sessions. When the sessions cannot be listed ("tmux list-sessions:
  // ...", tmux not on PATH, say) or one of them could not be ended and
  // still runs (tmux is asked again after a failed kill), no worktree is
  // removed and SessionsLeft is set. A directory there that is no worktree
  // of the repository is left alone with its branch and listed in
  // LeftAlone (no failure); a worktree that stays (locked, say) is a
  // failure that says why. A failed discovery is a failure ("discover
  // worktrees: ...") and removes nothing.
  KillReport KillAll(const Context& ctx, const std::string& projectRoot) const;

  // The instances of the repository at `projectRoot` that no record of
  // `records` holds although their agent's session is there: an instance
  // worktree beside the repository (as discovery finds it) whose session
  // "qel_NAME" exists, was started in that very worktree, and which is
  // one of the repository's worktrees (CheckWorktree); none of `records`
  // has its session or its worktree path. Each comes as a record that
  // Create would make for the name, running `program`, with its worktree
  // path and Status::Running (Status::Paused when its agent exited). tmux
  // and git run only for the worktrees that no record holds. Errors when
  // the directory beside the repository cannot be read or tmux cannot be
  // run.
  Expected<std::vector<Instance>> Unrecorded(const Context& ctx, const std::string& projectRoot,
                                             const std::vector<Instance>& records,
                                             const std::string& program) const;

  // The instance's name in the repository at `projectRoot`: derived from
  // its worktree path where that lies beside this repository, else its
  // title.
  std::string NameOf(const Instance& inst, const std::string& projectRoot) const;

  // Whether the instance belongs to the repository at `projectRoot`: it has
  // no worktree path yet, or a name can be derived from its worktree path.
  bool BelongsTo(const Instance& inst, const std::string& projectRoot) const;

  // The top-level directory of the repository the instance belongs to,
  // when that is not the repository at `projectRoot`; "" when it is (it has
  // no worktree path yet, its worktree path derives a name there, or git
  // finds its worktree to be one of that repository's). Else asked of git
  // in its worktree, or, when that directory is gone, the repository beside
  // it whose instance worktree path it is. Errors when it cannot be told.
  Expected<std::string> OtherRepositoryOf(const Context& ctx, const Instance& inst,
                                          const std::string& projectRoot) const;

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
  // unless it still runs, its agent's session; a session whose agent
  // exited (its pane kept) gets its program started again in that pane. A
  // session of that name that runs in another directory belongs to some
  // other record and is left alone: the resume fails. When the session
  // cannot be had, a worktree and branch that Resume made are taken away
  // again. No branch is ever made: when the worktree and the branch are
  // both gone, the resume is refused ("its worktree and branch BRANCH are
  // gone: there is nothing to resume; D removes the entry"), unless the
  // remote still has the branch (RemoteWithBranch): then nothing is done
  // and the report asks whether to restore it from there, which Resume
  // with `restore` does (FetchBranch) before it goes on ("Restored BRANCH
  // from REMOTE and resumed TITLE"). Step of a failure: "resume TITLE".
  ResumeReport Resume(const Context& ctx, const Instance& inst, const std::string& projectRoot,
                      bool restore = false) const;

  // The visible text of the instance's agent pane or shell pane, colours
  // kept. The shell session is started in the worktree the first time it is
  // asked for.
  Expected<std::string> Capture(const Context& ctx, const Instance& inst, Pane pane) const;

  // What the instance changed in its worktree (worktree::Diff).
  Expected<worktree::WorktreeDiff> Diff(const Context& ctx, const Instance& inst,
                                        const std::string& projectRoot) const;

  // Whether the instance's worktree directory exists.
  bool HasWorktree(const Instance& inst) const;

  // The names of the agents' sessions whose agent runs, in one query for
  // all instances. A session whose agent exited (its pane kept with the
  // last screen) is not among them.
  Expected<std::vector<std::string>> LiveSessions(const Context& ctx) const;

  // The command line that attaches the terminal to the instance's agent or
  // shell pane, after checking that the agent's session runs (or starting
  // the shell session). Before it returns, the build command and prompt
  // that the agent still waits for are typed, so that they come before any
  // key of the user's, and the agent's window is let follow the size of the
  // user's terminal while attached (the monitor sizes it again with Resize
  // afterwards). Errors: the step ("attach", "open terminal") and tmux's
  // failure; an ended agent session gives the step "ended" with the text
  // "The session of TITLE has ended; r resumes it.".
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

  // --- Checking a new name, before anything is made ----------------------

  // Why `name` cannot name a new instance, or nothing when it can: the
  // empty name or spaces only, a name with '/', one that makes no valid
  // branch corvalith/NAME (asked of git), one tmux would not keep as it is,
  // one whose session name is held by a record of `records` or by a running
  // tmux session, one whose worktree directory beside `projectRoot` exists
  // but is no worktree of that repository, or a program whose first word
  // (after any NAME=value) is not found on PATH ("claude: not found on
  // PATH"; an empty program is "claude"). The text is for the user. Errors
  // only when git or tmux cannot be run. Makes nothing.
  Expected<std::optional<std::string>> CheckNewName(const Context& ctx, const std::string& name,
                                                    const std::string& program,
                                                    const std::vector<Instance>& records,
                                                    const std::string& projectRoot) const;

  // The question before a kill: "Kill 'TITLE'?" and, when there is work
  // that would be lost, " N uncommitted files and M unpushed commits will
  // be deleted." (a paused instance whose worktree is gone counts only its
  // commits). Step of a failure: "kill TITLE".
  ActionResult<Question> AskKill(const Context& ctx, const Instance& inst,
                                 const std::string& projectRoot) const;

  // --- What the monitor shows ---------------------------------------------

  // The activity of every session of this program, in one query.
  Expected<std::vector<SessionActivity>> Activity(const Context& ctx) const;

  // Lines `from`..`to` of the agent's pane, history included (capture-pane
  // -S/-E: negative numbers reach back into the history, 0 is the first
  // visible line).
  Expected<std::string> CaptureRange(const Context& ctx, const Instance& inst, int from,
                                     int to) const;

  // How many lines of history the agent's pane holds now.
  Expected<int> HistorySize(const Context& ctx, const Instance& inst) const;

  // Resizes the agent's window to `width` x `height` (that session only).
  // Error "resize: the size WxH is not positive" for a size of nothing.
  Expected<void> Resize(const Context& ctx, const Instance& inst, int width, int height) const;

  // The lines changed on the instance's branch since it started
  // (worktree::CountChangedLines, against the repository the worktree
  // belongs to); zero counts when its worktree directory is gone.
  Expected<LineCounts> CountLines(const Context& ctx, const Instance& inst,
                                  const std::string& projectRoot) const;

 private:
  // The repository and instance name that the worktree `wtPath` belongs
  // to: of `projectRoot` when the name derives from the path there, else
  // of the worktree's own repository.
  struct Owner {
    std::string Root;
    std::string Name;
  };
  Expected<Owner> OwnerOf(const Context& ctx, const std::string& wtPath,
                          const std::string& projectRoot) const;

  // Ends the typing that the session `session` still waits for, unless it
  // is done or running already.
  void CancelTyping(const std::string& session) const;

  // Removes the worktree and branch of `name` in `root`, adding to `report`;
  // `quiet` lists a directory that is no worktree in LeftAlone only.
  void RemoveWorktree(const Context& ctx, const std::string& root, const std::string& name,
                      bool quiet, KillReport& report) const;

  std::shared_ptr<exec::Executor> exec_;
  tmux::Manager tmux_;
  worktree::Manager worktree_;
  std::shared_ptr<PendingTypings> pending_;
};

}  // namespace corvalith::session
