// The branch workflow of the monitor: pushing an entry's branch, checking
// it out (freeing the branch for the main repository), resuming a paused
// entry, and noticing entries whose tmux session has gone away. The domain
// does the git and tmux work in background commands; meanwhile the row
// shows the loading glyph, and the outcome is a message.
#include <algorithm>
#include <utility>

#include "base/context.h"
#include "tui/update_steps.h"

namespace corvalith::tui {

namespace {

// Whether a push, checkout or resume may start for `entry`: it exists, is
// not starting or busy, and belongs to this repository; else the user is
// told why not.
bool Idle(State& state, const Effects& effects, const Entry* entry) {
  if (entry == nullptr) return false;
  const std::string& title = entry->Record.Title;
  if (entry->Starting) {
    ShowMessage(state, title + " is still starting", MessageKind::Info);
    return false;
  }
  if (entry->Busy) {
    ShowMessage(state, title + " is busy", MessageKind::Info);
    return false;
  }
  // The state file is shared by every repository: an instance whose
  // worktree lies beside another one is not this repository's to push,
  // free or resume.
  if (!effects.Domain->BelongsTo(entry->Record, state.ProjectRoot)) {
    ShowMessage(state, title + " belongs to another repository", MessageKind::Error);
    return false;
  }
  return true;
}

// The status a session check may turn paused.
bool Watched(const Entry& entry) {
  return entry.Record.Status == session::Status::Running ||
         entry.Record.Status == session::Status::Ready;
}

void ShowOutcome(State& state, const std::optional<session::ActionError>& err,
                 const std::string& text) {
  if (err) {
    ShowError(state, err->Step, err->Cause);
  } else {
    ShowMessage(state, text, MessageKind::Success);
  }
}

// The end of a push, checkout or resume: the row is no longer busy, unless
// it is being killed.
void SetIdle(State& state, EntryId id) {
  if (Entry* entry = FindEntry(state, id)) entry->Busy = entry->Killing;
}

}  // namespace

// The questions of the push and checkout dialogs need git (the remote, the
// count of changed files), so they are worked out in a background command
// and the dialog opens when the answer arrives.
term::Cmd AskPush(State& state, const Effects& effects) {
  const Entry* entry = SelectedEntry(state);
  if (state.QuestionInFlight || !Idle(state, effects, entry)) return {};
  state.QuestionInFlight = true;
  return [domain = effects.Domain, root = state.ProjectRoot, id = entry->Id,
          record = entry->Record]() -> term::Msg {
    QuestionMsg msg{id, ConfirmKind::Push, {}};
    auto asked = domain->AskPush(Context::Background(), record, root);
    if (asked) {
      msg.Answer = session::Manager::CheckoutQuestion{std::move(*asked), ""};
    } else {
      msg.Answer = unexpected<session::ActionError>(asked.error());
    }
    return ToRuntime(std::move(msg));
  };
}

term::Cmd AskCheckout(State& state, const Effects& effects) {
  const Entry* entry = SelectedEntry(state);
  if (state.QuestionInFlight || !Idle(state, effects, entry)) return {};
  state.QuestionInFlight = true;
  return [domain = effects.Domain, root = state.ProjectRoot, id = entry->Id,
          record = entry->Record]() -> term::Msg {
    return ToRuntime(QuestionMsg{id, ConfirmKind::Checkout,
                                 domain->AskCheckout(Context::Background(), record, root)});
  };
}

term::Cmd OnQuestion(State& state, const QuestionMsg& msg) {
  state.QuestionInFlight = false;
  if (!msg.Answer) {
    ShowError(state, msg.Answer.error().Step, msg.Answer.error().Cause);
    return {};
  }
  if (!msg.Answer->Ask) {
    // Nothing to ask: the branch is free already.
    ShowMessage(state, msg.Answer->Free, MessageKind::Info);
    return {};
  }
  // A dialog the user opened meanwhile wins; the question can be asked
  // again. So does the entry's going away.
  if (state.Open.Kind != DialogKind::None || FindEntry(state, msg.Id) == nullptr) return {};
  state.Open = Dialog{};
  state.Open.Kind = DialogKind::Confirmation;
  state.Open.Title = msg.Answer->Ask->Title;
  state.Open.Text = msg.Answer->Ask->Text;
  state.Open.Confirm = msg.Kind;
  state.Open.Target = msg.Id;
  return {};
}

term::Cmd PushCmd(State& state, const Effects& effects, EntryId id) {
  Entry* entry = FindEntry(state, id);
  if (entry == nullptr) return {};
  entry->Busy = true;
  return [domain = effects.Domain, root = state.ProjectRoot, id,
          record = entry->Record]() -> term::Msg {
    return ToRuntime(PushedMsg{id, domain->Push(Context::Background(), record, root)});
  };
}

term::Cmd OnPushed(State& state, const Effects& effects, const PushedMsg& msg) {
  SetIdle(state, msg.Id);
  if (msg.Result) {
    ShowOutcome(state, std::nullopt, *msg.Result);
  } else {
    ShowOutcome(state, msg.Result.error(), "");
  }
  return RefreshLive(state, effects, true);
}

term::Cmd CheckoutCmd(State& state, const Effects& effects, EntryId id) {
  Entry* entry = FindEntry(state, id);
  if (entry == nullptr) return {};
  entry->Busy = true;
  return [domain = effects.Domain, root = state.ProjectRoot, id,
          record = entry->Record]() -> term::Msg {
    return ToRuntime(CheckedOutMsg{id, domain->Checkout(Context::Background(), record, root)});
  };
}

term::Cmd OnCheckedOut(State& state, const Effects& effects, const CheckedOutMsg& msg) {
  SetIdle(state, msg.Id);
  term::Cmd save;
  Entry* entry = FindEntry(state, msg.Id);
  if (msg.Report.SessionEnded && entry != nullptr) {
    entry->Record.Status = session::Status::Paused;
    save = SaveCmd(state, effects);
  }
  ShowOutcome(state, msg.Report.Err, msg.Report.Text);
  return term::Batch({std::move(save), RefreshLive(state, effects, true)});
}

term::Cmd Resume(State& state, const Effects& effects) {
  Entry* entry = SelectedEntry(state);
  if (entry == nullptr || entry->Record.Status != session::Status::Paused ||
      !Idle(state, effects, entry)) {
    return {};
  }
  entry->Busy = true;
  return [domain = effects.Domain, root = state.ProjectRoot, id = entry->Id,
          record = entry->Record]() -> term::Msg {
    return ToRuntime(ResumedMsg{id, domain->Resume(Context::Background(), record, root)});
  };
}

term::Cmd OnResumed(State& state, const Effects& effects, const ResumedMsg& msg) {
  SetIdle(state, msg.Id);
  term::Cmd save;
  if (Entry* entry = FindEntry(state, msg.Id)) {
    const session::ResumeReport& report = msg.Report;
    if (report.Record && !report.Err) {
      // It runs again: a session check asked before now says nothing of it.
      entry->Record = *report.Record;
      entry->LiveSinceCheck = state.SessionChecks;
    } else if (report.Record) {
      // The worktree came back but its session did not start.
      entry->Record.WorktreePath = report.Record->WorktreePath;
    }
    save = SaveCmd(state, effects);
  }
  ShowOutcome(state, msg.Report.Err, msg.Report.Text);
  return term::Batch({std::move(save), RefreshLive(state, effects, true)});
}

term::Cmd SessionsCmd(State& state, const Effects& effects) {
  // The first check is due at once, each later one a period after the last.
  if (state.SessionsInFlight ||
      (state.SessionChecks > 0 && state.Now - state.LastSessionCheck < kSessionCheckPeriod)) {
    return {};
  }
  // Only a running or ready record can turn paused: with none, tmux is not
  // asked at all (an idle monitor would otherwise start one every period).
  if (std::none_of(state.Entries.begin(), state.Entries.end(), Watched)) return {};
  state.SessionsInFlight = true;
  state.LastSessionCheck = state.Now;
  const std::uint64_t check = ++state.SessionChecks;
  return [domain = effects.Domain, check]() -> term::Msg {
    return ToRuntime(SessionsMsg{check, domain->LiveSessions(Context::Background())});
  };
}

term::Cmd OnSessions(State& state, const Effects& effects, const SessionsMsg& msg) {
  state.SessionsInFlight = false;
  if (!msg.Names) return {};  // tmux could not be asked: nothing is known
  bool changed = false;
  for (Entry& entry : state.Entries) {
    if (!Watched(entry) || entry.Starting || entry.Busy) continue;
    // Started after the check was asked for: the answer may predate it.
    if (entry.LiveSinceCheck >= msg.Check) continue;
    const std::vector<std::string>& names = *msg.Names;
    if (std::find(names.begin(), names.end(), entry.Record.TmuxSession) != names.end()) continue;
    // Its agent has gone (it exited, or the machine restarted): r brings it
    // back.
    entry.Record.Status = session::Status::Paused;
    changed = true;
  }
  return changed ? SaveCmd(state, effects) : term::Cmd{};
}

}  // namespace corvalith::tui
