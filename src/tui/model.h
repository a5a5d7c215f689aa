// The monitor's model as data: one State value that holds everything the
// screen shows and everything in flight, and the messages that change it.
// Only Update (tui/update.h) changes a State, on the runtime's event loop;
// background commands take copies of what they need and come back as one
// Msg each, carrying values. The views (tui/view.h) are functions of a
// State and draw nothing else.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "base/error.h"
#include "session/instance.h"
#include "session/lifecycle.h"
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
enum class ConfirmKind { None, Kill, Push, Checkout };

// One row of the list: the record and what is being done to it.
struct Entry {
  EntryId Id = 0;
  session::Instance Record;
  bool Starting = false;  // its creation is in flight: shown, never saved
  bool Busy = false;      // a push, checkout, resume or kill is in flight
  bool Killing = false;   // its kill is in flight: shown busy, no longer saved
  // The number of the session check that was the latest asked for when its
  // session was (re)started; an answer to that check or an earlier one says
  // nothing about it.
  std::uint64_t LiveSinceCheck = 0;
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
};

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
};

struct State {
  // Fixed at start.
  std::string ProjectRoot;
  std::string Program;  // what new instances run; "" for the default agent
  style::Profile Profile = style::Profile::TrueColor;

  int Width = 0;  // 0 until the runtime reports the terminal's size
  int Height = 0;
  bool Quitting = false;

  std::vector<Entry> Entries;
  EntryId NextId = 1;
  int Selected = 0;    // index into Entries
  int ListOffset = 0;  // the first row the list draws
  Tab ActiveTab = Tab::Preview;
  int Scroll = 0;  // lines the Preview or Diff text is scrolled back from its end

  Dialog Open;
  HintMessage Message;
  LiveView Live;

  // The time of the latest tick (before the first, the time the monitor
  // started): what "now" is for Update.
  std::chrono::system_clock::time_point Now{};

  bool QuestionInFlight = false;  // a push or checkout question is being worked out
  bool AttachInFlight = false;    // from Enter until the attachment ended
  bool SessionsInFlight = false;
  std::uint64_t SessionChecks = 0;  // session checks asked for so far
  std::chrono::system_clock::time_point LastSessionCheck{};
};

// --- Messages --------------------------------------------------------------

// The saved list, read once before the loop starts, or why it could not be
// read (the file was then set aside).
struct LoadedMsg {
  Expected<std::vector<session::Instance>> Result;
};

// The periodic tick, with the time it fired at.
struct TickMsg {
  std::chrono::system_clock::time_point At;
};

// A background creation finished: the started record, or why it failed.
struct CreatedMsg {
  EntryId Id = 0;
  Expected<session::Instance> Result;
};

// The text of a tab for an entry: a pane capture or a formatted diff.
struct LiveTextMsg {
  EntryId Id = 0;
  Tab From = Tab::Preview;
  Expected<std::string> Text;
};

// The sessions alive on the tmux server, for session check number `Check`.
struct SessionsMsg {
  std::uint64_t Check = 0;
  Expected<std::vector<std::string>> Names;
};

// The question before a push or a checkout is ready (or why it cannot be
// asked, or, for a checkout, that the branch is already free).
struct QuestionMsg {
  EntryId Id = 0;
  ConfirmKind Kind = ConfirmKind::None;
  session::ActionResult<session::Manager::CheckoutQuestion> Answer;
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

// A save of the list finished.
struct SavedMsg {
  std::uint64_t Ticket = 0;
  Expected<void> Result;
};

// Every message the monitor handles; Update visits them exhaustively.
using Msg =
    std::variant<term::KeyMsg, term::MouseMsg, term::WindowSizeMsg, LoadedMsg, TickMsg, CreatedMsg,
                 LiveTextMsg, SessionsMsg, QuestionMsg, PushedMsg, CheckedOutMsg, ResumedMsg,
                 KilledMsg, AttachReadyMsg, AttachDoneMsg, SavedMsg>;

inline constexpr std::chrono::milliseconds kTickPeriod{500};
inline constexpr std::chrono::seconds kMessageTime{5};
inline constexpr std::chrono::seconds kDiffPeriod{2};
inline constexpr std::chrono::seconds kSessionCheckPeriod{2};
inline constexpr std::chrono::seconds kStartupDelay{3};

}  // namespace corvalith::tui
