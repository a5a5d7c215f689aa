// The instance domain: the session Manager is the Workspace of one
// repository on one host, and every action on an instance goes through it.
// It creates and starts instances (worktree, branch, tmux session, agent,
// build command), kills them (agent session, shell session, worktree and
// branch), pushes and checks out their branches, resumes paused ones, and
// answers what the monitor shows: the text of an agent's or a shell's pane,
// the diff of a worktree, and which sessions are alive.
//
// It is bound at construction to its host and to the repository's root,
// and so are the adapters it holds (the worktree Manager and Changes of
// that repository, the tmux Manager of the server that the host's
// environment names). A record of another repository of the host (its
// Repository set) is acted on in that repository, through adapters bound
// to it for the call. The records it makes and finds carry its host's name
// and the repository they belong to.
//
// Records are values. No action changes a record in place: an action takes
// the record (a copy, or a const reference the caller keeps unchanged for
// the call) and returns what came of it, so a background task never shares
// a record with the event loop. Besides its collaborators, which are
// stateless, the Manager holds one thing: the typings that new instances
// still wait for (the build command and the prompt, typed after a start-up
// delay on the host's clock), so that killing an instance cancels its
// typing and attaching to it types it first. That registry is guarded, and
// copies of a Manager share it, so one Manager may be used from several
// threads at once; it is shared (std::shared_ptr) by the monitor and its
// background tasks, which may outlive the monitor's loop.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "exec/host.h"
#include "session/instance.h"
#include "session/screen_rules.h"
#include "session/workspace.h"
#include "tmux/session.h"
#include "worktree/changes.h"
#include "worktree/discover.h"
#include "worktree/worktree.h"

namespace corvalith::session {

// The text typed into a new instance's session: "/cv:build --filter " and
// the instance name, unchanged (not sanitized, not quoted).
std::string BuildCommand(std::string_view name);

// `pattern` with every "%s" replaced by `name`, unchanged; "%%" stands for
// one "%".
std::string BuildCommand(std::string_view pattern, std::string_view name);

// The typings that started instances still wait for (see Manager).
class PendingTypings;

class Manager final : public Workspace {
 public:
  // The Workspace of the repository whose top-level directory is `root`
  // ("" for none: then there are no worktrees to find or remove) on `host`,
  // whose Programs run git and tmux.
  Manager(std::shared_ptr<exec::Host> host, std::string root);

  const std::string& Root() const override { return root_; }

  // The time on the host's clock.
  Timestamp Now() const override;

  // A new record (NewInstance(name, "", program, createdAt)) whose
  // TmuxSession is the session name of `name` and which lives on this host
  // in this repository. Runs neither git nor tmux.
  Instance Create(const std::string& name, const std::string& program,
                  Timestamp createdAt) const override;

  // Starts the record `inst` (as Create made it) under the name it carries
  // (its title) in its repository: creates the worktree and branch, the
  // tmux session running inst.Program there (its window sized as `options`
  // asks, its pane kept when the agent exits), and returns the record with
  // its worktree path, session name and Status::Running. The session is
  // started only in a directory that is there and is one of the
  // repository's worktrees (one that git has just added, or else one that
  // worktree::Manager::CheckWorktree accepts), never anywhere else. When a
  // step fails the steps already made are undone and the error names the
  // failed step ("create worktree: ...", "create tmux session: ...",
  // wrapping the cause). Then the build command and the
  // prompt are typed into that very session (addressed by its tmux id)
  // after the start-up delay on the host's clock, from a task Start does
  // not wait for; killing the instance cancels it, and attaching to it
  // first types them at once. With a delay of zero or less they are typed
  // before Start returns. A caller that wants to know when they have been
  // typed calls TypeStartup once the delay has passed. The task holds no
  // record, gives up when `ctx` is cancelled and types only when the
  // session's id still names that session; a typing that an earlier
  // session of the same name still waited for is cancelled. Typing
  // failures are ignored.
  Expected<Instance> Start(const Context& ctx, Instance inst,
                           const StartOptions& options) const override;

  // Whether the session `session` still waits for the texts its start is to
  // type into it (its build command and prompt).
  bool TypingPending(const std::string& session) const override;

  // Types into the session `session` at once what it still waits for from
  // its start, and returns when that is done; nothing when a kill cancelled
  // it or an attachment or the Manager's own task took it already (the
  // task may then still be typing it). Whoever takes the texts types them:
  // they are typed once. Failures are ignored, as for every typing.
  void TypeStartup(const Context& ctx, const std::string& session) const override;

  // Kills the instance: cancels the typing it still waits for, ends its
  // agent's session and its shell session and removes its worktree and
  // branch, in that order. The worktree and branch are removed in the
  // repository they belong to: the record's when the name derives from the
  // worktree path there, else the repository of the worktree itself (asked
  // of git in it; when its directory is gone, the repository beside it
  // whose worktree path it is). Sessions that do not run are not failures;
  // a failure is wrapped with its step ("kill session qel_auth: ...",
  // "remove worktree auth: ..."). Something at the worktree path that is
  // not a worktree of that repository is left alone, with its branch, and
  // reported as a failure; so is a worktree whose repository cannot be
  // told, and one that stays with its branch (locked, or refused by git):
  // "remove worktree auth: PATH and its branch BRANCH were left: WHY".
  KillReport Kill(const Context& ctx, const Instance& inst) const override;

  // Kills every session of this program on the tmux server (agents' "qel_*"
  // and shells' "qelterm_*") and then removes every instance worktree
  // beside the repository (none without a root) with its branch, through
  // the same steps as Kill. No server running means no sessions. When the
  // sessions cannot be listed ("tmux list-sessions: ...", tmux not on PATH,
  // say) or one of them could not be ended and still runs (tmux is asked
  // again after a failed kill), no worktree is removed and SessionsLeft is
  // set. A directory there that is no worktree of the repository is left
  // alone with its branch and listed in LeftAlone (no failure); a worktree
  // that stays (locked, say) is a failure that says why. A failed
  // discovery is a failure ("discover worktrees: ...") and removes nothing.
  KillReport KillAll(const Context& ctx) const override;

  // The instances of the repository that no record of `records` holds
  // although their agent's session is there: an instance worktree beside
  // the repository (as discovery finds it) whose session "qel_NAME"
  // exists, was started in that very worktree, and which is one of the
  // repository's worktrees (CheckWorktree); none of `records` has its
  // session or its worktree path. Each comes as a record that Create would
  // make for the name, running `program`, stamped with the host's time now,
  // with its worktree path and Status::Running (Status::Paused when its
  // agent exited). tmux and git run only for the worktrees that no record
  // holds. Errors when the directory beside the repository cannot be read
  // or tmux cannot be run.
  Expected<std::vector<Instance>> Unrecorded(const Context& ctx,
                                             const std::vector<Instance>& records,
                                             const std::string& program) const override;

  // Whether the instance belongs to this repository: it has no worktree
  // path yet, or a name can be derived from its worktree path.
  bool BelongsTo(const Instance& inst) const override;

  // The top-level directory of the repository the instance belongs to,
  // when that is not this one; "" when it is (it has no worktree path yet,
  // its worktree path derives a name here, or git finds its worktree to be
  // one of this repository's). Else asked of git in its worktree, or, when
  // that directory is gone, the repository beside it whose instance
  // worktree path it is. Errors when it cannot be told.
  Expected<std::string> OtherRepositoryOf(const Context& ctx, const Instance& inst) const override;

  // The instance's name in its repository: derived from its worktree path
  // where that lies beside the repository, else its title.
  std::string NameOf(const Instance& inst) const;

  // The branch of the instance: BranchName(NameOf(inst)).
  std::string BranchOf(const Instance& inst) const;

  // The question before a push: "Push BRANCH to REMOTE?", or "Commit N
  // changed file(s) and push BRANCH to REMOTE?" when the worktree has
  // changes. Step of a failure: "push BRANCH".
  ActionResult<Question> AskPush(const Context& ctx, const Instance& inst) const override;

  // Commits every change in the worktree (when it exists) and pushes the
  // branch with its upstream set; the text to tell the user ("Pushed BRANCH
  // to REMOTE", "Committed and pushed BRANCH to REMOTE"). Step of a failure:
  // "push TITLE".
  ActionResult<std::string> Push(const Context& ctx, const Instance& inst) const override;

  // The question before a checkout, or none when the branch is already free
  // (a paused instance whose worktree is gone): then Free says so. Step of
  // a failure: "checkout BRANCH".
  ActionResult<CheckoutQuestion> AskCheckout(const Context& ctx,
                                             const Instance& inst) const override;

  // Commits pending changes, ends the agent's and the shell's sessions and
  // removes the worktree but keeps the branch. Step of a failure:
  // "checkout TITLE".
  CheckoutReport Checkout(const Context& ctx, const Instance& inst) const override;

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
  ResumeReport Resume(const Context& ctx, const Instance& inst,
                      bool restore = false) const override;

  // The visible text of the instance's agent pane or shell pane, colours
  // kept. The shell session is started in the worktree the first time it is
  // asked for.
  Expected<std::string> Capture(const Context& ctx, const Instance& inst, Pane pane) const override;

  // What the instance changed in its worktree (worktree::Changes::Diff in
  // its repository), with git's summary line of the counts.
  Expected<WorktreeDiff> Diff(const Context& ctx, const Instance& inst) const override;

  // Whether the instance's worktree directory exists.
  bool HasWorktree(const Instance& inst) const override;

  // The names of the agents' sessions whose agent runs, in one query for
  // all instances. A session whose agent exited (its pane kept with the
  // last screen) is not among them.
  Expected<std::vector<std::string>> LiveSessions(const Context& ctx) const override;

  // The command line that attaches the terminal to the instance's agent or
  // shell pane, after checking that the agent's session runs (or starting
  // the shell session). Before it returns, the build command and prompt
  // that the agent still waits for are typed, so that they come before any
  // key of the user's, and the agent's window is let follow the size of the
  // user's terminal while attached (the monitor sizes it again with Resize
  // afterwards). Last, Ctrl+Q is made to detach from the session
  // (tmux::Manager::PrepareDetachKey, with a fresh copy of the user's root
  // key table). Errors: the step ("attach", "open terminal") and tmux's
  // failure, "attach" also when Ctrl+Q could not be bound; an ended agent
  // session gives the step "ended" with the text "The session of TITLE has
  // ended; r resumes it.".
  ActionResult<std::vector<std::string>> AttachCommand(const Context& ctx, const Instance& inst,
                                                       Pane pane) const override;

  // The instance name whose worktree, in this repository, is `wtPath`: the
  // rest of `wtPath` after the common prefix WorktreePath(Root(), ""). No
  // name when `wtPath` is not longer than the prefix, does not begin with
  // it (a worktree of another repository), or is not exactly the path that
  // the worktree Manager makes for the name (a path with "." or ".."
  // elements or doubled separators, which could designate some other
  // worktree).
  std::optional<std::string> NameFromWorktree(const std::string& wtPath) const;

  // The instance worktrees beside the repository, found by their names
  // (worktree::DiscoverAll): none without a root.
  Expected<std::vector<worktree::DiscoveredWorktree>> Worktrees() const;

  // --- Checking a new name, before anything is made ----------------------

  // Why `name` cannot name a new instance, or nothing when it can: the
  // empty name or spaces only, a name with '/', one that makes no valid
  // branch corvalith/NAME (by git's rules, worktree::CheckName), one tmux
  // would not keep as it is, one whose session name is held by a record of
  // `records` or by a running tmux session, one whose worktree directory
  // beside the repository exists but is no worktree of it, or a program
  // whose first word (after any NAME=value) the host does not find on its
  // search path ("claude: not found on PATH"; an empty program is
  // "claude"). The text is for the user. Errors only when tmux cannot be
  // run. Makes nothing.
  Expected<std::optional<std::string>> CheckNewName(
      const Context& ctx, const std::string& name, const std::string& program,
      const std::vector<Instance>& records) const override;

  // The question before a kill: "Kill 'TITLE'?" and, when there is work
  // that would be lost, " N uncommitted files and M unpushed commits will
  // be deleted." (a paused instance whose worktree is gone counts only its
  // commits). Step of a failure: "kill TITLE".
  ActionResult<Question> AskKill(const Context& ctx, const Instance& inst) const override;

  // --- What the monitor shows ---------------------------------------------

  // The activity of every session of this program, in one query.
  Expected<bool> PaneInView(const Context& ctx, const std::string& pane) const override;
  Expected<std::vector<SessionActivity>> Activity(const Context& ctx) const override;

  // Lines `from`..`to` of the agent's pane, history included (capture-pane
  // -S/-E: negative numbers reach back into the history, 0 is the first
  // visible line).
  Expected<std::string> CaptureRange(const Context& ctx, const Instance& inst, int from,
                                     int to) const override;

  // The state the bottom of the agent's pane shows (its last lines and the
  // line of its cursor, captured as plain text in one tmux call, from line
  // `height` - 12 on when the pane's height is known), read by the rules for
  // the instance's program ("claude" when it has none). Errors as
  // Capture's.
  Expected<ScreenReading> ReadScreen(const Context& ctx, const Instance& inst,
                                     int height) const override;

  // Types `text` and Enter into the agent's pane
  // (tmux::Manager::TypeText) once tmux tells that its session is there
  // and its agent runs. Errors, all with the step "answer": "The session of
  // TITLE has ended; r resumes it.", "The agent of TITLE has exited; r
  // starts it again." (nothing typed), and tmux's failure.
  ActionResult<void> Answer(const Context& ctx, const Instance& inst,
                            const std::string& text) const override;

  // How many lines of history the agent's pane holds now.
  Expected<int> HistorySize(const Context& ctx, const Instance& inst) const override;

  // Resizes the agent's window to `width` x `height` (that session only).
  // Error "resize: the size WxH is not positive" for a size of nothing.
  Expected<void> Resize(const Context& ctx, const Instance& inst, int width,
                        int height) const override;

  // The lines changed on the instance's branch since it started
  // (worktree::Changes::CountChangedLines, against the repository the
  // worktree belongs to); zero counts when its worktree directory is gone.
  Expected<LineCounts> CountLines(const Context& ctx, const Instance& inst) const override;

 private:
  // The repository and instance name that the worktree `wtPath` belongs
  // to: of `root` when the name derives from the path there, else of the
  // worktree's own repository.
  struct Owner {
    std::string Root;
    std::string Name;
  };
  Expected<Owner> OwnerOf(const Context& ctx, const std::string& wtPath,
                          const std::string& root) const;

  // The top-level directory of the repository the record belongs to: its
  // Repository, or this one's while that is not known.
  const std::string& RootOf(const Instance& inst) const;
  // The record's name in the repository at `root`.
  std::string NameIn(const Instance& inst, const std::string& root) const;
  // The adapters bound to the repository at `root` on this host.
  worktree::Manager WorktreesAt(const std::string& root) const;
  worktree::Changes ChangesAt(const std::string& root) const;
  // `record` marked as living on this host in the repository at `root`.
  Instance Placed(Instance record, const std::string& root) const;

  // Ends the typing that the session `session` still waits for, unless it
  // is done or running already.
  void CancelTyping(const std::string& session) const;

  // Removes the worktree and branch of `name` in the repository of `wt`,
  // adding to `report`; `quiet` lists a directory that is no worktree in
  // LeftAlone only.
  void RemoveWorktree(const Context& ctx, const worktree::Manager& wt, const std::string& name,
                      bool quiet, KillReport& report) const;

  std::shared_ptr<exec::Host> host_;
  std::string root_;
  // WorktreePath(root_, ""): what every instance worktree path of this
  // repository begins with, worked out once.
  std::string worktreePrefix_;
  tmux::Manager tmux_;
  worktree::Manager worktree_;
  worktree::Changes changes_;
  std::shared_ptr<PendingTypings> pending_;
  // The rules ReadScreen reads screens with: the built-in ones. Immutable,
  // so that it needs no guard.
  RuleBook rules_;
};

}  // namespace corvalith::session
