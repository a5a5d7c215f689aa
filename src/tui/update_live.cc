// The live side of the monitor: what the tabs show for the selected entry
// (its agent's pane, its diff, its shell), scrolling them (the Preview back
// into the pane's history), attaching the terminal to its sessions, and the
// one-line messages of the hint bar. Every capture, diff and attach check
// runs in a background command on a copy of the record; only their results
// change the state.
#include <algorithm>
#include <utility>

#include "base/context.h"
#include "base/strings.h"
#include "term/attach.h"
#include "tui/diffview.h"
#include "tui/fit.h"
#include "tui/outside_text.h"
#include "tui/update_steps.h"
#include "tui/view.h"

namespace corvalith::tui {

namespace {

// Lines the wheel scrolls per turn.
constexpr int kWheelLines = 3;

session::Pane PaneOf(Tab tab) {
  return tab == Tab::Terminal ? session::Pane::Shell : session::Pane::Agent;
}

// Whether the entry's agent pane is there to be captured: its agent runs,
// or it exited and its pane stays with its last screen.
bool HasPane(const Entry& entry) {
  if (entry.Exited) return true;
  return entry.Record().Status != session::Status::Paused &&
         entry.Record().Status != session::Status::Done;
}

// The entry the live texts were taken from, while it is the selected one.
const Entry* ViewedEntry(State& state) {
  const Entry* entry = SelectedEntry(state);
  if (entry == nullptr || state.Live.For != entry->Id) return nullptr;
  return entry;
}

// A pane's text as it may reach the screen: of its escape sequences only
// colours and attributes (SGR) stay. Done in the background command, once
// per capture, rather than at every drawing.
Expected<std::string> Displayable(Expected<std::string> text) {
  if (text) *text = KeepSgr(*text);
  return text;
}

Cmd CaptureCmd(const Effects& effects, const Entry& entry, Tab tab) {
  return [domain = effects.Domain, id = entry.Id, record = Located(entry), tab]() -> LiveTextMsg {
    return LiveTextMsg{id, tab,
                       Displayable(domain->Capture(Context::Background(), record, PaneOf(tab)))};
  };
}

// The last screen of an agent that exited. tmux tells it on the pane's
// bottom line, after a line feed that moved the top line into the history:
// that line is taken with the visible ones.
Cmd LastScreenCmd(const Effects& effects, const Entry& entry) {
  return [domain = effects.Domain, id = entry.Id, record = Located(entry)]() -> LiveTextMsg {
    // tmux ends a range past the pane's last line at that line.
    constexpr int kPaneEnd = 1 << 20;
    return LiveTextMsg{
        id, Tab::Preview,
        Displayable(domain->CaptureRange(Context::Background(), record, -1, kPaneEnd)), true};
  };
}

// The lines the Preview shows scrolled back by state.Scroll, with a page
// above and one below them, so that the next lines scrolled to are there
// already. The pane's history is asked for first: when it grew since the
// last range, the agent's output moved the lines up by as much, and the
// view follows the lines it shows rather than the pane's end.
Cmd RangeCmd(State& state, const Effects& effects, const Entry& entry) {
  if (state.Live.RangeInFlight) return {};
  state.Live.RangeInFlight = true;
  return [domain = effects.Domain, id = entry.Id, record = Located(entry), scroll = state.Scroll,
          history = state.Live.History, lines = ContentLines(state.Live.Preview),
          rows = std::max(PaneRows(state), 1)]() -> RangeMsg {
    const Context ctx = Context::Background();
    Expected<int> size = domain->HistorySize(ctx, record);
    if (!size) return RangeMsg{id, unexpected<Error>(size.error())};
    const int n = std::max(*size, 0);
    const int end = LiveTop(n, lines, rows);  // the first line at the live end
    const int moved = history >= 0 ? n - history : 0;
    const int top = end - std::clamp(scroll + moved, 0, end);
    PaneRange range;
    range.History = n;
    range.Top = std::max(top - rows, 0);
    range.Count = top + 2 * rows - range.Top;
    // Pane lines are numbered from the first visible one (0) up into the
    // history (negative).
    Expected<std::string> text =
        domain->CaptureRange(ctx, record, range.Top - n, range.Top + range.Count - 1 - n);
    if (!text) return RangeMsg{id, unexpected<Error>(text.error())};
    range.Text = KeepSgr(*text);
    return RangeMsg{id, std::move(range)};
  };
}

// The diff against the commit of the instance's own repository (which the
// record carries). A worktree that is gone (a checked-out instance) has no
// diff: its text is empty, which the tab shows as its placeholder.
Cmd DiffCmd(const State& state, const Effects& effects, const Entry& entry) {
  return [domain = effects.Domain, id = entry.Id, record = Located(entry),
          profile = state.Profile]() -> LiveTextMsg {
    LiveTextMsg msg{id, Tab::Diff, std::string()};
    if (!domain->HasWorktree(record)) return msg;
    auto diff = domain->Diff(Context::Background(), record);
    if (diff) {
      msg.Text = FormatDiff(*diff, profile);
    } else {
      msg.Text = Fail(diff.error());
    }
    return msg;
  };
}

// Whether a tick is to ask for the viewed agent's pane again: it was not
// asked for since the view changed, the user acted on it lately, or its
// window changed since it was last asked for or lately (a busy agent keeps
// its preview up to date between session checks). An idle agent's pane is
// not asked for: the session check tells when it changes, at the latest.
bool PaneMayHaveChanged(const State& state, const Entry& entry) {
  using Clock = std::chrono::system_clock;
  const LiveView& live = state.Live;
  if (live.CapturedAt == Clock::time_point{} || entry.LastActivity <= 0) return true;
  if (state.Now - live.ActedAt < kBusyTime) return true;
  // Typing into it changed it, also when the latest session check was
  // asked before.
  const auto active =
      std::max(Clock::time_point(std::chrono::seconds(entry.LastActivity)), entry.TypedAt);
  // Activity is told in whole seconds: one second of doubt counts as a
  // change.
  if (active >= live.CapturedAt - std::chrono::seconds(1)) return true;
  return state.Now - active < kBusyTime;
}

// Forgets the lines of the pane's history taken so far.
void DropRange(LiveView& live) {
  live.History = -1;
  live.Range.clear();
  live.RangeTop = 0;
  live.RangeCount = 0;
}

// Whether the lines the scrolled Preview shows have been captured.
bool RangeCovers(const State& state) {
  const LiveView& live = state.Live;
  if (live.History < 0) return false;
  const int rows = std::max(PaneRows(state), 1);
  const int top = LiveTop(live.History, ContentLines(live.Preview), rows) - state.Scroll;
  return top >= live.RangeTop && top + rows <= live.RangeTop + live.RangeCount;
}

// The Preview after a change of its scroll from `before`: at the live end
// it is captured as usual; scrolled back, the lines it shows are captured
// unless they are at hand.
Cmd AfterPreviewScroll(State& state, const Effects& effects, int before) {
  if (state.Scroll == before) return {};
  if (state.Scroll == 0) return RefreshLive(state, effects, true);
  if (RangeCovers(state)) return {};
  return RefreshLive(state, effects, true);
}

Cmd ScrollPreview(State& state, const Effects& effects, int lines) {
  const Entry* entry = ViewedEntry(state);
  if (entry == nullptr || !HasPane(*entry)) return {};
  const int before = state.Scroll;
  // Leaving the live end: the view is anchored to the history from the
  // next range on, as it is then.
  if (before == 0) state.Live.History = -1;
  const long next = std::max(0L, static_cast<long>(before) + lines);
  state.Scroll = static_cast<int>(std::min<long>(next, kScrollTop));
  ClampScroll(state);
  return AfterPreviewScroll(state, effects, before);
}

void ScrollDiff(State& state, int lines) {
  const long next = static_cast<long>(state.DiffTop) - lines;
  state.DiffTop = static_cast<int>(std::clamp<long>(next, 0, MaxScroll(state)));
}

}  // namespace

Cmd RefreshLive(State& state, const Effects& effects, bool force) {
  const Entry* entry = SelectedEntry(state);
  const std::optional<EntryId> id =
      entry != nullptr ? std::optional<EntryId>(entry->Id) : std::nullopt;
  if (id != state.Live.For) {
    // Another entry: its texts start empty, the Preview at its live end
    // and the Diff at its top.
    state.Live.For = id;
    state.Live.Preview.clear();
    state.Live.Diff.clear();
    state.Live.Terminal.clear();
    state.Live.LastDiff = {};
    state.Live.CapturedAt = {};
    state.Live.CaptureFailure.reset();
    DropRange(state.Live);
    state.Scroll = 0;
    state.DiffTop = 0;
  }
  if (state.ActiveTab != state.Live.Shown) {
    // A tab newly shown: the Diff opens at its top.
    state.Live.Shown = state.ActiveTab;
    if (state.ActiveTab == Tab::Diff) state.DiffTop = 0;
  }
  if (entry == nullptr || entry->Starting || entry->Killing ||
      state.Open.Kind != DialogKind::None) {
    return {};
  }

  switch (state.ActiveTab) {
    case Tab::Preview: {
      if (!HasPane(*entry)) return {};
      if (force) state.Live.ActedAt = state.Now;
      // The last screen of an agent that exited does not change.
      if (entry->Exited) {
        if (state.Scroll > 0) return RangeCmd(state, effects, *entry);
        if (!force && !state.Live.Preview.empty()) return {};
        if (state.Live.CaptureInFlight) return {};
        state.Live.CaptureInFlight = true;
        return LastScreenCmd(effects, *entry);
      }
      if (!force && !PaneMayHaveChanged(state, *entry)) return {};
      if (state.Scroll > 0) {
        Cmd range = RangeCmd(state, effects, *entry);
        if (range) state.Live.CapturedAt = state.Now;
        return range;
      }
      if (state.Live.CaptureInFlight) return {};
      state.Live.CaptureInFlight = true;
      state.Live.CapturedAt = state.Now;
      return CaptureCmd(effects, *entry, Tab::Preview);
    }
    case Tab::Terminal:
      if (state.Live.CaptureInFlight) return {};
      if (entry->Record().Status == session::Status::Paused ||
          entry->Record().Status == session::Status::Done) {
        return {};
      }
      state.Live.CaptureInFlight = true;
      return CaptureCmd(effects, *entry, Tab::Terminal);
    case Tab::Diff: {
      if (state.Live.DiffInFlight || entry->Record().WorktreePath.empty()) return {};
      if (!force && state.Now - state.Live.LastDiff < kDiffPeriod) return {};
      // Taken in the instance's own repository, once that is known.
      if (RepositoryRoot(state, *entry) == nullptr) {
        // One that cannot be told is told as a failed diff would be.
        if (const Error* failure = RepositoryFailure(*entry)) {
          state.Live.LastDiff = state.Now;
          if (state.Message.Text.rfind("diff", 0) != 0) ShowError(state, "diff", *failure);
        }
        return {};
      }
      state.Live.DiffInFlight = true;
      state.Live.LastDiff = state.Now;
      return DiffCmd(state, effects, *entry);
    }
  }
  return {};
}

Cmd OnLiveText(State& state, const LiveTextMsg& msg) {
  if (msg.From == Tab::Diff) {
    state.Live.DiffInFlight = false;
  } else {
    state.Live.CaptureInFlight = false;
  }
  if (state.Live.For != msg.Id) return {};  // the selection moved on meanwhile
  if (!msg.Text) {
    Entry* entry = FindEntry(state, msg.Id);
    if (msg.From == Tab::Preview && entry != nullptr && entry->Exited) {
      // The pane of the agent that exited went away: the row is paused as
      // any other.
      entry->Exited.reset();
      state.Live.Preview.clear();
      return {};
    }
    // A session that has gone away is the session check's business (the
    // row turns paused): the failure is told when the check finds the
    // session alive. Other failures are worth a word, once.
    if (msg.From == Tab::Preview) {
      state.Live.CaptureFailure = msg.Text.error();
      state.Live.CapturedAt = {};  // asked for again on the next tick
      return {};
    }
    const std::string what = msg.From == Tab::Diff ? "diff" : "capture";
    if (state.Message.Text.rfind(what, 0) != 0) ShowError(state, what, msg.Text.error());
    return {};
  }
  if (msg.From == Tab::Preview && !msg.LastScreen) {
    const Entry* entry = FindEntry(state, msg.Id);
    if (entry != nullptr && entry->Exited) {
      // Taken while the agent was ending, without the line tmux pushed into
      // the history: its last screen is taken on the next tick.
      state.Live.Preview.clear();
      return {};
    }
  }
  std::string& text = msg.From == Tab::Preview ? state.Live.Preview
                      : msg.From == Tab::Diff  ? state.Live.Diff
                                               : state.Live.Terminal;
  text = *msg.Text;
  if (msg.From == Tab::Preview) state.Live.CaptureFailure.reset();
  ClampScroll(state);
  return {};
}

Cmd OnRange(State& state, const Effects& effects, const RangeMsg& msg) {
  state.Live.RangeInFlight = false;
  if (state.Live.For != msg.Id) return {};
  if (!msg.Range) {
    // Back to the live end, which is captured as usual.
    state.Scroll = 0;
    DropRange(state.Live);
    state.Live.CapturedAt = {};
    if (state.Message.Text.rfind("capture", 0) != 0) ShowError(state, "capture", msg.Range.error());
    return {};
  }
  const PaneRange& range = *msg.Range;
  LiveView& live = state.Live;
  // The agent printed meanwhile: the lines in view moved up with the
  // history.
  if (state.Scroll > 0 && live.History >= 0) state.Scroll += range.History - live.History;
  live.History = range.History;
  live.Range = range.Text;
  live.RangeTop = range.Top;
  live.RangeCount = range.Count;
  ClampScroll(state);
  // Scrolled on while the lines were taken, past what they hold.
  if (state.Scroll > 0 && !RangeCovers(state)) return RefreshLive(state, effects, true);
  return {};
}

void ClampScroll(State& state) {
  switch (state.ActiveTab) {
    case Tab::Preview:
      state.Scroll = std::clamp(state.Scroll, 0, MaxScroll(state));
      return;
    case Tab::Diff:
      state.DiffTop = std::clamp(state.DiffTop, 0, MaxScroll(state));
      return;
    case Tab::Terminal:
      return;
  }
}

Cmd ScrollLines(State& state, const Effects& effects, int lines) {
  switch (state.ActiveTab) {
    case Tab::Preview:
      return ScrollPreview(state, effects, lines);
    case Tab::Diff:
      ScrollDiff(state, lines);
      return {};
    case Tab::Terminal:
      return {};
  }
  return {};
}

Cmd ScrollPages(State& state, const Effects& effects, int pages) {
  const int page =
      state.ActiveTab == Tab::Preview ? PaneRows(state) : LayoutOf(state).TabText.Height;
  return ScrollLines(state, effects, pages * std::max(page, 1));
}

Cmd ScrollToTop(State& state, const Effects& effects) {
  return ScrollLines(state, effects, kScrollTop);
}

Cmd ScrollToEnd(State& state, const Effects& effects) {
  return ScrollLines(state, effects, -kScrollTop);
}

bool IsWheel(term::MouseButton button) {
  return button == term::MouseButton::WheelUp || button == term::MouseButton::WheelDown;
}

Cmd OnWheel(State& state, const Effects& effects, const term::MouseMsg& mouse) {
  if (OnList(state, mouse.X) || mouse.Action != term::MouseAction::Press) return {};
  return ScrollLines(state, effects,
                     mouse.Button == term::MouseButton::WheelUp ? kWheelLines : -kWheelLines);
}

Cmd Open(State& state, const Effects& effects) {
  const Entry* entry = SelectedEntry(state);
  if (entry == nullptr || state.Open.Kind != DialogKind::None) return {};
  if (entry->Killing) return {};
  if (entry->Starting) {
    ShowMessage(state, ShortTitle(entry->Record().Title) + " is still starting", MessageKind::Info);
    return {};
  }
  if (entry->Record().Status == session::Status::Paused) {
    ShowMessage(state, ShortTitle(entry->Record().Title) + " is paused; r resumes it.",
                MessageKind::Info);
    return {};
  }
  if (state.AttachInFlight) return {};
  state.AttachInFlight = true;
  const session::Pane pane = PaneOf(state.ActiveTab);
  // While attached, the agent's window follows the user's terminal.
  if (pane == session::Pane::Agent) state.Attached = entry->Id;
  return [domain = effects.Domain, id = entry->Id, record = Located(*entry),
          pane]() -> AttachReadyMsg {
    return AttachReadyMsg{id, domain->AttachCommand(Context::Background(), record, pane)};
  };
}

Cmd OnAttachReady(State& state, const AttachReadyMsg& msg) {
  if (!msg.Argv) {
    state.AttachInFlight = false;
    state.Attached.reset();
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
    state.Attached.reset();
    return {};
  }
  return Cmd::Attach(*msg.Argv, [](term::AttachEnd end) -> AttachDoneMsg {
    AttachDoneMsg ended;
    if (!end.Status) {
      ended.Err = end.Status.error();
    } else if (*end.Status != 0) {
      // The client could not attach (its session or server had gone) or
      // lost its server; it said why on its standard error.
      ended.Err = Error(!end.LastLine.empty()
                            ? end.LastLine
                            : "tmux ended with exit status " + std::to_string(*end.Status));
    }
    return ended;
  });
}

Cmd OnAttachDone(State& state, const Effects& effects, const AttachDoneMsg& msg) {
  state.AttachInFlight = false;
  if (state.Attached) {
    // Its window took the user's terminal's size: it gets the preview's
    // again.
    if (Entry* entry = FindEntry(state, *state.Attached)) entry->Window = WindowSize{};
    state.Attached.reset();
  }
  if (msg.Err) ShowError(state, "attach", *msg.Err);
  return Cmd::Batch({RefreshLive(state, effects, true), SizeAgents(state, effects)});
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
