// A harness for driving the real monitor: the binary in a 100 × 30 pane of
// a private tmux server, in a temporary repository, with HOME in a
// temporary directory and an agent program that prints a few lines and
// records whatever is typed into it (in typed.txt beside the repository).
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "support/temp_dir.h"
#include "support/tmux_server.h"

namespace corvalith::tui {

using testing::PathExists;
using testing::ReadFile;
using testing::Sh;
using testing::TempDir;
using testing::WaitFor;

class MonitorE2ETest : public ::testing::Test {
 protected:
  void SetUp() override {
    repo_ = base_ / "app";
    testing::MakeRepo(repo_);
    std::filesystem::create_directories(base_ / "home");
    agent_ = base_ / "agent";
    testing::WriteFile(agent_,
                       "#!/bin/sh\n"
                       "echo AGENT READY\n"
                       "i=1; while [ $i -le 40 ]; do echo \"agent line $i\"; i=$((i+1)); done\n"
                       "while IFS= read -r line; do printf '%s\\n' \"$line\" >> '" +
                           (base_ / "typed.txt") + "'; echo \"got: $line\"; done\n");
    std::filesystem::permissions(agent_, std::filesystem::perms::owner_all);
  }

  // Runs the monitor with `extra` after its usual arguments (each quoted
  // for the shell by the caller).
  void StartMonitor(int height = 30, const std::string& extra = "") {
    // The terminal the monitor is told of is tmux's own, whatever the
    // terminal the tests run in.
    std::string cmd = "env -u KITTY_WINDOW_ID -u VTE_VERSION -u TERM_PROGRAM " + monitorEnv_ +
                      " HOME='" + (base_ / "home") + "' '" + CORVALITH_BINARY + "' monitor -p '" +
                      agent_ + "' " + extra + "; echo \"exit=$?\" > '" + (base_ / "exit") +
                      "'; sleep 600";
    bool ok = false;
    tmux_.Tmux({"kill-session", "-t", "=mon"});
    std::filesystem::remove(base_ / "exit");
    tmux_.Tmux({"new-session", "-d", "-s", "mon", "-x", "100", "-y", std::to_string(height), "-c",
                repo_, cmd},
               &ok);
    ASSERT_TRUE(ok);
  }

  std::string Screen() const { return tmux_.Capture("=mon:"); }
  std::string ScreenWithColours() const {
    return tmux_.Tmux({"capture-pane", "-p", "-e", "-t", "=mon:"});
  }
  bool WaitScreen(const std::string& text) {
    return WaitFor([&] { return Screen().find(text) != std::string::npos; });
  }
  // Waits until the screen shows `text` and none of `gone`. tmux may show a
  // frame part by part, so what a frame takes away is waited for too.
  bool WaitScreenWithout(const std::string& text, const std::vector<std::string>& gone) {
    return WaitFor([&] {
      const std::string screen = Screen();
      if (screen.find(text) == std::string::npos) return false;
      for (const std::string& g : gone) {
        if (screen.find(g) != std::string::npos) return false;
      }
      return true;
    });
  }
  void Keys(const std::vector<std::string>& keys) {
    std::vector<std::string> args = {"send-keys", "-t", "=mon:"};
    args.insert(args.end(), keys.begin(), keys.end());
    tmux_.Tmux(args);
  }
  void Literal(const std::string& text) { tmux_.Tmux({"send-keys", "-t", "=mon:", "-l", text}); }

  // The title on the highlighted list row (the one drawn with a background).
  std::string SelectedRow() const {
    std::istringstream in(ScreenWithColours());
    for (std::string line; std::getline(in, line);) {
      if (line.find("●") == std::string::npos) continue;
      if (line.find("[48;") == std::string::npos && line.find(";48;") == std::string::npos)
        continue;
      for (const char* title : {"auth", "api", "x"}) {
        if (line.find(title) != std::string::npos) return title;
      }
    }
    return "";
  }

  // Creates an instance through the name dialog and waits for its row.
  void Create(const std::string& name, int row) {
    Keys({"n"});
    ASSERT_TRUE(WaitScreen("Enter instance name:"));
    Literal(name);
    Keys({"Enter"});
    ASSERT_TRUE(WaitScreen(std::to_string(row) + " ● " + name)) << Screen();
  }
  std::string Worktree(const std::string& name) const { return base_ / ("app-corvalith-" + name); }

  std::string Branches() const { return Sh(repo_, "git branch --list 'corvalith/*'"); }
  std::string State() const { return ReadFile(base_ / "home/.corvalith-monitor/state.json"); }

  // Variables the monitor is started with ("NAME=value ...").
  std::string monitorEnv_;
  testing::TmuxServer tmux_;
  TempDir base_;
  std::string repo_;
  std::string agent_;
};

}  // namespace corvalith::tui
