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
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "base/error.h"
#include "exec/executor.h"
#include "session/instance.h"
#include "session/lifecycle.h"
#include "session/persistence.h"
#include "style/style.h"
#include "term/program.h"
#include "tmux/session.h"
#include "tui/instancelist.h"
#include "tui/menu.h"
#include "tui/overlay.h"
#include "tui/tabs.h"
#include "worktree/worktree.h"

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

// What a background capture of a tab's text produced: the pane of an
// instance's agent (Preview) or shell (Terminal) session, or its diff.
struct liveTextMsg {
  session::InstancePtr inst;
  Tab tab = TabPreview;
  std::string text;
  std::optional<Error> err;
};

// The end of an attachment to a session.
struct attachDoneMsg {
  std::optional<Error> err;
};

// The sessions on the tmux server, asked for at `askedAt`.
struct sessionsMsg {
  std::vector<std::string> names;
  std::chrono::steady_clock::time_point askedAt;
  std::optional<Error> err;
};

// What a push, checkout or resume of `inst` came to.
enum class Workflow { Push, Checkout, Resume };
struct workflowMsg {
  session::InstancePtr inst;
  Workflow kind = Workflow::Push;
  std::string text;           // what to tell the user on success
  std::string worktreePath;   // Resume: the worktree the instance runs in again
  bool sessionEnded = false;  // Checkout: the agent's session was ended
  std::optional<Error> err;
};

// What to ask before a push or a checkout of `inst` (worked out in the
// background, since it takes git), or why it cannot be asked.
struct questionMsg;

inline constexpr std::chrono::milliseconds kTickPeriod{500};
inline constexpr std::chrono::seconds kMessageTime{5};
inline constexpr std::chrono::seconds kDiffPeriod{2};
inline constexpr std::chrono::seconds kSessionCheckPeriod{2};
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

  // What the confirmation dialog asks about, and the instance it names,
  // held from the moment it opens, so that confirming acts on that one even
  // if the selection moved meanwhile.
  enum class Confirm { None, Kill, Push, Checkout };
  Confirm confirmKind = Confirm::None;
  session::InstancePtr confirmTarget;
  style::Profile profile = style::Profile::TrueColor;

  std::shared_ptr<exec::Executor> executor;
  std::shared_ptr<tmux::Manager> tmuxMgr;
  std::shared_ptr<worktree::Manager> wtMgr;

  // Creations in flight: shown at once (loading glyph), never saved.
  std::unordered_set<const session::Instance*> pending;
  // Records with a push, checkout or resume in flight.
  std::unordered_set<const session::Instance*> busy;
  // When each record's session was (re)started by this monitor; a session
  // list asked for before that moment says nothing about it.
  std::unordered_map<const session::Instance*, std::chrono::steady_clock::time_point> liveSince;

  // The raw texts of the tabs for the instance they were taken from, the
  // lines scrolled back from their end, and what is being fetched.
  session::InstancePtr liveFor;
  std::string previewText, diffText, terminalText;
  int scroll = 0;
  bool captureInFlight = false;
  bool diffInFlight = false;
  bool sessionsInFlight = false;
  bool questionInFlight = false;
  std::chrono::steady_clock::time_point lastDiff{};
  std::chrono::steady_clock::time_point lastSessionCheck{};
  std::chrono::steady_clock::time_point messageUntil{};

  term::Cmd Init() override;
  term::Cmd Update(const term::Msg& msg) override;
  std::string View() override;

  // The background command that creates and starts an instance named `name`.
  // The record is made at once and shown while it starts.
  term::Cmd createInstance(const std::string& name);
  // Takes this very record out of the list, fixes the selection and saves.
  void removeInstance(const session::InstancePtr& inst);
  // Gives the panels their sizes from width and height.
  void updateLayout();

 private:
  term::Cmd handleKey(const term::KeyMsg& key);
  term::Cmd confirm();
  term::Cmd handleMouse(const term::MouseMsg& mouse);
  void handleCreated(const instanceCreatedMsg& msg);
  term::Cmd select(int index);
  term::Cmd nextTab();
  void save();
  void kill(const session::InstancePtr& inst);
  void setInstances();
  // removeInstance without the save.
  void eraseInstance(const session::InstancePtr& inst);

  // The live view (tab texts, attaching, scrolling, messages).
  term::Cmd refreshLive(bool force);
  term::Cmd captureCmd(const session::InstancePtr& inst, Tab tab) const;
  term::Cmd diffCmd(const session::InstancePtr& inst) const;
  void applyLiveText(const liveTextMsg& msg);
  void fitTabs();
  void scrollBy(int lines);
  term::Cmd open();
  void showMessage(const std::string& text, MessageKind kind);
  void showError(const std::string& what, const Error& err);

  // The branch workflow (push, checkout, resume) and the session check.
  term::Cmd askPush();
  term::Cmd askCheckout();
  term::Cmd pushCmd(const session::InstancePtr& inst);
  term::Cmd checkoutCmd(const session::InstancePtr& inst);
  term::Cmd resume();
  void applyWorkflow(const workflowMsg& msg);
  void applyQuestion(const questionMsg& msg);
  term::Cmd sessionsCmd();
  void applySessions(const sessionsMsg& msg);
  // Whether a push, checkout or resume may start for `inst`: it exists, is
  // not starting or busy, and belongs to this repository; else the user is
  // told why not.
  bool idle(const session::InstancePtr& inst);
};

struct questionMsg {
  session::InstancePtr inst;
  App::Confirm kind = App::Confirm::None;
  std::string title;
  std::string question;
  std::string what;  // the step named in an error
  std::optional<Error> err;
};

// Whether `path` names a directory (an instance's worktree may be gone).
bool DirectoryExists(const std::string& path);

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
