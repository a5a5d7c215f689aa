#include "tui/app.h"

#include <chrono>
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

Expected<void> Run(const std::string& projectRoot, const std::string& program,
                   std::shared_ptr<const session::Manager> domain) {
  auto store = std::make_shared<session::Store>("");
  Effects effects{std::move(domain), std::make_shared<session::SaveQueue>(store)};
  State state = InitialState(projectRoot, program, style::DetectProfile());
  // "Now" until the first tick: messages shown before it last their time.
  state.Now = std::chrono::system_clock::now();
  App app(std::move(state), effects);
  app.Send(LoadedMsg{store->Load()});

  term::Options options;
  options.AltScreen = true;
  options.MouseCellMotion = true;
  Expected<void> ran = term::Run(app, options);
  // Every change was saved as it happened; the last save may still run.
  effects.Saves->WaitAll();
  return ran;
}

}  // namespace corvalith::tui
