// The monitor under test: an App over the real domain with a fake command
// runner and a state file in a temporary directory, driven by messages
// only. Helpers send it keys, mouse reports and ticks (with made-up times),
// run the background commands it yields the way the runtime would, and
// read its state through the App's read-only view.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "session/lifecycle.h"
#include "session/persistence.h"
#include "session/save_queue.h"
#include "style/width.h"
#include "support/fake_executor.h"
#include "support/temp_dir.h"
#include "term/attach.h"
#include "term/commands.h"
#include "tui/app.h"

namespace corvalith::tui {

using testing::FakeExecutor;
using testing::ReadFile;
using testing::TempDir;
using testing::WriteFile;

inline term::KeyMsg Key(const std::string& name) {
  // Printable keys carry themselves as the typed text; named keys carry none.
  return term::KeyMsg{name, name.size() == 1 ? name : ""};
}

inline term::MouseMsg Mouse(int x, int y, term::MouseAction action = term::MouseAction::Press) {
  term::MouseMsg m;
  m.X = x;
  m.Y = y;
  m.Button = term::MouseButton::Left;
  m.Action = action;
  return m;
}

// A record as a finished start makes it: running in its worktree beside
// `root`, in session "qel_NAME".
inline session::Instance Started(const std::string& name, const std::string& root = "/src/app",
                                 session::Status status = session::Status::Running) {
  session::Instance inst = session::NewInstance(name, "", "agent");
  inst.TmuxSession = "qel_" + name;
  inst.WorktreePath = root + "-corvalith-" + name;
  inst.Status = status;
  return inst;
}

// The monitor's message that a runtime message carries, if it is one.
template <class M>
const M* As(const term::Msg& msg) {
  const auto* own = std::any_cast<Msg>(&msg);
  return own != nullptr ? std::get_if<M>(own) : nullptr;
}
template <class M>
const M* As(const term::Msg&&) = delete;  // the message would be gone

class AppTest : public ::testing::Test {
 protected:
  void SetUp() override {
    executor_ = std::make_shared<FakeExecutor>();
    // The sessions of the instances the tests make are running.
    executor_->Expect("tmux", {"list-sessions"},
                      exec::Result{"qel_a\nqel_b\nqel_c\nqel_d\nqel_first\nqel_auth\nqel_solo\n"
                                   "qel_run\nqel_alive\n",
                                   "", 0},
                      /*sticky=*/true);
    // Their panes, as the session check asks for them: alive, and changed
    // when the tests begin.
    std::string panes;
    for (const char* name : {"a", "b", "c", "d", "first", "auth", "solo", "run", "alive"}) {
      panes += std::to_string(Seconds(now_)) + " 0  0 qel_" + name + "\n";
    }
    executor_->Expect("tmux", {"list-panes", "-a"}, exec::Result{panes, "", 0}, /*sticky=*/true);
    MakeApp("/src/app", "agent");
  }

  static std::int64_t Seconds(std::chrono::system_clock::time_point t) {
    return std::chrono::duration_cast<std::chrono::seconds>(t.time_since_epoch()).count();
  }

  // A new App for the repository at `root` whose state file is `statePath`
  // (default: state.json in the temporary home).
  void MakeApp(const std::string& root, const std::string& program,
               const std::string& statePath = "") {
    statePath_ = statePath.empty() ? home_ / "state.json" : statePath;
    Effects effects;
    effects.Domain = std::make_shared<const session::Manager>(executor_);
    auto store = std::make_shared<session::Store>(statePath_);
    store_ = store;
    effects.Saves = std::make_shared<session::SaveQueue>(store);
    effects.Creations = std::make_shared<CreationTracker>();
    // Others' changes to the file are looked for only where a test asks
    // for it: Load() hands records to the monitor without the store.
    if (watchStateFile_) effects.Store = store;
    if (watchWorktrees_) effects.Watch = std::make_shared<session::WorktreeWatch>();
    app_ = std::make_unique<App>(InitialState(root, program, style::Profile::NoColor), effects);
  }

  const State& S() const { return app_->GetState(); }

  term::Cmd Send(const Msg& msg) { return app_->Send(msg); }
  void Type(const std::string& text) {
    for (char c : text) Send(Key(std::string(1, c)));
  }
  void Resize(int w, int h) { Send(term::WindowSizeMsg{w, h}); }

  // A tick `step` after the previous one, and what it starts.
  void Tick(std::chrono::milliseconds step = kTickPeriod) {
    now_ += step;
    Drain(Send(TickMsg{now_}));
  }

  // Types `name` into the name dialog (opened with `key`), presses Enter
  // and answers the name's check with its acceptance, as the domain would
  // for a free name: the creation command it yields (not run).
  term::Cmd Accept(const std::string& name, const std::string& key = "n") {
    Send(Key(key));
    Type(name);
    Send(Key("enter"));  // the check itself is not run: the name is free
    return Send(NameCheckedMsg{name, std::optional<std::string>()});
  }

  // Adds an entry the way a creation does: the name dialog, then the start
  // coming back with `record`. Returns the entry's id.
  EntryId Add(const session::Instance& record) {
    Accept(record.Title);  // the start itself is not run: its result is `record`
    const EntryId id = S().Entries.back().Id;
    Drain(Send(CreatedMsg{id, record}));
    return id;
  }
  void AddInstances(std::initializer_list<std::string> titles) {
    for (const auto& t : titles) Add(Started(t));
  }
  // Records as a start of the monitor reads them from the state file.
  void Load(std::vector<session::Instance> records) { Drain(Send(LoadedMsg{std::move(records)})); }
  // The state file's records, read by the monitor's store as at its start.
  void LoadFile() { Drain(Send(LoadedMsg{store_->Load()})); }

  std::vector<std::string> Titles() const {
    std::vector<std::string> titles;
    for (const Entry& e : S().Entries) titles.push_back(e.Record().Title);
    return titles;
  }
  std::string StateFile() const { return ReadFile(statePath_); }

  // Runs `cmd` the way the runtime would, without its timers: a batch is
  // opened up, ticks are dropped, an attachment is recorded instead of run,
  // and every other command's message is handed back to Update, whose
  // commands are run in turn (up to `depth`).
  void Drain(const term::Cmd& cmd, int depth = 4) {
    if (!cmd || depth == 0) return;
    if (const auto* tick = cmd.target<term::internal::TickCommand>()) {
      // The periodic tick is the test's own; other timers wait for Fire.
      if (tick->Delay != kTickPeriod) timers_.push_back(*tick);
      return;
    }
    if (const auto* batch = cmd.target<term::internal::BatchCommand>()) {
      for (const auto& c : batch->Cmds) Drain(c, depth);
      return;
    }
    if (const auto* attach = cmd.target<term::internal::AttachCommand>()) {
      attached_.push_back(attach->Argv);
      return;
    }
    if (const auto* title = cmd.target<term::internal::TitleCommand>()) {
      titles_.push_back(title->Title);
      return;
    }
    if (cmd.target<term::internal::BellCommand>() != nullptr) {
      ++bells_;
      return;
    }
    term::Msg msg = cmd();
    if (std::any_cast<term::QuitMsg>(&msg) != nullptr) return;
    Drain(app_->Update(msg), depth - 1);
  }
  // Sends `msg` and runs what it starts.
  void SendAndDrain(const Msg& msg) { Drain(Send(msg)); }
  // Fires the timers set so far (other than the tick), as their delays had
  // passed, and runs what they start.
  void Fire() {
    std::vector<term::internal::TickCommand> due;
    due.swap(timers_);
    for (const auto& timer : due) Drain(app_->Update(timer.Fn(now_)));
  }

  bool ScreenHas(const std::string& text) const {
    return style::StripAnsi(app_->View()).find(text) != std::string::npos;
  }
  bool Ran(const std::string& line) const {
    auto lines = executor_->Lines();
    return std::find(lines.begin(), lines.end(), line) != lines.end();
  }
  // Whether a call began with `prefix` and held the argument `arg`.
  bool RanWith(const std::string& prefix, const std::string& arg) const {
    for (const auto& call : executor_->Calls()) {
      if (call.Line().rfind(prefix, 0) != 0) continue;
      if (std::find(call.Args.begin(), call.Args.end(), arg) != call.Args.end()) return true;
    }
    return false;
  }
  int Count(const std::string& prefix) const {
    int n = 0;
    for (const auto& l : executor_->Lines()) n += l.rfind(prefix, 0) == 0 ? 1 : 0;
    return n;
  }

  TempDir home_;
  std::string statePath_;
  bool watchStateFile_ = false;  // MakeApp gives the monitor the store to ask for changes
  bool watchWorktrees_ = false;  // MakeApp gives the monitor a watch of the worktrees
  std::shared_ptr<FakeExecutor> executor_;
  std::shared_ptr<session::Store> store_;  // the store the monitor's saves go to
  std::unique_ptr<App> app_;
  std::chrono::system_clock::time_point now_ =
      std::chrono::system_clock::time_point{} + std::chrono::hours(24 * 365 * 50);
  std::vector<std::vector<std::string>> attached_;   // the attachments started
  std::vector<std::string> titles_;                  // the terminal titles set
  int bells_ = 0;                                    // the bells rung
  std::vector<term::internal::TickCommand> timers_;  // timers set, not yet fired
};

}  // namespace corvalith::tui
