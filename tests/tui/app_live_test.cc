// The live view: what the tabs show for the selected entry, when their
// texts are fetched, scrolling, and attaching the terminal to a pane.
#include <gtest/gtest.h>

#include <filesystem>

#include "app_fixture.h"

namespace corvalith::tui {
namespace {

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
  const int capturesOfA = Count("tmux capture-pane -p -e -t =qel_a:");
  Tick();
  EXPECT_TRUE(ScreenHas("agent says hi"));
  EXPECT_FALSE(ScreenHas("Select an instance to preview."));
  EXPECT_EQ(Count("tmux capture-pane -p -e -t =qel_a:"), capturesOfA) << "only the selected one";
  EXPECT_FALSE(S().Live.CaptureInFlight);

  // Another tab: nothing is captured.
  Drain(Send(Key("tab")));  // Diff
  const int before = Count("tmux capture-pane");
  Tick();
  EXPECT_EQ(Count("tmux capture-pane"), before);
}

TEST_F(AppTest, OneCaptureAtATimeAndALateOneForAnotherEntryIsDropped) {
  Resize(100, 30);
  AddInstances({"a", "b"});
  term::Cmd first = Send(TickMsg{now_});
  EXPECT_TRUE(S().Live.CaptureInFlight);
  const int before = Count("tmux capture-pane");
  Drain(Send(TickMsg{now_ + kTickPeriod}));
  EXPECT_EQ(Count("tmux capture-pane"), before) << "no second capture while one runs";

  // The selection moves before the capture of b comes back.
  Send(Key("k"));
  Send(LiveTextMsg{S().Entries[1].Id, Tab::Preview, std::string("text of b")});
  EXPECT_FALSE(S().Live.CaptureInFlight);
  EXPECT_EQ(S().Live.For, S().Entries[0].Id);
  EXPECT_EQ(S().Live.Preview, "");
  EXPECT_FALSE(ScreenHas("text of b"));
  (void)first;
}

TEST_F(AppTest, AnEmptyPaneIsShownEmptyNotAsThePlaceholder) {
  Resize(100, 30);
  EXPECT_TRUE(ScreenHas("Select an instance to preview."));
  AddInstances({"a"});
  executor_->Expect("tmux", {"capture-pane"}, exec::Result{"\n\n\n", "", 0});
  Tick();
  EXPECT_FALSE(ScreenHas("Select an instance to preview."));
}

TEST_F(AppTest, ScrollKeysMoveThePreviewAndASelectionChangeReturnsToTheEnd) {
  Resize(100, 30);  // the tab text holds 23 lines
  AddInstances({"a", "b"});
  executor_->Expect("tmux", {"capture-pane"}, exec::Result{Numbered(40), "", 0}, /*sticky=*/true);
  Tick();
  EXPECT_TRUE(ScreenHas("line 40"));
  EXPECT_FALSE(ScreenHas("line 17 "));

  Send(Key("K"));
  Send(Key("shift+up"));
  EXPECT_EQ(S().Scroll, 2);
  EXPECT_FALSE(ScreenHas("line 40"));
  EXPECT_TRUE(ScreenHas("line 38"));
  EXPECT_TRUE(ScreenHas("line 16"));
  Send(Key("J"));
  EXPECT_TRUE(ScreenHas("line 39"));
  for (int i = 0; i < 100; ++i) Send(Key("K"));  // stops at the top
  EXPECT_EQ(S().Scroll, 17);
  EXPECT_TRUE(ScreenHas("line 1 "));
  Send(Key("shift+down"));
  EXPECT_EQ(S().Scroll, 16) << "one step down from the top";
  Drain(Send(Key("k")));  // select "a"
  EXPECT_TRUE(ScreenHas("line 40"));
  EXPECT_EQ(S().Scroll, 0);
}

TEST_F(AppTest, TheTerminalTabDoesNotScroll) {
  Resize(100, 30);
  AddInstances({"a"});
  executor_->Expect("tmux", {"capture-pane"}, exec::Result{Numbered(40), "", 0}, /*sticky=*/true);
  Drain(Send(Key("tab")));
  Drain(Send(Key("tab")));  // Terminal
  Send(Key("K"));
  EXPECT_EQ(S().Scroll, 0);
  EXPECT_TRUE(ScreenHas("line 40"));
}

TEST_F(AppTest, TerminalTabStartsAShellSessionInTheWorktreeOnFirstUse) {
  Resize(100, 30);
  AddInstances({"a"});
  executor_->Expect("tmux", {"capture-pane", "-p", "-e", "-t", "=qel_a_term:"},
                    exec::Result{"", "can't find session: qel_a_term\n", 1});
  executor_->Expect("tmux", {"has-session", "-t", "=qel_a_term:"}, exec::Result{"", "no", 1});
  executor_->Expect("tmux", {"capture-pane", "-p", "-e", "-t", "=qel_a_term:"},
                    exec::Result{"$ pwd\n/src/app-corvalith-a\n", "", 0});
  Drain(Send(Key("tab")));
  Drain(Send(Key("tab")));  // Terminal
  EXPECT_TRUE(RanWith("tmux new-session", "qel_a_term"));
  EXPECT_TRUE(ScreenHas("$ pwd"));
  EXPECT_EQ(S().Live.Terminal, "$ pwd\n/src/app-corvalith-a\n");
}

TEST_F(AppTest, FailedCaptureIsToldInTheHintBarUntilTheNextKey) {
  Resize(100, 30);
  AddInstances({"a"});
  executor_->Expect("tmux", {"capture-pane"}, exec::Result{"", "can't find pane\n", 1});
  Tick();
  EXPECT_TRUE(ScreenHas("capture: tmux capture-pane failed (exit 1): can't find pane"));
  EXPECT_FALSE(ScreenHas("n new │ D kill"));
  Send(Key("x"));
  EXPECT_TRUE(ScreenHas("n new │ D kill")) << app_->View();
}

TEST_F(AppTest, APausedOrStartingEntryIsNotCapturedNorAttached) {
  Resize(100, 30);
  Load({Started("a", "/src/app", session::Status::Paused)});
  Tick();
  EXPECT_EQ(Count("tmux capture-pane"), 0);
  EXPECT_FALSE(Send(Key("enter")));
  EXPECT_EQ(S().Message.Text, "a is paused; r resumes it.");

  Send(Key("n"));
  Type("b");
  Send(Key("enter"));
  Send(Key("j"));
  Tick();
  EXPECT_EQ(Count("tmux capture-pane"), 0);
  EXPECT_FALSE(Send(Key("o")));
  EXPECT_EQ(S().Message.Text, "b is still starting");
  EXPECT_TRUE(attached_.empty());
}

TEST_F(AppTest, AttachingChecksTheSessionInTheBackgroundThenHandsTheTerminalOver) {
  Resize(100, 30);
  AddInstances({"a"});
  executor_->Expect("tmux", {"has-session", "-t", "=qel_a:"}, exec::Result{"", "", 1});
  term::Cmd check = Send(Key("enter"));
  ASSERT_TRUE(check);
  EXPECT_FALSE(Ran("tmux has-session -t =qel_a:")) << "tmux runs in the command";
  Drain(check);
  EXPECT_EQ(S().Message.Text, "The session of a has ended; r resumes it.");
  EXPECT_EQ(S().Message.Kind, MessageKind::Error);
  EXPECT_TRUE(attached_.empty());
  EXPECT_FALSE(S().AttachInFlight);

  executor_->Expect("tmux", {"has-session", "-t", "=qel_a:"}, exec::Result{"", "", 0});
  Drain(Send(Key("o")));
  ASSERT_EQ(attached_.size(), 1u);
  EXPECT_EQ(attached_[0], (std::vector<std::string>{"tmux", "attach-session", "-t", "=qel_a:"}));
  EXPECT_TRUE(S().AttachInFlight);
  EXPECT_FALSE(Send(Key("enter"))) << "one attachment at a time";

  // Back from it: the pane is taken again; a failure to run tmux is told.
  const int captures = Count("tmux capture-pane -p -e -t =qel_a:");
  Drain(Send(AttachDoneMsg{Error("exec tmux: not found")}));
  EXPECT_FALSE(S().AttachInFlight);
  EXPECT_EQ(S().Message.Text, "attach: exec tmux: not found");
  EXPECT_EQ(Count("tmux capture-pane -p -e -t =qel_a:"), captures + 1);
}

TEST_F(AppTest, EnterOnTheTerminalTabAttachesToTheShell) {
  Resize(100, 30);
  AddInstances({"a"});
  executor_->Expect("tmux", {"has-session", "-t", "=qel_a_term:"}, exec::Result{"", "", 0},
                    /*sticky=*/true);
  Drain(Send(Key("tab")));
  Drain(Send(Key("tab")));
  Drain(Send(Key("enter")));
  ASSERT_EQ(attached_.size(), 1u);
  EXPECT_EQ(attached_[0].back(), "=qel_a_term:");
}

TEST_F(AppTest, AnAttachmentReadyWhileADialogIsOpenIsDropped) {
  Resize(100, 30);
  AddInstances({"a"});
  executor_->Expect("tmux", {"has-session"}, exec::Result{"", "", 0});
  term::Cmd check = Send(Key("enter"));
  Send(Key("?"));
  Drain(check);
  EXPECT_TRUE(attached_.empty());
  EXPECT_FALSE(S().AttachInFlight);
  EXPECT_EQ(S().Open.Kind, DialogKind::Help);
}

// The Diff tab of an entry with a worktree on disk.
class DiffTabTest : public AppTest {
 protected:
  void SetUp() override {
    AppTest::SetUp();
    for (const char* step : {"rev-parse", "merge-base"}) {
      executor_->Expect("git", {step}, exec::Result{"4f1c2d9e8b7a6f5e\n", "", 0}, true);
    }
    executor_->Expect(
        "git", {"diff", "--no-color"},
        exec::Result{"diff --git a/x b/x\n--- a/x\n+++ b/x\n@@ -1 +1 @@\n-old\n+new\n", "", 0},
        true);
    Resize(100, 30);
  }
};

TEST_F(DiffTabTest, TheDiffIsTakenWhenShownThenEveryTwoSeconds) {
  session::Instance inst = Started("a");
  inst.WorktreePath = home_ / "app-corvalith-a";
  std::filesystem::create_directories(inst.WorktreePath);
  Add(inst);
  Tick();
  EXPECT_EQ(Count("git diff --no-color"), 0);
  term::Cmd diff = Send(Key("tab"));
  EXPECT_TRUE(S().Live.DiffInFlight);
  EXPECT_EQ(Count("git diff --no-color"), 0) << "git runs in the command";
  Drain(diff);
  EXPECT_EQ(Count("git diff --no-color"), 1);
  EXPECT_TRUE(ScreenHas("+new"));
  EXPECT_TRUE(ScreenHas("-old"));

  Tick();
  Tick(std::chrono::milliseconds(1000));
  EXPECT_EQ(Count("git diff --no-color"), 1) << "1.5 s after the last";
  Tick();
  EXPECT_EQ(Count("git diff --no-color"), 2) << "2 s after the last";
}

TEST_F(DiffTabTest, AnEntryWithoutAWorktreeShowsNoDiffAndRunsNoGit) {
  AddInstances({"a"});  // its worktree is not on disk
  Drain(Send(Key("tab")));
  EXPECT_FALSE(S().Live.DiffInFlight);
  EXPECT_EQ(Count("git"), 0);
  EXPECT_TRUE(ScreenHas("No diff available."));
}

TEST_F(AppTest, AFailedDiffIsToldOnce) {
  Resize(100, 30);
  for (const char* step : {"rev-parse", "merge-base"}) {
    executor_->Expect("git", {step}, exec::Result{"4f1c2d9e8b7a6f5e\n", "", 0}, true);
  }
  executor_->Expect("git", {"diff", "--no-color"}, exec::Result{"", "fatal: bad object\n", 128},
                    true);
  session::Instance inst = Started("a");
  inst.WorktreePath = home_ / "app-corvalith-a";
  std::filesystem::create_directories(inst.WorktreePath);
  Add(inst);
  Tick();
  Drain(Send(Key("tab")));
  EXPECT_EQ(S().Message.Text.rfind("diff: git diff failed", 0), 0u) << S().Message.Text;
  const auto until = S().Message.Until;
  Tick(kDiffPeriod);
  EXPECT_EQ(Count("git diff --no-color"), 2);
  EXPECT_EQ(S().Message.Until, until) << "the same failure again does not renew the message";
}

}  // namespace
}  // namespace corvalith::tui
