// Workspace: the instances of one repository on one host, as the monitor
// and the commands see them. Every action on an instance, and every answer
// about one that the monitor shows, goes through it; the values it takes
// and gives are this header's own, so that a caller needs nothing of git,
// tmux or the machine beneath.
//
// A Workspace is bound to its repository (Root) and its host: nothing is
// passed the root. A record carries in memory where it lives (Instance's
// Host and Repository); an action on a record of another repository of
// this host acts in that repository, and one whose repository is not yet
// known works it out from the worktree (OtherRepositoryOf).
//
// Every method may be called from any thread at once; background tasks
// share the Workspace (std::shared_ptr) and may outlive the monitor's loop.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "session/instance.h"
#include "session/screen_rules.h"
#include "session/timestamp.h"

namespace corvalith::session {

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

// What a kill took away of one instance's worktree.
struct Removal {
  // Something is at the worktree path that is not a worktree of the
  // repository: it and the branch were left alone, the fields below empty.
  bool NotAWorktree = false;
  // The worktree removed (also when only git's record of it was dropped);
  // empty when none was removed.
  std::string WorktreePath;
  // The branch deleted and the commit it pointed to, so that `git branch
  // <Branch> <Commit>` brings it back; empty when no branch was deleted.
  std::string Branch;
  std::string Commit;
  // Why this repository's worktree at the path stayed, and its branch with
  // it, in words for the user; empty when it went or there was none.
  std::string Kept;
  bool Locked = false;  // it stayed because it is locked

  bool operator==(const Removal&) const = default;
};

// What a kill did. Every step is tried even when an earlier one failed;
// the failures are listed in the order they happened.
struct KillReport {
  std::vector<std::string> SessionsKilled;    // tmux sessions that were ended
  std::vector<std::string> WorktreesRemoved;  // instance names whose worktree or branch went
  // What went for each of them, in the same order.
  std::vector<Removal> Removals;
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

// The question before a checkout, or none when the branch is already free
// (a paused instance whose worktree is gone): then Free says so.
struct CheckoutQuestion {
  std::optional<Question> Ask;
  std::string Free;  // "BRANCH is already free: git checkout BRANCH"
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
  // The size of the agent's window in cells; 0 x 0 when tmux did not tell.
  int Width = 0;
  int Height = 0;
};

// What the bottom of an agent's pane shows, as the rules of its program
// read it, and the bytes tmux sent for it.
struct ScreenReading {
  ScreenVerdict Verdict;
  std::size_t Bytes = 0;
  int CursorY = -1;  // the cursor's line, from the top of the screen; -1: not known
};

// Lines added and removed on an instance's branch since it started,
// untracked files included.
struct LineCounts {
  int Added = 0;
  int Removed = 0;
};

// What an instance changed in its worktree: the summary line ("3 files
// changed, 10 insertions(+), 2 deletions(-)", as git words it) and the
// unified diff, without colours (empty when nothing changed).
struct WorktreeDiff {
  int Files = 0;
  int Added = 0;
  int Removed = 0;
  std::string Summary;
  std::string Text;
};

class Workspace {
 public:
  virtual ~Workspace() = default;

  // The top-level directory of the repository the workspace is bound to.
  virtual const std::string& Root() const = 0;

  // The time now on the workspace's host: what a background task stamps
  // its message with, since the monitor's Update reads no clock.
  virtual Timestamp Now() const = 0;

  // --- Making an instance -------------------------------------------------

  // Why `name` cannot name a new instance, or nothing when it can (the
  // text is for the user); errors only when git or tmux cannot be run.
  // Makes nothing. `records` are the records the caller holds, also those
  // still starting.
  virtual Expected<std::optional<std::string>> CheckNewName(
      const Context& ctx, const std::string& name, const std::string& program,
      const std::vector<Instance>& records) const = 0;

  // A new record for the instance `name`: its title is the name, its
  // session name the one tmux is given for it, its program `program`, its
  // creation time `createdAt`, its status Loading. Runs nothing. The
  // record carries the name from here on: Start reads it from the record.
  virtual Instance Create(const std::string& name, const std::string& program,
                          Timestamp createdAt) const = 0;

  // Starts the record as Create made it: worktree and branch, the tmux
  // session running its program, and, after the start-up delay, the build
  // command and the prompt typed into it. The record with its worktree
  // path and Status::Running, or why a step failed (the steps already made
  // are undone).
  virtual Expected<Instance> Start(const Context& ctx, Instance inst,
                                   const StartOptions& options) const = 0;

  // Whether the session still waits for its build command and prompt.
  virtual bool TypingPending(const std::string& session) const = 0;

  // Types at once what the session still waits for from its start.
  virtual void TypeStartup(const Context& ctx, const std::string& session) const = 0;

  // The instances of this repository whose agent's session runs though no
  // record of `records` holds them, each as a record running `program`.
  virtual Expected<std::vector<Instance>> Unrecorded(const Context& ctx,
                                                     const std::vector<Instance>& records,
                                                     const std::string& program) const = 0;

  // --- Which repository a record belongs to -------------------------------

  // Whether the instance belongs to this repository: it has no worktree
  // path yet, or its worktree path is this repository's worktree path for
  // a name.
  virtual bool BelongsTo(const Instance& inst) const = 0;

  // The top-level directory of the repository the instance belongs to when
  // that is not this one; "" when it is. Errors when it cannot be told.
  virtual Expected<std::string> OtherRepositoryOf(const Context& ctx,
                                                  const Instance& inst) const = 0;

  // --- Actions ------------------------------------------------------------

  virtual ActionResult<Question> AskKill(const Context& ctx, const Instance& inst) const = 0;
  virtual KillReport Kill(const Context& ctx, const Instance& inst) const = 0;
  // Every session of this program, then every instance worktree of this
  // repository with its branch.
  virtual KillReport KillAll(const Context& ctx) const = 0;

  virtual ActionResult<Question> AskPush(const Context& ctx, const Instance& inst) const = 0;
  virtual ActionResult<std::string> Push(const Context& ctx, const Instance& inst) const = 0;

  virtual ActionResult<CheckoutQuestion> AskCheckout(const Context& ctx,
                                                     const Instance& inst) const = 0;
  virtual CheckoutReport Checkout(const Context& ctx, const Instance& inst) const = 0;

  virtual ResumeReport Resume(const Context& ctx, const Instance& inst,
                              bool restore = false) const = 0;

  // The command line that attaches the terminal to the instance's agent or
  // shell pane, once the pane is ready for it.
  virtual ActionResult<std::vector<std::string>> AttachCommand(const Context& ctx,
                                                               const Instance& inst,
                                                               Pane pane) const = 0;

  // --- What the monitor shows ---------------------------------------------

  // The visible text of the agent's or the shell's pane, colours kept.
  virtual Expected<std::string> Capture(const Context& ctx, const Instance& inst,
                                        Pane pane) const = 0;
  // Lines `from`..`to` of the agent's pane, history included (negative
  // numbers reach back into the history, 0 is the first visible line).
  virtual Expected<std::string> CaptureRange(const Context& ctx, const Instance& inst, int from,
                                             int to) const = 0;
  // The state the last lines of the agent's pane and its cursor line show,
  // read by the rules of the instance's program (RuleBook::For). Only the
  // last lines down to the screen's bottom are captured, those that end at
  // line `height`: the pane's height as last known, or the line below the
  // cursor at the last reading (0: not known, the whole screen is
  // captured). Lines above the cursor are read again when it is above
  // them. Errors as Capture's.
  virtual Expected<ScreenReading> ReadScreen(const Context& ctx, const Instance& inst,
                                             int height) const = 0;
  // Types `text` into the instance's agent as the user would, then Enter:
  // literally when it is one line; with its line breaks as one paste,
  // bracketed when the agent asked for bracketed pastes. Nothing is typed
  // when the agent does not run (ActionError "answer": its session has
  // ended, or its agent exited).
  virtual ActionResult<void> Answer(const Context& ctx, const Instance& inst,
                                    const std::string& text) const = 0;
  // How many lines of history the agent's pane holds now.
  virtual Expected<int> HistorySize(const Context& ctx, const Instance& inst) const = 0;
  // Resizes the agent's window.
  virtual Expected<void> Resize(const Context& ctx, const Instance& inst, int width,
                                int height) const = 0;

  virtual Expected<WorktreeDiff> Diff(const Context& ctx, const Instance& inst) const = 0;
  virtual Expected<LineCounts> CountLines(const Context& ctx, const Instance& inst) const = 0;
  virtual bool HasWorktree(const Instance& inst) const = 0;

  // The activity of every session of this program, in one query.
  virtual Expected<std::vector<SessionActivity>> Activity(const Context& ctx) const = 0;
  // Whether a client of the user's shows the tmux pane `pane` (a pane id of
  // the server the agents run on: the monitor's own, when it runs inside
  // tmux) with the focus.
  virtual Expected<bool> PaneInView(const Context& ctx, const std::string& pane) const = 0;
  // The names of the agents' sessions whose agent runs.
  virtual Expected<std::vector<std::string>> LiveSessions(const Context& ctx) const = 0;
};

}  // namespace corvalith::session
