// The monitor's model as data: one State value that holds everything the
// screen shows and everything in flight, and the messages that change it.
// Only Update (tui/update.h) changes a State, on the runtime's event loop;
// background commands take copies of what they need and come back as one
// Msg each, carrying values. The views (tui/view.h) are functions of a
// State and draw nothing else.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "base/error.h"
#include "session/instance.h"
#include "session/workspace.h"
#include "style/color.h"
#include "term/program.h"

namespace corvalith::tui {

// Identifies one entry of the list for as long as the monitor runs; ids
// are never reused, so a message for an entry that went away finds nothing.
using EntryId = std::uint64_t;

enum class Tab { Preview = 0, Diff = 1, Terminal = 2 };
inline constexpr int kTabCount = 3;

// What a one-line message on the hint bar reports, which sets its colour.
enum class MessageKind { Info, Success, Error };

// The dialog that is open, if any.
enum class DialogKind { None, TextInput, Confirmation, Help, Message };

// What a confirmation dialog asks about.
// Restore: bring back from the remote the branch of an instance whose
// worktree and branch are gone, and resume it.
enum class ConfirmKind { None, Kill, Push, Checkout, Restore };

// What the text dialog asks for: the name and the prompt of a new
// instance, or an answer typed into a running agent.
enum class TextStep { Name, Prompt, Answer };

// The size of an agent's window in cells; 0 x 0 when not known.
struct WindowSize {
  int Width = 0;
  int Height = 0;
  friend bool operator==(const WindowSize&, const WindowSize&) = default;
};

// Records that are never changed once made, each shared by the saves and
// refreshes that hold it and by the entry whose record it still is, so that
// taking the list costs the event loop one pointer a record.
using RecordList = std::vector<std::shared_ptr<const session::Instance>>;

// Where an entry was in the list when it was last looked for there: its
// id, and its index into State::Entries then.
struct EntryPlace {
  EntryId Id = 0;
  std::size_t Index = 0;
};

// One row of the list: the record and what is being done to it.
struct Entry {
  EntryId Id = 0;
  // The instance's record as the monitor shows it and acts on it. Every
  // change goes through EditRecord (use its reference at once, not kept,
  // and no reference from Record() across it), so that the next save takes
  // the record anew; reading costs nothing. A change made through
  // EditRecord is what the state file is to hold.
  const session::Instance& Record() const { return record_ ? *record_ : NoRecord(); }
  session::Instance& EditRecord() {
    // A record once made is never changed: the saves, the file's list and
    // copies of the entry may share it. The change is made to a new one.
    stored_.reset();
    record_ = std::make_shared<session::Instance>(Record());
    return *record_;
  }
  // Shows the instance paused (its agent's session has gone, or its agent
  // exited) without changing what the state file holds of it: that is
  // no change of the user's, and the saves keep taking the record as it
  // was until one is made (EditRecord).
  void ShowPaused() {
    if (Record().Status == session::Status::Paused) return;
    if (!stored_) stored_ = SharedRecord();
    auto shown = std::make_shared<session::Instance>(Record());
    shown->Status = session::Status::Paused;
    record_ = std::move(shown);
  }
  // The record as the state file holds it, as far as this monitor is
  // concerned: Record(), unless ShowPaused changed how it is shown.
  const session::Instance& Stored() const { return stored_ ? *stored_ : Record(); }
  // The record as the saves take it (Stored()), shared with them: the
  // entry holds one record, and a second one only while it is shown
  // otherwise.
  std::shared_ptr<const session::Instance> SharedRecord() {
    if (stored_) return stored_;
    if (!record_) record_ = std::make_shared<session::Instance>();
    return record_;
  }
  bool Starting = false;  // its creation is in flight: shown, never saved
  bool Busy = false;      // a push, checkout, resume or kill is in flight
  bool Killing = false;   // its kill is in flight: shown busy, no longer saved
  // The top-level directory of the repository the instance belongs to,
  // when that is not the monitor's own repository (empty: this one). Its
  // row names that repository, and git runs there for it.
  std::string OtherRepository;
  // Found running without a record when the monitor started, and listed
  // again: its row says so for as long as this monitor runs.
  bool Found = false;
  // The worktree path that OtherRepository was worked out for: while it is
  // not the record's, the repository is not known. Whether it is being
  // worked out (git runs in the background), and why it could not be.
  std::string RepositoryFor;
  bool RepositoryInFlight = false;
  std::optional<Error> RepositoryError;
  // The number of the session check that was the latest asked for when its
  // session was (re)started; an answer to that check or an earlier one says
  // nothing about it.
  std::uint64_t LiveSinceCheck = 0;

  // --- Attention: what the screen shows of the agent (never saved) ---
  // When its pane last changed (tmux's window activity, seconds since the
  // epoch), from the latest session check; 0 until one told.
  std::int64_t LastActivity = 0;
  // The state its row shows of its running agent, as of the latest tick or
  // screen reading: Working, Asking or Waiting, Exited once its agent ended;
  // none while nothing is known of it (or it does not run). The record
  // keeps its status. When it entered that state, and whether its next
  // state is news: an agent found running (in the list when the monitor
  // started, or changed by another) has been in its first state for a
  // while, so that is not told; one created or resumed here, and any once
  // shown in a state, is.
  std::optional<session::AgentState> Live;
  std::chrono::system_clock::time_point LiveSince{};
  bool LiveTold = false;
  // What the rules last read from the bottom of its pane (none: nothing, or
  // the reading failed), when that reading was asked for ({}: never), and
  // whether one is on its way.
  std::optional<session::ScreenVerdict> Screen;
  std::chrono::system_clock::time_point ScreenAsked{};
  bool ScreenInFlight = false;
  // The cursor's line at the last reading (-1: not known): the next one
  // reads the lines up to it and below, in one capture.
  int ScreenCursor = -1;
  bool Waits() const { return Live == session::AgentState::Waiting; }
  // What the monitor types into a new agent (its build command and
  // prompt) is still to be typed: until then it does not wait, however
  // quiet its pane. When it was typed (its pane changes then).
  bool Typing = false;
  std::chrono::system_clock::time_point TypedAt{};
  // The agent exited and its pane stays with its last screen: the exit
  // status it ended with.
  std::optional<int> Exited;
  // The size of its agent's window as far as the monitor knows: as the
  // latest session check told it, or as the monitor gave it since; 0 x 0
  // when not known. The number of the latest session check asked for when
  // the monitor gave it a size: the answer to that check or an earlier one
  // may tell the size from before.
  WindowSize Window;
  std::uint64_t SizedAtCheck = 0;
  // The lines changed on its branch, from the latest count; when the
  // latest count was asked for ({}: never), and whether one runs.
  session::LineCounts Lines;
  std::chrono::system_clock::time_point LinesAsked{};
  bool CountingLines = false;

 private:
  // The record of an entry that was never given one.
  static const session::Instance& NoRecord() {
    static const session::Instance kNone;
    return kNone;
  }
  // The record as shown (never null once given), and the record as stored
  // while it is shown otherwise (ShowPaused).
  std::shared_ptr<session::Instance> record_;
  std::shared_ptr<const session::Instance> stored_;
};

struct Dialog {
  DialogKind Kind = DialogKind::None;
  std::string Title;
  std::string Text;
  std::string Input;  // what was typed in the name dialog
  // A confirmation acts on the entry it named when it opened, even if the
  // selection moved meanwhile.
  ConfirmKind Confirm = ConfirmKind::None;
  EntryId Target = 0;

  // --- The name and prompt dialogs (creating an instance) ---
  // Which text the TextInput dialog asks for: the name, then, after N, the
  // prompt typed into the new agent.
  TextStep Step = TextStep::Name;
  bool AskPrompt = false;  // N: the prompt dialog follows an accepted name
  bool Checking = false;   // the typed name is being checked
  std::string Reason;      // why the typed name was refused, under the field
  std::string Name;        // the accepted name, while the prompt is asked
  // When the name was accepted (its check's answer): the new record's
  // creation time.
  session::Timestamp AcceptedAt;
  // The answer dialog: the question its agent asks, as its screen shows it
  // ("" when it asks none); Text says what kind of question it is.
  std::string Question;
};

// Whether the monitor's terminal has the user's focus, as the terminal's
// focus reports tell; Unknown until one came (a terminal, or a tmux
// without focus-events, may never send any).
enum class Focus { Unknown, In, Out };

// The order the list shows its rows in: the state file's, or those that
// need the user first (Asking, then Waiting, then Exited, each the one in
// it longest first), the others after them in the file's order.
enum class ListOrder { File, NeedsYouFirst };

struct HintMessage {
  std::string Text;  // empty: the key hints are shown
  MessageKind Kind = MessageKind::Info;
  std::chrono::system_clock::time_point Until{};
};

// The raw texts of the tabs for the entry they were taken from.
struct LiveView {
  std::optional<EntryId> For;
  std::string Preview, Diff, Terminal;
  bool CaptureInFlight = false;
  bool DiffInFlight = false;
  std::chrono::system_clock::time_point LastDiff{};  // when the last diff was asked for
  // When the Preview's pane was last asked for ({}: not since the view
  // changed, or it is to be asked again), and when the user last did
  // something that changes what it shows (a selection, a tab, a scroll, a
  // resize of its window): a tick asks again only when the pane may have
  // changed since.
  std::chrono::system_clock::time_point CapturedAt{};
  std::chrono::system_clock::time_point ActedAt{};

  // --- Attention: the Preview scrolled back into the pane's history ---
  // Lines of the pane are numbered from the oldest line of its history (0)
  // on, so that a number keeps naming the same line while the agent
  // prints. The tab the texts were last fetched for.
  Tab Shown = Tab::Preview;
  // Lines of history the pane held at the latest range capture; -1: not
  // known, or the view was at the live end since (it then follows the end).
  int History = -1;
  std::string Range;  // a capture of RangeCount of the pane's lines from RangeTop on
  int RangeTop = 0;
  int RangeCount = 0;
  bool RangeInFlight = false;
  // Why the latest capture of the agent's pane failed, told once the
  // session check has found its session alive (a session that went away
  // turns the row paused instead).
  std::optional<Error> CaptureFailure;
};

struct State {
  // Fixed at start.
  std::string ProjectRoot;
  std::string Program;  // what new instances run; "" for the default agent
  style::Profile Profile = style::Profile::TrueColor;
  // What is typed into a new agent ("%s": its name; "": nothing), and
  // whether the bell may ring.
  std::string BuildCommand = "/cv:build --filter %s";
  bool Bell = true;
  // Whether an agent that starts asking, waiting or exits is told by a
  // desktop notification (the terminal's).
  bool Notify = true;
  Focus Focused = Focus::Unknown;
  // The monitor's own tmux pane when it runs inside tmux ("" outside):
  // tmux's focus reports count its control clients as looking, so the
  // session check asks tmux whether a client of the user's shows the pane.
  std::string OwnPane;
  ListOrder Order = ListOrder::File;

  int Width = 0;  // 0 until the runtime reports the terminal's size
  int Height = 0;
  bool Quitting = false;

  std::vector<Entry> Entries;
  EntryId NextId = 1;
  int Selected = 0;    // index into Entries
  int ListOffset = 0;  // the first row the list draws
  Tab ActiveTab = Tab::Preview;
  int Scroll = 0;  // lines the Preview is scrolled back from the pane's live end

  Dialog Open;
  // Keys typed while a name is being checked: they take effect, in order,
  // once the answer is in.
  std::vector<term::KeyMsg> TypedAhead;
  HintMessage Message;
  LiveView Live;

  // The time of the latest tick (before the first, the time the start-up
  // was done): what "now" is for Update.
  std::chrono::system_clock::time_point Now{};

  bool QuestionInFlight = false;  // a push or checkout question is being worked out
  bool AttachInFlight = false;    // from Enter until the attachment ended
  bool SessionsInFlight = false;
  std::uint64_t SessionChecks = 0;  // session checks asked for so far
  std::chrono::system_clock::time_point LastSessionCheck{};

  // --- Others' changes to the state file ---
  // The records the file holds as far as this monitor knows: as loaded,
  // as last asked to be saved, or as taken in from the file. What changed
  // in the file beyond them is someone else's doing.
  std::shared_ptr<const RecordList> FileRecords = std::make_shared<const RecordList>();
  // FileRecords when the file was last asked for its changes.
  std::shared_ptr<const RecordList> RefreshBase = std::make_shared<const RecordList>();
  bool RefreshInFlight = false;
  std::chrono::system_clock::time_point LastRefresh{};
  std::string RefreshError;  // the last failure told, so that it is told once

  // --- Saves ---
  // The saves asked for so far (the latest one's number), and how many of
  // them have not answered (SavedMsg) yet. While one has not, the state
  // file is not asked for others' changes: what it holds may be older than
  // a save of this monitor's that waits for its turn.
  std::uint64_t SavesAsked = 0;
  int SavesInFlight = 0;

  // --- Attention ---
  int DiffTop = 0;  // the first line of the Diff text in view (0: its top)
  // The title the terminal was given last ("" while the user's own title
  // stays: until an agent first asks or waits).
  std::string TitleTold;
  bool ScreensInFlight = false;     // screen readings on their way
  int CountsInFlight = 0;           // line counts running
  std::optional<EntryId> Attached;  // the entry the terminal is attached to
  // The entries a tick has work for (live agents, those that wait, those
  // whose lines were never counted): where they were when the list was
  // last looked through. Every message that may change entries (other than
  // the attention's own, which keep it) makes it Stale, and the next tick
  // looks through the list again; otherwise a tick touches these alone.
  std::vector<EntryPlace> Attended;
  bool AttendedStale = true;
};

// --- Messages --------------------------------------------------------------

// The saved list, read once before the loop starts, or why it could not be
// read (the file was then set aside).
struct LoadedMsg {
  Expected<std::vector<session::Instance>> Result;
};

// The instances of this repository whose agent's session is there though
// no record of the list held them when the monitor started (the state
// file was reset while they ran, say), or why they could not be looked
// for.
struct UnrecordedMsg {
  Expected<std::vector<session::Instance>> Found;
};

// The periodic tick, with the time it fired at.
struct TickMsg {
  std::chrono::system_clock::time_point At;
};

// A background creation finished: the started record, or why it failed.
struct CreatedMsg {
  EntryId Id = 0;
  Expected<session::Instance> Result;
  // Its agent waits for the build command or prompt, typed once the
  // start-up delay has passed (the monitor's timer: TypingDueMsg).
  bool Typing = false;
};

// The start-up delay of a new agent has passed: what it waits for is to be
// typed into its session now.
struct TypingDueMsg {
  EntryId Id = 0;
  std::string Session;
};

// What a new agent was to be given at start has been typed (or could not
// be, or an attachment typed it or a kill cancelled it already).
struct TypedMsg {
  EntryId Id = 0;
};

// Which repository the instances of entries belong to, each worked out for
// the worktree path its record had when it was asked: the top-level
// directory of another repository, "" for the monitor's own, or why it
// could not be told.
struct RepositoryFound {
  EntryId Id = 0;
  std::string WorktreePath;
  Expected<std::string> Root;
};
struct RepositoriesMsg {
  std::vector<RepositoryFound> Found;
};

// The text of a tab for an entry: a pane capture or a formatted diff.
struct LiveTextMsg {
  EntryId Id = 0;
  Tab From = Tab::Preview;
  Expected<std::string> Text;
  bool LastScreen = false;  // the final screen of an agent that exited
};

// What the bottom of agents' panes showed, each read by its program's
// rules, or why it could not be read.
struct ScreenRead {
  EntryId Id = 0;
  Expected<session::ScreenReading> Reading;
};
struct ScreensMsg {
  std::vector<ScreenRead> Reads;
};

// An answer typed into an entry's agent, or why it could not be.
struct AnsweredMsg {
  EntryId Id = 0;
  std::string Title;
  session::ActionResult<void> Result;
};

// The sessions alive on the tmux server, for session check number `Check`.
struct SessionsMsg {
  SessionsMsg() = default;
  SessionsMsg(std::uint64_t check, Expected<std::vector<session::SessionActivity>> sessions,
              std::optional<bool> inView = std::nullopt)
      : Check(check), Sessions(std::move(sessions)), InView(inView) {}
  std::uint64_t Check = 0;
  Expected<std::vector<session::SessionActivity>> Sessions;
  // Inside tmux: whether a client of the user's shows the monitor's pane
  // with the focus (none: not asked, or tmux could not tell).
  std::optional<bool> InView;
};

// The question before a push or a checkout is ready (or why it cannot be
// asked, or, for a checkout, that the branch is already free).
struct QuestionMsg {
  EntryId Id = 0;
  ConfirmKind Kind = ConfirmKind::None;
  session::ActionResult<session::CheckoutQuestion> Answer;
};

struct PushedMsg {
  EntryId Id = 0;
  session::ActionResult<std::string> Result;
};

struct CheckedOutMsg {
  EntryId Id = 0;
  session::CheckoutReport Report;
};

struct ResumedMsg {
  EntryId Id = 0;
  session::ResumeReport Report;
};

struct KilledMsg {
  EntryId Id = 0;
  std::string Title;
  session::KillReport Report;
};

// The command line that attaches the terminal to an entry's pane is ready,
// or why the pane cannot be attached.
struct AttachReadyMsg {
  EntryId Id = 0;
  session::ActionResult<std::vector<std::string>> Argv;
};

// An attachment to a session ended.
struct AttachDoneMsg {
  std::optional<Error> Err;
};

// Save number `Number` of the list finished: written, superseded by a
// later one (a success), or failed.
struct SavedMsg {
  std::uint64_t Number = 0;
  Expected<void> Result;
};

// The check of a typed name came back: why it is refused, nothing when it
// may name a new instance, or why it could not be checked. The check's task
// stamps it with the domain's time when the answer was in: an instance made
// under the name was created then (its record's CreatedAt), also when a
// prompt is asked for first.
struct NameCheckedMsg {
  std::string Name;
  Expected<std::optional<std::string>> Refusal;
  session::Timestamp CheckedAt{};
};

// The state file as it is now, when another monitor or `reset` changed it
// (nothing when it did not change), or why it could not be read.
struct StoreRefreshedMsg {
  Expected<std::optional<std::vector<session::Instance>>> Records;
};

// --- Attention ---

// The lines changed on an entry's branch, or why they could not be
// counted.
struct LineCountsMsg {
  EntryId Id = 0;
  Expected<session::LineCounts> Counts;
  bool Unchanged = false;  // no file changed since the last count: none was made
};

// Lines of an entry's agent pane for the Preview scrolled back: the
// history the pane held when they were taken, the number of the first of
// them (counted from the oldest line of that history) and their text.
struct PaneRange {
  int History = 0;
  int Top = 0;
  int Count = 0;  // the lines asked for; the text may end sooner, with the pane
  std::string Text;
};
struct RangeMsg {
  EntryId Id = 0;
  Expected<PaneRange> Range;
};

// What the monitor needs before it acts, worked out in the background once
// its first screen is drawn (the App's start-up): the workspace of the
// repository it shows, the saved list (or why it could not be read), and
// the time the start-up was done, the monitor's "now" until its first tick.
// The App takes it in; Update has nothing to do with it.
struct Startup {
  std::shared_ptr<const session::Workspace> Workspace;
  Expected<std::vector<session::Instance>> Loaded = std::vector<session::Instance>();
  std::chrono::system_clock::time_point Now{};
};

// Every message the monitor handles; Update visits them exhaustively. The
// runtime's key, mouse and size messages are among them, so that the
// runtime hands them over as they are.
using Msg =
    std::variant<term::KeyMsg, term::MouseMsg, term::WindowSizeMsg, LoadedMsg, TickMsg, CreatedMsg,
                 LiveTextMsg, SessionsMsg, QuestionMsg, PushedMsg, CheckedOutMsg, ResumedMsg,
                 KilledMsg, AttachReadyMsg, AttachDoneMsg, SavedMsg, NameCheckedMsg,
                 StoreRefreshedMsg, LineCountsMsg, RangeMsg, TypingDueMsg, TypedMsg,
                 RepositoriesMsg, UnrecordedMsg, Startup, ScreensMsg, AnsweredMsg, term::FocusMsg>;

// A command of the monitor's: a value of the runtime's closed set, whose
// tasks and timers come back as a Msg.
using Cmd = term::Cmd<Msg>;

inline constexpr std::chrono::milliseconds kTickPeriod{500};
inline constexpr std::chrono::seconds kMessageTime{5};
inline constexpr std::chrono::seconds kDiffPeriod{2};
// A state read from an agent's screen shows within a second or so: the
// session check tells which panes changed, and only those are read.
inline constexpr std::chrono::seconds kSessionCheckPeriod{1};
// At most this many panes are read per session check (a capture of a few
// lines costs the tmux server some 40 µs: 256 of them about what listing
// 1,000 panes costs); the others are read at the next one. The agents
// found running are all read in a few checks.
inline constexpr std::size_t kMaxScreenReads = 256;
// Every session check makes the tmux server describe each live agent's
// window (some 15 ms of its time for 1,000 of them): with many agents it
// comes at most every so long per agent, so that its cost a second stays
// the same past a few hundred of them.
inline constexpr std::chrono::milliseconds kSessionCheckPerAgent{6};
inline constexpr std::chrono::seconds kStartupDelay{3};
inline constexpr std::chrono::seconds kRefreshPeriod{2};  // others' changes to the state file
// Attention: a live agent whose pane has not changed for kQuietTime waits
// for the user, unless its screen tells otherwise; an entry's lines changed are counted at most
// every kLinesPeriod while its pane changes, every kQuietLinesPeriod while it does not, by at most
// kMaxLineCounts git runs at once.
inline constexpr std::chrono::seconds kQuietTime{3};
// A pane that changed within kBusyTime, or that the user acted on within
// it, is captured on every tick; one that did not only once the session
// check tells that it changed.
inline constexpr std::chrono::seconds kBusyTime{3};
inline constexpr std::chrono::seconds kLinesPeriod{5};
inline constexpr std::chrono::seconds kQuietLinesPeriod{30};
inline constexpr int kMaxLineCounts = 4;

}  // namespace corvalith::tui
