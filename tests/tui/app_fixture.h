// The monitor under test: an App over a FakeWorkspace (the domain, as
// values) and a state file in a temporary directory, driven by messages
// only. Helpers send it keys, mouse reports and ticks (with made-up times),
// run the background commands it yields the way the runtime would, read
// its state through the App's read-only view, and tell what it asked of
// the domain.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "fake_workspace.h"
#include "session/persistence.h"
#include "session/save_queue.h"
#include "style/width.h"
#include "support/temp_dir.h"
#include "term/attach.h"
#include "tui/app.h"

namespace corvalith::tui {

using testing::FakeWorkspace;
using testing::Method;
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

// The message `msg` as an M, if it is one (and there is a message).
template <class M>
const M* As(const std::optional<Msg>& msg) {
  return msg ? std::get_if<M>(&*msg) : nullptr;
}
template <class M>
const M* As(const std::optional<Msg>&&) = delete;  // the message would be gone

template <class M>
const M* As(const Msg& msg) {
  return std::get_if<M>(&msg);
}
template <class M>
const M* As(const Msg&&) = delete;

// The message the task `cmd` comes back with, run here as a worker would
// run it. The test fails when it is no task or brings no message.
inline Msg RunTask(const Cmd& cmd) {
  const auto* task = std::get_if<term::Task<Msg>>(&cmd.Value);
  EXPECT_NE(task, nullptr) << "not a task";
  std::optional<Msg> msg = task != nullptr && task->Run ? task->Run() : std::nullopt;
  EXPECT_TRUE(msg.has_value()) << "no message";
  return msg ? std::move(*msg) : Msg();
}

class AppTest : public ::testing::Test {
 protected:
  void SetUp() override { MakeApp("/src/app", "agent"); }

  static std::int64_t Seconds(std::chrono::system_clock::time_point t) {
    return std::chrono::duration_cast<std::chrono::seconds>(t.time_since_epoch()).count();
  }

  // A new App over a new workspace of the repository at `root`, whose
  // state file is `statePath` (default: state.json in the temporary home).
  // The sessions of the instances the tests make run, their panes changed
  // when the tests begin; so do those that its starts and resumes bring up.
  void MakeApp(const std::string& root, const std::string& program,
               const std::string& statePath = "") {
    workspace_ = std::make_shared<FakeWorkspace>(root);
    workspace_->SetNow(FakeWorkspace::Stamp(now_));
    workspace_->SetStartedActivity(Seconds(now_));
    for (const char* name : {"a", "b", "c", "d", "first", "auth", "solo", "run", "alive"}) {
      workspace_->SetSession({std::string("qel_") + name, Seconds(now_), false, -1});
    }
    statePath_ = statePath.empty() ? home_ / "state.json" : statePath;
    Effects effects;
    effects.Domain = workspace_;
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

  Cmd Send(const Msg& msg) { return app_->Send(msg); }
  void Type(const std::string& text) {
    for (char c : text) Send(Key(std::string(1, c)));
  }
  void Resize(int w, int h) { Send(term::WindowSizeMsg{w, h}); }

  // A tick `step` after the previous one, and what it starts.
  void Tick(std::chrono::milliseconds step = kTickPeriod) {
    now_ += step;
    workspace_->SetNow(FakeWorkspace::Stamp(now_));
    Drain(Send(TickMsg{now_}));
  }

  // Types `name` into the name dialog (opened with `key`), presses Enter
  // and answers the name's check with its acceptance, as the domain would
  // for a free name: the creation command it yields (not run).
  Cmd Accept(const std::string& name, const std::string& key = "n") {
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
  void Drain(const Cmd& cmd, int depth = 4) {
    if (!cmd || depth == 0) return;
    if (const auto* tick = std::get_if<term::Tick<Msg>>(&cmd.Value)) {
      // The periodic tick is the test's own; other timers wait for Fire.
      if (tick->Delay != kTickPeriod) timers_.push_back(*tick);
      return;
    }
    if (const auto* batch = std::get_if<term::Batch<Msg>>(&cmd.Value)) {
      for (const auto& c : batch->Cmds) Drain(c, depth);
      return;
    }
    if (const auto* attach = std::get_if<term::Attach<Msg>>(&cmd.Value)) {
      attached_.push_back(attach->Argv);
      return;
    }
    if (const auto* title = std::get_if<term::SetTitle>(&cmd.Value)) {
      titles_.push_back(title->Title);
      return;
    }
    if (std::holds_alternative<term::Bell>(cmd.Value)) {
      ++bells_;
      return;
    }
    if (const auto* notify = std::get_if<term::Notify>(&cmd.Value)) {
      notified_.push_back(notify->Body);
      return;
    }
    const auto* task = std::get_if<term::Task<Msg>>(&cmd.Value);
    if (task == nullptr || !task->Run) return;  // quitting, or a program to run
    if (std::optional<Msg> msg = task->Run()) Drain(app_->Update(*msg), depth - 1);
  }
  // Sends `msg` and runs what it starts.
  void SendAndDrain(const Msg& msg) { Drain(Send(msg)); }
  // Fires the timers set so far (other than the tick), as their delays had
  // passed, and runs what they start.
  void Fire() {
    std::vector<term::Tick<Msg>> due;
    due.swap(timers_);
    for (const auto& timer : due) {
      if (std::optional<Msg> msg = timer.Fire(now_)) Drain(app_->Update(*msg));
    }
  }

  bool ScreenHas(const std::string& text) const {
    return style::StripAnsi(app_->View()).find(text) != std::string::npos;
  }
  // How often the monitor asked the domain's `method` (about the instance
  // titled `subject`, unless that is empty).
  int Count(Method method, const std::string& subject = "") const {
    return workspace_->Count(method, subject);
  }
  std::vector<testing::WorkspaceCall> Calls(Method method, const std::string& subject = "") const {
    return workspace_->Calls(method, subject);
  }
  // Every call of the monitor's to the domain so far, however many.
  std::size_t DomainCalls() const { return workspace_->Calls().size(); }
  // The sizes the agent window of `title` was given, in order.
  std::vector<WindowSize> Resized(const std::string& title) const {
    std::vector<WindowSize> sizes;
    for (const auto& call : Calls(Method::Resize, title)) {
      sizes.push_back({call.Width, call.Height});
    }
    return sizes;
  }

  TempDir home_;
  std::string statePath_;
  bool watchStateFile_ = false;  // MakeApp gives the monitor the store to ask for changes
  bool watchWorktrees_ = false;  // MakeApp gives the monitor a watch of the worktrees
  std::shared_ptr<FakeWorkspace> workspace_;  // the domain the monitor acts through
  std::shared_ptr<session::Store> store_;  // the store the monitor's saves go to
  std::unique_ptr<App> app_;
  std::chrono::system_clock::time_point now_ =
      std::chrono::system_clock::time_point{} + std::chrono::hours(24 * 365 * 50);
  std::vector<std::vector<std::string>> attached_;   // the attachments started
  std::vector<std::string> titles_;                  // the terminal titles set
  int bells_ = 0;                                    // the bells rung
  std::vector<std::string> notified_;                // the desktop notifications sent
  std::vector<term::Tick<Msg>> timers_;  // timers set, not yet fired
};

}  // namespace corvalith::tui
