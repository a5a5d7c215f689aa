// App: the monitor as the terminal runtime's model. It holds the State and
// the Effects and does nothing of its own: it turns the runtime's messages
// (keys, mouse reports, resizes, and the monitor's own messages that its
// commands return) into a tui::Msg for Update, and draws with View. The
// runtime calls Init, Update and View on its one event loop only.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/error.h"
#include "session/lifecycle.h"
#include "style/color.h"
#include "term/program.h"
#include "tui/creations.h"
#include "tui/model.h"
#include "tui/update.h"

namespace corvalith::tui {

// The state of a monitor for the repository at `projectRoot` that starts
// `program` in new instances ("" for the default agent), drawn in
// `profile`: no entries, no size yet, Preview shown.
State InitialState(std::string projectRoot, std::string program, style::Profile profile);

// The monitor's message carried by a runtime message: a key, a mouse
// report, a resize, or a tui::Msg that a command returned. None for any
// other message.
std::optional<Msg> FromRuntime(const term::Msg& msg);

// What the monitor needs before it acts, worked out by git and the state
// file: the repository root and the saved list (or why it could not be
// read).
struct Startup {
  std::string ProjectRoot;
  Expected<std::vector<session::Instance>> Loaded = std::vector<session::Instance>();
};
using StartupFn = std::function<Startup()>;

// The text a monitor shows while its start-up is worked out.
inline constexpr const char* kLoadingText = "Loading: finding the repository and its instances…";

class App : public term::Model {
 public:
  // A monitor that acts at once, for the ProjectRoot of `state`.
  App(State state, Effects effects);
  // A monitor that first runs `startup` in the background, so that
  // nothing waits on git before the first screen: meanwhile it shows
  // kLoadingText and follows the terminal's size; a quit key (q, Ctrl+C)
  // typed before any other key quits at once, and every other key waits,
  // in order, until the start-up is done and the list is in.
  App(State state, Effects effects, StartupFn startup);

  // The start-up, if one is to run; otherwise (and once it is done) the
  // first tick and the first session check.
  term::Cmd Init() override;
  // Update of FromRuntime(msg); nothing for a message it does not carry.
  term::Cmd Update(const term::Msg& msg) override;
  std::string View() override;

  // Update of `msg` as it is.
  term::Cmd Send(const Msg& msg);

  const State& GetState() const { return state_; }
  const Effects& GetEffects() const { return effects_; }
  // True until the start-up given to the constructor is done.
  bool Loading() const { return loading_; }

 private:
  term::Cmd WhileLoading(const term::Msg& msg);
  term::Cmd Started(Startup startup);

  State state_;
  Effects effects_;
  StartupFn startup_;
  bool loading_ = false;
  std::vector<term::KeyMsg> typedAhead_;  // keys typed while loading
};

// How the monitor is run: for the repository at ProjectRoot (or the one
// that FindProjectRoot, when set, names; it runs in the background once the
// first screen is drawn), starting Program in new instances ("" for the
// default agent) and typing BuildCommand into them ("%s": the instance's
// name; "": nothing), with the terminal bell or without.
struct RunOptions {
  std::string ProjectRoot;
  std::function<std::string()> FindProjectRoot;
  std::string Program;
  std::string BuildCommand = "/cv:build --filter %s";
  bool Bell = true;
};

// How long the monitor waits, after its loop ended, for the creations
// still running, to record what they made.
inline constexpr std::chrono::seconds kCreationWait{30};

// Runs the monitor until the user quits or a shutdown signal (SIGINT,
// SIGTERM, SIGHUP, SIGQUIT) arrives: acts through `domain`, runs the
// runtime on the terminal, finds the root and loads the saved list from the
// default state file in the background (a list that cannot be read is told
// in a dialog), and, once the runtime has ended and
// given the terminal back, waits up to kCreationWait for the creations
// still running and saves the list with every instance they made, then
// waits for the last save. The number of the signal that ended it, 0 when
// the user quit; or the runtime's error.
Expected<int> Run(const RunOptions& options, std::shared_ptr<const session::Manager> domain);

// The list as the monitor leaves it: the saved records of `state`, and, for
// each entry still starting, the record its creation made, if `creations`
// knows of one (in the list's order).
std::vector<session::Instance> FinalRecords(const State& state, const CreationTracker& creations);

}  // namespace corvalith::tui
