// Update's dispatch and the monitor's own decisions: keys, dialogs, the
// mouse, the list and its selection, creating and killing instances, and
// saving the list.
#include "tui/update.h"

#include <algorithm>
#include <utility>
#include <vector>

#include "base/context.h"
#include "base/strings.h"
#include "tui/keys.h"
#include "tui/outside_text.h"
#include "tui/update_steps.h"
#include "tui/view.h"

namespace corvalith::tui {

namespace {

// One handler per alternative of Msg: std::visit over these fails to
// compile when an alternative has none.
template <class... Handlers>
struct Overloaded : Handlers... {
  using Handlers::operator()...;
};
template <class... Handlers>
Overloaded(Handlers...) -> Overloaded<Handlers...>;

term::Cmd TickCmd() {
  return term::Tick(kTickPeriod, [](std::chrono::system_clock::time_point at) -> term::Msg {
    return ToRuntime(TickMsg{at});
  });
}

// Keeps the selection within the list and the list's first row such that
// the selection is in view.
void SetSelected(State& state, int index) {
  const int n = static_cast<int>(state.Entries.size());
  if (n > 0 && index >= n) index = n - 1;
  state.Selected = std::max(index, 0);
  state.ListOffset = ListOffsetFor(state);
}

// Takes entry `id` out of the list. The selection stays on the entry it
// was on; when that was this one, on the same index unless that is now past
// the end.
void EraseEntry(State& state, EntryId id) {
  auto it = std::find_if(state.Entries.begin(), state.Entries.end(),
                         [id](const Entry& e) { return e.Id == id; });
  if (it == state.Entries.end()) return;
  const int index = static_cast<int>(it - state.Entries.begin());
  state.Entries.erase(it);
  if (index < state.Selected) --state.Selected;
  const int n = static_cast<int>(state.Entries.size());
  SetSelected(state, state.Selected >= n && state.Selected > 0 ? n - 1 : state.Selected);
}

void CloseDialog(State& state) { state.Open = Dialog{}; }

void OpenDialog(State& state, DialogKind kind, std::string title, std::string text) {
  state.Open = Dialog{};
  state.Open.Kind = kind;
  state.Open.Title = std::move(title);
  state.Open.Text = std::move(text);
}

// The longest name and prompt that can be typed, in bytes.
constexpr std::size_t kMaxName = 1024;
constexpr std::size_t kMaxPrompt = 64 * 1024;

// The records that are saved: entries still starting are not (they may
// never exist), nor those being killed. Records unchanged since the last
// time are shared, not copied.
RecordList SettledRecords(State& state) {
  RecordList records;
  records.reserve(state.Entries.size());
  for (Entry& entry : state.Entries) {
    if (entry.Starting || entry.Killing) continue;
    records.push_back(entry.SharedRecord());
  }
  return records;
}

// Appends to `field` the characters of `text` that are printable (a
// paste's line breaks and any control character go), whole characters
// only, while the field stays within `limit` bytes.
void AppendTyped(std::string& field, std::string_view text, std::size_t limit) {
  const std::string typed = PlainLine(text);
  std::size_t i = 0;
  while (i < typed.size()) {
    std::size_t len = 1;
    while (i + len < typed.size() && (static_cast<unsigned char>(typed[i + len]) & 0xc0) == 0x80) {
      ++len;
    }
    if (field.size() + len > limit) break;
    field.append(typed, i, len);
    i += len;
  }
}

// Removes the last character (all its bytes of UTF-8) of `field`.
void EraseLast(std::string& field) {
  while (!field.empty() && (static_cast<unsigned char>(field.back()) & 0xc0) == 0x80) {
    field.pop_back();
  }
  if (!field.empty()) field.pop_back();
}

void OpenTextDialog(State& state, bool askPrompt) {
  OpenDialog(state, DialogKind::TextInput, "New Instance", "Enter instance name:");
  state.Open.AskPrompt = askPrompt;
}

// After N and an accepted name: the same dialog asks for the prompt.
void AskForPrompt(State& state, const std::string& name) {
  OpenDialog(state, DialogKind::TextInput, "New Instance",
             "Enter a prompt for " + ShortTitle(name) + ":");
  state.Open.Step = TextStep::Prompt;
  state.Open.Name = name;
}

// Enter in the name dialog: the typed name is checked in the background
// (git and tmux are asked) against every record of the list, also those
// still starting, and the dialog waits for the answer.
term::Cmd CheckName(State& state, const Effects& effects) {
  if (state.Open.Checking) return {};
  state.Open.Checking = true;
  state.Open.Reason.clear();
  std::vector<session::Instance> records;
  records.reserve(state.Entries.size());
  for (const Entry& entry : state.Entries) records.push_back(entry.Record());
  const std::string program = state.Program.empty() ? session::kDefaultProgram : state.Program;
  return [domain = effects.Domain, root = state.ProjectRoot, name = state.Open.Input, program,
          records = std::move(records)]() -> term::Msg {
    return ToRuntime(NameCheckedMsg{
        name, domain->CheckNewName(Context::Background(), name, program, records, root)});
  };
}

// The new entry shows at once, starting; the command starts it in the
// background with a copy of its record and the domain, and tells the
// tracker what it made, so that a start that outlives the loop is saved.
term::Cmd CreateCmd(State& state, const Effects& effects, const std::string& name,
                    const std::string& prompt) {
  const std::string program = state.Program.empty() ? session::kDefaultProgram : state.Program;
  Entry entry;
  entry.Id = state.NextId++;
  entry.EditRecord() = effects.Domain->Create(name, "", name, program);
  entry.Starting = true;
  // The agent draws for the preview's size from the start.
  entry.Window = AgentWindowSize(state);
  state.Entries.push_back(entry);
  state.ListOffset = ListOffsetFor(state);

  session::StartOptions options;
  options.BuildCommand = state.BuildCommand;
  options.Prompt = prompt;
  options.StartupDelay = kStartupDelay;
  options.Width = entry.Window.Width;
  options.Height = entry.Window.Height;
  // Queued with the tracker too: a creation whose command has not begun
  // when the loop ends is run after it, so that a name confirmed just
  // before quitting is made and recorded.
  CreationTracker::Work work = [domain = effects.Domain, root = state.ProjectRoot, name,
                                record = entry.Record(), options] {
    return domain->Start(Context::Background(), record, root, name, options);
  };
  if (effects.Creations) effects.Creations->Queue(entry.Id, work);
  return [domain = effects.Domain, creations = effects.Creations, id = entry.Id,
          work]() -> term::Msg {
    if (creations && !creations->Claim(id)) {
      return ToRuntime(
          CreatedMsg{id, Fail(Error("created after the monitor's loop ended")), false});
    }
    Expected<session::Instance> started = work();
    if (creations) creations->Ended(id, started);
    const bool typing = started && domain->TypingPending(started->TmuxSession);
    return ToRuntime(CreatedMsg{id, std::move(started), typing});
  };
}

// D: what a kill would lose (uncommitted files, unpushed commits) needs
// git, so the question is worked out in the background and the dialog
// opens when it is ready. When it cannot be worked out the kill can still
// be confirmed, and the dialog says that nothing was counted.
term::Cmd AskKill(State& state, const Effects& effects) {
  const Entry* entry = SelectedEntry(state);
  if (entry == nullptr || entry->Killing || state.QuestionInFlight) return {};
  if (entry->Starting) {
    ShowMessage(state, ShortTitle(entry->Record().Title) + " is still starting", MessageKind::Info);
    return {};
  }
  state.QuestionInFlight = true;
  // In the instance's own repository; while that is not known, the domain
  // works it out from the worktree.
  const std::string* root = RepositoryRoot(state, *entry);
  return [domain = effects.Domain, root = root != nullptr ? *root : state.ProjectRoot,
          id = entry->Id, record = entry->Record()]() -> term::Msg {
    session::ActionResult<session::Question> asked =
        domain->AskKill(Context::Background(), record, root);
    session::Question question;
    if (asked) {
      question = std::move(*asked);
    } else {
      question.Title = "Kill Instance";
      question.Text = "Kill '" + record.Title + "'? What it would lose could not be counted: " +
                      std::string(TrimTrailingSpace(asked.error().Cause.Message()));
    }
    return ToRuntime(QuestionMsg{id, ConfirmKind::Kill,
                                 session::Manager::CheckoutQuestion{std::move(question), ""}});
  };
}

// The list is saved without the entry at once; its sessions, worktree and
// branch go in the background, and its row, shown busy meanwhile, goes
// when they have.
term::Cmd Kill(State& state, const Effects& effects, EntryId id) {
  Entry* entry = FindEntry(state, id);
  if (entry == nullptr) return {};
  entry->Killing = true;
  entry->Busy = true;
  // Sessions, worktree and branch go in the instance's own repository (see
  // AskKill).
  const std::string* known = RepositoryRoot(state, *entry);
  term::Cmd kill = [domain = effects.Domain, watch = effects.Watch,
                    root = known != nullptr ? *known : state.ProjectRoot, id,
                    record = entry->Record()]() -> term::Msg {
    KilledMsg done{id, record.Title, domain->Kill(Context::Background(), record, root)};
    if (watch != nullptr) watch->Forget(record.WorktreePath);
    return ToRuntime(std::move(done));
  };
  return term::Batch({SaveCmd(state, effects), std::move(kill)});
}

// Once the list is loaded: the agents' sessions of this repository that no
// record holds are looked for in the background (UnrecordedMsg), so that
// an instance whose record went (a reset while it ran) is listed again
// instead of blocking its name.
term::Cmd FindUnrecorded(State& state, const Effects& effects) {
  std::vector<session::Instance> records;
  records.reserve(state.Entries.size());
  for (const Entry& entry : state.Entries) records.push_back(entry.Record());
  const std::string program = state.Program.empty() ? session::kDefaultProgram : state.Program;
  return [domain = effects.Domain, root = state.ProjectRoot, records = std::move(records),
          program]() -> term::Msg {
    return ToRuntime(
        UnrecordedMsg{domain->Unrecorded(Context::Background(), root, records, program)});
  };
}

// The instances found running without a record are listed again and
// marked as found (on their rows and on the hint bar). They are stored
// with the next change the user makes, as every row is; finding them
// changes nothing in the file. One that an entry holds by now (made or
// taken in from the file meanwhile) is not listed twice.
term::Cmd OnUnrecorded(State& state, const Effects& effects, const UnrecordedMsg& msg) {
  // Nothing could be looked at (tmux cannot be run, say): nothing is known.
  if (!msg.Found) return {};
  const bool wasEmpty = state.Entries.empty();
  std::string names;
  for (const session::Instance& record : *msg.Found) {
    const bool held = std::any_of(state.Entries.begin(), state.Entries.end(), [&](const Entry& e) {
      return e.Record().TmuxSession == record.TmuxSession ||
             (!e.Record().WorktreePath.empty() && e.Record().WorktreePath == record.WorktreePath);
    });
    if (held) continue;
    Entry entry;
    entry.Id = state.NextId++;
    entry.EditRecord() = record;
    entry.Found = true;
    // A session check asked before now says nothing of it.
    entry.LiveSinceCheck = state.SessionChecks;
    state.Entries.push_back(std::move(entry));
    names += (names.empty() ? "" : ", ") + ShortTitle(record.Title);
  }
  if (names.empty()) return {};
  ShowMessage(state, "Found " + names + " running without a record: listed again",
              MessageKind::Info);
  SetSelected(state, state.Selected);
  return term::Batch(
      {FindRepositories(state, effects), wasEmpty ? RefreshLive(state, effects, true) : term::Cmd{}});
}

// y on the question to restore: the branch comes back from the remote and
// the instance resumes on it, in the background; the outcome is told as a
// resume's.
term::Cmd RestoreCmd(State& state, const Effects& effects, EntryId id) {
  Entry* entry = FindEntry(state, id);
  if (entry == nullptr || entry->Starting || entry->Busy) return {};
  const std::string* root = RepositoryRoot(state, *entry);
  if (root == nullptr) return {};
  entry->Busy = true;
  return [domain = effects.Domain, root = *root, id, record = entry->Record()]() -> term::Msg {
    return ToRuntime(
        ResumedMsg{id, domain->Resume(Context::Background(), record, root, /*restore=*/true)});
  };
}

term::Cmd Confirm(State& state, const Effects& effects) {
  switch (state.Open.Kind) {
    case DialogKind::TextInput: {
      if (state.Open.Step == TextStep::Name) return CheckName(state, effects);
      const std::string name = state.Open.Name;
      const std::string prompt = state.Open.Input;
      CloseDialog(state);
      return CreateCmd(state, effects, name, prompt);
    }
    case DialogKind::Confirmation: {
      const ConfirmKind kind = state.Open.Confirm;
      const EntryId target = state.Open.Target;
      if (FindEntry(state, target) == nullptr) return {};
      CloseDialog(state);
      switch (kind) {
        case ConfirmKind::Push:
          return PushCmd(state, effects, target);
        case ConfirmKind::Checkout:
          return CheckoutCmd(state, effects, target);
        case ConfirmKind::Kill:
          return Kill(state, effects, target);
        case ConfirmKind::Restore:
          return RestoreCmd(state, effects, target);
        case ConfirmKind::None:
          break;
      }
      return {};
    }
    case DialogKind::Message:
      CloseDialog(state);
      return {};
    case DialogKind::Help:
    case DialogKind::None:
      break;
  }
  return {};
}

// At most this many keys wait for the check of a name; later ones are
// dropped.
constexpr std::size_t kMaxTypedAhead = 4096;

term::Cmd OnKey(State& state, const Effects& effects, const term::KeyMsg& key) {
  const KeyAction action = MapKey(key.Name, state.Open.Kind);
  // The keys typed after the Enter of a name wait for its check, so that
  // they act as if its answer had come at once ("x", Enter, "q" makes x and
  // then quits). Esc and Ctrl+C act at once and drop them; Enter again,
  // before any other key, is the same Enter.
  if (state.Open.Kind == DialogKind::TextInput && state.Open.Checking) {
    if (action == KeyAction::Cancel || action == KeyAction::Abort) {
      state.TypedAhead.clear();
    } else {
      const bool repeated = action == KeyAction::ConfirmYes && state.TypedAhead.empty();
      if (!repeated && state.TypedAhead.size() < kMaxTypedAhead) state.TypedAhead.push_back(key);
      return {};
    }
  }
  // A message stays until the next key.
  state.Message = HintMessage{};
  switch (action) {
    case KeyAction::Quit:
      state.Quitting = true;
      return term::Quit();
    case KeyAction::SwitchTab:
      return NextTab(state, effects);
    case KeyAction::NavigateDown:
      return Select(state, effects, state.Selected + 1);
    case KeyAction::NavigateUp:
      return Select(state, effects, state.Selected > 0 ? state.Selected - 1 : state.Selected);
    case KeyAction::Help:
      if (state.Open.Kind == DialogKind::Help) {
        CloseDialog(state);
      } else {
        OpenDialog(state, DialogKind::Help, "", "");
      }
      return {};
    case KeyAction::Cancel:
      // Esc at the prompt creates the instance without one.
      if (state.Open.Kind == DialogKind::TextInput && state.Open.Step == TextStep::Prompt) {
        const std::string name = state.Open.Name;
        CloseDialog(state);
        return CreateCmd(state, effects, name, "");
      }
      CloseDialog(state);
      return {};
    case KeyAction::ConfirmNo:
    case KeyAction::Abort:
      // Ctrl+C abandons the dialog, also at the prompt: nothing is made.
      CloseDialog(state);
      return {};
    case KeyAction::New:
    case KeyAction::NewWithPrompt:
      OpenTextDialog(state, action == KeyAction::NewWithPrompt);
      return {};
    case KeyAction::Kill:
      return AskKill(state, effects);
    case KeyAction::TextInput:
      if (state.Open.Kind == DialogKind::TextInput) {
        // A printable key types its character; a paste its text.
        std::string_view text = key.Text;
        if (text.empty() && !IsPaste(key.Name)) text = key.Name;
        const std::size_t limit = state.Open.Step == TextStep::Name ? kMaxName : kMaxPrompt;
        AppendTyped(state.Open.Input, text, limit);
        state.Open.Reason.clear();
      }
      return {};
    case KeyAction::Backspace:
      if (state.Open.Kind == DialogKind::TextInput) {
        EraseLast(state.Open.Input);
        state.Open.Reason.clear();
      }
      return {};
    case KeyAction::ConfirmYes:
      return Confirm(state, effects);
    case KeyAction::Open:
      return Open(state, effects);
    case KeyAction::ScrollUp:
      return ScrollLines(state, effects, 1);
    case KeyAction::ScrollDown:
      return ScrollLines(state, effects, -1);
    case KeyAction::PageUp:
      return ScrollPages(state, effects, 1);
    case KeyAction::PageDown:
      return ScrollPages(state, effects, -1);
    case KeyAction::ScrollTop:
      return ScrollToTop(state, effects);
    case KeyAction::ScrollEnd:
      return ScrollToEnd(state, effects);
    case KeyAction::Push:
      return AskPush(state, effects);
    case KeyAction::Checkout:
      return AskCheckout(state, effects);
    case KeyAction::Resume:
      return Resume(state, effects);
    case KeyAction::None:
      break;
  }
  return {};
}

// The tab whose label is at cell (x, y) of the tab bar, if any: the labels
// are the tab names with a space on each side, side by side from the bar's
// left.
std::optional<Tab> TabAt(const State& state, int x, int y) {
  const Rect bar = LayoutOf(state).TabBar;
  if (!bar.Contains(x, y)) return std::nullopt;
  int left = bar.X;
  for (int i = 0; i < kTabCount; ++i) {
    const Tab tab = static_cast<Tab>(i);
    const int width = static_cast<int>(TabName(tab).size()) + 2;
    if (x < left + width) return tab;
    left += width;
  }
  return std::nullopt;
}

// Shows `tab`, scrolled to its end.
term::Cmd ShowTab(State& state, const Effects& effects, Tab tab) {
  if (tab == state.ActiveTab) return {};
  state.ActiveTab = tab;
  state.Scroll = 0;
  return RefreshLive(state, effects, true);
}

// Only presses count: a click is a press and a release, and a drag
// reports motion, each of which would otherwise act again. A left click
// on a tab's label shows that tab, elsewhere on the tab bar the next one,
// on a row of the list selects it; a turn of the wheel is OnWheel's.
term::Cmd OnMouse(State& state, const Effects& effects, const term::MouseMsg& mouse) {
  if (state.Open.Kind != DialogKind::None) return {};
  if (mouse.Action != term::MouseAction::Press) return {};
  if (IsWheel(mouse.Button)) return OnWheel(state, effects, mouse);
  if (mouse.Button != term::MouseButton::Left) return {};
  if (std::optional<Tab> tab = TabAt(state, mouse.X, mouse.Y)) {
    return ShowTab(state, effects, *tab);
  }
  if (OnTabBar(state, mouse.X, mouse.Y)) return NextTab(state, effects);
  if (!OnList(state, mouse.X)) return {};
  if (std::optional<int> index = EntryAtLine(state, mouse.Y)) return Select(state, effects, *index);
  return {};
}

term::Cmd OnSize(State& state, const term::WindowSizeMsg& size) {
  state.Width = size.Width;
  state.Height = size.Height;
  state.ListOffset = ListOffsetFor(state);
  ClampScroll(state);
  return {};
}

term::Cmd OnLoaded(State& state, const Effects& effects, const LoadedMsg& msg) {
  if (!msg.Result) {
    // Shown in full: the text says where the unreadable file went.
    const std::string what = "load state";
    if (state.Open.Kind == DialogKind::None) {
      OpenDialog(state, DialogKind::Message, "Failed: " + what,
                 what + ": " + std::string(TrimTrailingSpace(msg.Result.error().Message())));
    } else {
      ShowError(state, what, msg.Result.error());
    }
    return {};
  }
  RecordList loaded;
  loaded.reserve(msg.Result->size());
  for (const session::Instance& record : *msg.Result) {
    Entry entry;
    entry.Id = state.NextId++;
    entry.EditRecord() = record;
    loaded.push_back(entry.SharedRecord());
    state.Entries.push_back(std::move(entry));
  }
  state.FileRecords = std::make_shared<const RecordList>(std::move(loaded));
  SetSelected(state, state.Selected);
  return term::Batch({FindRepositories(state, effects), FindUnrecorded(state, effects)});
}

// Every kRefreshPeriod the state file is asked whether someone else
// changed it. The saves asked for before are written first, so that what
// comes back holds every change of this monitor up to now.
term::Cmd RefreshCmd(State& state, const Effects& effects) {
  if (!effects.Store || state.RefreshInFlight) return {};
  if (state.LastRefresh != std::chrono::system_clock::time_point{} &&
      state.Now - state.LastRefresh < kRefreshPeriod) {
    return {};
  }
  state.RefreshInFlight = true;
  state.LastRefresh = state.Now;
  state.RefreshBase = state.FileRecords;
  return [store = effects.Store, saves = effects.Saves]() -> term::Msg {
    if (saves) saves->WaitAll();
    return ToRuntime(StoreRefreshedMsg{store->Refresh()});
  };
}

bool SameRecord(const session::Instance& a, const session::Instance& b) {
  return a.Title == b.Title && a.FrontierPath == b.FrontierPath &&
         a.WorktreePath == b.WorktreePath && a.TmuxSession == b.TmuxSession &&
         a.Status == b.Status && a.Program == b.Program && a.CreatedAt == b.CreatedAt &&
         a.TasksDone == b.TasksDone && a.TasksTotal == b.TasksTotal &&
         a.CurrentTier == b.CurrentTier && a.CurrentTask == b.CurrentTask;
}

// Records are of the same instance when their worktree paths and titles
// are the same.
bool SameInstance(const session::Instance& a, const session::Instance& b) {
  return a.WorktreePath == b.WorktreePath && a.Title == b.Title;
}

// The index of the first record of `records` not yet `taken` that is of
// the same instance as `record`, which is then taken; records.size() when
// there is none.
std::size_t Take(const std::vector<session::Instance>& records, std::vector<bool>& taken,
                 const session::Instance& record) {
  for (std::size_t i = 0; i < records.size(); ++i) {
    if (!taken[i] && SameInstance(records[i], record)) {
      taken[i] = true;
      return i;
    }
  }
  return records.size();
}

// The file changed under this monitor. What changed between what the
// monitor knew of it when it asked (RefreshBase) and what it holds now is
// someone else's doing, and is taken into the list: records that appeared
// are added at the end, in the file's order; records that went are
// removed, unless their entry is starting, busy or being killed; changed
// ones are updated, unless their entry is busy or this monitor changed it
// too. What this monitor changed since it asked stays as it is. The
// selection stays on its entry while that exists.
term::Cmd OnStoreRefreshed(State& state, const Effects& effects, const StoreRefreshedMsg& msg) {
  state.RefreshInFlight = false;
  if (!msg.Records) {
    // Told once, not every period.
    const std::string text = msg.Records.error().Message();
    if (text != state.RefreshError) ShowError(state, "read state", msg.Records.error());
    state.RefreshError = text;
    return {};
  }
  state.RefreshError.clear();
  if (!*msg.Records) return {};
  const std::vector<session::Instance>& now = **msg.Records;
  std::vector<session::Instance> before;
  before.reserve(state.RefreshBase->size());
  for (const auto& record : *state.RefreshBase) before.push_back(*record);

  // Every record known before, with its record now if it is still there.
  std::vector<bool> takenNow(now.size(), false);
  std::vector<std::size_t> after(before.size());
  for (std::size_t i = 0; i < before.size(); ++i) after[i] = Take(now, takenNow, before[i]);

  // Ids as plain values with a flag: g++ 12 takes an optional compared
  // here for one read before it was set (-Wmaybe-uninitialized).
  const Entry* selected = SelectedEntry(state);
  const bool hadSelected = selected != nullptr;
  const EntryId selectedId = hadSelected ? selected->Id : EntryId{};

  std::vector<bool> takenBefore(before.size(), false);
  std::vector<Entry> entries;
  entries.reserve(state.Entries.size() + now.size());
  for (Entry& entry : state.Entries) {
    const std::size_t i =
        entry.Starting ? before.size() : Take(before, takenBefore, entry.Record());
    if (i == before.size()) {
      // Not in the file when it was asked: made here since.
      entries.push_back(std::move(entry));
      continue;
    }
    const bool held = entry.Starting || entry.Busy || entry.Killing;
    if (after[i] == now.size()) {
      if (held) entries.push_back(std::move(entry));
      continue;
    }
    const session::Instance& theirs = now[after[i]];
    // What this monitor merely shows otherwise (paused) is no change of its
    // own.
    if (!held && !SameRecord(theirs, before[i]) && SameRecord(entry.Stored(), before[i])) {
      entry.EditRecord() = theirs;
      // A session check asked before now says nothing of its session.
      entry.LiveSinceCheck = state.SessionChecks;
    }
    entries.push_back(std::move(entry));
  }

  // Added records, unless this monitor has the same instance already.
  for (std::size_t j = 0; j < now.size(); ++j) {
    if (takenNow[j]) continue;
    const bool known = std::any_of(entries.begin(), entries.end(), [&](const Entry& e) {
      return !e.Starting && SameInstance(e.Record(), now[j]);
    });
    if (known) continue;
    Entry entry;
    entry.Id = state.NextId++;
    entry.EditRecord() = now[j];
    entry.LiveSinceCheck = state.SessionChecks;
    entries.push_back(std::move(entry));
  }
  state.Entries = std::move(entries);
  state.FileRecords = std::make_shared<const RecordList>(SettledRecords(state));

  // On the same entry, else on the same place, or the last when the list
  // got shorter than that.
  const int size = static_cast<int>(state.Entries.size());
  int index = std::min(state.Selected, size - 1);
  for (int i = 0; hadSelected && i < size; ++i) {
    if (state.Entries[static_cast<std::size_t>(i)].Id == selectedId) index = i;
  }
  SetSelected(state, index);
  const Entry* shown = SelectedEntry(state);
  const bool sameShown = (shown != nullptr) == hadSelected && (!hadSelected || shown->Id == selectedId);
  // The repositories of the records taken in are worked out before the
  // tabs ask for a diff.
  term::Cmd repositories = FindRepositories(state, effects);
  return term::Batch(
      {std::move(repositories), sameShown ? term::Cmd{} : RefreshLive(state, effects, true)});
}

// The answer to the check of a typed name. It counts only while the dialog
// still shows that name: after an edit meanwhile, Enter checks again.
term::Cmd OnNameChecked(State& state, const Effects& effects, const NameCheckedMsg& msg) {
  Dialog& dialog = state.Open;
  if (dialog.Kind != DialogKind::TextInput || dialog.Step != TextStep::Name || !dialog.Checking) {
    return {};
  }
  dialog.Checking = false;
  if (dialog.Input != msg.Name) return {};
  if (!msg.Refusal) {
    dialog.Reason = "The name could not be checked: " +
                    std::string(TrimTrailingSpace(msg.Refusal.error().Message()));
    return {};
  }
  if (*msg.Refusal) {
    dialog.Reason = **msg.Refusal;
    return {};
  }
  if (dialog.AskPrompt) {
    AskForPrompt(state, msg.Name);
    return {};
  }
  const std::string name = msg.Name;
  CloseDialog(state);
  return CreateCmd(state, effects, name, "");
}

// After the answer to a name's check: the keys that waited for it, in the
// order typed (those after a further Enter wait again, for its check).
term::Cmd ReplayTypedAhead(State& state, const Effects& effects, term::Cmd answered) {
  if (state.Open.Checking || state.TypedAhead.empty()) return answered;
  std::vector<term::Cmd> cmds{std::move(answered)};
  for (const term::KeyMsg& key : std::exchange(state.TypedAhead, {})) {
    cmds.push_back(OnKey(state, effects, key));
  }
  return term::Batch(std::move(cmds));
}

term::Cmd OnTick(State& state, const Effects& effects, const TickMsg& tick) {
  state.Now = tick.At;
  if (!state.Message.Text.empty() && state.Now >= state.Message.Until) {
    state.Message = HintMessage{};
  }
  return term::Batch({TickCmd(), RefreshLive(state, effects, false), SessionsCmd(state, effects),
                      Attend(state, effects), RefreshCmd(state, effects)});
}

term::Cmd OnCreated(State& state, const Effects& effects, const CreatedMsg& msg) {
  Entry* entry = FindEntry(state, msg.Id);
  if (entry == nullptr) return {};
  if (!msg.Result) {
    // The row shown while it started goes away again, and the user learns
    // why.
    const std::string title = ShortTitle(entry->Record().Title);
    EraseEntry(state, msg.Id);
    ShowError(state, "create " + title, msg.Result.error());
    return RefreshLive(state, effects, true);
  }
  entry->EditRecord() = *msg.Result;
  entry->Starting = false;
  entry->LiveSinceCheck = state.SessionChecks;
  entry->Typing = msg.Typing;
  // Its agent gets the build command and prompt once the start-up delay
  // has passed, from the domain's own task; once that delay has passed here
  // too, they are typed unless they were already (TypeStartup), and the
  // message that comes back says they have been. The timer costs no worker
  // meanwhile.
  term::Cmd typing;
  if (msg.Typing) {
    typing = term::Tick(kStartupDelay,
                        [id = msg.Id, session = msg.Result->TmuxSession](
                            std::chrono::system_clock::time_point) -> term::Msg {
                          return ToRuntime(TypingDueMsg{id, session});
                        });
  }
  SetSelected(state, static_cast<int>(entry - state.Entries.data()));
  term::Cmd save = SaveCmd(state, effects);
  term::Cmd repositories = FindRepositories(state, effects);
  return term::Batch({std::move(save), std::move(typing), std::move(repositories),
                      RefreshLive(state, effects, true)});
}

term::Cmd OnKilled(State& state, const Effects& effects, const KilledMsg& msg) {
  EraseEntry(state, msg.Id);
  if (!msg.Report.Ok()) {
    std::string text;
    for (const Error& failure : msg.Report.Failures) {
      if (!text.empty()) text += '\n';
      text.append(TrimTrailingSpace(failure.Message()));
    }
    ShowError(state, "kill " + ShortTitle(msg.Title), Error(text));
  }
  return RefreshLive(state, effects, true);
}

term::Cmd OnSaved(State& state, const SavedMsg& msg) {
  if (!msg.Result) ShowError(state, "save state", msg.Result.error());
  return {};
}

}  // namespace

Entry* SelectedEntry(State& state) {
  if (state.Selected < 0 || state.Selected >= static_cast<int>(state.Entries.size())) {
    return nullptr;
  }
  return &state.Entries[static_cast<std::size_t>(state.Selected)];
}

Entry* FindEntry(State& state, EntryId id) {
  for (Entry& entry : state.Entries) {
    if (entry.Id == id) return &entry;
  }
  return nullptr;
}

term::Cmd SaveCmd(State& state, const Effects& effects) {
  if (!effects.Saves) return {};
  auto shared = std::make_shared<const RecordList>(SettledRecords(state));
  state.FileRecords = shared;
  const std::uint64_t ticket = effects.Saves->Submit();
  return [saves = effects.Saves, ticket, shared]() -> term::Msg {
    // The copy the store writes is made here, off the event loop.
    std::vector<session::Instance> records;
    records.reserve(shared->size());
    for (const auto& record : *shared) records.push_back(*record);
    return ToRuntime(SavedMsg{ticket, saves->Write(ticket, records)});
  };
}

term::Cmd Select(State& state, const Effects& effects, int index) {
  const int before = state.Selected;
  SetSelected(state, index);
  if (state.Selected == before) return {};
  return RefreshLive(state, effects, true);
}

term::Cmd NextTab(State& state, const Effects& effects) {
  state.ActiveTab = static_cast<Tab>((static_cast<int>(state.ActiveTab) + 1) % kTabCount);
  state.Scroll = 0;
  return RefreshLive(state, effects, true);
}

term::Cmd Update(State& state, const Msg& msg, const Effects& effects) {
  return std::visit(
      Overloaded{
          [&](const term::KeyMsg& m) { return OnKey(state, effects, m); },
          [&](const term::MouseMsg& m) { return OnMouse(state, effects, m); },
          [&](const term::WindowSizeMsg& m) { return OnSize(state, m); },
          [&](const LoadedMsg& m) { return OnLoaded(state, effects, m); },
          [&](const TickMsg& m) { return OnTick(state, effects, m); },
          [&](const CreatedMsg& m) { return OnCreated(state, effects, m); },
          [&](const LiveTextMsg& m) { return OnLiveText(state, m); },
          [&](const SessionsMsg& m) { return OnSessions(state, effects, m); },
          [&](const QuestionMsg& m) { return OnQuestion(state, m); },
          [&](const PushedMsg& m) { return OnPushed(state, effects, m); },
          [&](const CheckedOutMsg& m) { return OnCheckedOut(state, effects, m); },
          [&](const ResumedMsg& m) { return OnResumed(state, effects, m); },
          [&](const KilledMsg& m) { return OnKilled(state, effects, m); },
          [&](const AttachReadyMsg& m) { return OnAttachReady(state, m); },
          [&](const AttachDoneMsg& m) { return OnAttachDone(state, effects, m); },
          [&](const SavedMsg& m) { return OnSaved(state, m); },
          [&](const NameCheckedMsg& m) {
            return ReplayTypedAhead(state, effects, OnNameChecked(state, effects, m));
          },
          [&](const StoreRefreshedMsg& m) { return OnStoreRefreshed(state, effects, m); },
          [&](const LineCountsMsg& m) { return OnLineCounts(state, m); },
          [&](const RangeMsg& m) { return OnRange(state, effects, m); },
          [&](const TypingDueMsg& m) { return OnTypingDue(state, effects, m); },
          [&](const TypedMsg& m) { return OnTyped(state, m); },
          [&](const RepositoriesMsg& m) { return OnRepositories(state, effects, m); },
          [&](const UnrecordedMsg& m) { return OnUnrecorded(state, effects, m); },
      },
      msg);
}

term::Cmd Init(State& state, const Effects& effects) {
  return term::Batch({TickCmd(), SessionsCmd(state, effects)});
}

}  // namespace corvalith::tui
