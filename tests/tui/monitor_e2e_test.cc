// The monitor as a user meets it: the real binary in a 100 × 30 tmux pane on
// a private tmux server, in a temporary repository, with an agent program
// that records whatever is typed into it.
#include <gtest/gtest.h>

#include "monitor_harness.h"

namespace corvalith::tui {
namespace {

TEST_F(MonitorE2ETest, CreateSelectSwitchKillQuitAndRestart) {
  StartMonitor();
  ASSERT_TRUE(WaitScreen("No instances.")) << Screen();
  // (tmux may show a frame part by part.)
  EXPECT_TRUE(WaitScreen("n new │ D kill │ Enter open")) << Screen();
  EXPECT_TRUE(WaitScreen("Select an instance to preview.")) << Screen();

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
  // A mouse click (SGR report, 1-based) on the first row, then on the Diff
  // label of the tab bar.
  Literal("\x1b[<0;5;2M");
  Literal("\x1b[<0;5;2m");
  EXPECT_TRUE(WaitFor([&] { return SelectedRow() == "auth"; }));
  Literal("\x1b[<0;45;2M");
  Literal("\x1b[<0;45;2m");
  EXPECT_TRUE(WaitScreen("No diff available.")) << Screen();

  // D then y kills the selected instance: session, worktree and branch gone.
  Keys({"D"});
  ASSERT_TRUE(WaitScreen("Kill 'auth'?"));
  Keys({"y"});
  EXPECT_TRUE(WaitFor([&] { return !tmux_.HasSession("qel_auth"); }));
  EXPECT_TRUE(WaitScreen("1 ● api"));
  EXPECT_FALSE(PathExists(base_ / "app-corvalith-auth"));
  EXPECT_EQ(Branches().find("corvalith/auth"), std::string::npos);
  // The list changes first; the save follows it.
  EXPECT_TRUE(WaitFor([&] { return State().find("\"title\": \"auth\"") == std::string::npos; }))
      << State();
  EXPECT_NE(State().find("\"title\": \"api\""), std::string::npos);

  Keys({"?"});
  EXPECT_TRUE(WaitScreen("Keyboard Shortcuts"));
  // The help closes before the next key: an Esc and a key read together
  // would be Alt and that key.
  Keys({"Escape"});
  EXPECT_TRUE(WaitScreenWithout("1 ● api", {"Keyboard Shortcuts"})) << Screen();

  // q quits with status 0 and gives the terminal back (tmux may show that
  // a moment after the program ended).
  Keys({"q"});
  EXPECT_TRUE(WaitFor([&] { return ReadFile(base_ / "exit") == "exit=0\n"; }));
  EXPECT_TRUE(WaitFor([&] {
    return tmux_.Tmux({"display-message", "-p", "-t", "=mon:", "#{alternate_on}"}) == "0\n";
  }));
  EXPECT_TRUE(WaitFor([&] { return Screen().find("╭") == std::string::npos; })) << Screen();

  // A restart shows the saved instance.
  StartMonitor();
  EXPECT_TRUE(WaitScreen("1 ● api")) << Screen();
  Keys({"q"});
  EXPECT_TRUE(WaitFor([&] { return ReadFile(base_ / "exit") == "exit=0\n"; }));
}

}  // namespace
}  // namespace corvalith::tui
