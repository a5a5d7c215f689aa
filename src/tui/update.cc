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
#include "text/line.h"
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

Cmd TickCmd() {
  return Cmd::Tick(kTickPeriod,
                   [](std::chrono::system_clock::time_point at) -> TickMsg { return TickMsg{at}; });
}

// The longest name and prompt that can be typed, in bytes.
constexpr std::size_t kMaxName = 1024;
constexpr std::size_t kMaxPrompt = 64 * 1024;

// Adds what a key typed to a text field as plain text of one line (no
// line breaks, control characters or escape sequences), whole grapheme
// clusters only, while the field stays within `limit` bytes.
void AppendTyped(std::string& field, std::string_view text, std::size_t limit) {
  if (field.size() >= limit) return;
  field += text::Sanitize(text, text::Keep::PlainLine, text::Limit::Bytes(limit - field.size()));
}

// Adds pasted text to a field that keeps line breaks: a terminal pastes
// them as carriage returns, which become line feeds; tabs stay, and no
// other control character or escape sequence does.
void AppendPasted(std::string& field, std::string_view text, std::size_t limit) {
  if (field.size() >= limit) return;
  std::string lines;
  lines.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '\r') {
      lines += text[i];
    } else if (i + 1 >= text.size() || text[i + 1] != '\n') {
      lines += '\n';
    }
  }
  field += text::Sanitize(lines, text::Keep::PlainLines, text::Limit::Bytes(limit - field.size()));
}

// Removes the last character of `field`: its whole grapheme cluster.
void EraseLast(std::string& field) { field.resize(text::WithoutLast(field).size()); }

void OpenTextDialog(State& state, bool askPrompt) {
  OpenDialog(state, DialogKind::TextInput, "New Instance", "Enter instance name:");
  state.Open.AskPrompt = askPrompt;
}

// D: what a kill would lose (uncommitted files, unpushed commits) needs
// git, so the question is worked out in the background and the dialog
// opens when it is ready. When it cannot be worked out the kill can still
// be confirmed, and the dialog says that nothing was counted.
Cmd AskKill(State& state, const Effects& effects) {
  const Entry* entry = SelectedEntry(state);
  if (entry == nullptr || entry->Killing || state.QuestionInFlight) return {};
  if (entry->Starting) {
    ShowMessage(state, ShortTitle(entry->Record().Title) + " is still starting", MessageKind::Info);
    return {};
  }
  state.QuestionInFlight = true;
  // In the instance's own repository; while that is not known, the domain
  // works it out from the worktree.
  return [domain = effects.Domain, id = entry->Id, record = Located(*entry)]() -> QuestionMsg {
    session::ActionResult<session::Question> asked = domain->AskKill(Context::Background(), record);
    session::Question question;
    if (asked) {
      question = std::move(*asked);
    } else {
      question.Title = "Kill Instance";
      question.Text = "Kill '" + record.Title + "'? What it would lose could not be counted: " +
                      std::string(TrimTrailingSpace(asked.error().Cause.Message()));
    }
    return QuestionMsg{id, ConfirmKind::Kill, session::CheckoutQuestion{std::move(question), ""}};
  };
}

// The list is saved without the entry at once; its sessions, worktree and
// branch go in the background, and its row, shown busy meanwhile, goes
// when they have.
Cmd Kill(State& state, const Effects& effects, EntryId id) {
  Entry* entry = FindEntry(state, id);
  if (entry == nullptr) return {};
  entry->Killing = true;
  entry->Busy = true;
  // Sessions, worktree and branch go in the instance's own repository (see
  // AskKill).
  Cmd kill = [domain = effects.Domain, watch = effects.Watch, id,
              record = Located(*entry)]() -> KilledMsg {
    KilledMsg done{id, record.Title, domain->Kill(Context::Background(), record)};
    if (watch != nullptr) watch->Forget(record.WorktreePath);
    return done;
  };
  return Cmd::Batch({SaveCmd(state, effects), std::move(kill)});
}

// y on the question to restore: the branch comes back from the remote and
// the instance resumes on it, in the background; the outcome is told as a
// resume's.
Cmd RestoreCmd(State& state, const Effects& effects, EntryId id) {
  Entry* entry = FindEntry(state, id);
  if (entry == nullptr || entry->Starting || entry->Busy) return {};
  if (RepositoryRoot(state, *entry) == nullptr) return {};
  entry->Busy = true;
  return [domain = effects.Domain, id, record = Located(*entry)]() -> ResumedMsg {
    return ResumedMsg{id, domain->Resume(Context::Background(), record, /*restore=*/true)};
  };
}

Cmd Confirm(State& state, const Effects& effects) {
  switch (state.Open.Kind) {
    case DialogKind::TextInput: {
      if (state.Open.Step == TextStep::Name) return CheckName(state, effects);
      if (state.Open.Step == TextStep::Answer) {
        const EntryId target = state.Open.Target;
        std::string answer = state.Open.Input;
        CloseDialog(state);
        return AnswerCmd(state, effects, target, std::move(answer));
      }
      const std::string name = state.Open.Name;
      const std::string prompt = state.Open.Input;
      const session::Timestamp acceptedAt = state.Open.AcceptedAt;
      CloseDialog(state);
      return CreateCmd(state, effects, name, prompt, acceptedAt);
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

Cmd OnKey(State& state, const Effects& effects, const term::KeyMsg& key) {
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
      return Cmd::Quit();
    case KeyAction::SwitchTab:
      return NextTab(state, effects);
    case KeyAction::NavigateDown:
      return Select(state, effects, EntryRowsAway(state, 1));
    case KeyAction::NavigateUp:
      return Select(state, effects, EntryRowsAway(state, -1));
    case KeyAction::Help:
      if (state.Open.Kind == DialogKind::Help) {
        CloseDialog(state);
      } else {
        OpenDialog(state, DialogKind::Help, "", "");
      }
      return {};
    case KeyAction::NextNeedy:
      return GoToNeedy(state, effects);
    case KeyAction::ToggleOrder:
      ToggleOrder(state);
      return {};
    case KeyAction::Answer:
      OpenAnswer(state);
      return {};
    case KeyAction::Cancel:
      // Esc at the prompt creates the instance without one.
      if (state.Open.Kind == DialogKind::TextInput && state.Open.Step == TextStep::Prompt) {
        const std::string name = state.Open.Name;
        const session::Timestamp acceptedAt = state.Open.AcceptedAt;
        CloseDialog(state);
        return CreateCmd(state, effects, name, "", acceptedAt);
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
        // An answer pasted whole keeps its line breaks.
        if (state.Open.Step == TextStep::Answer && IsPaste(key.Name)) {
          AppendPasted(state.Open.Input, text, limit);
        } else {
          AppendTyped(state.Open.Input, text, limit);
        }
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
Cmd ShowTab(State& state, const Effects& effects, Tab tab) {
  if (tab == state.ActiveTab) return {};
  state.ActiveTab = tab;
  state.Scroll = 0;
  return RefreshLive(state, effects, true);
}

// Only presses count: a click is a press and a release, and a drag
// reports motion, each of which would otherwise act again. A left click
// on a tab's label shows that tab, elsewhere on the tab bar the next one,
// on a row of the list selects it; a turn of the wheel is OnWheel's.
Cmd OnMouse(State& state, const Effects& effects, const term::MouseMsg& mouse) {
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

Cmd OnSize(State& state, const term::WindowSizeMsg& size) {
  state.Width = size.Width;
  state.Height = size.Height;
  state.ListOffset = ListOffsetFor(state);
  ClampScroll(state);
  return {};
}

// After the answer to a name's check: the keys that waited for it, in the
// order typed (those after a further Enter wait again, for its check).
Cmd ReplayTypedAhead(State& state, const Effects& effects, Cmd answered) {
  if (state.Open.Checking || state.TypedAhead.empty()) return answered;
  std::vector<Cmd> cmds{std::move(answered)};
  for (const term::KeyMsg& key : std::exchange(state.TypedAhead, {})) {
    cmds.push_back(OnKey(state, effects, key));
  }
  return Cmd::Batch(std::move(cmds));
}

Cmd OnTick(State& state, const Effects& effects, const TickMsg& tick) {
  state.Now = tick.At;
  if (!state.Message.Text.empty() && state.Now >= state.Message.Until) {
    state.Message = HintMessage{};
  }
  return Cmd::Batch({TickCmd(), RefreshLive(state, effects, false), SessionsCmd(state, effects),
                     Attend(state, effects), RefreshCmd(state, effects)});
}

// Whether handling `msg` may change the entries a tick attends to (the
// list, a record's status, an entry's flags or repository): then the list
// is looked through again on the next tick. The frequent messages of an
// idle monitor do not: the tick, a capture or range that came back, a save
// done, a look at the state file that found no change, the terminal's size
// and the mouse (which selects and scrolls); nor the attention's own (the
// session check, line counts, typing), which keep the attended entries
// themselves.
bool MayChangeEntries(const Msg& msg) {
  if (const auto* refreshed = std::get_if<StoreRefreshedMsg>(&msg)) {
    return refreshed->Records && refreshed->Records->has_value();
  }
  if (const auto* text = std::get_if<LiveTextMsg>(&msg)) return !text->Text;
  return !(std::holds_alternative<TickMsg>(msg) || std::holds_alternative<RangeMsg>(msg) ||
           std::holds_alternative<SavedMsg>(msg) ||
           std::holds_alternative<term::WindowSizeMsg>(msg) ||
           std::holds_alternative<term::MouseMsg>(msg) ||
           std::holds_alternative<SessionsMsg>(msg) || std::holds_alternative<LineCountsMsg>(msg) ||
           std::holds_alternative<TypingDueMsg>(msg) || std::holds_alternative<TypedMsg>(msg) ||
           std::holds_alternative<ScreensMsg>(msg) || std::holds_alternative<term::FocusMsg>(msg));
}

Cmd OnKilled(State& state, const Effects& effects, const KilledMsg& msg) {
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

}  // namespace

void SetSelected(State& state, int index) {
  const int n = static_cast<int>(state.Entries.size());
  if (n > 0 && index >= n) index = n - 1;
  state.Selected = std::max(index, 0);
  state.ListOffset = ListOffsetFor(state);
}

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

Entry* SelectedEntry(State& state) {
  if (state.Selected < 0 || state.Selected >= static_cast<int>(state.Entries.size())) {
    return nullptr;
  }
  return &state.Entries[static_cast<std::size_t>(state.Selected)];
}

Entry* FindEntry(State& state, EntryId id) {
  // Most messages are about the selected entry or one a tick attends to:
  // they are looked for where they were first.
  if (Entry* selected = SelectedEntry(state); selected != nullptr && selected->Id == id) {
    return selected;
  }
  for (const EntryPlace& place : state.Attended) {
    if (place.Id == id && place.Index < state.Entries.size() &&
        state.Entries[place.Index].Id == id) {
      return &state.Entries[place.Index];
    }
  }
  for (Entry& entry : state.Entries) {
    if (entry.Id == id) return &entry;
  }
  return nullptr;
}

Cmd Select(State& state, const Effects& effects, int index) {
  const int before = state.Selected;
  SetSelected(state, index);
  if (state.Selected == before) return {};
  // The newly selected agent's window takes the preview's size first.
  return Cmd::Batch({SizeAgents(state, effects), RefreshLive(state, effects, true)});
}

Cmd NextTab(State& state, const Effects& effects) {
  state.ActiveTab = static_cast<Tab>((static_cast<int>(state.ActiveTab) + 1) % kTabCount);
  state.Scroll = 0;
  return RefreshLive(state, effects, true);
}

Cmd Update(State& state, const Msg& msg, const Effects& effects) {
  Cmd cmd = std::visit(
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
          [&](const ScreensMsg& m) { return OnScreens(state, m); },
          [&](const AnsweredMsg& m) { return OnAnswered(state, effects, m); },
          [&](const term::FocusMsg& m) { return OnFocus(state, m); },
          // The App's own: it takes the start-up in before Update sees any.
          [&](const Startup&) { return Cmd{}; },
      },
      msg);
  if (MayChangeEntries(msg)) state.AttendedStale = true;
  return cmd;
}

Cmd Init(State& state, const Effects& effects) {
  return Cmd::Batch({TickCmd(), SessionsCmd(state, effects)});
}

}  // namespace corvalith::tui
