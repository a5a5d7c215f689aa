// The monitor as a user meets it: the real binary in a 100 × 30 tmux pane on
// a private tmux server, in a temporary repository, with an agent program
// that records whatever is typed into it.
#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>

#include "support/temp_dir.h"
#include "support/tmux_server.h"

namespace corvalith::tui {
namespace {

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
                       "while IFS= read -r line; do printf '%s\\n' \"$line\" >> '" +
                           (base_ / "typed.txt") + "'; done\n");
    std::filesystem::permissions(agent_, std::filesystem::perms::owner_all);
  }

  void StartMonitor() {
    std::string cmd = "env HOME='" + (base_ / "home") + "' '" + CORVALITH_BINARY +
                      "' monitor -p '" + agent_ + "'; echo \"exit=$?\" > '" + (base_ / "exit") +
                      "'; sleep 600";
    bool ok = false;
    tmux_.Tmux({"kill-session", "-t", "=mon"});
    std::filesystem::remove(base_ / "exit");
    tmux_.Tmux({"new-session", "-d", "-s", "mon", "-x", "100", "-y", "30", "-c", repo_, cmd}, &ok);
    ASSERT_TRUE(ok);
  }

  std::string Screen() const { return tmux_.Capture("=mon:"); }
  std::string ScreenWithColours() const {
    return tmux_.Tmux({"capture-pane", "-p", "-e", "-t", "=mon:"});
  }
  bool WaitScreen(const std::string& text) {
    return WaitFor([&] { return Screen().find(text) != std::string::npos; });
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
      if (line.find("[48;") == std::string::npos && line.find(";48;") == std::string::npos) continue;
      for (const char* title : {"auth", "api"}) {
        if (line.find(title) != std::string::npos) return title;
      }
    }
    return "";
  }

  std::string Branches() const { return Sh(repo_, "git branch --list 'corvalith/*'"); }
  std::string State() const { return ReadFile(base_ / "home/.corvalith-monitor/state.json"); }

  testing::TmuxServer tmux_;
  TempDir base_;
  std::string repo_;
  std::string agent_;
};

TEST_F(MonitorE2ETest, CreateSelectSwitchKillQuitAndRestart) {
  StartMonitor();
  ASSERT_TRUE(WaitScreen("No instances.")) << Screen();
  EXPECT_NE(Screen().find("n new │ D kill │ Enter open"), std::string::npos);
  EXPECT_NE(Screen().find("Select an instance to preview."), std::string::npos);

  // A first instance: its row with the green running glyph, its state, its
  // worktree, branch and session, and the build command typed into the agent.
  Keys({"n"});
  ASSERT_TRUE(WaitScreen("Enter instance name:"));
  Literal("auth");
  Keys({"Enter"});
  ASSERT_TRUE(WaitScreen("1 ● auth")) << Screen();
  const std::string colours = ScreenWithColours();
  const bool green = colours.find("38;5;36m●") != std::string::npos ||
                     colours.find("38;2;16;185;129m●") != std::string::npos;
  EXPECT_TRUE(green) << colours;
  EXPECT_TRUE(WaitFor([&] { return State().find("\"title\": \"auth\"") != std::string::npos; }));
  EXPECT_TRUE(PathExists(base_ / "app-corvalith-auth"));
  EXPECT_NE(Branches().find("corvalith/auth"), std::string::npos);
  EXPECT_TRUE(tmux_.HasSession("qel_auth"));
  EXPECT_TRUE(WaitFor([&] {
    return ReadFile(base_ / "typed.txt").find("/cv:build --filter auth\n") != std::string::npos;
  }));

  // A second instance is appended and selected.
  Keys({"n"});
  Literal("api");
  Keys({"Enter"});
  ASSERT_TRUE(WaitScreen("2 ● api"));
  EXPECT_TRUE(WaitFor([&] { return SelectedRow() == "api"; }));

  Keys({"k"});
  EXPECT_TRUE(WaitFor([&] { return SelectedRow() == "auth"; }));
  Keys({"j"});
  EXPECT_TRUE(WaitFor([&] { return SelectedRow() == "api"; }));
  // A mouse click (SGR report, 1-based) on the first row, then on the tab bar.
  Literal("\x1b[<0;5;2M");
  Literal("\x1b[<0;5;2m");
  EXPECT_TRUE(WaitFor([&] { return SelectedRow() == "auth"; }));
  Literal("\x1b[<0;50;2M");
  EXPECT_TRUE(WaitScreen("No diff available.")) << Screen();

  // D then y kills the selected instance: session, worktree and branch gone.
  Keys({"D"});
  ASSERT_TRUE(WaitScreen("Kill 'auth'?"));
  Keys({"y"});
  EXPECT_TRUE(WaitFor([&] { return !tmux_.HasSession("qel_auth"); }));
  EXPECT_TRUE(WaitScreen("1 ● api"));
  EXPECT_FALSE(PathExists(base_ / "app-corvalith-auth"));
  EXPECT_EQ(Branches().find("corvalith/auth"), std::string::npos);
  EXPECT_EQ(State().find("\"title\": \"auth\""), std::string::npos);
  EXPECT_NE(State().find("\"title\": \"api\""), std::string::npos);

  Keys({"?"});
  EXPECT_TRUE(WaitScreen("Keyboard Shortcuts"));
  Keys({"Escape"});
  EXPECT_TRUE(WaitScreen("1 ● api"));

  // q quits with status 0 and gives the terminal back.
  Keys({"q"});
  EXPECT_TRUE(WaitFor([&] { return ReadFile(base_ / "exit") == "exit=0\n"; }));
  EXPECT_EQ(Screen().find("╭"), std::string::npos) << Screen();
  EXPECT_EQ(tmux_.Tmux({"display-message", "-p", "-t", "=mon:", "#{alternate_on}"}), "0\n");

  // A restart shows the saved instance.
  StartMonitor();
  EXPECT_TRUE(WaitScreen("1 ● api")) << Screen();
  Keys({"q"});
  EXPECT_TRUE(WaitFor([&] { return ReadFile(base_ / "exit") == "exit=0\n"; }));
}

}  // namespace
}  // namespace corvalith::tui
