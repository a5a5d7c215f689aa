// What the real monitor tells of its agents, with real tmux and git: the
// agent's window is the preview's size, the preview scrolls back into the
// pane's history, a quiet agent shows as waiting (amber glyph, terminal
// title, bell), an agent that exits keeps its last screen, and each row
// shows the lines changed on its branch.
#include <cstdlib>

#include "monitor_harness.h"
#include "style/style.h"
#include "style/width.h"
#include "tui/styles.h"

namespace corvalith::tui {
namespace {

class AttentionE2ETest : public MonitorE2ETest {
 protected:
  // The size of the agent's window of instance `name`, "WxH".
  std::string WindowSize(const std::string& name) const {
    std::string size = tmux_.Tmux(
        {"display-message", "-p", "-t", "=qel_" + name + ":", "#{window_width}x#{window_height}"});
    while (!size.empty() && size.back() == '\n') size.pop_back();
    return size;
  }
  std::string MonitorTitle() const {
    std::string title = tmux_.Tmux({"display-message", "-p", "-t", "=mon:", "#{pane_title}"});
    while (!title.empty() && title.back() == '\n') title.pop_back();
    return title;
  }
  // The line of the screen, with its colours, that shows `text`.
  std::string LineWithColours(const std::string& text) const {
    std::istringstream in(ScreenWithColours());
    for (std::string line; std::getline(in, line);) {
      if (style::StripAnsi(line).find(text) != std::string::npos) return line;
    }
    return "";
  }
  // Whether `line` draws `text` in `colour` (as the monitor writes it in
  // 24-bit colour or in the 256-colour palette).
  static bool DrawnIn(const std::string& line, const std::string& text, style::Color colour) {
    for (style::Profile profile : {style::Profile::TrueColor, style::Profile::ANSI256}) {
      const std::string drawn = style::Style().Foreground(colour).Render(text, profile);
      const std::string open = drawn.substr(0, drawn.find(text));
      if (line.find(open + text) != std::string::npos) return true;
    }
    return false;
  }
  static bool GlyphIn(const std::string& line, style::Color colour) {
    return DrawnIn(line, "●", colour);
  }
  // How far the preview says it is scrolled back ("↑ N" on the tab bar); 0
  // when it does not say.
  int ScrolledBack() const {
    const std::string screen = Screen();
    const std::size_t at = screen.find("↑ ");
    if (at == std::string::npos) return 0;
    return std::atoi(screen.c_str() + at + std::string("↑ ").size());
  }
};

TEST_F(AttentionE2ETest, TheAgentsWindowIsThePreviewsSizeAndFollowsTheMonitor) {
  StartMonitor();  // 100 x 30: the preview's text area is 66 x 23
  ASSERT_TRUE(WaitScreen("No instances."));
  Create("auth", 1);
  EXPECT_TRUE(WaitFor([&] { return WindowSize("auth") == "66x23"; })) << WindowSize("auth");
  tmux_.Tmux({"resize-window", "-t", "=mon:", "-x", "120", "-y", "40"});
  EXPECT_TRUE(WaitFor([&] { return WindowSize("auth") == "80x33"; })) << WindowSize("auth");

  // Attached, the window follows the terminal; after detaching it is the
  // preview's size again.
  ASSERT_TRUE(WaitScreen("got: /cv:build --filter auth"));
  Keys({"Enter"});
  ASSERT_TRUE(WaitFor([&] { return Screen().find("╭") == std::string::npos; })) << Screen();
  // (The attached tmux client keeps a line for its status bar.)
  EXPECT_TRUE(WaitFor([&] { return WindowSize("auth").starts_with("120x"); }))
      << WindowSize("auth");
  Keys({"C-q"});
  ASSERT_TRUE(WaitScreen("1 ● auth")) << Screen();
  EXPECT_TRUE(WaitFor([&] { return WindowSize("auth") == "80x33"; })) << WindowSize("auth");
}

TEST_F(AttentionE2ETest, ThePreviewScrollsBackIntoTheHistory) {
  StartMonitor();
  ASSERT_TRUE(WaitScreen("No instances."));
  Create("auth", 1);
  // 41 lines and the build command's echo in a pane of 23: the first lines
  // are in its history.
  ASSERT_TRUE(WaitScreen("got: /cv:build --filter auth")) << Screen();
  EXPECT_TRUE(WaitScreenWithout("got: /cv:build --filter auth", {"AGENT READY"})) << Screen();

  Keys({"Home"});
  EXPECT_TRUE(WaitScreenWithout("AGENT READY", {"got: /cv:build"})) << Screen();
  EXPECT_TRUE(WaitScreen("agent line 1 ")) << Screen();
  ASSERT_TRUE(WaitFor([&] { return ScrolledBack() > 3; })) << Screen();
  const int top = ScrolledBack();
  Keys({"J", "J", "J"});
  ASSERT_TRUE(WaitFor([&] { return ScrolledBack() == top - 3; })) << Screen();
  EXPECT_TRUE(WaitScreenWithout("agent line 3 ", {"AGENT READY"})) << Screen();

  // While scrolled back the agent prints on: the view stays on its lines,
  // which are now further back from the end.
  const int back = ScrolledBack();
  tmux_.Tmux({"send-keys", "-t", "=qel_auth:", "-l", "more output"});
  tmux_.Tmux({"send-keys", "-t", "=qel_auth:", "Enter"});
  ASSERT_TRUE(WaitFor([&] { return ScrolledBack() > back; })) << Screen();
  EXPECT_NE(Screen().find("agent line 3 "), std::string::npos) << Screen();
  EXPECT_EQ(Screen().find("AGENT READY"), std::string::npos) << Screen();
  EXPECT_EQ(Screen().find("got: more output"), std::string::npos) << Screen();

  Keys({"End"});
  EXPECT_TRUE(WaitScreen("got: more output")) << Screen();
  EXPECT_TRUE(WaitFor([&] { return ScrolledBack() == 0; })) << Screen();
  Keys({"K"});
  EXPECT_TRUE(WaitFor([&] { return ScrolledBack() == 1; })) << Screen();
}

TEST_F(AttentionE2ETest, AQuietAgentShowsWaitingInTheTitleAndRingsTheBell) {
  StartMonitor();
  ASSERT_TRUE(WaitScreen("No instances."));
  // The bells the monitor rings in its pane (tmux may run the hook more
  // than once for one bell).
  const std::string bells = base_ / "bells";
  tmux_.Tmux({"set-hook", "-g", "alert-bell", "run-shell \"echo bell >> '" + bells + "'\""});
  auto rung = [&] { return ReadFile(bells).size() / std::string("bell\n").size(); };
  Create("auth", 1);
  ASSERT_TRUE(WaitScreen("got: /cv:build --filter auth")) << Screen();
  // The agent says nothing more: within a few seconds it waits.
  EXPECT_TRUE(WaitFor([&] { return MonitorTitle() == "corvalith: 1 waiting"; })) << MonitorTitle();
  EXPECT_TRUE(WaitFor([&] { return GlyphIn(LineWithColours("1 ● auth"), ColorWarning); }))
      << LineWithColours("1 ● auth");
  EXPECT_TRUE(WaitFor([&] { return rung() > 0; })) << ReadFile(bells);
  const std::size_t first = rung();
  EXPECT_NE(State().find("\"status\": 1"), std::string::npos) << "the record keeps Running";

  // It prints again: it works, and no one waits.
  tmux_.Tmux({"send-keys", "-t", "=qel_auth:", "-l", "go on"});
  tmux_.Tmux({"send-keys", "-t", "=qel_auth:", "Enter"});
  EXPECT_TRUE(WaitFor([&] { return GlyphIn(LineWithColours("1 ● auth"), ColorSuccess); }))
      << LineWithColours("1 ● auth");
  EXPECT_TRUE(WaitFor([&] { return MonitorTitle() == "corvalith"; })) << MonitorTitle();
  // And waits again: it rings again.
  EXPECT_TRUE(WaitFor([&] { return rung() > first; })) << ReadFile(bells);
  EXPECT_TRUE(WaitFor([&] { return MonitorTitle() == "corvalith: 1 waiting"; })) << MonitorTitle();
}

TEST_F(AttentionE2ETest, AnAgentThatExitsKeepsItsLastScreenAndResumes) {
  // An agent that says a last word and exits with status 3 once told to
  // (once the monitor shows it running); started again, it stays.
  const std::string told = base_ / "exit-now";
  testing::WriteFile(agent_,
                     "#!/bin/sh\n"
                     "if [ -f '" +
                         (base_ / "ran") +
                         "' ]; then echo BACK AGAIN; exec cat; fi\n"
                         "touch '" +
                         (base_ / "ran") +
                         "'\n"
                         "echo 'my last words'\n"
                         "while [ ! -f '" +
                         told +
                         "' ]; do sleep 0.1; done\n"
                         "exit 3\n");
  StartMonitor();
  ASSERT_TRUE(WaitScreen("No instances."));
  Create("auth", 1);
  testing::WriteFile(told, "");
  ASSERT_TRUE(WaitScreen("1 ■ auth")) << Screen();
  EXPECT_TRUE(WaitScreen("my last words")) << Screen();
  // tmux does not always keep the status (it may miss it while it answers
  // another command): then the notice tells none.
  EXPECT_TRUE(WaitFor([&] {
    const std::string screen = Screen();
    return screen.find("The agent exited with status 3; r resumes it.") != std::string::npos ||
           screen.find("The agent exited; r resumes it.") != std::string::npos;
  })) << Screen();
  // Shown paused; the file keeps the record as saved.
  EXPECT_EQ(State().find("\"status\": 3"), std::string::npos) << State();
  EXPECT_TRUE(tmux_.HasSession("qel_auth")) << "its pane stays";

  Keys({"r"});
  ASSERT_TRUE(WaitScreen("1 ● auth")) << Screen();
  EXPECT_TRUE(WaitScreenWithout("BACK AGAIN", {"The agent exited"})) << Screen();
}

TEST_F(AttentionE2ETest, EachRowShowsTheLinesChangedOnItsBranch) {
  StartMonitor();
  ASSERT_TRUE(WaitScreen("No instances."));
  Create("auth", 1);
  EXPECT_EQ(Screen().find("auth +"), std::string::npos) << "nothing changed yet";
  testing::WriteFile(Worktree("auth") + "/README", "changed by the agent\n");  // was "hello\n"
  testing::WriteFile(Worktree("auth") + "/notes.txt", "one\ntwo\nthree\n");    // untracked
  // The agent says a word as it works (a quiet one is counted less often).
  tmux_.Tmux({"send-keys", "-t", "=qel_auth:", "-l", "wrote two files"});
  tmux_.Tmux({"send-keys", "-t", "=qel_auth:", "Enter"});
  // Counted every 5 s at most.
  EXPECT_TRUE(WaitFor([&] { return Screen().find("1 ● auth +4 −1") != std::string::npos; }))
      << Screen();
  const std::string line = LineWithColours("auth +4 −1");
  EXPECT_TRUE(DrawnIn(line, "+4", ColorSuccess)) << line;
  EXPECT_TRUE(DrawnIn(line, "−1", ColorError)) << line;
}

}  // namespace
}  // namespace corvalith::tui
