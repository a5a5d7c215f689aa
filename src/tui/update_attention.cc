// Attention: watching the agents. The session check notices entries whose
// tmux session has gone away (shown paused) or whose agent exited (shown
// exited), and reads the bottom of the panes that changed since they were
// last read; from the readings, the pane's activity and the ticks the
// monitor tells the state each agent is in (working, asking, waiting) and
// tells the user of a new one that needs them (a desktop notification, the
// bell, the terminal's title). It also gives the selected agent's window
// the preview's size, counts the lines changed on their branches, and
// types what new agents wait for once their start-up delay has passed. The
// domain does the tmux and git work in background commands.
//
// A tick costs what can change, not the length of the list: it looks at
// the entries State::Attended holds (live agents, those shown in a state,
// those never counted), which the list is looked through for again only
// once a message may have changed entries.
#include <algorithm>
#include <optional>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "base/context.h"
#include "text/sanitize.h"
#include "tui/outside_text.h"
#include "tui/update_steps.h"
#include "tui/view.h"

namespace corvalith::tui {

namespace {

// The status a session check may turn paused.
bool Watched(const Entry& entry) {
  return entry.Record().Status == session::Status::Running ||
         entry.Record().Status == session::Status::Ready;
}

// Whether the entry's pane has been quiet for kQuietTime at `now`. Typing
// into it changed it, also when the latest session check was asked before.
bool Quiet(const Entry& entry, std::chrono::system_clock::time_point now) {
  if (entry.LastActivity <= 0) return false;
  const auto last =
      std::max(std::chrono::system_clock::time_point(std::chrono::seconds(entry.LastActivity)),
               entry.TypedAt);
  return now - last >= kQuietTime;
}

using session::AgentState;

constexpr std::chrono::system_clock::time_point kNever{};

// The state the entry's running agent shows at `now`: what the rules read
// from its screen, else what its pane's activity tells (quiet for
// kQuietTime: waiting); none when it does not run or nothing is known of it
// yet. While what the monitor types into a new agent is still to be typed
// it is starting, so working; a reading from before the monitor last typed
// into it says nothing of it any more.
std::optional<AgentState> LiveStateAt(const Entry& entry,
                                      std::chrono::system_clock::time_point now) {
  if (!AgentRuns(entry)) return std::nullopt;
  if (entry.Typing) return AgentState::Working;
  // Found running: its first state waits for the first reading of its
  // screen (on its way, or due at a later check when many are), rather
  // than be a guess that the reading then corrects as news.
  if (!entry.LiveTold && (entry.ScreenInFlight || entry.ScreenAsked == kNever)) {
    return std::nullopt;
  }
  if (entry.Screen && entry.Screen->State && entry.ScreenAsked >= entry.TypedAt) {
    return *entry.Screen->State;
  }
  if (entry.LastActivity <= 0) return std::nullopt;
  return Quiet(entry, now) ? AgentState::Waiting : AgentState::Working;
}

// The states the user is told of: the agent needs them.
bool NeedsYou(AgentState state) {
  return state == AgentState::Asking || state == AgentState::Waiting || state == AgentState::Exited;
}

// The cells of a question a notification carries at most.
constexpr std::size_t kNotifiedQuestionCells = 120;

// What a notification says of the entry in its new state.
std::string NotificationText(const Entry& entry) {
  const std::string title = ShortTitle(entry.Record().Title);
  switch (entry.Live.value_or(AgentState::Working)) {
    case AgentState::Asking: {
      const std::string question =
          entry.Screen ? text::ShortenWithin(entry.Screen->Line, kNotifiedQuestionCells).Text
                       : std::string();
      return question.empty() ? title + " asks you to decide" : title + " asks: " + question;
    }
    case AgentState::Waiting:
      return title + " waits for you";
    case AgentState::Exited:
      return entry.Exited && *entry.Exited > 0
                 ? title + " exited with status " + std::to_string(*entry.Exited)
                 : title + " exited";
    case AgentState::Working:
    case AgentState::Paused:
      break;
  }
  return title;
}

// Tells the user that the entry needs them: the bell (unless turned off)
// and a desktop notification (likewise). Not for the selected entry while
// the terminal has the focus: the user is looking at it.
void TellUser(State& state, const Entry& entry, std::vector<Cmd>& cmds) {
  const Entry* selected = SelectedEntry(state);
  if (state.Focused == Focus::In && selected != nullptr && selected->Id == entry.Id) return;
  if (state.Bell) cmds.push_back(Cmd::Bell());
  if (state.Notify) cmds.push_back(Cmd::Notify("corvalith", NotificationText(entry)));
}

// Shows the entry in `next` from now on. Entering Asking, Waiting or
// Exited tells the user when it is news (Entry::LiveTold). An agent found
// asking or waiting has done so since its pane last changed.
void Enter(State& state, Entry& entry, std::optional<AgentState> next, std::vector<Cmd>& cmds) {
  if (next == entry.Live) return;
  entry.Live = next;
  if (!next) return;
  const bool news = entry.LiveTold;
  entry.LiveTold = true;
  entry.LiveSince = state.Now;
  if (!news && (*next == AgentState::Asking || *next == AgentState::Waiting) &&
      entry.LastActivity > 0) {
    entry.LiveSince = std::min(
        state.Now, std::chrono::system_clock::time_point(std::chrono::seconds(entry.LastActivity)));
  }
  if (news && NeedsYou(*next)) TellUser(state, entry, cmds);
}

// Whether a line count could start for the entry now, its lines aside:
// it is settled, no count of it runs, and its worktree and repository are
// known. What changes that comes with messages that make the attended
// entries stale.
bool Countable(const State& state, const Entry& entry) {
  return !entry.Starting && !entry.Killing && !entry.Busy && !entry.CountingLines &&
         !entry.Record().WorktreePath.empty() && RepositoryRoot(state, entry) != nullptr;
}

// Whether a tick may have work for the entry: its session is watched, it
// is shown in a live state (which a tick may end), or its lines were never
// counted and could be.
bool NeedsAttention(const State& state, const Entry& entry) {
  return Watched(entry) || (entry.Live && *entry.Live != AgentState::Exited) ||
         (entry.LinesAsked == std::chrono::system_clock::time_point{} && Countable(state, entry));
}

// The entries a tick has work for, found where they were, less those it
// has no more work for (counted once, say); the list is looked through
// again when it may have changed since, or when one of them is not where
// it was.
std::vector<Entry*> AttendedEntries(State& state) {
  std::vector<Entry*> found;
  if (!state.AttendedStale) {
    found.reserve(state.Attended.size());
    std::size_t kept = 0;
    bool moved = false;
    for (const EntryPlace& place : state.Attended) {
      if (place.Index >= state.Entries.size() || state.Entries[place.Index].Id != place.Id) {
        moved = true;
        break;
      }
      Entry& entry = state.Entries[place.Index];
      if (!NeedsAttention(state, entry)) continue;
      state.Attended[kept++] = place;
      found.push_back(&entry);
    }
    if (!moved) {
      state.Attended.resize(kept);
      return found;
    }
    found.clear();
  }
  state.Attended.clear();
  for (std::size_t i = 0; i < state.Entries.size(); ++i) {
    Entry& entry = state.Entries[i];
    if (!NeedsAttention(state, entry)) continue;
    state.Attended.push_back({entry.Id, i});
    found.push_back(&entry);
  }
  state.Attended.shrink_to_fit();
  state.AttendedStale = false;
  return found;
}

// The title that tells how many agents ask and wait: "corvalith: 1
// asking, 2 waiting"; "corvalith" when none do.
std::string TitleFor(int asking, int waiting) {
  std::string title = "corvalith";
  if (asking == 0 && waiting == 0) return title;
  title += ": ";
  if (asking > 0) title += std::to_string(asking) + " asking";
  if (asking > 0 && waiting > 0) title += ", ";
  if (waiting > 0) title += std::to_string(waiting) + " waiting";
  return title;
}

// Sets the state every attended agent shows at the state's time, tells the
// user of those that came to need them, and sets the title when the number
// that ask or wait changed. The user's own title stays until an agent
// first asks or waits.
Cmd TellStates(State& state) {
  std::vector<Cmd> cmds;
  int asking = 0;
  int waiting = 0;
  for (Entry* entry : AttendedEntries(state)) {
    if (entry->Exited) continue;  // shown exited since the session check found it so
    Enter(state, *entry, LiveStateAt(*entry, state.Now), cmds);
    if (entry->Live == AgentState::Asking) ++asking;
    if (entry->Live == AgentState::Waiting) ++waiting;
  }
  std::string title = TitleFor(asking, waiting);
  if (title != state.TitleTold && (!state.TitleTold.empty() || asking + waiting > 0)) {
    state.TitleTold = title;
    cmds.push_back(Cmd::Title(std::move(title)));
  }
  return Cmd::Batch(std::move(cmds));
}

Cmd CountLinesCmd(const Effects& effects, const Entry& entry) {
  return [domain = effects.Domain, watch = effects.Watch, id = entry.Id,
          record = Located(entry)]() -> LineCountsMsg {
    // Where the worktree is watched, git runs only when a file changed.
    if (watch != nullptr && !watch->MayHaveChanged(record.WorktreePath)) {
      return LineCountsMsg{id, session::LineCounts{}, /*Unchanged=*/true};
    }
    return LineCountsMsg{id, domain->CountLines(Context::Background(), record)};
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

// The sessions of a check by name, so that a check of many agents costs no
// more than their number.
using SessionsByName = std::unordered_map<std::string_view, const session::SessionActivity*>;

const session::SessionActivity* FindSession(const SessionsByName& byName,
                                            const std::string& name) {
  const auto found = byName.find(name);
  return found == byName.end() ? nullptr : found->second;
}

// A failed capture of the viewed agent's pane is told when its session is
// alive; when it has gone, the row turned paused, which says it all.
void TellCaptureFailure(State& state, const SessionsByName& byName) {
  if (!state.Live.CaptureFailure) return;
  const Error failure = *state.Live.CaptureFailure;
  state.Live.CaptureFailure.reset();
  const Entry* entry = state.Live.For ? FindEntry(state, *state.Live.For) : nullptr;
  if (entry == nullptr || !AgentRuns(*entry)) return;
  const session::SessionActivity* session = FindSession(byName, entry->Record().TmuxSession);
  const bool alive = session != nullptr && !session->Dead;
  if (alive && state.Message.Text.rfind("capture", 0) != 0) ShowError(state, "capture", failure);
}

// Starts the line counts that are due, the longest due first, while fewer
// than kMaxLineCounts run.
Cmd CountDueLines(State& state, const Effects& effects) {
  if (state.CountsInFlight >= kMaxLineCounts) return {};
  std::vector<Entry*> due;
  for (Entry* entry : AttendedEntries(state)) {
    // Counted against the commit of the instance's own repository, once it
    // is known.
    if (Countable(state, *entry) && LinesDue(state, *entry)) due.push_back(entry);
  }
  std::stable_sort(due.begin(), due.end(),
                   [](const Entry* a, const Entry* b) { return a->LinesAsked < b->LinesAsked; });
  std::vector<Cmd> cmds;
  for (Entry* entry : due) {
    if (state.CountsInFlight >= kMaxLineCounts) break;
    ++state.CountsInFlight;
    entry->CountingLines = true;
    entry->LinesAsked = state.Now;
    cmds.push_back(CountLinesCmd(effects, *entry));
  }
  return Cmd::Batch(std::move(cmds));
}

// The time from one session check to the next with `watched` sessions to
// look at.
std::chrono::milliseconds SessionCheckPeriod(std::size_t watched) {
  return std::max<std::chrono::milliseconds>(
      kSessionCheckPeriod, kSessionCheckPerAgent * static_cast<std::int64_t>(watched));
}

}  // namespace

bool AgentRuns(const Entry& entry) {
  return Watched(entry) && !entry.Starting && !entry.Killing && !entry.Exited;
}

// The session check asks tmux once for the activity of every session.
Cmd SessionsCmd(State& state, const Effects& effects) {
  if (state.SessionsInFlight) return {};
  // Only a running or ready record can turn paused: with none, tmux is not
  // asked at all (an idle monitor would otherwise start one every period).
  const std::vector<Entry*> attended = AttendedEntries(state);
  const auto watched = static_cast<std::size_t>(
      std::count_if(attended.begin(), attended.end(), [](const Entry* e) { return Watched(*e); }));
  if (watched == 0) return {};
  // The first check is due at once, each later one a period after the last.
  if (state.SessionChecks > 0 &&
      state.Now - state.LastSessionCheck < SessionCheckPeriod(watched)) {
    return {};
  }
  state.SessionsInFlight = true;
  state.LastSessionCheck = state.Now;
  const std::uint64_t check = ++state.SessionChecks;
  return [domain = effects.Domain, check, pane = state.OwnPane]() -> SessionsMsg {
    SessionsMsg msg{check, domain->Activity(Context::Background()), std::nullopt};
    if (!pane.empty()) {
      if (auto seen = domain->PaneInView(Context::Background(), pane)) msg.InView = *seen;
    }
    return msg;
  };
}

namespace {

// Whether the bottom of the entry's pane is to be read (again): it never
// was, or the pane changed since it was last read. Activity is told in
// whole seconds: a change in the second of the last reading may have come
// after it.
bool ScreenDue(const Entry& entry) {
  if (!AgentRuns(entry) || entry.ScreenInFlight || entry.LastActivity <= 0) return false;
  if (entry.ScreenAsked == kNever) return true;
  const auto active =
      std::chrono::system_clock::time_point(std::chrono::seconds(entry.LastActivity));
  return active + std::chrono::seconds(1) > entry.ScreenAsked;
}

// Reads the bottom of the panes that changed, the longest unread first, at
// most kMaxScreenReads of them, in one background command (ScreensMsg):
// through the control client, so no program starts for it.
Cmd ReadScreens(State& state, const Effects& effects) {
  if (state.ScreensInFlight) return {};
  std::vector<Entry*> due;
  for (Entry* entry : AttendedEntries(state)) {
    if (ScreenDue(*entry)) due.push_back(entry);
  }
  if (due.empty()) return {};
  if (due.size() > kMaxScreenReads) {
    std::partial_sort(
        due.begin(), due.begin() + kMaxScreenReads, due.end(),
        [](const Entry* a, const Entry* b) { return a->ScreenAsked < b->ScreenAsked; });
    due.resize(kMaxScreenReads);
  }
  struct Asked {
    EntryId Id;
    session::Instance Record;
    int Height;
  };
  std::vector<Asked> asked;
  asked.reserve(due.size());
  for (Entry* entry : due) {
    entry->ScreenInFlight = true;
    entry->ScreenAsked = state.Now;
    // The lines that end at the cursor's line as last read, and those
    // below it; else the bottom of the window.
    const int height = entry->ScreenCursor >= 0 && entry->Window.Height > 0
                           ? std::min(entry->Window.Height, entry->ScreenCursor + 1)
                           : entry->Window.Height;
    asked.push_back({entry->Id, Located(*entry), height});
  }
  state.ScreensInFlight = true;
  return [domain = effects.Domain, asked = std::move(asked)]() -> ScreensMsg {
    ScreensMsg msg;
    msg.Reads.reserve(asked.size());
    for (const Asked& one : asked) {
      msg.Reads.push_back(
          {one.Id, domain->ReadScreen(Context::Background(), one.Record, one.Height)});
    }
    return msg;
  };
}

}  // namespace

Cmd OnSessions(State& state, const Effects& effects, const SessionsMsg& msg) {
  state.SessionsInFlight = false;
  if (msg.InView) state.Focused = *msg.InView ? Focus::In : Focus::Out;
  // tmux could not be asked: nothing is known, but a window size that
  // waited for the answer waits no more.
  if (!msg.Sessions) return SizeAgents(state, effects);
  const std::vector<session::SessionActivity>& sessions = *msg.Sessions;
  SessionsByName byName;
  byName.reserve(sessions.size());
  for (const session::SessionActivity& activity : sessions)
    byName.emplace(activity.Name, &activity);
  bool viewedExited = false;
  std::vector<Cmd> told;
  // Only a watched entry's session is looked at, and every watched entry
  // is attended to.
  for (Entry* watched : AttendedEntries(state)) {
    Entry& entry = *watched;
    if (!Watched(entry) || entry.Starting || entry.Busy) continue;
    // Started after the check was asked for: the answer may predate it.
    if (entry.LiveSinceCheck >= msg.Check) continue;
    const session::SessionActivity* it = FindSession(byName, entry.Record().TmuxSession);
    if (it == nullptr || it->Dead) {
      // Its agent has gone (it exited, or the machine restarted): it is
      // shown paused, and r brings it back. One that exited left its pane,
      // with its last screen, and is shown exited. The state file keeps the
      // record as it is: the user changed nothing.
      const bool wasShown = entry.LiveTold;
      entry.ShowPaused();
      ForgetAgent(entry);
      // A tick has no more work for it.
      state.AttendedStale = true;
      if (it != nullptr) {
        entry.Exited = it->ExitStatus;
        // Its exit is news when it was seen running.
        entry.LiveTold = wasShown;
        Enter(state, entry, AgentState::Exited, told);
        viewedExited = viewedExited || state.Live.For == entry.Id;
      }
      continue;
    }
    entry.LastActivity = it->LastActivity;
    // A size from before the monitor last gave one is not the window's.
    if (it->Width > 0 && it->Height > 0 && msg.Check > entry.SizedAtCheck) {
      entry.Window = {it->Width, it->Height};
    }
  }
  TellCaptureFailure(state, byName);
  // The panes that changed are read first: an agent whose first reading
  // is on its way is shown in no state until it comes.
  told.push_back(ReadScreens(state, effects));
  told.push_back(TellStates(state));
  told.push_back(SizeAgents(state, effects));
  // The final screen of the agent that exited.
  if (viewedExited) told.push_back(RefreshLive(state, effects, true));
  return Cmd::Batch(std::move(told));
}

Cmd OnScreens(State& state, const ScreensMsg& msg) {
  state.ScreensInFlight = false;
  for (const ScreenRead& read : msg.Reads) {
    Entry* entry = FindEntry(state, read.Id);
    if (entry == nullptr) continue;
    entry->ScreenInFlight = false;
    // A pane that could not be read is told of by its activity alone (one
    // whose session went is found so by the next session check).
    if (read.Reading) {
      entry->Screen = read.Reading->Verdict;
      entry->ScreenCursor = read.Reading->CursorY;
    } else {
      entry->Screen.reset();
      entry->ScreenCursor = -1;
    }
  }
  // Shown at once, not at the next tick.
  return TellStates(state);
}

Cmd OnFocus(State& state, const term::FocusMsg& msg) {
  // Inside tmux the session check tells it instead.
  if (!state.OwnPane.empty()) return {};
  state.Focused = msg.Focused ? Focus::In : Focus::Out;
  return {};
}

Cmd OnTypingDue(State&, const Effects& effects, const TypingDueMsg& msg) {
  // Also for an entry gone from the list meanwhile: its session may still
  // run and wait (a kill took its typing already).
  return [domain = effects.Domain, msg]() -> TypedMsg {
    domain->TypeStartup(Context::Background(), msg.Session);
    return TypedMsg{msg.Id};
  };
}

Cmd OnTyped(State& state, const TypedMsg& msg) {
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

Cmd SizeAgents(State& state, const Effects& effects) {
  // The Preview shows the selected agent alone; another's window is sized
  // when it is selected. Every resize costs the tmux server work for each
  // of its windows, also one to the size the window has.
  Entry* entry = SelectedEntry(state);
  if (entry == nullptr || !AgentRuns(*entry) || entry->Busy) return {};
  // While the terminal is attached to it, it follows the user's terminal.
  if (state.AttachInFlight && state.Attached == entry->Id) return {};
  const WindowSize size = AgentWindowSize(state);
  if (size.Width <= 0 || entry->Window == size) return {};
  // A size not known is told by the session check on its way, which is
  // waited for: the window may have the size already.
  if (entry->Window == WindowSize{} && state.SessionsInFlight &&
      entry->LiveSinceCheck < state.SessionChecks) {
    return {};
  }
  entry->Window = size;
  entry->SizedAtCheck = state.SessionChecks;
  // Its pane reflows, and its agent redraws: the Preview follows it.
  if (state.Live.For == entry->Id) state.Live.ActedAt = state.Now;
  return [domain = effects.Domain, record = Located(*entry), size]() -> std::optional<Msg> {
    // A window that cannot be resized keeps its size: the preview shows the
    // bottom of it, and there is nothing the user could do about it.
    (void)domain->Resize(Context::Background(), record, size.Width, size.Height);
    return std::nullopt;  // nothing to tell
  };
}

Cmd Attend(State& state, const Effects& effects) {
  return Cmd::Batch({TellStates(state), SizeAgents(state, effects), CountDueLines(state, effects)});
}

Cmd OnLineCounts(State& state, const LineCountsMsg& msg) {
  state.CountsInFlight = std::max(state.CountsInFlight - 1, 0);
  Entry* entry = FindEntry(state, msg.Id);
  if (entry == nullptr) return {};
  entry->CountingLines = false;
  // A count that failed (a worktree gone meanwhile) keeps the last one.
  if (!msg.Unchanged && msg.Counts) entry->Lines = *msg.Counts;
  return {};
}

}  // namespace corvalith::tui
