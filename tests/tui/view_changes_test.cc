// When the monitor has something new to draw: the inputs of a screen
// (ViewInputs) tell every change that the screen shows from the changes it
// does not, and the App tells the runtime, after each message that comes on
// its own, whether the screen drawn last still shows the state.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "app_fixture.h"
#include "draw_state.h"
#include "tui/view.h"

namespace corvalith::tui {
namespace {

using states::MakeEntry;
using states::MakeState;

std::string Numbered(int n) {
  std::string text;
  for (int i = 1; i <= n; ++i) text += "line " + std::to_string(i) + "\n";
  return text;
}

// A screen of four entries, the second selected with its pane shown and
// scrolled back by two lines; the panes of the first two have changed
// since the monitor started, the fourth's not.
State Screen() {
  std::vector<Entry> entries = {MakeEntry("auth", session::Status::Running, 1, 4), MakeEntry("db"),
                                MakeEntry("ui", session::Status::Paused),
                                MakeEntry("api", session::Status::Ready)};
  entries[0].LastActivity = 50;
  entries[1].LastActivity = 50;
  State state = MakeState(120, 30, std::move(entries), 1);
  state.Live.For = state.Entries[1].Id;
  state.Live.Preview = Numbered(60);
  state.Live.Diff = "diff text";
  state.Scroll = 2;
  return state;
}

TEST(ViewInputsTest, EveryChangeOnTheScreenIsSeenAndNoOther) {
  struct Case {
    const char* Name;
    std::function<void(State&)> Change;
    bool Shown;
  };
  const Case cases[] = {
      // What the screen shows.
      {"width", [](State& s) { s.Width = 121; }, true},
      {"height", [](State& s) { s.Height = 29; }, true},
      {"profile", [](State& s) { s.Profile = style::Profile::ANSI256; }, true},
      {"selection", [](State& s) { states::Select(s, 0); }, true},
      {"tab", [](State& s) { s.ActiveTab = Tab::Diff; }, true},
      {"scroll", [](State& s) { s.Scroll = 3; }, true},
      {"message", [](State& s) { s.Message.Text = "saved"; }, true},
      {"pane", [](State& s) { s.Live.Preview += "line 61\n"; }, true},
      {"title", [](State& s) { s.Entries[0].EditRecord().Title = "auth2"; }, true},
      {"status", [](State& s) { s.Entries[0].EditRecord().Status = session::Status::Done; }, true},
      {"tasks", [](State& s) { s.Entries[0].EditRecord().TasksDone = 2; }, true},
      {"lines",
       [](State& s) {
         s.Entries[0].Lines = {3, 1};
       },
       true},
      {"busy", [](State& s) { s.Entries[0].Busy = true; }, true},
      {"waiting", [](State& s) { s.Entries[0].Live = session::AgentState::Waiting; }, true},
      {"asking", [](State& s) { s.Entries[0].Live = session::AgentState::Asking; }, true},
      {"an hour in its state",
       [](State& s) {
         s.Now = std::chrono::system_clock::time_point{} + std::chrono::hours(24 * 365 * 50);
         s.Entries[0].Live = session::AgentState::Waiting;
         s.Entries[0].LiveSince = s.Now - std::chrono::hours(1);
       },
       true},
      {"the list's order", [](State& s) { s.Order = ListOrder::NeedsYouFirst; }, true},
      {"a screen read", [](State& s) { s.Entries[0].Screen = session::ScreenVerdict{}; }, false},
      {"focus", [](State& s) { s.Focused = Focus::Out; }, false},
      // A row shows the state a tick works out from it, not the activity.
      {"first activity", [](State& s) { s.Entries[3].LastActivity = 100; }, false},
      {"found", [](State& s) { s.Entries[0].Found = true; }, true},
      {"repository", [](State& s) { s.Entries[0].OtherRepository = "/src/web"; }, true},
      {"exited", [](State& s) { s.Entries[1].Exited = 1; }, true},
      {"entry gone", [](State& s) { s.Entries.pop_back(); }, true},
      {"dialog", [](State& s) { s.Open.Kind = DialogKind::Help; }, true},
      {"quitting", [](State& s) { s.Quitting = true; }, true},
      // What it does not.
      {"clock", [](State& s) { s.Now += std::chrono::seconds(1); }, false},
      {"message end", [](State& s) { s.Message.Until += std::chrono::seconds(1); }, false},
      {"checks", [](State& s) { s.SessionsInFlight = true; }, false},
      {"capture", [](State& s) { s.Live.CaptureInFlight = true; }, false},
      {"hidden tab", [](State& s) { s.Live.Diff = "another diff"; }, false},
      {"count asked", [](State& s) { s.Entries[0].CountingLines = true; }, false},
      {"window",
       [](State& s) {
         s.Entries[0].Window = {80, 24};
       },
       false},
      {"saves", [](State& s) { ++s.SavesAsked; }, false},
      {"title told", [](State& s) { s.TitleTold = "corvalith: 1 waiting"; }, false},
      {"later activity",
       [](State& s) {
         s.Entries[0].LastActivity = 100;
         s.Entries[1].LastActivity = 200;
       },
       false},
  };
  const State before = Screen();
  const ViewInputs inputs(before);
  ASSERT_TRUE(inputs.Shows(before));
  for (const Case& c : cases) {
    State after = before;
    c.Change(after);
    EXPECT_EQ(!inputs.Shows(after), c.Shown) << c.Name;
    // The table is right about the screen itself.
    EXPECT_EQ(View(after) != View(before), c.Shown) << c.Name;
  }
}

// A list far longer than its box: of the entries, only the rows in view and
// the one whose pane is shown are drawn, and only changes of those count.
TEST(ViewInputsTest, OfALongListOnlyTheRowsInViewAndTheShownEntryCount) {
  State before = MakeState(100, 20, states::MakeMany(300), 150);
  const std::size_t first = static_cast<std::size_t>(before.ListOffset);
  ASSERT_GT(first, 1U);
  // Its pane is shown though its row is scrolled out of view.
  before.Live.For = before.Entries[1].Id;
  before.Live.Preview = Numbered(5);
  struct Case {
    const char* Name;
    std::function<void(State&)> Change;
    bool Shown;
  };
  const Case cases[] = {
      {"selected row", [](State& s) { s.Entries[150].EditRecord().Title = "x"; }, true},
      {"first row in view", [first](State& s) { s.Entries[first].EditRecord().TasksTotal = 3; },
       true},
      {"shown entry exits", [](State& s) { s.Entries[1].Exited = 1; }, true},
      {"shown entry gone", [](State& s) { s.Entries.erase(s.Entries.begin() + 1); }, true},
      {"row above the window", [](State& s) { s.Entries[0].EditRecord().Title = "x"; }, false},
      {"shown entry's counts",
       [](State& s) {
         s.Entries[1].Lines = {4, 2};
       },
       false},
      {"row below the window", [](State& s) { s.Entries[299].Busy = true; }, false},
      {"rows below, changed alike",
       [](State& s) {
         for (std::size_t i = 200; i < s.Entries.size(); ++i)
           s.Entries[i].Live = session::AgentState::Waiting;
       },
       false},
  };
  const ViewInputs inputs(before);
  ASSERT_TRUE(inputs.Shows(before));
  for (const Case& c : cases) {
    State after = before;
    c.Change(after);
    EXPECT_EQ(!inputs.Shows(after), c.Shown) << c.Name;
    EXPECT_EQ(View(after) != View(before), c.Shown) << c.Name;
  }
}

// The App run the way the runtime runs it: a frame composed only after an
// Update that says the screen changed. Where none is composed, the screen
// drawn last is still the one the state draws.
class ViewChangesTest : public AppTest {
 protected:
  void SetUp() override {
    AppTest::SetUp();
    Resize(100, 30);
    Load({Started("a"), Started("b"), Started("c", "/src/app", session::Status::Paused)});
    workspace_->Screens.Always(Numbered(10));
    Deliver(TickMsg{now_});
    // The first session check tells of the panes' first activity, and the
    // states the rows show come with it.
    needless_ = 0;
  }

  // The frame the runtime would compose now.
  void Draw() {
    shown_ = app_->View();
    ++frames_;
  }

  // Update of `msg`, as the runtime delivers it: a frame when the App says
  // the screen changed, else the check that it did not. Whether it did.
  // Counts the frames of messages that come on their own that changed
  // nothing on the screen.
  bool Deliver(const Msg& msg) {
    Cmd cmd = app_->Update(msg);
    const bool changed = app_->ViewChanged();
    const std::string truth = View(S());
    const bool different = truth != truth_;
    truth_ = truth;
    if (changed) {
      Draw();
    } else {
      EXPECT_EQ(shown_, truth) << "a change the screen shows was not drawn";
    }
    const bool onItsOwn =
        std::holds_alternative<TickMsg>(msg) || std::holds_alternative<LiveTextMsg>(msg) ||
        std::holds_alternative<SessionsMsg>(msg) || std::holds_alternative<LineCountsMsg>(msg);
    if (onItsOwn && changed && !different) ++needless_;
    Run(cmd);
    return changed;
  }

  // Runs what `cmd` starts as the runtime would, minus the timers.
  void Run(const Cmd& cmd) {
    if (const auto* batch = std::get_if<term::Batch<Msg>>(&cmd.Value)) {
      for (const auto& c : batch->Cmds) Run(c);
      return;
    }
    const auto* task = std::get_if<term::Task<Msg>>(&cmd.Value);
    if (task == nullptr || !task->Run) return;
    if (std::optional<Msg> msg = task->Run()) Deliver(*msg);
  }

  // The next tick, `step` after the last, with what it starts; whether the
  // tick itself changed the screen.
  bool NextTick(std::chrono::milliseconds step = kTickPeriod) {
    now_ += step;
    workspace_->SetNow(FakeWorkspace::Stamp(now_));
    // The agents are at work: their panes change all the time, so that
    // none comes to wait for the user.
    for (const char* name : {"qel_a", "qel_b"})
      workspace_->SetSession({name, Seconds(now_), false, -1});
    return Deliver(TickMsg{now_});
  }

  std::string shown_;  // the screen drawn last
  std::string truth_;  // the screen the state draws
  int frames_ = 0;
  int needless_ = 0;
};

TEST_F(ViewChangesTest, ATickThatChangesNothingComposesNoFrame) {
  // A quiet tick: the same screen is captured.
  const int frames = frames_;
  EXPECT_FALSE(NextTick());
  EXPECT_EQ(frames_, frames) << "neither the tick nor its capture composes a frame";

  // The agent printed: the capture brings a new screen.
  workspace_->Screens.Always(Numbered(11));
  EXPECT_FALSE(NextTick()) << "the tick itself shows nothing new";
  EXPECT_EQ(frames_, frames + 1) << "its capture does";
  EXPECT_NE(shown_.find("line 11"), std::string::npos);
}

TEST_F(ViewChangesTest, ATickThatEndsAMessageComposesAFrame) {
  Deliver(Key("j"));
  Deliver(Key("j"));
  Deliver(Key("enter"));  // c is paused: the bar says so
  ASSERT_NE(shown_.find("paused"), std::string::npos) << shown_;
  // Tick by tick: only the one at which its time is up shows anything new.
  bool ended = false;
  for (int tick = 0; tick < 2 * kMessageTime / kTickPeriod && !ended; ++tick) {
    const bool changed = NextTick();
    ended = S().Message.Text.empty();
    EXPECT_EQ(changed, ended) << "tick " << tick;
  }
  EXPECT_TRUE(ended);
  EXPECT_EQ(shown_.find("paused"), std::string::npos);
}

// A busy run: the agent of the selection printing on every other tick,
// the session checks and line counts going, a key now and then. Every
// change is drawn (Deliver checks it), and only changes are.
TEST_F(ViewChangesTest, OnlyWhatChangedTheScreenComposesAFrame) {
  int printed = 0;
  int keys = 0;
  const int frames = frames_;
  for (int tick = 1; tick <= 40; ++tick) {
    if (tick % 2 == 0) workspace_->Screens.Always(Numbered(10 + ++printed));
    if (tick % 10 == 0) {
      Deliver(Key(tick % 20 == 0 ? "k" : "j"));
      ++keys;
    }
    NextTick();
  }
  // A frame for each new screen and each key, and for the capture of the
  // screen of the entry a key selected: none for the quiet ticks.
  EXPECT_GE(frames_ - frames, printed);
  EXPECT_LE(frames_ - frames, printed + 2 * keys + static_cast<int>(S().Entries.size()));
  EXPECT_EQ(needless_, 0);
}

}  // namespace
}  // namespace corvalith::tui
