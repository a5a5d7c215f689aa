#include "tui/app.h"

#if defined(__GLIBC__)
#include <malloc.h>
#endif

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <utility>

#include "session/persistence.h"
#include "session/save_queue.h"
#include "style/join.h"
#include "tui/keys.h"
#include "tui/view.h"

namespace corvalith::tui {
namespace {

// At most this many keys wait for the start-up; later ones are dropped.
constexpr std::size_t kMaxTypedAhead = 4096;

// The instant of `t` on the system clock.
std::chrono::system_clock::time_point SystemTime(const session::Timestamp& t) {
  // Seconds from 0001-01-01 (where a Timestamp counts from) to 1970-01-01.
  constexpr std::int64_t kYear1ToUnix = 719162LL * 86400;
  const auto since =
      std::chrono::seconds(t.Seconds - kYear1ToUnix) + std::chrono::nanoseconds(t.Nanos);
  return std::chrono::system_clock::time_point(
      std::chrono::duration_cast<std::chrono::system_clock::duration>(since));
}

// Whether `msg` comes on its own, on the clock or from a round that one
// started, rather than from something the user or the monitor did: most of
// them change nothing the screen shows.
bool ComesOnItsOwn(const Msg& msg) {
  return std::holds_alternative<TickMsg>(msg) || std::holds_alternative<LiveTextMsg>(msg) ||
         std::holds_alternative<RangeMsg>(msg) || std::holds_alternative<SessionsMsg>(msg) ||
         std::holds_alternative<LineCountsMsg>(msg) ||
         std::holds_alternative<StoreRefreshedMsg>(msg) ||
         std::holds_alternative<ScreensMsg>(msg) || std::holds_alternative<term::FocusMsg>(msg);
}

// Gives the system back the memory that taking in the list left free: the
// file's text and the records as read (in the start-up's thread), and the
// copies of every record that the first looks at them took, are gone once
// the entries hold the list, and would otherwise stay with the process as
// scattered free space for as long as it runs.
void ReturnFreedMemory() {
#if defined(__GLIBC__)
  (void)malloc_trim(0);
#endif
}

// Whether `msg` is one of those that follow the loading of the list and
// carry something of every record (what the entries' repositories are,
// which sessions no record holds): once it is taken in, and the task that
// made it is gone (by the next tick), what was made for it is free.
bool TakesInTheList(const Msg& msg) {
  return std::holds_alternative<RepositoriesMsg>(msg) || std::holds_alternative<UnrecordedMsg>(msg);
}

}  // namespace

State InitialState(std::string projectRoot, std::string program, style::Profile profile) {
  State state;
  state.ProjectRoot = std::move(projectRoot);
  state.Program = std::move(program);
  state.Profile = profile;
  return state;
}

App::App(State state, Effects effects) : state_(std::move(state)), effects_(std::move(effects)) {
  if (effects_.Domain) state_.ProjectRoot = effects_.Domain->Root();
}

App::App(State state, Effects effects, StartupFn startup)
    : state_(std::move(state)),
      effects_(std::move(effects)),
      startup_(std::move(startup)),
      loading_(startup_ != nullptr) {}

Cmd App::Init() {
  if (!loading_) return tui::Init(state_, effects_);
  return [startup = startup_]() -> Startup { return startup(); };
}

Cmd App::Update(const Msg& msg) {
  if (loading_) {
    changed_ = true;
    return WhileLoading(msg);
  }
  Cmd cmd = Send(msg);
  if (std::holds_alternative<TickMsg>(msg) && std::exchange(trimDue_, false)) {
    ReturnFreedMemory();
  }
  trimDue_ = trimDue_ || TakesInTheList(msg);
  // Anything but such a message is taken to change the screen; one of them
  // does when the state no longer draws the screen drawn last.
  changed_ = !ComesOnItsOwn(msg) || !drawn_ || !drawn_->Shows(state_);
  return cmd;
}

Cmd App::WhileLoading(const Msg& msg) {
  if (const auto* started = std::get_if<Startup>(&msg)) return Started(*started);
  if (const auto* key = std::get_if<term::KeyMsg>(&msg)) {
    // Before any other key, a quit key cannot belong to a dialog: it
    // quits now rather than after git.
    if (typedAhead_.empty() && MapKey(key->Name, DialogKind::None) == KeyAction::Quit) {
      return Send(msg);
    }
    if (typedAhead_.size() < kMaxTypedAhead) typedAhead_.push_back(*key);
    return {};
  }
  // The mouse has nothing to point at yet.
  if (std::holds_alternative<term::MouseMsg>(msg)) return {};
  return Send(msg);
}

// The root and the list are in: the list is shown, the monitor starts its
// rounds, and the keys typed meanwhile take effect in the order typed.
Cmd App::Started(Startup startup) {
  loading_ = false;
  if (!startup.Workspace) {
    // Nothing to show or act on: Run tells why.
    state_.Quitting = true;
    return Cmd::Quit();
  }
  effects_.Domain = std::move(startup.Workspace);
  state_.ProjectRoot = effects_.Domain->Root();
  state_.Now = startup.Now;
  std::vector<Cmd> cmds;
  cmds.push_back(Send(LoadedMsg{std::move(startup.Loaded)}));
  cmds.push_back(tui::Init(state_, effects_));
  // A list that could not be read is told in a dialog, which keys typed
  // before it showed must not answer unread.
  if (state_.Open.Kind != DialogKind::None) typedAhead_.clear();
  for (const term::KeyMsg& key : std::exchange(typedAhead_, {})) cmds.push_back(Send(key));
  trimDue_ = true;
  return Cmd::Batch(std::move(cmds));
}

Cmd App::Send(const Msg& msg) { return tui::Update(state_, msg, effects_); }

std::string App::View() {
  if (loading_ && !state_.Quitting) {
    drawn_.reset();
    if (state_.Width <= 0 || state_.Height <= 0) return kLoadingText;
    return style::Place(state_.Width, state_.Height, kLoadingText);
  }
  drawn_.emplace(state_);
  return tui::View(state_);
}

std::vector<session::Instance> FinalRecords(const State& state, const CreationTracker& creations) {
  std::vector<session::Instance> records;
  records.reserve(state.Entries.size());
  for (const Entry& entry : state.Entries) {
    if (entry.Killing) continue;
    if (!entry.Starting) {
      records.push_back(entry.Stored());
    } else if (std::optional<session::Instance> made = creations.Made(entry.Id)) {
      records.push_back(std::move(*made));
    }
  }
  return records;
}

Expected<int> Run(const RunOptions& options) {
  if (!options.Store) return Fail(Error("run the monitor: no state file"));
  const std::shared_ptr<session::Store> store = options.Store;
  Effects effects;
  effects.Saves = std::make_shared<session::SaveQueue>(store);
  effects.Store = store;
  effects.Creations = std::make_shared<CreationTracker>();
  effects.Watch = options.Watch;
  State state = InitialState("", options.Program, options.Profile);
  state.BuildCommand = options.BuildCommand;
  state.Bell = options.Bell;
  state.Notify = options.Notifications != term::NotifyProtocol::None;
  state.OwnPane = options.OwnPane;
  // The workspace is opened (git is asked for the repository), and the list
  // read, once the terminal is taken and the first screen drawn. Its time
  // is the monitor's "now" until the first tick: messages shown before it
  // last their time.
  StartupFn startup = [open = options.OpenWorkspace, store] {
    Startup started;
    started.Workspace = open ? open() : nullptr;
    if (!started.Workspace) return started;
    started.Loaded = store->Load();
    started.Now = SystemTime(started.Workspace->Now());
    return started;
  };
  App app(std::move(state), effects, std::move(startup));

  term::Options runtime;
  runtime.AltScreen = true;
  runtime.MouseCellMotion = true;
  // A shutdown signal gives the terminal back and returns, so that the
  // creations in flight are recorded before the monitor ends.
  runtime.ReturnOnSignal = true;
  // Notifications go to the terminal the user sees (through tmux when the
  // monitor runs inside it); its focus reports tell when the user looks.
  runtime.Notifications = options.Notifications;
  runtime.NotifyThroughTmux = options.NotifyThroughTmux;
  runtime.FocusReports = true;
  Expected<void> ran = term::Run(app, runtime);
  const int signal = ran ? 0 : term::EndedBySignal(ran.error()).value_or(0);

  // The runtime drops the results of the creations still running: what
  // they make is recorded here, so that no instance runs with its worktree
  // and is missing from the state file.
  const State& last = app.GetState();
  const bool starting = std::any_of(last.Entries.begin(), last.Entries.end(),
                                    [](const Entry& entry) { return entry.Starting; });
  bool made = false;
  if (starting) {
    effects.Creations->RunQueued();
    effects.Creations->WaitIdle(kCreationWait);
    made = std::any_of(last.Entries.begin(), last.Entries.end(), [&](const Entry& e) {
      return e.Starting && effects.Creations->Made(e.Id).has_value();
    });
  }
  // A save that had not answered may never have run (the runtime drops the
  // tasks it has not started): the list is saved here, numbered after every
  // save asked for, so that one that runs only now writes nothing.
  if (made || last.SavesInFlight > 0) {
    (void)effects.Saves->Write(last.SavesAsked + 1, FinalRecords(last, *effects.Creations));
  }
  // Every change was saved as it happened; the last save may still run.
  effects.Saves->WaitAll();
  if (!ran && signal == 0) return Fail(ran.error());
  if (ran && !app.Loading() && !app.GetEffects().Domain) {
    return Fail(Error("run the monitor: no repository to show"));
  }
  return signal;
}

}  // namespace corvalith::tui
