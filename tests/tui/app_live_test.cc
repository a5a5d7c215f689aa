// The live view: what the tabs show for the selected entry, when their
// texts are asked of the domain and for which pane or lines, scrolling,
// and attaching the terminal to a pane.
#include <gtest/gtest.h>

#include <functional>
#include <utility>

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
  workspace_->Screens.For("b", std::string("\x1b[32magent says hi\x1b[0m\n"));
  const int capturesOfA = Count(Method::Capture, "a");
  const int capturesOfB = Count(Method::Capture, "b");
  Tick();
  EXPECT_TRUE(ScreenHas("agent says hi"));
  EXPECT_FALSE(ScreenHas("Select an instance to preview."));
  EXPECT_EQ(Count(Method::Capture, "a"), capturesOfA) << "only the selected one";
  ASSERT_EQ(Count(Method::Capture, "b"), capturesOfB + 1);
  EXPECT_EQ(Calls(Method::Capture, "b").back().Pane, session::Pane::Agent);
  EXPECT_FALSE(S().Live.CaptureInFlight);

  // Another tab: nothing is captured.
  Drain(Send(Key("tab")));  // Diff
  const int before = Count(Method::Capture);
  Tick();
  EXPECT_EQ(Count(Method::Capture), before);
}

TEST_F(AppTest, APaneKeepsOnlyItsColoursOnTheWayToTheScreen) {
  Resize(100, 30);
  AddInstances({"a"});
  // An agent that tries to set the user's title, clear the screen and ring
  // the bell.
  workspace_->Screens.Next(std::string("\x1b]2;owned\x07\x1b[2Jplain \x1b[32mgreen\x1b[0m\x07\n"));
  Tick();
  EXPECT_EQ(S().Live.Preview, "plain \x1b[32mgreen\x1b[0m\n");
  const std::string view = app_->View();
  EXPECT_EQ(view.find("\x1b]"), std::string::npos);
  EXPECT_EQ(view.find("\x1b[2J"), std::string::npos);
  EXPECT_EQ(view.find('\x07'), std::string::npos);
  EXPECT_TRUE(ScreenHas("plain green"));
}

TEST_F(AppTest, OneCaptureAtATimeAndALateOneForAnotherEntryIsDropped) {
  Resize(100, 30);
  AddInstances({"a", "b"});
  Cmd first = Send(TickMsg{now_});
  EXPECT_TRUE(S().Live.CaptureInFlight);
  const int before = Count(Method::Capture);
  Drain(Send(TickMsg{now_ + kTickPeriod}));
  EXPECT_EQ(Count(Method::Capture), before) << "no second capture while one runs";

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
  workspace_->Screens.Next(std::string("\n\n\n"));
  Tick();
  EXPECT_FALSE(ScreenHas("Select an instance to preview."));
}

// An agent whose pane stays as it is: after the ticks that follow its
// start, a tick asks tmux for nothing of it.
class IdlePaneTest : public AppTest {
 protected:
  void SetUp() override {
    AppTest::SetUp();
    Resize(100, 30);
    AddInstances({"a", "b"});
    workspace_->Screens.Always(std::string("quiet\n"));
    // The sessions' last activity was at the start; the ticks that follow
    // it capture the selected pane, then no more.
    TicksFor(std::chrono::seconds(8));
    captures_ = Count(Method::Capture);
    TicksFor(std::chrono::seconds(10));
  }
  void TicksFor(std::chrono::milliseconds span) {
    for (auto end = now_ + span; now_ < end;) Tick();
  }
  // Ticks until the next session check has been answered.
  void UntilChecked() {
    const int checks = Count(Method::Activity);
    while (Count(Method::Activity) == checks) Tick();
  }
  // The captures since the last call.
  int NewCaptures() {
    const int before = std::exchange(captures_, Count(Method::Capture));
    return captures_ - before;
  }
  int captures_ = 0;
};

TEST_F(IdlePaneTest, AnIdlePaneIsNotCapturedOnTheTick) {
  EXPECT_EQ(NewCaptures(), 0);
  EXPECT_GE(Count(Method::Activity), 4) << "the session check goes on";
  EXPECT_TRUE(ScreenHas("quiet"));
}

TEST_F(IdlePaneTest, APaneThatChangedIsCapturedOnceTheSessionCheckTellsIt) {
  const std::string selected = S().Entries[static_cast<std::size_t>(S().Selected)].Record().Title;
  workspace_->Screens.Always(std::string("printing again\n"));
  const std::chrono::system_clock::time_point active =
      std::chrono::time_point_cast<std::chrono::seconds>(now_);
  workspace_->SetSession({"qel_" + selected, Seconds(active), false, -1});
  UntilChecked();
  EXPECT_FALSE(ScreenHas("printing again")) << "not before the check";
  Tick();
  EXPECT_TRUE(ScreenHas("printing again"));
  // While it has changed lately, every tick captures it; then none.
  NewCaptures();
  while (now_ + kTickPeriod < active + kBusyTime) {
    Tick();
    EXPECT_EQ(NewCaptures(), 1);
  }
  TicksFor(std::chrono::seconds(10));
  EXPECT_EQ(NewCaptures(), 0);
}

TEST_F(IdlePaneTest, ActivityInTheSecondOfTheLastCaptureCountsAsAChange) {
  const std::string selected = S().Entries[static_cast<std::size_t>(S().Selected)].Record().Title;
  // Told in whole seconds: the second the last capture was asked in may
  // hold a change made after it.
  const struct {
    std::int64_t FromCapture;  // the activity told, from the last capture's second
    int Captures;
  } cases[] = {{-2, 0}, {-1, 0}, {0, 1}, {1, 1}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.FromCapture);
    workspace_->SetSession(
        {"qel_" + selected, Seconds(S().Live.CapturedAt) + c.FromCapture, false, -1});
    UntilChecked();
    NewCaptures();
    Tick();
    EXPECT_EQ(NewCaptures(), c.Captures);
    // Then idle again.
    TicksFor(std::chrono::seconds(5));
    EXPECT_EQ(NewCaptures(), 0);
  }
}

TEST_F(IdlePaneTest, WhatTheUserDoesCapturesAtOnceAndForTheFollowingTicks) {
  const struct {
    const char* Name;
    std::function<void()> Act;
  } cases[] = {
      {"selection", [&] { Drain(Send(Key(S().Selected == 0 ? "j" : "k"))); }},
      {"tab", [&] { for (int i = 0; i < kTabCount; ++i) Drain(Send(Key("tab"))); }},
      {"scroll to the end", [&] {
         workspace_->Screens.Always(Numbered(60));
         Drain(Send(Key("tab")));  // taken anew, longer than the pane
         for (int i = 1; i < kTabCount; ++i) Drain(Send(Key("tab")));
         Drain(Send(Key("K")));
         ASSERT_GT(S().Scroll, 0);
         Drain(Send(Key("J")));
       }},
      {"attach ended", [&] {
         Drain(Send(Key("enter")));
         Drain(Send(AttachDoneMsg{}));
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    NewCaptures();
    c.Act();
    EXPECT_GE(Count(Method::Capture) + Count(Method::CaptureRange), captures_ + 1);
    NewCaptures();
    Tick();
    EXPECT_EQ(NewCaptures(), 1) << "the ticks soon after follow what it changed";
    TicksFor(std::chrono::seconds(10));
    NewCaptures();
    TicksFor(std::chrono::seconds(5));
    EXPECT_EQ(NewCaptures(), 0) << "and then stop";
  }
}

TEST_F(AppTest, ScrollKeysMoveThePreviewAndASelectionChangeReturnsToTheEnd) {
  // A pane taller than the preview (its window not sized yet): the keys
  // scroll within what was captured until the history is known.
  Resize(100, 30);  // the tab text holds 23 lines
  AddInstances({"a", "b"});
  workspace_->Screens.Always(Numbered(40));
  Tick();
  EXPECT_TRUE(ScreenHas("line 40"));
  EXPECT_FALSE(ScreenHas("line 17 "));

  EXPECT_TRUE(Send(Key("K"))) << "the lines of the history are asked for";
  Send(Key("shift+up"));
  EXPECT_EQ(S().Scroll, 2);
  EXPECT_TRUE(ScreenHas("↑ 2"));
  EXPECT_FALSE(ScreenHas("line 40"));
  EXPECT_TRUE(ScreenHas("line 38"));
  EXPECT_TRUE(ScreenHas("line 16"));
  Send(Key("J"));
  EXPECT_TRUE(ScreenHas("line 39"));
  Drain(Send(Key("k")));  // select "a"
  EXPECT_TRUE(ScreenHas("line 40"));
  EXPECT_EQ(S().Scroll, 0);
  EXPECT_FALSE(ScreenHas("↑"));
}

// Lines "NAME1".."NAMEn" joined as a pane prints them.
std::string Lines(const std::string& name, int from, int to) {
  std::string text;
  for (int i = from; i <= to; ++i) text += name + std::to_string(i) + "\n";
  return text;
}

TEST_F(AppTest, ScrollingBackReachesTheHistoryAndStaysOnItsLinesWhileTheAgentPrints) {
  Resize(100, 30);  // the tab text holds 23 lines, as the agent's window
  AddInstances({"a"});
  const EntryId id = S().Entries[0].Id;
  workspace_->Screens.Next(Lines("v", 1, 23));
  Tick();
  ASSERT_TRUE(ScreenHas("v23"));

  // K leaves the live end: the range is asked for (its answer is made up
  // here: 100 lines of history "h1".."h100" above "v1".."v23").
  Cmd range = Send(Key("K"));
  ASSERT_TRUE(range);
  EXPECT_TRUE(S().Live.RangeInFlight);
  EXPECT_FALSE(Send(Key("K"))) << "one range at a time";
  EXPECT_EQ(S().Scroll, 2);
  // Lines are numbered from the oldest of the history: h1 is 0, v1 is 100.
  PaneRange taken{100, 50, 73, Lines("h", 51, 100) + Lines("v", 1, 23)};
  EXPECT_FALSE(Send(RangeMsg{id, taken})) << "it holds the lines in view";
  EXPECT_EQ(S().Live.History, 100);
  EXPECT_TRUE(ScreenHas("h99 "));
  EXPECT_TRUE(ScreenHas("v21 "));
  EXPECT_FALSE(ScreenHas("v22 "));
  EXPECT_FALSE(ScreenHas("h98 "));
  EXPECT_TRUE(ScreenHas("↑ 2"));

  // The agent prints five lines: the history grows by five, and the view
  // stays on the lines it shows, five more back from the end.
  // The tick takes the range again (now with the domain's answers): 105
  // lines of history, so the view, 7 back, holds lines 98 to 120, and the
  // range 75 to 143 (pane lines -30 to 38).
  workspace_->Histories.Next(105);
  workspace_->Ranges.Next(Lines("h", 76, 100) + Lines("v", 1, 23) + Lines("w", 1, 5));
  const int captures = Count(Method::Capture, "a");
  Cmd again = Send(TickMsg{now_ += kTickPeriod});
  ASSERT_TRUE(again) << "a scrolled preview takes its lines again on the tick";
  Drain(again);
  EXPECT_EQ(Count(Method::Capture, "a"), captures) << "not the visible pane";
  EXPECT_EQ(Count(Method::HistorySize, "a"), 1);
  ASSERT_EQ(Count(Method::CaptureRange, "a"), 1);
  EXPECT_EQ(Calls(Method::CaptureRange, "a")[0].From, -30);
  EXPECT_EQ(Calls(Method::CaptureRange, "a")[0].To, 38);
  EXPECT_EQ(S().Scroll, 7);
  EXPECT_TRUE(ScreenHas("↑ 7"));
  EXPECT_TRUE(ScreenHas("h99 "));
  EXPECT_TRUE(ScreenHas("v21 "));

  // Home: the oldest line; PgDn: a page further down, from the lines at
  // hand.
  Send(Key("home"));
  Send(RangeMsg{id, PaneRange{105, 0, 46, Lines("h", 1, 46)}});
  EXPECT_EQ(S().Scroll, 105);  // 128 lines in all, 23 in view
  EXPECT_TRUE(ScreenHas("h1 "));
  EXPECT_TRUE(ScreenHas("h23 "));
  EXPECT_FALSE(ScreenHas("h24 "));
  EXPECT_FALSE(Send(Key("pgdown"))) << "the lines are at hand";
  EXPECT_EQ(S().Scroll, 82);
  EXPECT_TRUE(ScreenHas("h24 "));
  EXPECT_TRUE(ScreenHas("h46 "));
  EXPECT_TRUE(Send(Key("pgdown"))) << "past them: they are asked for";
  EXPECT_EQ(S().Scroll, 59);

  // End: the live end, captured as usual.
  workspace_->Screens.Next(Lines("w", 1, 23));
  Drain(Send(Key("end")));
  EXPECT_EQ(S().Scroll, 0);
  EXPECT_TRUE(ScreenHas("w23"));
  EXPECT_FALSE(ScreenHas("↑"));
}

TEST_F(AppTest, TheRangeAskedForIsTheViewWithAPageAboveAndBelow) {
  Resize(100, 30);
  AddInstances({"a"});
  workspace_->Screens.Next(Lines("v", 1, 23));
  Tick();
  workspace_->Histories.Next(100);
  workspace_->Ranges.Next(Lines("h", 77, 100) + Lines("v", 1, 23));
  Cmd range = Send(Key("K"));
  for (int i = 0; i < 10; ++i) Send(Key("K"));  // before the range arrives
  Drain(range);
  // 123 lines; one back when asked, so the view held lines 99 to 121, and
  // with a page above and one below 76 to 144: pane lines -24 to 44.
  const auto asked = Calls(Method::CaptureRange, "a");
  ASSERT_EQ(asked.size(), 1u) << "one range at a time";
  EXPECT_EQ(asked[0].From, -24);
  EXPECT_EQ(asked[0].To, 44);
  // 11 back now: lines 89 to 111, which the range holds.
  EXPECT_FALSE(S().Live.RangeInFlight);
  EXPECT_EQ(S().Scroll, 11);
  EXPECT_TRUE(ScreenHas("h90 "));
  EXPECT_TRUE(ScreenHas("v12 "));
  EXPECT_FALSE(ScreenHas("v13 "));
}

TEST_F(AppTest, AFailedRangeReturnsToTheLiveEnd) {
  Resize(100, 30);
  AddInstances({"a"});
  const EntryId id = S().Entries[0].Id;
  Tick();
  ASSERT_TRUE(Send(Key("K")));
  Send(RangeMsg{id, Fail(Error("tmux display-message failed (exit 1): no pane"))});
  EXPECT_EQ(S().Scroll, 0);
  EXPECT_FALSE(S().Live.RangeInFlight);
  EXPECT_EQ(S().Message.Text, "capture: tmux display-message failed (exit 1): no pane");
}

TEST_F(AppTest, ThePreviewOfAPausedEntryDoesNotScroll) {
  Resize(100, 30);
  Load({Started("a", "/src/app", session::Status::Paused)});
  EXPECT_FALSE(Send(Key("K")));
  EXPECT_FALSE(Send(Key("home")));
  EXPECT_EQ(S().Scroll, 0);
}

TEST_F(AppTest, TheWheelScrollsOverTheTabPanelAndNeverSwitchesOrSelects) {
  Resize(100, 30);
  AddInstances({"a", "b"});
  workspace_->Screens.Always(Numbered(40));
  Tick();
  auto wheel = [&](int x, int y, term::MouseButton button) {
    term::MouseMsg m = Mouse(x, y);
    m.Button = button;
    return Send(m);
  };
  wheel(60, 1, term::MouseButton::WheelUp);  // on the tab bar
  EXPECT_EQ(S().ActiveTab, Tab::Preview);
  EXPECT_EQ(S().Scroll, 3);
  wheel(60, 10, term::MouseButton::WheelDown);
  EXPECT_EQ(S().Scroll, 0);
  // Over the list: nothing, not even a selection.
  wheel(10, 1, term::MouseButton::WheelUp);
  wheel(10, 1, term::MouseButton::WheelDown);
  EXPECT_EQ(S().Selected, 1);
  EXPECT_EQ(S().Scroll, 0);
}

TEST_F(AppTest, TheTerminalTabDoesNotScroll) {
  Resize(100, 30);
  AddInstances({"a"});
  workspace_->Shells.Always(Numbered(40));
  Drain(Send(Key("tab")));
  Drain(Send(Key("tab")));  // Terminal
  Send(Key("K"));
  EXPECT_EQ(S().Scroll, 0);
  EXPECT_TRUE(ScreenHas("line 40"));
}

// The Terminal tab shows the shell's pane, which the domain starts in the
// worktree the first time it is asked for.
TEST_F(AppTest, TheTerminalTabShowsTheShellPaneOfTheSelectedInstance) {
  Resize(100, 30);
  AddInstances({"a", "b"});
  workspace_->Shells.For("b", std::string("$ pwd\n/src/app-corvalith-b\n"));
  const std::size_t before = Calls(Method::Capture).size();
  Drain(Send(Key("tab")));
  EXPECT_EQ(Calls(Method::Capture).size(), before) << "the Diff shows no pane";
  Drain(Send(Key("tab")));  // Terminal
  const auto captured = Calls(Method::Capture);
  ASSERT_EQ(captured.size(), before + 1);
  EXPECT_EQ(captured.back().Subject, "b");
  EXPECT_EQ(captured.back().Pane, session::Pane::Shell);
  EXPECT_TRUE(ScreenHas("$ pwd"));
  EXPECT_EQ(S().Live.Terminal, "$ pwd\n/src/app-corvalith-b\n");
}

TEST_F(AppTest, FailedCaptureIsToldInTheHintBarUntilTheNextKey) {
  Resize(100, 30);
  AddInstances({"a"});
  workspace_->Screens.Next(Fail(Error("tmux capture-pane failed (exit 1): can't find pane\n")));
  Tick();
  EXPECT_TRUE(ScreenHas("capture: tmux capture-pane failed (exit 1): can't find pane"));
  EXPECT_FALSE(ScreenHas("n new │ D kill"));
  Send(Key("x"));
  EXPECT_TRUE(ScreenHas("n new │ D kill")) << app_->View();
}

TEST_F(AppTest, ACaptureThatFailedBecauseTheSessionWentAwayIsNotTold) {
  Resize(100, 30);
  AddInstances({"a"});
  const EntryId a = S().Entries[0].Id;
  // Its session is gone (killed by another monitor, say): the capture fails
  // and the next session check does not list it.
  Send(LiveTextMsg{a, Tab::Preview,
                   Fail(Error("tmux capture-pane failed (exit 1): can't find session: qel_a"))});
  EXPECT_EQ(S().Message.Text, "") << "not before the session check";
  Drain(Send(SessionsMsg{S().SessionChecks + 1, std::vector<session::SessionActivity>{}}));
  EXPECT_EQ(S().Entries[0].Record().Status, session::Status::Paused);
  EXPECT_EQ(S().Message.Text, "");
  EXPECT_FALSE(S().Live.CaptureFailure);

  // Alive, a failure is told.
  AddInstances({"b"});
  const EntryId b = S().Entries[1].Id;
  Send(LiveTextMsg{b, Tab::Preview, Fail(Error("tmux capture-pane: no such file"))});
  Drain(Send(SessionsMsg{S().SessionChecks + 1,
                         std::vector<session::SessionActivity>{{"qel_b", 1, false, 0}}}));
  EXPECT_EQ(S().Message.Text, "capture: tmux capture-pane: no such file");
}

TEST_F(AppTest, APausedOrStartingEntryIsNotCapturedNorAttached) {
  Resize(100, 30);
  Load({Started("a", "/src/app", session::Status::Paused)});
  Tick();
  EXPECT_EQ(Count(Method::Capture), 0);
  EXPECT_FALSE(Send(Key("enter")));
  EXPECT_EQ(S().Message.Text, "a is paused; r resumes it.");

  Accept("b");
  Send(Key("j"));
  Tick();
  EXPECT_EQ(Count(Method::Capture), 0);
  EXPECT_FALSE(Send(Key("o")));
  EXPECT_EQ(S().Message.Text, "b is still starting");
  EXPECT_EQ(Count(Method::AttachCommand), 0);
  EXPECT_TRUE(attached_.empty());
}

TEST_F(AppTest, AttachingChecksTheSessionInTheBackgroundThenHandsTheTerminalOver) {
  Resize(100, 30);
  AddInstances({"a"});
  // Its session has ended: the domain says so in the user's words.
  workspace_->Attaches.Next(
      FakeWorkspace::ActionFailure("ended", "The session of a has ended; r resumes it."));
  Cmd check = Send(Key("enter"));
  ASSERT_TRUE(check);
  EXPECT_EQ(Count(Method::AttachCommand), 0) << "asked in the command";
  Drain(check);
  EXPECT_EQ(S().Message.Text, "The session of a has ended; r resumes it.");
  EXPECT_EQ(S().Message.Kind, MessageKind::Error);
  EXPECT_TRUE(attached_.empty());
  EXPECT_FALSE(S().AttachInFlight);

  // Another step's failure is told with the step.
  workspace_->Attaches.Next(FakeWorkspace::ActionFailure("attach", "no server running"));
  Drain(Send(Key("enter")));
  EXPECT_EQ(S().Message.Text, "attach: no server running");
  EXPECT_TRUE(attached_.empty());

  const std::vector<std::string> argv = {"client", "--to", "agent of a"};
  workspace_->Attaches.Next(argv);
  Drain(Send(Key("o")));
  ASSERT_EQ(Count(Method::AttachCommand, "a"), 3);
  EXPECT_EQ(Calls(Method::AttachCommand, "a").back().Pane, session::Pane::Agent);
  ASSERT_EQ(attached_.size(), 1u);
  EXPECT_EQ(attached_[0], argv) << "the domain's command line, as it is";
  EXPECT_TRUE(S().AttachInFlight);
  EXPECT_FALSE(Send(Key("enter"))) << "one attachment at a time";

  // Back from it: the pane is taken again; a failure to run tmux is told.
  const int captures = Count(Method::Capture, "a");
  Drain(Send(AttachDoneMsg{Error("exec tmux: not found")}));
  EXPECT_FALSE(S().AttachInFlight);
  EXPECT_EQ(S().Message.Text, "attach: exec tmux: not found");
  EXPECT_EQ(Count(Method::Capture, "a"), captures + 1);
}

TEST_F(AppTest, EnterOnTheTerminalTabAttachesToTheShell) {
  Resize(100, 30);
  AddInstances({"a"});
  workspace_->Attaches.Next(std::vector<std::string>{"client", "--to", "shell of a"});
  Drain(Send(Key("tab")));
  Drain(Send(Key("tab")));
  Drain(Send(Key("enter")));
  ASSERT_EQ(Count(Method::AttachCommand, "a"), 1);
  EXPECT_EQ(Calls(Method::AttachCommand, "a")[0].Pane, session::Pane::Shell);
  ASSERT_EQ(attached_.size(), 1u);
  EXPECT_EQ(attached_[0].back(), "shell of a");
}

TEST_F(AppTest, AnAttachmentReadyWhileADialogIsOpenIsDropped) {
  Resize(100, 30);
  AddInstances({"a"});
  Cmd check = Send(Key("enter"));
  Send(Key("?"));
  Drain(check);
  EXPECT_TRUE(attached_.empty());
  EXPECT_FALSE(S().AttachInFlight);
  EXPECT_EQ(S().Open.Kind, DialogKind::Help);
}

// The Diff tab: the domain's diff of the selected instance's worktree.
class DiffTabTest : public AppTest {
 protected:
  void SetUp() override {
    AppTest::SetUp();
    Resize(100, 30);
  }
  // A diff of one file whose hunk holds `lines`, git's summary first.
  static session::WorktreeDiff OneFile(const std::string& hunk, const std::string& lines,
                                       int added, int removed) {
    session::WorktreeDiff diff{1, added, removed, "1 file changed", ""};
    diff.Text = "diff --git a/x b/x\n--- a/x\n+++ b/x\n" + hunk + "\n" + lines;
    return diff;
  }
};

TEST_F(DiffTabTest, TheDiffIsTakenWhenShownThenEveryTwoSeconds) {
  workspace_->Diffs.Always(OneFile("@@ -1 +1 @@", "-old\n+new\n", 1, 1));
  const session::Instance inst = Started("a");
  Add(inst);
  Tick();
  EXPECT_EQ(Count(Method::Diff), 0);
  Cmd diff = Send(Key("tab"));
  EXPECT_TRUE(S().Live.DiffInFlight);
  EXPECT_EQ(Count(Method::Diff), 0) << "asked in the command";
  Drain(diff);
  ASSERT_EQ(Count(Method::Diff), 1);
  EXPECT_EQ(Calls(Method::Diff)[0].Record, inst);
  EXPECT_TRUE(ScreenHas("1 file changed"));
  EXPECT_TRUE(ScreenHas("+new"));
  EXPECT_TRUE(ScreenHas("-old"));

  Tick();
  Tick(std::chrono::milliseconds(1000));
  EXPECT_EQ(Count(Method::Diff), 1) << "1.5 s after the last";
  Tick();
  EXPECT_EQ(Count(Method::Diff), 2) << "2 s after the last";
}

TEST_F(DiffTabTest, TheDiffOpensAtItsTopAndScrollsLikeThePreview) {
  std::string lines;
  for (int i = 1; i <= 60; ++i) lines += "+added " + std::to_string(i) + "\n";
  workspace_->Diffs.Always(OneFile("@@ -1,60 +1,60 @@", lines, 60, 0));
  Add(Started("a"));
  Drain(Send(Key("tab")));
  // Summary line first; 65 lines, 23 in view.
  EXPECT_TRUE(ScreenHas("1 file changed"));
  EXPECT_TRUE(ScreenHas("+added 18 "));
  EXPECT_FALSE(ScreenHas("+added 19 "));
  EXPECT_FALSE(ScreenHas("↓"));

  struct Step {
    const char* Key;
    int Top;
  };
  const Step steps[] = {{"J", 1},  {"shift+down", 2}, {"K", 1},    {"pgdown", 24}, {"pgdown", 42},
                        {"J", 42}, {"pgup", 19},      {"home", 0}, {"end", 42}};
  for (const Step& step : steps) {
    EXPECT_FALSE(Send(Key(step.Key))) << step.Key << ": the text is at hand";
    EXPECT_EQ(S().DiffTop, step.Top) << step.Key;
  }
  EXPECT_TRUE(ScreenHas("↓ 42"));
  EXPECT_TRUE(ScreenHas("+added 60"));
  // The diff taken again keeps the view where it is.
  Tick(kDiffPeriod);
  EXPECT_EQ(S().DiffTop, 42);
  // Away and back: at its top again.
  Drain(Send(Key("tab")));
  Drain(Send(Key("tab")));
  Drain(Send(Key("tab")));
  EXPECT_EQ(S().DiffTop, 0);
  EXPECT_TRUE(ScreenHas("1 file changed"));
}

TEST_F(DiffTabTest, AnEntryWithoutAWorktreeShowsNoDiffAndAsksForNone) {
  AddInstances({"a"});
  workspace_->Worktrees.For("a", false);  // checked out, say
  Drain(Send(Key("tab")));
  EXPECT_EQ(Count(Method::HasWorktree, "a"), 1);
  EXPECT_FALSE(S().Live.DiffInFlight);
  EXPECT_EQ(Count(Method::Diff), 0);
  EXPECT_TRUE(ScreenHas("No diff available."));
}

TEST_F(DiffTabTest, AFailedDiffIsToldOnce) {
  workspace_->Diffs.Always(Fail(Error("git diff failed (exit 128): fatal: bad object\n")));
  Add(Started("a"));
  Tick();
  Drain(Send(Key("tab")));
  EXPECT_EQ(S().Message.Text, "diff: git diff failed (exit 128): fatal: bad object");
  const auto until = S().Message.Until;
  Tick(kDiffPeriod);
  EXPECT_EQ(Count(Method::Diff), 2);
  EXPECT_EQ(S().Message.Until, until) << "the same failure again does not renew the message";
}

}  // namespace
}  // namespace corvalith::tui
