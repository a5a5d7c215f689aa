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

// The new entry shows at once, starting; the command starts it in the
// background with a copy of its record and the domain.
term::Cmd CreateCmd(State& state, const Effects& effects, const std::string& name) {
  const std::string program = state.Program.empty() ? session::kDefaultProgram : state.Program;
  Entry entry;
  entry.Id = state.NextId++;
  entry.Record = effects.Domain->Create(name, "", name, program);
  entry.Starting = true;
  state.Entries.push_back(entry);
  state.ListOffset = ListOffsetFor(state);
  return [domain = effects.Domain, root = state.ProjectRoot, name, id = entry.Id,
          record = entry.Record]() -> term::Msg {
    return ToRuntime(
        CreatedMsg{id, domain->Start(Context::Background(), record, root, name, kStartupDelay)});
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
  term::Cmd kill = [domain = effects.Domain, root = state.ProjectRoot, id,
                    record = entry->Record]() -> term::Msg {
    return ToRuntime(
        KilledMsg{id, record.Title, domain->Kill(Context::Background(), record, root)});
  };
  return term::Batch({SaveCmd(state, effects), std::move(kill)});
}

term::Cmd Confirm(State& state, const Effects& effects) {
  switch (state.Open.Kind) {
    case DialogKind::TextInput: {
      const std::string name = state.Open.Input;
      if (name.empty()) return {};
      CloseDialog(state);
      return CreateCmd(state, effects, name);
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

term::Cmd OnKey(State& state, const Effects& effects, const term::KeyMsg& key) {
  // A message stays until the next key.
  state.Message = HintMessage{};
  switch (MapKey(key.Name, state.Open.Kind)) {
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
    case KeyAction::ConfirmNo:
      CloseDialog(state);
      return {};
    case KeyAction::New:
      OpenDialog(state, DialogKind::TextInput, "New Instance", "Enter instance name:");
      return {};
    case KeyAction::Kill:
      if (const Entry* entry = SelectedEntry(state)) {
        if (entry->Killing) return {};
        if (entry->Starting) {
          ShowMessage(state, entry->Record.Title + " is still starting", MessageKind::Info);
          return {};
        }
        const EntryId id = entry->Id;
        OpenDialog(state, DialogKind::Confirmation, "Kill Instance",
                   "Kill '" + entry->Record.Title + "'?");
        state.Open.Confirm = ConfirmKind::Kill;
        state.Open.Target = id;
      }
      return {};
    case KeyAction::TextInput:
      if (state.Open.Kind == DialogKind::TextInput) state.Open.Input += key.Text;
      return {};
    case KeyAction::Backspace:
      if (state.Open.Kind == DialogKind::TextInput && !state.Open.Input.empty()) {
        state.Open.Input.pop_back();
      }
      return {};
    case KeyAction::ConfirmYes:
      return Confirm(state, effects);
    case KeyAction::Open:
      return Open(state, effects);
    case KeyAction::ScrollUp:
      ScrollBy(state, 1);
      return {};
    case KeyAction::ScrollDown:
      ScrollBy(state, -1);
      return {};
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

// Every report counts on its own, whatever its button or kind: a click
// (press and release) on the tab bar switches twice.
term::Cmd OnMouse(State& state, const Effects& effects, const term::MouseMsg& mouse) {
  if (state.Open.Kind != DialogKind::None) return {};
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

term::Cmd OnLoaded(State& state, const LoadedMsg& msg) {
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
  for (const session::Instance& record : *msg.Result) {
    Entry entry;
    entry.Id = state.NextId++;
    entry.Record = record;
    state.Entries.push_back(std::move(entry));
  }
  SetSelected(state, state.Selected);
  return {};
}

term::Cmd OnTick(State& state, const Effects& effects, const TickMsg& tick) {
  state.Now = tick.At;
  if (!state.Message.Text.empty() && state.Now >= state.Message.Until) {
    state.Message = HintMessage{};
  }
  return term::Batch({TickCmd(), RefreshLive(state, effects, false), SessionsCmd(state, effects)});
}

term::Cmd OnCreated(State& state, const Effects& effects, const CreatedMsg& msg) {
  Entry* entry = FindEntry(state, msg.Id);
  if (entry == nullptr) return {};
  if (!msg.Result) {
    // The row shown while it started goes away again, and the user learns
    // why.
    const std::string title = entry->Record.Title;
    EraseEntry(state, msg.Id);
    ShowError(state, "create " + title, msg.Result.error());
    return RefreshLive(state, effects, true);
  }
  entry->Record = *msg.Result;
  entry->Starting = false;
  entry->LiveSinceCheck = state.SessionChecks;
  SetSelected(state, static_cast<int>(entry - state.Entries.data()));
  term::Cmd save = SaveCmd(state, effects);
  return term::Batch({std::move(save), RefreshLive(state, effects, true)});
}

term::Cmd OnKilled(State& state, const Effects& effects, const KilledMsg& msg) {
  EraseEntry(state, msg.Id);
  if (!msg.Report.Ok()) {
    std::string text;
    for (const Error& failure : msg.Report.Failures) {
      if (!text.empty()) text += '\n';
      text.append(TrimTrailingSpace(failure.Message()));
    }
    ShowError(state, "kill " + msg.Title, Error(text));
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

term::Cmd SaveCmd(const State& state, const Effects& effects) {
  if (!effects.Saves) return {};
  // Entries still starting are not saved (they may never exist), nor those
  // being killed.
  std::vector<session::Instance> records;
  records.reserve(state.Entries.size());
  for (const Entry& entry : state.Entries) {
    if (!entry.Starting && !entry.Killing) records.push_back(entry.Record);
  }
  const std::uint64_t ticket = effects.Saves->Submit();
  return [saves = effects.Saves, ticket, records = std::move(records)]() -> term::Msg {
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
  return std::visit(Overloaded{
                        [&](const term::KeyMsg& m) { return OnKey(state, effects, m); },
                        [&](const term::MouseMsg& m) { return OnMouse(state, effects, m); },
                        [&](const term::WindowSizeMsg& m) { return OnSize(state, m); },
                        [&](const LoadedMsg& m) { return OnLoaded(state, m); },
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
                    },
                    msg);
}

term::Cmd Init(State& state, const Effects& effects) {
  return term::Batch({TickCmd(), SessionsCmd(state, effects)});
}

}  // namespace corvalith::tui
