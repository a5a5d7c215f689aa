#include "tui/app.h"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <utility>

#include "session/persistence.h"
#include "session/save_queue.h"
#include "tui/view.h"

namespace corvalith::tui {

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

term::Cmd App::Init() { return tui::Init(state_, effects_); }

term::Cmd App::Update(const term::Msg& msg) {
  std::optional<Msg> own = FromRuntime(msg);
  if (!own) return {};
  return Send(*own);
}

term::Cmd App::Send(const Msg& msg) { return tui::Update(state_, msg, effects_); }

std::string App::View() { return tui::View(state_); }

std::vector<session::Instance> FinalRecords(const State& state, const CreationTracker& creations) {
  std::vector<session::Instance> records;
  records.reserve(state.Entries.size());
  for (const Entry& entry : state.Entries) {
    if (entry.Killing) continue;
    if (!entry.Starting) {
      records.push_back(entry.Record());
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
  App app(std::move(state), effects);
  app.Send(LoadedMsg{store->Load()});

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
