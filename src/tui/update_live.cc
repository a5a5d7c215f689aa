// The live side of the monitor: what the tabs show for the selected entry
// (its agent's pane, its diff, its shell), scrolling them, attaching the
// terminal to its sessions, and the one-line messages of the hint bar.
// Every capture, diff and attach check runs in a background command on a
// copy of the record; only their results change the state.
#include <algorithm>
#include <utility>

#include "base/context.h"
#include "base/strings.h"
#include "tui/diffview.h"
#include "tui/update_steps.h"
#include "tui/view.h"

namespace corvalith::tui {

namespace {

bool Scrolls(Tab tab) { return tab == Tab::Preview || tab == Tab::Diff; }

session::Pane PaneOf(Tab tab) {
  return tab == Tab::Terminal ? session::Pane::Shell : session::Pane::Agent;
}

term::Cmd CaptureCmd(const Effects& effects, const Entry& entry, Tab tab) {
  return [domain = effects.Domain, id = entry.Id, record = entry.Record, tab]() -> term::Msg {
    return ToRuntime(
        LiveTextMsg{id, tab, domain->Capture(Context::Background(), record, PaneOf(tab))});
  };
}

// A worktree that is gone (a checked-out instance) has no diff: its text is
// empty, which the tab shows as its placeholder.
term::Cmd DiffCmd(const State& state, const Effects& effects, const Entry& entry) {
  return [domain = effects.Domain, id = entry.Id, record = entry.Record, root = state.ProjectRoot,
          profile = state.Profile]() -> term::Msg {
    LiveTextMsg msg{id, Tab::Diff, std::string()};
    if (!domain->HasWorktree(record)) return ToRuntime(std::move(msg));
    auto diff = domain->Diff(Context::Background(), record, root);
    if (diff) {
      msg.Text = FormatDiff(*diff, profile);
    } else {
      msg.Text = Fail(diff.error());
    }
    return ToRuntime(std::move(msg));
  };
}

}  // namespace

term::Cmd RefreshLive(State& state, const Effects& effects, bool force) {
  const Entry* entry = SelectedEntry(state);
  const std::optional<EntryId> id =
      entry != nullptr ? std::optional<EntryId>(entry->Id) : std::nullopt;
  if (id != state.Live.For) {
    // Another entry: its texts start empty and at their end.
    state.Live.For = id;
    state.Live.Preview.clear();
    state.Live.Diff.clear();
    state.Live.Terminal.clear();
    state.Live.LastDiff = {};
    state.Scroll = 0;
  }
  if (entry == nullptr || entry->Starting || entry->Killing ||
      state.Open.Kind != DialogKind::None) {
    return {};
  }

  switch (state.ActiveTab) {
    case Tab::Preview:
    case Tab::Terminal:
      if (state.Live.CaptureInFlight) return {};
      if (entry->Record.Status == session::Status::Paused ||
          entry->Record.Status == session::Status::Done) {
        return {};
      }
      state.Live.CaptureInFlight = true;
      return CaptureCmd(effects, *entry, state.ActiveTab);
    case Tab::Diff:
      if (state.Live.DiffInFlight || entry->Record.WorktreePath.empty()) return {};
      if (!force && state.Now - state.Live.LastDiff < kDiffPeriod) return {};
      state.Live.DiffInFlight = true;
      state.Live.LastDiff = state.Now;
      return DiffCmd(state, effects, *entry);
  }
  return {};
}

term::Cmd OnLiveText(State& state, const LiveTextMsg& msg) {
  if (msg.From == Tab::Diff) {
    state.Live.DiffInFlight = false;
  } else {
    state.Live.CaptureInFlight = false;
  }
  if (state.Live.For != msg.Id) return {};  // the selection moved on meanwhile
  if (!msg.Text) {
    // A session that has gone away is the session check's business (the
    // row turns paused); other failures are worth a word, once.
    const std::string what = msg.From == Tab::Diff ? "diff" : "capture";
    if (state.Message.Text.rfind(what, 0) != 0) ShowError(state, what, msg.Text.error());
    return {};
  }
  std::string& text = msg.From == Tab::Preview ? state.Live.Preview
                      : msg.From == Tab::Diff  ? state.Live.Diff
                                               : state.Live.Terminal;
  text = *msg.Text;
  ClampScroll(state);
  return {};
}

void ClampScroll(State& state) {
  if (!Scrolls(state.ActiveTab)) return;
  state.Scroll = std::clamp(state.Scroll, 0, MaxScroll(state));
}

void ScrollBy(State& state, int lines) {
  if (!Scrolls(state.ActiveTab)) return;
  state.Scroll = std::max(0, state.Scroll + lines);
  ClampScroll(state);
}

term::Cmd Open(State& state, const Effects& effects) {
  const Entry* entry = SelectedEntry(state);
  if (entry == nullptr || state.Open.Kind != DialogKind::None) return {};
  if (entry->Killing) return {};
  if (entry->Starting) {
    ShowMessage(state, entry->Record.Title + " is still starting", MessageKind::Info);
    return {};
  }
  if (entry->Record.Status == session::Status::Paused) {
    ShowMessage(state, entry->Record.Title + " is paused; r resumes it.", MessageKind::Info);
    return {};
  }
  if (state.AttachInFlight) return {};
  state.AttachInFlight = true;
  return [domain = effects.Domain, id = entry->Id, record = entry->Record,
          pane = PaneOf(state.ActiveTab)]() -> term::Msg {
    return ToRuntime(
        AttachReadyMsg{id, domain->AttachCommand(Context::Background(), record, pane)});
  };
}

term::Cmd OnAttachReady(State& state, const AttachReadyMsg& msg) {
  if (!msg.Argv) {
    state.AttachInFlight = false;
    const session::ActionError& err = msg.Argv.error();
    if (err.Step == "ended") {
      ShowMessage(state, err.Cause.Message(), MessageKind::Error);
    } else {
      ShowError(state, err.Step, err.Cause);
    }
    return {};
  }
  // A dialog opened meanwhile, or quitting, wins over the attachment.
  if (state.Quitting || state.Open.Kind != DialogKind::None) {
    state.AttachInFlight = false;
    return {};
  }
  return term::AttachProcess(*msg.Argv, [](Expected<int> done) -> term::Msg {
    AttachDoneMsg ended;
    if (!done) ended.Err = done.error();
    return ToRuntime(std::move(ended));
  });
}

term::Cmd OnAttachDone(State& state, const Effects& effects, const AttachDoneMsg& msg) {
  state.AttachInFlight = false;
  if (msg.Err) ShowError(state, "attach", *msg.Err);
  return RefreshLive(state, effects, true);
}

void ShowMessage(State& state, std::string text, MessageKind kind) {
  state.Message.Text = std::move(text);
  state.Message.Kind = kind;
  state.Message.Until = state.Now + kMessageTime;
}

void ShowError(State& state, const std::string& what, const Error& err) {
  const std::string text = what + ": " + std::string(TrimTrailingSpace(err.Message()));
  // A text that does not fit on the bar (or runs over several lines) gets a
  // dialog of its own.
  const bool fits =
      text.find('\n') == std::string::npos && static_cast<int>(text.size()) <= state.Width - 2;
  if (state.Width > 0 && !fits && state.Open.Kind == DialogKind::None) {
    state.Open = Dialog{};
    state.Open.Kind = DialogKind::Message;
    state.Open.Title = "Failed: " + what;
    state.Open.Text = text;
    return;
  }
  ShowMessage(state, text, MessageKind::Error);
}

}  // namespace corvalith::tui
