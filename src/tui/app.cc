#include "tui/app.h"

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

// The start-up's result, on its way from the background to the loop.
struct StartedMsg {
  Startup Result;
};

// At most this many keys wait for the start-up; later ones are dropped.
constexpr std::size_t kMaxTypedAhead = 4096;

}  // namespace

State InitialState(std::string projectRoot, std::string program, style::Profile profile) {
  State state;
  state.ProjectRoot = std::move(projectRoot);
  state.Program = std::move(program);
  state.Profile = profile;
  return state;
}

std::optional<Msg> FromRuntime(const term::Msg& msg) {
  if (const auto* own = std::any_cast<Msg>(&msg)) return *own;
  if (const auto* key = std::any_cast<term::KeyMsg>(&msg)) return Msg(*key);
  if (const auto* mouse = std::any_cast<term::MouseMsg>(&msg)) return Msg(*mouse);
  if (const auto* size = std::any_cast<term::WindowSizeMsg>(&msg)) return Msg(*size);
  return std::nullopt;
}

App::App(State state, Effects effects) : state_(std::move(state)), effects_(std::move(effects)) {}

App::App(State state, Effects effects, StartupFn startup)
    : state_(std::move(state)),
      effects_(std::move(effects)),
      startup_(std::move(startup)),
      loading_(startup_ != nullptr) {}

term::Cmd App::Init() {
  if (!loading_) return tui::Init(state_, effects_);
  return [startup = startup_]() -> term::Msg { return StartedMsg{startup()}; };
}

term::Cmd App::Update(const term::Msg& msg) {
  if (loading_) return WhileLoading(msg);
  std::optional<Msg> own = FromRuntime(msg);
  if (!own) return {};
  return Send(*own);
}

term::Cmd App::WhileLoading(const term::Msg& msg) {
  if (const auto* started = std::any_cast<StartedMsg>(&msg)) return Started(started->Result);
  std::optional<Msg> own = FromRuntime(msg);
  if (!own) return {};
  if (const auto* key = std::get_if<term::KeyMsg>(&*own)) {
    // Before any other key, a quit key cannot belong to a dialog: it
    // quits now rather than after git.
    if (typedAhead_.empty() && MapKey(key->Name, DialogKind::None) == KeyAction::Quit) {
      return Send(*own);
    }
    if (typedAhead_.size() < kMaxTypedAhead) typedAhead_.push_back(*key);
    return {};
  }
  // The mouse has nothing to point at yet.
  if (std::holds_alternative<term::MouseMsg>(*own)) return {};
  return Send(*own);
}

// The root and the list are in: the list is shown, the monitor starts its
// rounds, and the keys typed meanwhile take effect in the order typed.
term::Cmd App::Started(Startup startup) {
  loading_ = false;
  state_.ProjectRoot = std::move(startup.ProjectRoot);
  std::vector<term::Cmd> cmds;
  cmds.push_back(Send(LoadedMsg{std::move(startup.Loaded)}));
  cmds.push_back(tui::Init(state_, effects_));
  // A list that could not be read is told in a dialog, which keys typed
  // before it showed must not answer unread.
  if (state_.Open.Kind != DialogKind::None) typedAhead_.clear();
  for (const term::KeyMsg& key : std::exchange(typedAhead_, {})) cmds.push_back(Send(key));
  return term::Batch(std::move(cmds));
}

term::Cmd App::Send(const Msg& msg) { return tui::Update(state_, msg, effects_); }

std::string App::View() {
  if (loading_ && !state_.Quitting) {
    if (state_.Width <= 0 || state_.Height <= 0) return kLoadingText;
    return style::Place(state_.Width, state_.Height, kLoadingText);
  }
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

Expected<int> Run(const RunOptions& options, std::shared_ptr<const session::Manager> domain) {
  auto store = std::make_shared<session::Store>("");
  Effects effects;
  effects.Domain = std::move(domain);
  effects.Saves = std::make_shared<session::SaveQueue>(store);
  effects.Store = store;
  effects.Creations = std::make_shared<CreationTracker>();
  effects.Watch = std::make_shared<session::WorktreeWatch>();
  State state = InitialState(options.ProjectRoot, options.Program, style::DetectProfile());
  state.BuildCommand = options.BuildCommand;
  state.Bell = options.Bell;
  // "Now" until the first tick: messages shown before it last their time.
  state.Now = std::chrono::system_clock::now();
  // The root is asked of git, and the list read, once the terminal is
  // taken and the first screen drawn.
  StartupFn startup = [find = options.FindProjectRoot, root = options.ProjectRoot, store] {
    Startup started;
    started.ProjectRoot = find ? find() : root;
    started.Loaded = store->Load();
    return started;
  };
  App app(std::move(state), effects, std::move(startup));

  term::Options runtime;
  runtime.AltScreen = true;
  runtime.MouseCellMotion = true;
  // A shutdown signal gives the terminal back and returns, so that the
  // creations in flight are recorded before the monitor ends.
  runtime.ReturnOnSignal = true;
  Expected<void> ran = term::Run(app, runtime);
  const int signal = ran ? 0 : term::EndedBySignal(ran.error()).value_or(0);

  // The runtime drops the results of the creations still running: what
  // they make is recorded here, so that no instance runs with its worktree
  // and is missing from the state file.
  const State& last = app.GetState();
  const bool starting = std::any_of(last.Entries.begin(), last.Entries.end(),
                                    [](const Entry& entry) { return entry.Starting; });
  if (starting) {
    effects.Creations->RunQueued();
    effects.Creations->WaitIdle(kCreationWait);
    const bool made = std::any_of(last.Entries.begin(), last.Entries.end(), [&](const Entry& e) {
      return e.Starting && effects.Creations->Made(e.Id).has_value();
    });
    if (made) {
      const std::uint64_t ticket = effects.Saves->Submit();
      (void)effects.Saves->Write(ticket, FinalRecords(last, *effects.Creations));
    }
  }
  // Every change was saved as it happened; the last save may still run.
  effects.Saves->WaitAll();
  if (!ran && signal == 0) return Fail(ran.error());
  return signal;
}

}  // namespace corvalith::tui
