// The steps Update is made of, shared by its files: update.cc (the
// dispatch, keys, dialogs, the mouse, the selection and killing),
// update_create.cc (checking a name and creating an instance),
// update_store.cc (the list as loaded, saved and changed by others),
// update_live.cc (the tabs' texts, scrolling, attaching and the hint bar's
// messages), update_workflow.cc (push, checkout, resume and which
// repository an instance belongs to), update_attention.cc (the session
// check, the agents' states read from their screens, notifications, their
// windows and their lines changed) and update_needs.cc (going to who needs
// the user, the list's order, answering an agent). Each step
// changes the State it is given and returns the commands it starts; none
// runs git or tmux, reads the clock or blocks.
#pragma once

#include <string>

#include "base/error.h"
#include "term/program.h"
#include "tui/model.h"
#include "tui/update.h"

namespace corvalith::tui {

// The selected entry, or nullptr when the list is empty.
Entry* SelectedEntry(State& state);
// The entry with id `id`, or nullptr when it is gone.
Entry* FindEntry(State& state, EntryId id);
// Keeps the selection within the list and the list's first row such that
// the selection is in view.
void SetSelected(State& state, int index);
// Takes entry `id` out of the list. The selection stays on the entry it
// was on; when that was this one, on the same index unless that is now past
// the end.
void EraseEntry(State& state, EntryId id);

// Opens a dialog of `kind` (any other closes), or closes the one open.
void OpenDialog(State& state, DialogKind kind, std::string title, std::string text);
void CloseDialog(State& state);

// Shows `text` on the hint bar until kMessageTime after the latest tick.
void ShowMessage(State& state, std::string text, MessageKind kind);
// Shows "WHAT: message" as an error: on the hint bar when it fits on one
// line of it, else in a message dialog titled "Failed: WHAT" (unless a
// dialog is open already, which the bar then tells of).
void ShowError(State& state, const std::string& what, const Error& err);

// Creating (update_create.cc).
//
// Enter on a name: its check, in the background (NameCheckedMsg).
Cmd CheckName(State& state, const Effects& effects);
// Lists the new entry `name`, created at `createdAt`, and starts it in the
// background with `prompt` (CreatedMsg).
Cmd CreateCmd(State& state, const Effects& effects, const std::string& name,
              const std::string& prompt, const session::Timestamp& createdAt);
Cmd OnNameChecked(State& state, const Effects& effects, const NameCheckedMsg& msg);
Cmd OnCreated(State& state, const Effects& effects, const CreatedMsg& msg);

// The list and the state file (update_store.cc).
//
// A command that saves the settled entries' records (and notes them as what
// the state file holds): a task that writes them under the save's number
// (a save queue ticket: none older overwrites a newer list) and answers
// with SavedMsg.
Cmd SaveCmd(State& state, const Effects& effects);
Cmd OnSaved(State& state, const SavedMsg& msg);
Cmd OnLoaded(State& state, const Effects& effects, const LoadedMsg& msg);
Cmd OnUnrecorded(State& state, const Effects& effects, const UnrecordedMsg& msg);
// Asks the state file for others' changes when it is time to
// (StoreRefreshedMsg).
Cmd RefreshCmd(State& state, const Effects& effects);
Cmd OnStoreRefreshed(State& state, const Effects& effects, const StoreRefreshedMsg& msg);

// Moves the selection to `index` (kept within the list); when it changed,
// refreshes the tabs for the new entry.
Cmd Select(State& state, const Effects& effects, int index);
// Shows the next tab: the Preview at the pane's live end, the Diff at its
// top.
Cmd NextTab(State& state, const Effects& effects);

// The live view (update_live.cc).
//
// Points the tabs at the selected entry (emptying them when it changed)
// and starts the capture or diff the active tab needs; `force` takes a
// diff even when the last one is recent.
Cmd RefreshLive(State& state, const Effects& effects, bool force);
// Keeps the scroll within what the active tab's text allows.
void ClampScroll(State& state);
// Scrolls the Preview or the Diff (the Terminal does not scroll) by
// `lines` (positive: up, towards the oldest line), by `pages` of the tab's
// height, to the oldest line (the Diff's top) or to the live end (the
// Diff's end). A Preview scrolled back into the pane's history captures the
// lines it shows (RangeMsg).
Cmd ScrollLines(State& state, const Effects& effects, int lines);
Cmd ScrollPages(State& state, const Effects& effects, int pages);
Cmd ScrollToTop(State& state, const Effects& effects);
Cmd ScrollToEnd(State& state, const Effects& effects);
// Whether a mouse report is a turn of the wheel.
bool IsWheel(term::MouseButton button);
// A turn of the wheel: over the tab panel it scrolls by kWheelLines; over
// the list it does nothing.
Cmd OnWheel(State& state, const Effects& effects, const term::MouseMsg& mouse);
Cmd OnRange(State& state, const Effects& effects, const RangeMsg& msg);
// Enter: attaches the terminal to the selected entry's agent or shell.
Cmd Open(State& state, const Effects& effects);
Cmd OnLiveText(State& state, const LiveTextMsg& msg);
Cmd OnAttachReady(State& state, const AttachReadyMsg& msg);
Cmd OnAttachDone(State& state, const Effects& effects, const AttachDoneMsg& msg);

// The branch workflow (update_workflow.cc).
Cmd AskPush(State& state, const Effects& effects);
Cmd AskCheckout(State& state, const Effects& effects);
Cmd PushCmd(State& state, const Effects& effects, EntryId id);
Cmd CheckoutCmd(State& state, const Effects& effects, EntryId id);
Cmd Resume(State& state, const Effects& effects);
Cmd OnQuestion(State& state, const QuestionMsg& msg);
Cmd OnPushed(State& state, const Effects& effects, const PushedMsg& msg);
Cmd OnCheckedOut(State& state, const Effects& effects, const CheckedOutMsg& msg);
Cmd OnResumed(State& state, const Effects& effects, const ResumedMsg& msg);
// What the monitor knew of the entry's agent is past: it was started
// again, or it ended.
void ForgetAgent(Entry& entry);

// Attention (update_attention.cc): the session check, which agents wait,
// the terminal's title and bell, the agents' window size and the lines
// changed.
//
// Asks which sessions run, when one of the entries could turn paused and
// the last check is a check period old: kSessionCheckPeriod, or longer with
// hundreds of agents to list (kSessionCheckPerAgent each).
Cmd SessionsCmd(State& state, const Effects& effects);
Cmd OnSessions(State& state, const Effects& effects, const SessionsMsg& msg);
//
// The size agents' windows are given: the Preview tab's text area at the
// state's size; 0 x 0 while that is unknown or empty.
WindowSize AgentWindowSize(const State& state);
// On every tick: marks the agents that wait (from the tick's time and the
// latest activity), sets the title and rings the bell when that changed,
// gives the selected agent's window the preview's size when it has
// another, and starts the line counts that are due.
Cmd Attend(State& state, const Effects& effects);
// Gives the selected agent's window the preview's size when it has
// another (the others wait until they are selected); while its size is
// not known, once the session check on its way has told it.
Cmd SizeAgents(State& state, const Effects& effects);
Cmd OnLineCounts(State& state, const LineCountsMsg& msg);
// The start-up delay of a new agent passed: what it waits for is typed, in
// the background, and TypedMsg tells when that is done.
Cmd OnTypingDue(State& state, const Effects& effects, const TypingDueMsg& msg);
// From now on the agent may count as waiting.
Cmd OnTyped(State& state, const TypedMsg& msg);

// Reading agents' screens (update_attention.cc): the session check reads
// the bottom of the panes that changed; their readings come back here.
Cmd OnScreens(State& state, const ScreensMsg& msg);
// The terminal's focus, as its reports tell: a notification is not sent
// for the selected agent while the user looks at it.
Cmd OnFocus(State& state, const term::FocusMsg& msg);
// Whether the entry's agent runs, as far as the monitor knows: its state
// is read from its screen, it can be answered, and its window follows the
// preview's size.
bool AgentRuns(const Entry& entry);

// Who needs the user (update_needs.cc).
//
// w: selects the next entry that asks, waits or exited (in "needs you
// first" order), wrapping round; says so when none does.
Cmd GoToNeedy(State& state, const Effects& effects);
// s: the list in "needs you first" order, or back in the file's order.
void ToggleOrder(State& state);
// i: opens the answer dialog for the selected entry's agent, naming the
// question it asks, if any; says so when its agent does not run.
void OpenAnswer(State& state);
// Enter in the answer dialog: types `text` into entry `id`'s agent, then
// Enter, in the background (AnsweredMsg); nothing when it does not run.
Cmd AnswerCmd(State& state, const Effects& effects, EntryId id, std::string text);
Cmd OnAnswered(State& state, const Effects& effects, const AnsweredMsg& msg);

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
// The entry's record as the domain is handed it: it carries the repository
// it belongs to (Repository: OtherRepository) once that is known, and ""
// (the domain's own, or worked out from the worktree) while it is not.
session::Instance Located(const Entry& entry);
// Works out the repository of every entry whose record's worktree path it
// was not worked out for: at once where the path alone says it is this
// repository's, else in one background command for all of them (git asked
// in their worktrees), whose answer is a RepositoriesMsg. So each record is
// looked at once, not on every tick.
Cmd FindRepositories(State& state, const Effects& effects);
Cmd OnRepositories(State& state, const Effects& effects, const RepositoriesMsg& msg);

}  // namespace corvalith::tui
