// The steps Update is made of, shared by its three files: update.cc (the
// dispatch, keys, dialogs, the list, creating, killing and saving),
// update_live.cc (the tabs' texts, scrolling, attaching and the hint bar's
// messages) and update_workflow.cc (push, checkout, resume and the session
// check). Each step changes the State it is given and returns the commands
// it starts; none runs git or tmux, reads the clock or blocks.
#pragma once

#include <string>

#include "base/error.h"
#include "term/program.h"
#include "tui/model.h"
#include "tui/update.h"

namespace corvalith::tui {

// A message of the monitor as the runtime carries it.
template <class M>
term::Msg ToRuntime(M msg) {
  return term::Msg(Msg(std::move(msg)));
}

// The selected entry, or nullptr when the list is empty.
Entry* SelectedEntry(State& state);
// The entry with id `id`, or nullptr when it is gone.
Entry* FindEntry(State& state, EntryId id);

// Shows `text` on the hint bar until kMessageTime after the latest tick.
void ShowMessage(State& state, std::string text, MessageKind kind);
// Shows "WHAT: message" as an error: on the hint bar when it fits on one
// line of it, else in a message dialog titled "Failed: WHAT" (unless a
// dialog is open already, which the bar then tells of).
void ShowError(State& state, const std::string& what, const Error& err);

// A command that saves the settled entries' records under a new ticket
// (and notes them as what the state file holds).
term::Cmd SaveCmd(State& state, const Effects& effects);

// Moves the selection to `index` (kept within the list); when it changed,
// refreshes the tabs for the new entry.
term::Cmd Select(State& state, const Effects& effects, int index);
// Shows the next tab: the Preview at the pane's live end, the Diff at its
// top.
term::Cmd NextTab(State& state, const Effects& effects);

// The live view (update_live.cc).
//
// Points the tabs at the selected entry (emptying them when it changed)
// and starts the capture or diff the active tab needs; `force` takes a
// diff even when the last one is recent.
term::Cmd RefreshLive(State& state, const Effects& effects, bool force);
// Keeps the scroll within what the active tab's text allows.
void ClampScroll(State& state);
// Scrolls the Preview or the Diff (the Terminal does not scroll) by
// `lines` (positive: up, towards the oldest line), by `pages` of the tab's
// height, to the oldest line (the Diff's top) or to the live end (the
// Diff's end). A Preview scrolled back into the pane's history captures the
// lines it shows (RangeMsg).
term::Cmd ScrollLines(State& state, const Effects& effects, int lines);
term::Cmd ScrollPages(State& state, const Effects& effects, int pages);
term::Cmd ScrollToTop(State& state, const Effects& effects);
term::Cmd ScrollToEnd(State& state, const Effects& effects);
// Whether a mouse report is a turn of the wheel.
bool IsWheel(term::MouseButton button);
// A turn of the wheel: over the tab panel it scrolls by kWheelLines; over
// the list it does nothing.
term::Cmd OnWheel(State& state, const Effects& effects, const term::MouseMsg& mouse);
term::Cmd OnRange(State& state, const Effects& effects, const RangeMsg& msg);
// Enter: attaches the terminal to the selected entry's agent or shell.
term::Cmd Open(State& state, const Effects& effects);
term::Cmd OnLiveText(State& state, const LiveTextMsg& msg);
term::Cmd OnAttachReady(State& state, const AttachReadyMsg& msg);
term::Cmd OnAttachDone(State& state, const Effects& effects, const AttachDoneMsg& msg);

// The branch workflow and the session check (update_workflow.cc).
term::Cmd AskPush(State& state, const Effects& effects);
term::Cmd AskCheckout(State& state, const Effects& effects);
term::Cmd PushCmd(State& state, const Effects& effects, EntryId id);
term::Cmd CheckoutCmd(State& state, const Effects& effects, EntryId id);
term::Cmd Resume(State& state, const Effects& effects);
term::Cmd OnQuestion(State& state, const QuestionMsg& msg);
term::Cmd OnPushed(State& state, const Effects& effects, const PushedMsg& msg);
term::Cmd OnCheckedOut(State& state, const Effects& effects, const CheckedOutMsg& msg);
term::Cmd OnResumed(State& state, const Effects& effects, const ResumedMsg& msg);
// Asks which sessions run, when one of the entries could turn paused and
// the last check is kSessionCheckPeriod old.
term::Cmd SessionsCmd(State& state, const Effects& effects);
term::Cmd OnSessions(State& state, const Effects& effects, const SessionsMsg& msg);

// Attention (update_workflow.cc): which agents wait, the terminal's title
// and bell, the agents' window size and the lines changed.
//
// The size agents' windows are given: the Preview tab's text area at the
// state's size; 0 x 0 while that is unknown or empty.
WindowSize AgentWindowSize(const State& state);
// On every tick: marks the agents that wait (from the tick's time and the
// latest activity), sets the title and rings the bell when that changed,
// gives the live agents' windows the preview's size where it changed, and
// starts the line counts that are due.
term::Cmd Attend(State& state, const Effects& effects);
// Gives the live agents' windows the preview's size where they have
// another; one background command for all of them.
term::Cmd SizeAgents(State& state, const Effects& effects);
term::Cmd OnLineCounts(State& state, const LineCountsMsg& msg);
// The start-up delay of a new agent passed: what it waits for is typed, in
// the background, and TypedMsg tells when that is done.
term::Cmd OnTypingDue(State& state, const Effects& effects, const TypingDueMsg& msg);
// From now on the agent may count as waiting.
term::Cmd OnTyped(State& state, const TypedMsg& msg);

// Other repositories' instances (update_workflow.cc). The state file holds
// the instances of every repository; git runs for each in its own.
//
// The top-level directory of the repository of the entry's instance, where
// git runs for it: the monitor's own, or OtherRepository; nullptr while it
// is being worked out, or when it could not be (RepositoryError says why).
const std::string* RepositoryRoot(const State& state, const Entry& entry);
// Why the repository of the entry's instance could not be told, or nullptr
// when it is known or still being worked out.
const Error* RepositoryFailure(const Entry& entry);
// Works out the repository of every entry whose record's worktree path it
// was not worked out for: at once where the path alone says it is this
// repository's, else in one background command for all of them (git asked
// in their worktrees), whose answer is a RepositoriesMsg. So each record is
// looked at once, not on every tick.
term::Cmd FindRepositories(State& state, const Effects& effects);
term::Cmd OnRepositories(State& state, const Effects& effects, const RepositoriesMsg& msg);

}  // namespace corvalith::tui
