// The branch workflow of the monitor: pushing an entry's branch, checking
// it out (freeing the branch for the main repository), resuming a paused
// entry, and watching the agents: noticing entries whose tmux session has
// gone away or whose agent exited, which agents wait for the user (told in
// the terminal's title and by its bell), their windows' size, the lines
// changed on their branches, and which repository each instance belongs to
// (the state file holds every repository's). The domain does the git and
// tmux work in background commands; meanwhile the row shows the loading
// glyph, and the outcome is a message.
#include <algorithm>
#include <string_view>
#include <unordered_map>
#include <utility>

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

// The status a session check may turn paused.
bool Watched(const Entry& entry) {
  return entry.Record().Status == session::Status::Running ||
         entry.Record().Status == session::Status::Ready;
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

// Whether the entry's agent runs, as far as the monitor knows: it could
// wait for the user, and its window follows the preview's size.
bool AgentRuns(const Entry& entry) {
  return Watched(entry) && !entry.Starting && !entry.Killing && !entry.Exited;
}

// Whether the entry's agent may count as waiting for the user: it runs, and
// what the monitor types into it at start has been typed.
bool MayWait(const Entry& entry) { return AgentRuns(entry) && !entry.Typing; }

// Whether the entry's pane has been quiet for kQuietTime at `now`. Typing
// into it changed it, also when the latest session check was asked before.
bool Quiet(const Entry& entry, std::chrono::system_clock::time_point now) {
  if (entry.LastActivity <= 0) return false;
  const auto last =
      std::max(std::chrono::system_clock::time_point(std::chrono::seconds(entry.LastActivity)),
               entry.TypedAt);
  return now - last >= kQuietTime;
}

// What the monitor knew of the entry's agent is past: it was started
// again, or it ended.
void ForgetAgent(Entry& entry) {
  entry.LastActivity = 0;
  entry.TypedAt = {};
  entry.Waiting = false;
  entry.Exited.reset();
  entry.Window = WindowSize{};
}

// Marks the agents that wait at the state's time. One that starts waiting
// rings the bell (unless the user turned it off); when the number that
// wait changed, the title says it. The user's own title stays until an
// agent first waits.
term::Cmd TellWaiting(State& state) {
  std::vector<term::Cmd> cmds;
  int waiting = 0;
  for (Entry& entry : state.Entries) {
    const bool was = entry.Waiting;
    entry.Waiting = MayWait(entry) && Quiet(entry, state.Now);
    if (!entry.Waiting) continue;
    ++waiting;
    if (!was && state.Bell) cmds.push_back(term::Bell());
  }
  if (waiting != state.TitleWaiting && (state.TitleWaiting >= 0 || waiting > 0)) {
    state.TitleWaiting = waiting;
    cmds.push_back(term::SetTitle(waiting > 0 ? "corvalith: " + std::to_string(waiting) + " waiting"
                                              : "corvalith"));
  }
  return term::Batch(std::move(cmds));
}

term::Cmd CountLinesCmd(const Effects& effects, const Entry& entry, const std::string& root) {
  return [domain = effects.Domain, watch = effects.Watch, root, id = entry.Id,
          record = entry.Record()]() -> term::Msg {
    // Where the worktree is watched, git runs only when a file changed.
    if (watch != nullptr && !watch->MayHaveChanged(record.WorktreePath)) {
      return ToRuntime(LineCountsMsg{id, session::LineCounts{}, /*Unchanged=*/true});
    }
    return ToRuntime(LineCountsMsg{id, domain->CountLines(Context::Background(), record, root)});
  };
}

// Whether the entry's lines are to be counted again at the state's time.
// Each entry is counted once; a running agent's again every kLinesPeriod
// while its pane changes. An agent whose pane has not changed since its
// last count has likely changed no file either: it is counted every
// kQuietLinesPeriod only (files may change without a word on the pane).
bool LinesDue(const State& state, const Entry& entry) {
  if (entry.LinesAsked == std::chrono::system_clock::time_point{}) return true;
  if (!AgentRuns(entry)) return false;
  const auto since = state.Now - entry.LinesAsked;
  if (since < kLinesPeriod) return false;
  // Activity is told in whole seconds: one second of doubt counts as a
  // change.
  const auto active =
      std::chrono::system_clock::time_point(std::chrono::seconds(entry.LastActivity));
  const bool changed =
      entry.LastActivity <= 0 || active >= entry.LinesAsked - std::chrono::seconds(1);
  return changed || since >= kQuietLinesPeriod;
}

// A failed capture of the viewed agent's pane is told when its session is
// alive; when it has gone, the row turned paused, which says it all.
void TellCaptureFailure(State& state, const std::vector<session::SessionActivity>& sessions) {
  if (!state.Live.CaptureFailure) return;
  const Error failure = *state.Live.CaptureFailure;
  state.Live.CaptureFailure.reset();
  const Entry* entry = state.Live.For ? FindEntry(state, *state.Live.For) : nullptr;
  if (entry == nullptr || !AgentRuns(*entry)) return;
  const bool alive = std::any_of(sessions.begin(), sessions.end(), [&](const auto& s) {
    return s.Name == entry->Record().TmuxSession && !s.Dead;
  });
  if (alive && state.Message.Text.rfind("capture", 0) != 0) ShowError(state, "capture", failure);
}

// Starts the line counts that are due, the longest due first, while fewer
// than kMaxLineCounts run.
term::Cmd CountDueLines(State& state, const Effects& effects) {
  if (state.CountsInFlight >= kMaxLineCounts) return {};
  std::vector<Entry*> due;
  for (Entry& entry : state.Entries) {
    if (entry.Starting || entry.Killing || entry.Busy || entry.CountingLines) continue;
    // Counted against the commit of the instance's own repository, once it
    // is known.
    if (entry.Record().WorktreePath.empty() || RepositoryRoot(state, entry) == nullptr) continue;
    if (LinesDue(state, entry)) due.push_back(&entry);
  }
  std::stable_sort(due.begin(), due.end(),
                   [](const Entry* a, const Entry* b) { return a->LinesAsked < b->LinesAsked; });
  std::vector<term::Cmd> cmds;
  for (Entry* entry : due) {
    if (state.CountsInFlight >= kMaxLineCounts) break;
    ++state.CountsInFlight;
    entry->CountingLines = true;
    entry->LinesAsked = state.Now;
    cmds.push_back(CountLinesCmd(effects, *entry, *RepositoryRoot(state, *entry)));
  }
  return term::Batch(std::move(cmds));
}

}  // namespace

// The questions of the push and checkout dialogs need git (the remote, the
// count of changed files), so they are worked out in a background command
// and the dialog opens when the answer arrives.
term::Cmd AskPush(State& state, const Effects& effects) {
  const Entry* entry = SelectedEntry(state);
  if (state.QuestionInFlight || !Idle(state, entry)) return {};
  state.QuestionInFlight = true;
  return [domain = effects.Domain, root = *RepositoryRoot(state, *entry), id = entry->Id,
          record = entry->Record()]() -> term::Msg {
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
  if (state.QuestionInFlight || !Idle(state, entry)) return {};
  state.QuestionInFlight = true;
  return [domain = effects.Domain, root = *RepositoryRoot(state, *entry), id = entry->Id,
          record = entry->Record()]() -> term::Msg {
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
  const std::string* root = ActingRoot(state, *entry);
  if (root == nullptr) return {};
  entry->Busy = true;
  return [domain = effects.Domain, root = *root, id, record = entry->Record()]() -> term::Msg {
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
  const std::string* root = ActingRoot(state, *entry);
  if (root == nullptr) return {};
  entry->Busy = true;
  return [domain = effects.Domain, watch = effects.Watch, root = *root, id,
          record = entry->Record()]() -> term::Msg {
    CheckedOutMsg done{id, domain->Checkout(Context::Background(), record, root)};
    // The worktree went; a resume makes it anew.
    if (watch != nullptr) watch->Forget(record.WorktreePath);
    return ToRuntime(std::move(done));
  };
}

term::Cmd OnCheckedOut(State& state, const Effects& effects, const CheckedOutMsg& msg) {
  SetIdle(state, msg.Id);
  term::Cmd save;
  Entry* entry = FindEntry(state, msg.Id);
  if (msg.Report.SessionEnded && entry != nullptr) {
    entry->EditRecord().Status = session::Status::Paused;
    // Its pane went with its session: the Preview says it is paused.
    ForgetAgent(*entry);
    if (state.Live.For == entry->Id) state.Live.Preview.clear();
    save = SaveCmd(state, effects);
  }
  ShowOutcome(state, msg.Report.Err, msg.Report.Text);
  return term::Batch({std::move(save), RefreshLive(state, effects, true)});
}

term::Cmd Resume(State& state, const Effects& effects) {
  Entry* entry = SelectedEntry(state);
  if (entry == nullptr || entry->Record().Status != session::Status::Paused ||
      !Idle(state, entry)) {
    return {};
  }
  entry->Busy = true;
  return [domain = effects.Domain, root = *RepositoryRoot(state, *entry), id = entry->Id,
          record = entry->Record()]() -> term::Msg {
    return ToRuntime(ResumedMsg{id, domain->Resume(Context::Background(), record, root)});
  };
}

term::Cmd OnResumed(State& state, const Effects& effects, const ResumedMsg& msg) {
  SetIdle(state, msg.Id);
  if (const std::optional<session::Question>& restore = msg.Report.Restore) {
    // Nothing was done: its worktree and branch are gone, and the remote
    // has the branch. The user decides whether it comes back from there.
    Entry* entry = FindEntry(state, msg.Id);
    if (entry == nullptr) return {};
    if (state.Open.Kind != DialogKind::None) {
      ShowMessage(state, "The branch of " + ShortTitle(entry->Record().Title) +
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
  term::Cmd save;
  if (Entry* entry = FindEntry(state, msg.Id)) {
    const session::ResumeReport& report = msg.Report;
    if (report.Record && !report.Err) {
      // It runs again: a session check asked before now says nothing of it,
      // and its window gets the preview's size on the next tick.
      entry->EditRecord() = *report.Record;
      entry->LiveSinceCheck = state.SessionChecks;
      ForgetAgent(*entry);
      if (state.Live.For == entry->Id) state.Live.Preview.clear();
    } else if (report.Record) {
      // The worktree came back but its session did not start.
      entry->EditRecord().WorktreePath = report.Record->WorktreePath;
    }
    save = SaveCmd(state, effects);
  }
  ShowOutcome(state, msg.Report.Err, msg.Report.Text);
  // Its worktree may have come back at another path.
  term::Cmd repositories = FindRepositories(state, effects);
  return term::Batch({std::move(save), std::move(repositories), RefreshLive(state, effects, true)});
}

// The session check asks tmux once for the activity of every session.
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
    return ToRuntime(SessionsMsg{check, domain->Activity(Context::Background())});
  };
}

term::Cmd OnSessions(State& state, const Effects& effects, const SessionsMsg& msg) {
  state.SessionsInFlight = false;
  if (!msg.Sessions) return {};  // tmux could not be asked: nothing is known
  const std::vector<session::SessionActivity>& sessions = *msg.Sessions;
  // By name, so that a check of many agents costs no more than their number.
  std::unordered_map<std::string_view, const session::SessionActivity*> byName;
  byName.reserve(sessions.size());
  for (const session::SessionActivity& activity : sessions)
    byName.emplace(activity.Name, &activity);
  bool viewedExited = false;
  for (Entry& entry : state.Entries) {
    if (!Watched(entry) || entry.Starting || entry.Busy) continue;
    // Started after the check was asked for: the answer may predate it.
    if (entry.LiveSinceCheck >= msg.Check) continue;
    const auto found = byName.find(entry.Record().TmuxSession);
    const session::SessionActivity* it = found == byName.end() ? nullptr : found->second;
    if (it == nullptr || it->Dead) {
      // Its agent has gone (it exited, or the machine restarted): it is
      // shown paused, and r brings it back. One that exited left its pane,
      // with its last screen. The state file keeps the record as it is: the
      // user changed nothing.
      entry.ShowPaused();
      ForgetAgent(entry);
      if (it != nullptr) {
        entry.Exited = it->ExitStatus;
        viewedExited = viewedExited || state.Live.For == entry.Id;
      }
      continue;
    }
    const bool first = entry.LastActivity <= 0;
    entry.LastActivity = it->LastActivity;
    // An agent found waiting when first heard of did not start waiting
    // now: it rings no bell.
    if (first) entry.Waiting = MayWait(entry) && Quiet(entry, state.Now);
  }
  TellCaptureFailure(state, sessions);
  return term::Batch({TellWaiting(state),
                      // The final screen of the agent that exited.
                      viewedExited ? RefreshLive(state, effects, true) : term::Cmd{}});
}

const std::string* RepositoryRoot(const State& state, const Entry& entry) {
  if (entry.RepositoryInFlight || entry.RepositoryError ||
      entry.RepositoryFor != entry.Record().WorktreePath) {
    return nullptr;
  }
  return entry.OtherRepository.empty() ? &state.ProjectRoot : &entry.OtherRepository;
}

const Error* RepositoryFailure(const Entry& entry) {
  if (entry.RepositoryInFlight || entry.RepositoryFor != entry.Record().WorktreePath) {
    return nullptr;
  }
  return entry.RepositoryError ? &*entry.RepositoryError : nullptr;
}

term::Cmd FindRepositories(State& state, const Effects& effects) {
  std::vector<std::pair<EntryId, session::Instance>> asked;
  for (Entry& entry : state.Entries) {
    const session::Instance& record = entry.Record();
    if (entry.RepositoryInFlight || entry.RepositoryFor == record.WorktreePath) continue;
    // A worktree path beside this repository tells by itself (no git).
    if (effects.Domain->BelongsTo(record, state.ProjectRoot)) {
      entry.RepositoryFor = record.WorktreePath;
      entry.OtherRepository.clear();
      entry.RepositoryError.reset();
      continue;
    }
    entry.RepositoryInFlight = true;
    asked.emplace_back(entry.Id, record);
  }
  if (asked.empty()) return {};
  return [domain = effects.Domain, root = state.ProjectRoot,
          asked = std::move(asked)]() -> term::Msg {
    RepositoriesMsg msg;
    msg.Found.reserve(asked.size());
    for (const auto& [id, record] : asked) {
      msg.Found.push_back(RepositoryFound{
          id, record.WorktreePath, domain->OtherRepositoryOf(Context::Background(), record, root)});
    }
    return ToRuntime(std::move(msg));
  };
}

term::Cmd OnRepositories(State& state, const Effects& effects, const RepositoriesMsg& msg) {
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
  term::Cmd again = FindRepositories(state, effects);
  return term::Batch({std::move(again), viewed ? RefreshLive(state, effects, true) : term::Cmd{}});
}

term::Cmd OnTypingDue(State&, const Effects& effects, const TypingDueMsg& msg) {
  // Also for an entry gone from the list meanwhile: its session may still
  // run and wait (a kill took its typing already).
  return [domain = effects.Domain, msg]() -> term::Msg {
    domain->TypeStartup(Context::Background(), msg.Session);
    return ToRuntime(TypedMsg{msg.Id});
  };
}

term::Cmd OnTyped(State& state, const TypedMsg& msg) {
  Entry* entry = FindEntry(state, msg.Id);
  if (entry == nullptr) return {};
  entry->Typing = false;
  entry->TypedAt = state.Now;
  return {};
}

WindowSize AgentWindowSize(const State& state) {
  if (state.Width <= 0 || state.Height <= 0) return {};
  const Rect area = LayoutOf(state).TabText;
  if (area.Width <= 0 || area.Height <= 0) return {};
  return {area.Width, area.Height};
}

term::Cmd SizeAgents(State& state, const Effects& effects) {
  const WindowSize size = AgentWindowSize(state);
  if (size.Width <= 0) return {};
  std::vector<session::Instance> records;
  // The selected agent first; the others a few a tick, since tmux works
  // through all of its windows for each resize: with many agents a resize
  // of the monitor would otherwise keep the server busy for seconds at once.
  auto take = [&](Entry& entry) {
    if (!AgentRuns(entry) || entry.Busy || entry.Window == size) return;
    // While the terminal is attached to it, it follows the user's terminal.
    if (state.AttachInFlight && state.Attached == entry.Id) return;
    entry.Window = size;
    records.push_back(entry.Record());
  };
  if (Entry* selected = SelectedEntry(state)) take(*selected);
  for (Entry& entry : state.Entries) {
    if (records.size() >= kResizesPerTick) break;
    take(entry);
  }
  if (records.empty()) return {};
  return [domain = effects.Domain, records = std::move(records), size]() -> term::Msg {
    // A window that cannot be resized keeps its size: the preview shows the
    // bottom of it, and there is nothing the user could do about it.
    for (const session::Instance& record : records) {
      (void)domain->Resize(Context::Background(), record, size.Width, size.Height);
    }
    return {};
  };
}

term::Cmd Attend(State& state, const Effects& effects) {
  return term::Batch(
      {TellWaiting(state), SizeAgents(state, effects), CountDueLines(state, effects)});
}

term::Cmd OnLineCounts(State& state, const LineCountsMsg& msg) {
  state.CountsInFlight = std::max(state.CountsInFlight - 1, 0);
  Entry* entry = FindEntry(state, msg.Id);
  if (entry == nullptr) return {};
  entry->CountingLines = false;
  // A count that failed (a worktree gone meanwhile) keeps the last one.
  if (!msg.Unchanged && msg.Counts) entry->Lines = *msg.Counts;
  return {};
}

}  // namespace corvalith::tui
