#include <gtest/gtest.h>

#include <algorithm>

#include "app_fixture.h"
#include "style/width.h"

namespace corvalith::tui {
namespace {

bool Ran(const FakeExecutor& ex, const std::string& line) {
  auto lines = ex.Lines();
  return std::find(lines.begin(), lines.end(), line) != lines.end();
}

int Count(const FakeExecutor& ex, const std::string& prefix) {
  int n = 0;
  for (const auto& l : ex.Lines()) n += l.rfind(prefix, 0) == 0 ? 1 : 0;
  return n;
}

std::string Numbered(int n) {
  std::string text;
  for (int i = 1; i <= n; ++i) text += "line " + std::to_string(i) + "\n";
  return text;
}

TEST_F(AppTest, PreviewShowsTheSelectedInstancesPaneOnTheTick) {
  Resize(100, 30);
  AddInstances({"a", "b"});
  executor_->Expect("tmux", {"capture-pane", "-p", "-e", "-t", "=qel_b:"},
                    exec::Result{"\x1b[32magent says hi\x1b[0m\n", "", 0});
  const int capturesOfA = Count(*executor_, "tmux capture-pane -p -e -t =qel_a:");
  SendAndDrain(tickMsg{});
  EXPECT_TRUE(ScreenHas("agent says hi"));
  EXPECT_FALSE(ScreenHas("Select an instance to preview."));
  EXPECT_EQ(Count(*executor_, "tmux capture-pane -p -e -t =qel_a:"), capturesOfA)
      << "only the selected one";

  // Another tab: nothing is captured.
  Send(Key("tab"));
  Send(Key("tab"));
  Send(Key("tab"));  // back to Preview after Diff and Terminal
  const int before = Count(*executor_, "tmux capture-pane");
  Send(Key("tab"));  // Diff
  SendAndDrain(tickMsg{});
  EXPECT_EQ(Count(*executor_, "tmux capture-pane"), before);
}

TEST_F(AppTest, AnEmptyPaneIsShownEmptyNotAsThePlaceholder) {
  Resize(100, 30);
  EXPECT_TRUE(ScreenHas("Select an instance to preview."));
  AddInstances({"a"});
  executor_->Expect("tmux", {"capture-pane"}, exec::Result{"\n\n\n", "", 0});
  SendAndDrain(tickMsg{});
  EXPECT_FALSE(ScreenHas("Select an instance to preview."));
}

TEST_F(AppTest, ScrollKeysMoveThePreviewAndASelectionChangeReturnsToTheEnd) {
  Resize(100, 30);  // the tab text holds 23 lines
  AddInstances({"a", "b"});
  executor_->Expect("tmux", {"capture-pane"}, exec::Result{Numbered(40), "", 0}, /*sticky=*/true);
  SendAndDrain(tickMsg{});
  EXPECT_TRUE(ScreenHas("line 40"));
  EXPECT_FALSE(ScreenHas("line 17 "));

  Send(Key("K"));
  Send(Key("shift+up"));
  EXPECT_FALSE(ScreenHas("line 40"));
  EXPECT_TRUE(ScreenHas("line 38"));
  EXPECT_TRUE(ScreenHas("line 16"));
  Send(Key("J"));
  EXPECT_TRUE(ScreenHas("line 39"));
  for (int i = 0; i < 100; ++i) Send(Key("K"));  // stops at the top
  EXPECT_TRUE(ScreenHas("line 1 "));
  SendAndDrain(Key("k"));  // select "a"
  EXPECT_TRUE(ScreenHas("line 40"));
  EXPECT_EQ(app_->scroll, 0);
}

TEST_F(AppTest, TerminalTabStartsAShellSessionInTheWorktreeOnFirstUse) {
  Resize(100, 30);
  AddInstances({"a"});
  executor_->Expect("tmux", {"capture-pane", "-p", "-e", "-t", "=qel_a_term:"},
                    exec::Result{"", "can't find session: qel_a_term\n", 1});
  executor_->Expect("tmux", {"has-session", "-t", "=qel_a_term:"}, exec::Result{"", "no", 1});
  executor_->Expect("tmux", {"capture-pane", "-p", "-e", "-t", "=qel_a_term:"},
                    exec::Result{"$ pwd\n/src/app-corvalith-a\n", "", 0});
  Send(Key("tab"));
  Drain(Send(Key("tab")));  // Terminal
  EXPECT_TRUE(Ran(*executor_, "tmux new-session -d -s qel_a_term -c /src/app-corvalith-a"));
  EXPECT_TRUE(ScreenHas("$ pwd"));

  // Once it runs, a refresh of the tab is one capture and nothing more.
  const size_t before = executor_->Calls().size();
  SendAndDrain(tickMsg{});
  std::vector<std::string> shell;
  for (size_t i = before; i < executor_->Lines().size(); ++i) {
    const std::string line = executor_->Lines()[i];
    if (line.find("_term") != std::string::npos) shell.push_back(line);
  }
  EXPECT_EQ(shell, std::vector<std::string>{"tmux capture-pane -p -e -t =qel_a_term:"});
}

TEST_F(AppTest, FailedCaptureIsToldInTheHintBarUntilTheNextKey) {
  Resize(100, 30);
  AddInstances({"a"});
  executor_->Expect("tmux", {"capture-pane"}, exec::Result{"", "can't find pane\n", 1});
  SendAndDrain(tickMsg{});
  EXPECT_TRUE(ScreenHas("capture: tmux capture-pane failed (exit 1): can't find pane"));
  EXPECT_FALSE(ScreenHas("n new │ D kill"));
  Send(Key("x"));
  EXPECT_TRUE(ScreenHas("n new │ D kill")) << app_->View();
}

TEST_F(AppTest, AttachingToAnEndedSessionIsRefusedWithAMessage) {
  Resize(100, 30);
  AddInstances({"a"});
  executor_->Expect("tmux", {"has-session", "-t", "=qel_a:"}, exec::Result{"", "", 1});
  EXPECT_FALSE(Send(Key("enter")));
  EXPECT_TRUE(ScreenHas("The session of a has ended; r resumes it."));

  executor_->Expect("tmux", {"has-session", "-t", "=qel_a:"}, exec::Result{"", "", 0});
  EXPECT_TRUE(Send(Key("o"))) << "a running session is attached";
}

TEST_F(AppTest, KillAlsoEndsTheShellSession) {
  AddInstances({"a"});
  Send(Key("D"));
  Send(Key("y"));
  EXPECT_TRUE(Ran(*executor_, "tmux kill-session -t =qel_a_term:"));
}

}  // namespace
}  // namespace corvalith::tui
