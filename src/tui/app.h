// App: the monitor as the terminal runtime's model. It holds the State and
// the Effects and does little of its own: it hands every message (keys,
// mouse reports, resizes, and the monitor's own messages that its commands
// return) to Update, once its start-up is done, and draws with View. The
// runtime calls Init, Update and View on its one event loop only.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/error.h"
#include "session/instance.h"
#include "session/persistence.h"
#include "session/workspace.h"
#include "session/worktree_watch.h"
#include "style/color.h"
#include "term/program.h"
#include "tui/creations.h"
#include "tui/model.h"
#include "tui/update.h"
#include "tui/view.h"

namespace corvalith::tui {

// The state of a monitor for the repository at `projectRoot` that starts
// `program` in new instances ("" for the default agent), drawn in
// `profile`: no entries, no size yet, Preview shown.
State InitialState(std::string projectRoot, std::string program, style::Profile profile);

// Works out the monitor's Startup (model.h), in the background.
using StartupFn = std::function<Startup()>;

// The text a monitor shows while its start-up is worked out.
inline constexpr const char* kLoadingText = "Loading: finding the repository and its instances…";

class App : public term::Model<Msg> {
 public:
  // A monitor that acts at once through effects.Domain, showing its root.
  App(State state, Effects effects);
  // A monitor that first runs `startup` in the background, so that
  // nothing waits on git before the first screen: meanwhile it shows
  // kLoadingText and follows the terminal's size; a quit key (q, Ctrl+C)
  // typed before any other key quits at once, and every other key waits,
  // in order, until the start-up is done and the list is in. The
  // start-up's workspace is the domain from then on (one that gives none
  // ends the monitor).
  App(State state, Effects effects, StartupFn startup);

  // The start-up, if one is to run; otherwise (and once it is done) the
  // first tick and the first session check.
  Cmd Init() override;
  // Update of `msg`, once the start-up is done (see the constructor).
  Cmd Update(const Msg& msg) override;
  std::string View() override;
  // False after an Update of a message that comes on its own (a tick, a
  // capture, a session check, a line count, a look at the state file) and
  // left everything the screen drawn last shows as it was; true after any
  // other.
  bool ViewChanged() const override { return changed_; }

  // Update of `msg` as it is.
  Cmd Send(const Msg& msg);

  const State& GetState() const { return state_; }
  const Effects& GetEffects() const { return effects_; }
  // True until the start-up given to the constructor is done.
  bool Loading() const { return loading_; }

 private:
  Cmd WhileLoading(const Msg& msg);
  Cmd Started(Startup startup);

  State state_;
  Effects effects_;
  StartupFn startup_;
  bool loading_ = false;
  std::vector<term::KeyMsg> typedAhead_;  // keys typed while loading
  // What the screen View drew last was drawn from (none: the loading
  // text, or nothing drawn yet), and whether the last Update changed it.
  std::optional<ViewInputs> drawn_;
  bool changed_ = true;
  // The list was taken in, or something of every record of it: at the next
  // tick the memory that this left free is given back to the system.
  bool trimDue_ = false;
};

// How the monitor is run: starting Program in new instances ("" for the
// default agent) and typing BuildCommand into them ("%s": the instance's
// name; "": nothing), with the terminal bell or without, telling the
// desktop by the notification sequence Notifications (None: not at all;
// wrapped for tmux's passthrough when NotifyThroughTmux), drawn in Profile;
// for the workspace that OpenWorkspace gives (it runs in the background
// once the first screen is drawn, as does the first reading of Store),
// saving to Store and watching the worktrees with Watch (none: every line
// count runs git).
struct RunOptions {
  std::string Program;
  std::string BuildCommand = "/cv:build --filter %s";
  bool Bell = true;
  term::NotifyProtocol Notifications = term::NotifyProtocol::Osc9;
  bool NotifyThroughTmux = false;
  std::string OwnPane;  // the monitor's tmux pane inside tmux (State::OwnPane)
  style::Profile Profile = style::Profile::TrueColor;
  std::function<std::shared_ptr<const session::Workspace>()> OpenWorkspace;
  std::shared_ptr<session::Store> Store;
  std::shared_ptr<session::WorktreeWatch> Watch;
};

// How long the monitor waits, after its loop ended, for the creations
// still running, to record what they made.
inline constexpr std::chrono::seconds kCreationWait{30};

// Runs the monitor until the user quits or a shutdown signal (SIGINT,
// SIGTERM, SIGHUP, SIGQUIT) arrives: runs the runtime on the terminal,
// opens the workspace and loads the saved list from the store in the
// background (a list that cannot be read is told in a dialog), acts
// through the workspace, and, once the runtime has ended and given the
// terminal back, waits up to kCreationWait for the creations still running
// and saves the list with every instance they made, then waits for the
// last save. The number of the signal that ended it, 0 when the user quit;
// or the runtime's error (also when options give no store, or no
// workspace was opened).
Expected<int> Run(const RunOptions& options);

// The list as the monitor leaves it: the saved records of `state`, and, for
// each entry still starting, the record its creation made, if `creations`
// knows of one (in the list's order).
std::vector<session::Instance> FinalRecords(const State& state, const CreationTracker& creations);

}  // namespace corvalith::tui
