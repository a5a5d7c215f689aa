// App: the monitor's model. It owns the list of instances (shared with the
// list panel, never copied), the four panels, and the managers it acts
// through. The terminal runtime calls Init once, then Update for every
// message and View after it, all on its one event loop, so nothing here
// takes a lock. Creating an instance runs in a background command that
// captures only the session manager, the project root and the program;
// killing and saving run in Update itself.
#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/error.h"
#include "exec/executor.h"
#include "session/instance.h"
#include "session/lifecycle.h"
#include "session/persistence.h"
#include "style/style.h"
#include "term/program.h"
#include "tui/instancelist.h"
#include "tui/menu.h"
#include "tui/overlay.h"
#include "tui/tabs.h"

namespace corvalith::tui {

// The result of a background creation: the record, and why starting it
// failed (absent on success).
struct instanceCreatedMsg {
  session::InstancePtr inst;
  std::optional<Error> err;
};

// The periodic tick; it carries the time it fired at, which nothing reads.
struct tickMsg {
  std::chrono::system_clock::time_point at;
};

inline constexpr std::chrono::milliseconds kTickPeriod{500};
inline constexpr std::chrono::seconds kStartupDelay{3};
inline constexpr const char* kDefaultProgram = "claude";

// What the App is built from; NewApp fills it with the real parts, tests
// with fakes.
struct AppDeps {
  std::shared_ptr<exec::Executor> executor;
  std::string storePath;  // empty: the default state file
  style::Profile profile = style::Profile::TrueColor;
};

class App : public term::Model {
 public:
  int width = 0;
  int height = 0;
  Tab activeTab = TabPreview;
  int selectedIndex = 0;
  std::shared_ptr<InstanceList> instanceList;
  std::shared_ptr<TabContent> tabContent;
  std::shared_ptr<BottomMenu> bottomMenu;
  std::shared_ptr<Overlay> overlay;
  std::vector<session::InstancePtr> instances;
  std::shared_ptr<session::Manager> sessionMgr;
  std::shared_ptr<session::Store> store;
  std::string projectRoot;
  std::string program;
  bool quitting = false;

  // The instance the kill dialog names, held from the moment the dialog
  // opens, so that confirming kills that one even if the selection moved.
  session::InstancePtr killTarget;
  style::Profile profile = style::Profile::TrueColor;

  term::Cmd Init() override;
  term::Cmd Update(const term::Msg& msg) override;
  std::string View() override;

  // The background command that creates and starts an instance named `name`.
  term::Cmd createInstance(const std::string& name) const;
  // Takes this very record out of the list, fixes the selection and saves.
  void removeInstance(const session::InstancePtr& inst);
  // Gives the panels their sizes from width and height.
  void updateLayout();

 private:
  term::Cmd handleKey(const term::KeyMsg& key);
  term::Cmd confirm();
  void handleMouse(const term::MouseMsg& mouse);
  void select(int index);
  void nextTab();
  void save();
};

// A newly wired App over a real command runner and the default state file.
std::shared_ptr<App> NewApp(const std::string& projectRoot, const std::string& program);
// The same over the given parts.
std::shared_ptr<App> NewApp(const std::string& projectRoot, const std::string& program,
                            const AppDeps& deps);

// A one-shot timer of kTickPeriod whose message is a tickMsg.
term::Cmd tickCmd();

// Builds the App, loads the saved instances and runs the interface until the
// user quits; the runtime's error, if any.
Expected<void> Run(const std::string& projectRoot, const std::string& program);

}  // namespace corvalith::tui
