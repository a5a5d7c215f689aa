// The branch workflow of the monitor: pushing an entry's branch, checking
// it out (freeing the branch for the main repository), resuming a paused
// entry, and which repository each instance belongs to (the state file
// holds every repository's). The domain does the git and tmux work in
// background commands; meanwhile the row shows the loading glyph, and the
// outcome is a message.
#include <utility>
#include <vector>

#include "base/context.h"
#include "tui/outside_text.h"
#include "tui/update_steps.h"
#include "tui/view.h"

namespace corvalith::tui {

namespace {

// The repository `entry`'s instance is acted on in, or nullptr, after
// telling the user why, while it is not known.
const std::string* ActingRoot(State& state, const Entry& entry) {
  if (const std::string* root = RepositoryRoot(state, entry)) return root;
  const std::string title = ShortTitle(entry.Record().Title);
  if (const Error* failure = RepositoryFailure(entry)) {
    ShowError(state, title, *failure);
  } else {
    ShowMessage(state, "The repository of " + title + " is still being looked up",
                MessageKind::Info);
  }
  return nullptr;
}

// Whether a push, checkout or resume may start for `entry`: it exists, is
// not starting or busy, and its repository is known; else the user is told
// why not.
bool Idle(State& state, const Entry* entry) {
  if (entry == nullptr) return false;
  const std::string title = ShortTitle(entry->Record().Title);
  if (entry->Starting) {
    ShowMessage(state, title + " is still starting", MessageKind::Info);
    return false;
  }
  if (entry->Busy) {
    ShowMessage(state, title + " is busy", MessageKind::Info);
    return false;
  }
  // The state file is shared by every repository: git runs in the one the
  // instance belongs to.
  return ActingRoot(state, *entry) != nullptr;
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

void ForgetAgent(Entry& entry) {
  entry.LastActivity = 0;
  entry.TypedAt = {};
  entry.Live.reset();
  entry.LiveSince = {};
  entry.LiveTold = false;
  entry.Screen.reset();
  entry.ScreenAsked = {};
  entry.ScreenCursor = -1;
  entry.Exited.reset();
  entry.Window = WindowSize{};
}

// The questions of the push and checkout dialogs need git (the remote, the
// count of changed files), so they are worked out in a background command
// and the dialog opens when the answer arrives.
Cmd AskPush(State& state, const Effects& effects) {
  const Entry* entry = SelectedEntry(state);
  if (state.QuestionInFlight || !Idle(state, entry)) return {};
  state.QuestionInFlight = true;
  return [domain = effects.Domain, id = entry->Id, record = Located(*entry)]() -> QuestionMsg {
    QuestionMsg msg{id, ConfirmKind::Push, {}};
    auto asked = domain->AskPush(Context::Background(), record);
    if (asked) {
      msg.Answer = session::CheckoutQuestion{std::move(*asked), ""};
    } else {
      msg.Answer = unexpected<session::ActionError>(asked.error());
    }
    return msg;
  };
}

Cmd AskCheckout(State& state, const Effects& effects) {
  const Entry* entry = SelectedEntry(state);
  if (state.QuestionInFlight || !Idle(state, entry)) return {};
  state.QuestionInFlight = true;
  return [domain = effects.Domain, id = entry->Id, record = Located(*entry)]() -> QuestionMsg {
    return QuestionMsg{id, ConfirmKind::Checkout,
                       domain->AskCheckout(Context::Background(), record)};
  };
}

Cmd OnQuestion(State& state, const QuestionMsg& msg) {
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

Cmd PushCmd(State& state, const Effects& effects, EntryId id) {
  Entry* entry = FindEntry(state, id);
  if (entry == nullptr) return {};
  if (ActingRoot(state, *entry) == nullptr) return {};
  entry->Busy = true;
  return [domain = effects.Domain, id, record = Located(*entry)]() -> PushedMsg {
    return PushedMsg{id, domain->Push(Context::Background(), record)};
  };
}

Cmd OnPushed(State& state, const Effects& effects, const PushedMsg& msg) {
  SetIdle(state, msg.Id);
  if (msg.Result) {
    ShowOutcome(state, std::nullopt, *msg.Result);
  } else {
    ShowOutcome(state, msg.Result.error(), "");
  }
  return RefreshLive(state, effects, true);
}

Cmd CheckoutCmd(State& state, const Effects& effects, EntryId id) {
  Entry* entry = FindEntry(state, id);
  if (entry == nullptr) return {};
  if (ActingRoot(state, *entry) == nullptr) return {};
  entry->Busy = true;
  return [domain = effects.Domain, watch = effects.Watch, id,
          record = Located(*entry)]() -> CheckedOutMsg {
    CheckedOutMsg done{id, domain->Checkout(Context::Background(), record)};
    // The worktree went; a resume makes it anew.
    if (watch != nullptr) watch->Forget(record.WorktreePath);
    return done;
  };
}

Cmd OnCheckedOut(State& state, const Effects& effects, const CheckedOutMsg& msg) {
  SetIdle(state, msg.Id);
  Cmd save;
  Entry* entry = FindEntry(state, msg.Id);
  if (msg.Report.SessionEnded && entry != nullptr) {
    entry->EditRecord().Status = session::Status::Paused;
    // Its pane went with its session: the Preview says it is paused.
    ForgetAgent(*entry);
    if (state.Live.For == entry->Id) state.Live.Preview.clear();
    save = SaveCmd(state, effects);
  }
  ShowOutcome(state, msg.Report.Err, msg.Report.Text);
  return Cmd::Batch({std::move(save), RefreshLive(state, effects, true)});
}

Cmd Resume(State& state, const Effects& effects) {
  Entry* entry = SelectedEntry(state);
  if (entry == nullptr || entry->Record().Status != session::Status::Paused ||
      !Idle(state, entry)) {
    return {};
  }
  entry->Busy = true;
  return [domain = effects.Domain, id = entry->Id, record = Located(*entry)]() -> ResumedMsg {
    return ResumedMsg{id, domain->Resume(Context::Background(), record)};
  };
}

Cmd OnResumed(State& state, const Effects& effects, const ResumedMsg& msg) {
  SetIdle(state, msg.Id);
  if (const std::optional<session::Question>& restore = msg.Report.Restore) {
    // Nothing was done: its worktree and branch are gone, and the remote
    // has the branch. The user decides whether it comes back from there.
    Entry* entry = FindEntry(state, msg.Id);
    if (entry == nullptr) return {};
    if (state.Open.Kind != DialogKind::None) {
      ShowMessage(state,
                  "The branch of " + ShortTitle(entry->Record().Title) +
                      " can be restored from the remote: r asks again",
                  MessageKind::Info);
      return {};
    }
    state.Open = Dialog{};
    state.Open.Kind = DialogKind::Confirmation;
    state.Open.Title = restore->Title;
    state.Open.Text = restore->Text;
    state.Open.Confirm = ConfirmKind::Restore;
    state.Open.Target = msg.Id;
    return {};
  }
  Cmd save;
  if (Entry* entry = FindEntry(state, msg.Id)) {
    const session::ResumeReport& report = msg.Report;
    if (report.Record && !report.Err) {
      // It runs again: a session check asked before now says nothing of it,
      // and its window gets the preview's size on the next tick.
      entry->EditRecord() = *report.Record;
      entry->LiveSinceCheck = state.SessionChecks;
      ForgetAgent(*entry);
      // Started again by the user: the first state it comes to is news.
      entry->LiveTold = true;
      if (state.Live.For == entry->Id) state.Live.Preview.clear();
    } else if (report.Record) {
      // The worktree came back but its session did not start.
      entry->EditRecord().WorktreePath = report.Record->WorktreePath;
    }
    save = SaveCmd(state, effects);
  }
  ShowOutcome(state, msg.Report.Err, msg.Report.Text);
  // Its worktree may have come back at another path.
  Cmd repositories = FindRepositories(state, effects);
  return Cmd::Batch({std::move(save), std::move(repositories), RefreshLive(state, effects, true)});
}

namespace {

// Whether the repository of the entry's instance has been worked out for
// the worktree path its record has now.
bool RepositoryKnown(const Entry& entry) {
  return !entry.RepositoryInFlight && !entry.RepositoryError &&
         entry.RepositoryFor == entry.Record().WorktreePath;
}

}  // namespace

const std::string* RepositoryRoot(const State& state, const Entry& entry) {
  if (!RepositoryKnown(entry)) return nullptr;
  return entry.OtherRepository.empty() ? &state.ProjectRoot : &entry.OtherRepository;
}

session::Instance Located(const Entry& entry) {
  session::Instance record = entry.Record();
  record.Repository = RepositoryKnown(entry) ? entry.OtherRepository : std::string();
  return record;
}

const Error* RepositoryFailure(const Entry& entry) {
  if (entry.RepositoryInFlight || entry.RepositoryFor != entry.Record().WorktreePath) {
    return nullptr;
  }
  return entry.RepositoryError ? &*entry.RepositoryError : nullptr;
}

Cmd FindRepositories(State& state, const Effects& effects) {
  std::vector<std::pair<EntryId, session::Instance>> asked;
  for (Entry& entry : state.Entries) {
    const session::Instance& record = entry.Record();
    if (entry.RepositoryInFlight || entry.RepositoryFor == record.WorktreePath) continue;
    // A worktree path beside this repository tells by itself (no git).
    if (effects.Domain->BelongsTo(record)) {
      entry.RepositoryFor = record.WorktreePath;
      entry.OtherRepository.clear();
      entry.RepositoryError.reset();
      continue;
    }
    entry.RepositoryInFlight = true;
    asked.emplace_back(entry.Id, record);
  }
  if (asked.empty()) return {};
  return [domain = effects.Domain, asked = std::move(asked)]() -> RepositoriesMsg {
    RepositoriesMsg msg;
    msg.Found.reserve(asked.size());
    for (const auto& [id, record] : asked) {
      msg.Found.push_back(RepositoryFound{
          id, record.WorktreePath, domain->OtherRepositoryOf(Context::Background(), record)});
    }
    return msg;
  };
}

Cmd OnRepositories(State& state, const Effects& effects, const RepositoriesMsg& msg) {
  bool viewed = false;
  for (const RepositoryFound& found : msg.Found) {
    Entry* entry = FindEntry(state, found.Id);
    if (entry == nullptr) continue;
    entry->RepositoryInFlight = false;
    entry->RepositoryFor = found.WorktreePath;
    if (found.Root) {
      entry->OtherRepository = *found.Root;
      entry->RepositoryError.reset();
    } else {
      entry->OtherRepository.clear();
      entry->RepositoryError = found.Root.error();
    }
    viewed = viewed || state.Live.For == entry->Id;
  }
  // A record whose worktree path changed meanwhile is asked about again;
  // the viewed entry's diff can be taken now.
  Cmd again = FindRepositories(state, effects);
  return Cmd::Batch({std::move(again), viewed ? RefreshLive(state, effects, true) : Cmd{}});
}

}  // namespace corvalith::tui
