// The monitor's model under test: an App over a fake command runner and a
// state file in a temporary directory, with helpers to send it messages
// and to run the background commands it yields.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "style/width.h"
#include "support/fake_executor.h"
#include "support/temp_dir.h"
#include "term/commands.h"
#include "tui/app.h"

namespace corvalith::tui {

using testing::FakeExecutor;
using testing::ReadFile;
using testing::TempDir;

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
    AppDeps deps;
    deps.executor = executor_;
    deps.storePath = home_ / "state.json";
    deps.profile = style::Profile::NoColor;
    app_ = NewApp("/src/app", "agent", deps);
  }

  term::Cmd Send(const term::Msg& msg) { return app_->Update(msg); }
  void Type(const std::string& text) {
    for (char c : text) Send(Key(std::string(1, c)));
  }
  void Resize(int w, int h) { Send(term::WindowSizeMsg{w, h}); }

  // Adds instances the way a finished creation does.
  void AddInstances(std::initializer_list<std::string> titles) {
    for (const auto& t : titles) {
      auto inst = session::NewInstance(t, "", "agent");
      inst->TmuxSession = "qel_" + t;
      inst->WorktreePath = "/src/app-corvalith-" + t;
      inst->Status = session::StatusRunning;
      Drain(Send(instanceCreatedMsg{inst, std::nullopt}));
    }
  }
  std::vector<std::string> Titles() const {
    std::vector<std::string> titles;
    for (const auto& i : app_->instances) titles.push_back(i->Title);
    return titles;
  }
  std::string StateFile() const { return ReadFile(home_ / "state.json"); }

  // Runs `cmd` the way the runtime would, without its timers: a batch is
  // opened up, ticks are dropped, and every other command's message is
  // handed back to Update, whose commands are run in turn (up to `depth`).
  void Drain(const term::Cmd& cmd, int depth = 4) {
    if (!cmd || depth == 0) return;
    if (cmd.target<term::internal::TickCommand>() != nullptr) return;
    if (const auto* batch = cmd.target<term::internal::BatchCommand>()) {
      for (const auto& c : batch->cmds) Drain(c, depth);
      return;
    }
    term::Msg msg = cmd();
    if (std::any_cast<term::QuitMsg>(&msg) != nullptr) return;
    Drain(Send(msg), depth - 1);
  }
  // Sends `msg` and runs what it starts.
  void SendAndDrain(const term::Msg& msg) { Drain(Send(msg)); }

  bool ScreenHas(const std::string& text) {
    return style::StripAnsi(app_->View()).find(text) != std::string::npos;
  }

  TempDir home_;
  std::shared_ptr<FakeExecutor> executor_;
  std::shared_ptr<App> app_;
};

}  // namespace corvalith::tui
