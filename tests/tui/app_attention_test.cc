// What the monitor tells of the agents: which one works and which one
// waits for the user (its glyph, the terminal's title, the bell), an agent
// that exited with its last screen, the agents' windows sized to the
// preview, and the lines changed on each branch.
#include <gtest/gtest.h>

#include <filesystem>

#include "app_fixture.h"
#include "tui/update_steps.h"

namespace corvalith::tui {
namespace {

using std::chrono::seconds;

class AttentionTest : public AppTest {
 protected:
  void SetUp() override {
    AppTest::SetUp();
    Resize(100, 30);
  }

  // The session check's answer: every entry's session alive, its pane last
  // changed `quiet` before the latest tick, except those in `dead`.
  SessionsMsg Activity(std::chrono::seconds quiet,
                       std::vector<session::SessionActivity> dead = {}) const {
    std::vector<session::SessionActivity> sessions = dead;
    for (const Entry& e : S().Entries) {
      if (std::any_of(dead.begin(), dead.end(),
                      [&](const auto& d) { return d.Name == e.Record().TmuxSession; })) {
        continue;
      }
      sessions.push_back({e.Record().TmuxSession, Seconds(now_ - quiet), false, 0});
    }
    // As the answer to a check asked for after every entry started.
    return SessionsMsg{S().SessionChecks + 1, sessions};
  }
  const Entry& EntryNamed(const std::string& title) const {
    for (const Entry& e : S().Entries) {
      if (e.Record().Title == title) return e;
    }
    ADD_FAILURE() << "no entry " << title;
    return S().Entries.front();
  }
};

TEST_F(AttentionTest, AQuietAgentWaitsAndTheTitleAndBellTellIt) {
  AddInstances({"a", "b"});
  std::filesystem::remove(statePath_);
  Tick();  // the session check: both panes changed just now
  EXPECT_FALSE(EntryNamed("a").Waits());
  EXPECT_FALSE(EntryNamed("b").Waits());
  EXPECT_TRUE(titles_.empty()) << "the user's own title stays while none waits";
  EXPECT_EQ(bells_, 0);

  // Three seconds later both are quiet: two bells, one title.
  Tick(seconds(3));
  EXPECT_TRUE(EntryNamed("a").Waits());
  EXPECT_TRUE(EntryNamed("b").Waits());
  EXPECT_EQ(bells_, 2);
  EXPECT_EQ(titles_, std::vector<std::string>{"corvalith: 2 waiting"});
  EXPECT_FALSE(testing::PathExists(statePath_)) << "waiting is not saved";
  EXPECT_EQ(EntryNamed("a").Record().Status, session::Status::Running);
  Tick();
  EXPECT_EQ(bells_, 2) << "once per agent that starts waiting";
  EXPECT_EQ(titles_.size(), 1u);

  // a prints again: it works, one waits.
  std::vector<session::SessionActivity> sessions = {
      {"qel_a", Seconds(now_), false, 0}, {"qel_b", Seconds(now_ - seconds(10)), false, 0}};
  for (const session::SessionActivity& session : sessions) workspace_->SetSession(session);
  Drain(Send(SessionsMsg{S().SessionChecks, sessions}));
  EXPECT_FALSE(EntryNamed("a").Waits());
  EXPECT_TRUE(EntryNamed("b").Waits());
  EXPECT_EQ(titles_.back(), "corvalith: 1 waiting");
  EXPECT_EQ(bells_, 2);

  // b goes: none waits, and the title says so.
  Drain(Send(KilledMsg{EntryNamed("b").Id, "b", {}}));
  ASSERT_EQ(S().Entries.size(), 1u);
  Tick();
  EXPECT_EQ(titles_.back(), "corvalith");
  // a goes quiet again: a bell for it.
  Tick(seconds(3));
  EXPECT_EQ(titles_.back(), "corvalith: 1 waiting");
  EXPECT_EQ(bells_, 3);
}

TEST_F(AttentionTest, NoBellWhenTurnedOffButTheTitleStillTells) {
  MakeApp("/src/app", "agent");
  app_ = std::make_unique<App>(
      [&] {
        State state = InitialState("/src/app", "agent", style::Profile::NoColor);
        state.Bell = false;
        return state;
      }(),
      app_->GetEffects());
  Resize(100, 30);
  AddInstances({"a"});
  Tick();
  Tick(seconds(3));
  EXPECT_TRUE(EntryNamed("a").Waits());
  EXPECT_EQ(bells_, 0);
  EXPECT_EQ(titles_, std::vector<std::string>{"corvalith: 1 waiting"});
}

TEST_F(AttentionTest, AgentsFoundWaitingAtStartRingNoBell) {
  Load({Started("a"), Started("b")});
  Send(TickMsg{now_});  // the first tick: its own session check is not answered
  Drain(Send(Activity(seconds(60))));
  EXPECT_TRUE(EntryNamed("a").Waits());
  EXPECT_TRUE(EntryNamed("b").Waits());
  EXPECT_EQ(bells_, 0);
  EXPECT_EQ(titles_, std::vector<std::string>{"corvalith: 2 waiting"});
}

// A new agent is given its build command and prompt once the start-up
// delay has passed; before they have been typed, a quiet pane only means
// that it waits for them: it does not count as waiting for the user. The
// start is handed both texts (the domain types them, "%s" made the name);
// the monitor's timer then has the domain type them, unless they were.
struct StartTexts {
  const char* What;
  std::string BuildCommand;
  std::string Prompt;
  bool Types;  // whether there is anything to type
};
void PrintTo(const StartTexts& texts, std::ostream* os) { *os << texts.What; }

class StartTypingTest : public AttentionTest, public ::testing::WithParamInterface<StartTexts> {
 protected:
  void SetUp() override {
    AttentionTest::SetUp();
    State state = InitialState("/src/app", "agent", style::Profile::NoColor);
    state.BuildCommand = GetParam().BuildCommand;
    app_ = std::make_unique<App>(std::move(state), app_->GetEffects());
    Resize(100, 30);
  }

  // Creates "solo" as the user does (N and the prompt when there is one)
  // and runs its creation.
  void Create() {
    const std::string& prompt = GetParam().Prompt;
    if (prompt.empty()) {
      Drain(Accept("solo"));
    } else {
      Accept("solo", "N");
      Type(prompt);
      Drain(Send(Key("enter")));
    }
    ASSERT_FALSE(EntryNamed("solo").Starting);
  }

  // The sessions into which the domain typed what their start was given.
  std::vector<std::string> Typed() const { return workspace_->Typed(); }
  std::vector<std::string> TypedOnce() const {
    return GetParam().Types ? std::vector<std::string>{"qel_solo"} : std::vector<std::string>{};
  }
};

TEST_P(StartTypingTest, ANewAgentWaitsOnlyOnceWhatItIsGivenAtStartHasBeenTyped) {
  Create();
  const auto started = Calls(Method::Start, "solo");
  ASSERT_EQ(started.size(), 1u);
  EXPECT_EQ(started[0].Options.BuildCommand, GetParam().BuildCommand);
  EXPECT_EQ(started[0].Options.Prompt, GetParam().Prompt);
  EXPECT_EQ(started[0].Options.StartupDelay, kStartupDelay);
  const bool typing = GetParam().Types;
  EXPECT_EQ(EntryNamed("solo").Typing, typing);
  ASSERT_EQ(timers_.size(), typing ? 1u : 0u) << "a timer for the typing, none without";
  Tick();  // the session check hears of it, its pane just changed
  if (typing) {
    EXPECT_EQ(timers_[0].Delay, kStartupDelay);
    // Its pane is quiet while it waits for its texts: it is heard of, and
    // stays quiet for twice the quiet time, but neither rings nor counts.
    for (int i = 0; i < 12; ++i) Tick();
    EXPECT_TRUE(Typed().empty()) << "nothing typed before the delay";
    EXPECT_GT(EntryNamed("solo").LastActivity, 0) << "the session check heard of it";
    EXPECT_FALSE(EntryNamed("solo").Waits());
    EXPECT_EQ(bells_, 0);
    EXPECT_TRUE(titles_.empty());
    EXPECT_FALSE(ScreenHas("waiting"));

    Fire();  // the delay has passed: the texts are typed
    EXPECT_EQ(Typed(), TypedOnce());
    EXPECT_FALSE(EntryNamed("solo").Typing);
    Tick();
    EXPECT_FALSE(EntryNamed("solo").Waits()) << "typing into the pane changed it";
    EXPECT_EQ(bells_, 0);
  }
  // Quiet for the quiet time since (its creation, or the typing): it waits,
  // and rings once.
  Tick(kQuietTime);
  EXPECT_TRUE(EntryNamed("solo").Waits());
  EXPECT_EQ(bells_, 1);
  EXPECT_EQ(titles_, std::vector<std::string>{"corvalith: 1 waiting"});
  Tick();
  Tick(kQuietTime);
  EXPECT_EQ(bells_, 1);
  EXPECT_EQ(Typed(), TypedOnce()) << "typed once";
  EXPECT_EQ(Count(Method::TypeStartup), typing ? 1 : 0);
}

INSTANTIATE_TEST_SUITE_P(
    Texts, StartTypingTest,
    ::testing::Values(
        StartTexts{"BuildCommand", "/cv:build --filter %s", "", true},
        StartTexts{"BuildCommandAndPrompt", "make %s", "fix the login", true},
        StartTexts{"PromptOnly", "", "fix the login", true},
        StartTexts{"Nothing", "", "", false}),
    [](const ::testing::TestParamInfo<StartTexts>& param) {
      return std::string(param.param.What);
    });

// An agent whose typing a kill or an attachment took meanwhile may wait once
// the timer has found nothing left to type.
TEST_F(AttentionTest, ATypingTakenMeanwhileStillEndsTheWait) {
  Accept("a");  // its creation comes back as the test says
  Drain(Send(CreatedMsg{EntryNamed("a").Id, Started("a"), /*Typing=*/true}));
  ASSERT_TRUE(EntryNamed("a").Typing);
  ASSERT_EQ(timers_.size(), 1u);
  Fire();  // the domain has nothing to type for qel_a
  EXPECT_EQ(Count(Method::TypeStartup, "qel_a"), 1);
  EXPECT_TRUE(workspace_->Typed().empty());
  EXPECT_FALSE(EntryNamed("a").Typing);
  Tick(kQuietTime);
  EXPECT_TRUE(EntryNamed("a").Waits());
}

TEST_F(AttentionTest, OnlyARunningAgentWaits) {
  Load({Started("run"), Started("old", "/src/app", session::Status::Paused)});
  Drain(Send(Key("n")));  // a creation in flight
  Type("new");
  Send(Key("enter"));
  Send(NameCheckedMsg{"new", std::optional<std::string>()});
  Send(TickMsg{now_});
  Drain(Send(Activity(seconds(60))));
  EXPECT_TRUE(EntryNamed("run").Waits());
  EXPECT_FALSE(EntryNamed("old").Waits());
  EXPECT_FALSE(EntryNamed("new").Waits());
  EXPECT_EQ(titles_.back(), "corvalith: 1 waiting");
}

TEST_F(AttentionTest, AnAgentThatExitedKeepsItsLastScreenUntilResumed) {
  AddInstances({"a", "b"});
  Drain(Send(Key("k")));  // a
  const EntryId a = EntryNamed("a").Id;
  // Its last screen: the pane's lines from the one of history that tmux's
  // own last line pushed up, to past its end.
  workspace_->Ranges.For("a", std::string("the agent's last words\n\nPane is dead (status 1)\n"));
  auto last = [&] {
    int n = 0;
    for (const auto& call : Calls(Method::CaptureRange, "a")) {
      n += call.From == -1 && call.To == 1 << 20 ? 1 : 0;
    }
    return n;
  };
  // a's agent exits with status 1: its row turns exited (the state file
  // keeps its record: the user changed nothing); the Preview takes its
  // final screen.
  const int captures = last();
  const std::string saved = StateFile();
  Drain(Send(Activity(seconds(0), {{"qel_a", Seconds(now_), true, 1}})));
  EXPECT_EQ(EntryNamed("a").Record().Status, session::Status::Paused);
  EXPECT_EQ(EntryNamed("a").Stored().Status, session::Status::Running);
  EXPECT_EQ(EntryNamed("a").Exited, 1);
  EXPECT_EQ(StateFile(), saved);
  EXPECT_EQ(last(), captures + 1);
  EXPECT_TRUE(ScreenHas("■ a"));
  EXPECT_TRUE(ScreenHas("the agent's last words"));
  EXPECT_TRUE(ScreenHas("The agent exited with status 1; r resumes it."));
  EXPECT_FALSE(ScreenHas("Pane is dead"));

  // It does not change: the ticks take it no more.
  Tick();
  Tick();
  EXPECT_EQ(last(), captures + 1);
  EXPECT_EQ(Count(Method::CaptureRange), captures + 1);
  // Selected again, it is shown again.
  Drain(Send(Key("j")));
  EXPECT_FALSE(ScreenHas("the agent's last words"));
  Drain(Send(Key("k")));
  EXPECT_TRUE(ScreenHas("the agent's last words"));
  EXPECT_TRUE(ScreenHas("The agent exited with status 1; r resumes it."));

  // r brings it back: it runs, and the notice is gone.
  session::Instance back = Started("a");
  ResumedMsg resumed{a, {}};
  resumed.Report.Record = back;
  resumed.Report.Text = "Resumed a";
  Drain(Send(resumed));
  EXPECT_EQ(EntryNamed("a").Record().Status, session::Status::Running);
  EXPECT_FALSE(EntryNamed("a").Exited);
  EXPECT_FALSE(ScreenHas("The agent exited"));
}

TEST_F(AttentionTest, ACaptureTakenAsTheAgentEndedGivesWayToItsLastScreen) {
  AddInstances({"a"});
  const EntryId a = EntryNamed("a").Id;
  workspace_->Ranges.For("a", std::string("last words\nPane is dead (status 2)\n"));
  Cmd capture = Send(TickMsg{now_ += kTickPeriod});  // a capture is in flight
  ASSERT_TRUE(S().Live.CaptureInFlight);
  Drain(Send(Activity(seconds(0), {{"qel_a", Seconds(now_), true, 2}})));
  EXPECT_EQ(Count(Method::CaptureRange), 0) << "one capture at a time";
  // The capture that was in flight comes back without the first line.
  Send(LiveTextMsg{a, Tab::Preview, std::string("Pane is dead (status 2)\n")});
  EXPECT_FALSE(ScreenHas("last words"));
  Tick();
  EXPECT_EQ(Count(Method::CaptureRange, "a"), 1);
  EXPECT_TRUE(ScreenHas("last words"));
  EXPECT_TRUE(ScreenHas("The agent exited with status 2; r resumes it."));
  (void)capture;
}

TEST_F(AttentionTest, ThePaneOfAnAgentThatExitedGoneShowsItPaused) {
  AddInstances({"a"});
  // Its session was ended before its last screen could be taken: the
  // capture fails, quietly.
  workspace_->Ranges.Next(Fail(Error("can't find session: qel_a")));
  Drain(Send(Activity(seconds(0), {{"qel_a", Seconds(now_), true, 137}})));
  EXPECT_EQ(Count(Method::CaptureRange, "a"), 1);
  EXPECT_EQ(EntryNamed("a").Record().Status, session::Status::Paused);
  EXPECT_FALSE(EntryNamed("a").Exited);
  EXPECT_EQ(S().Message.Text, "");
  EXPECT_TRUE(ScreenHas("The agent of a is not running; r resumes it."));
}

TEST_F(AttentionTest, CheckoutEndsTheScreenOfAnAgentThatExited) {
  AddInstances({"a"});
  const EntryId a = EntryNamed("a").Id;
  workspace_->Ranges.For("a", std::string("last words\n"));
  Drain(Send(Activity(seconds(0), {{"qel_a", Seconds(now_), true, 0}})));
  ASSERT_TRUE(ScreenHas("last words"));
  CheckedOutMsg done{a, {}};
  done.Report.SessionEnded = true;
  done.Report.Text = "corvalith/a is free: git checkout corvalith/a";
  Drain(Send(done));
  EXPECT_FALSE(EntryNamed("a").Exited);
  EXPECT_FALSE(ScreenHas("last words"));
  EXPECT_TRUE(ScreenHas("The agent of a is not running; r resumes it."));
}

TEST_F(AttentionTest, TheSelectedAgentsWindowTakesThePreviewsSizeWhenItChanges) {
  AddInstances({"a", "b"});  // made at the preview's size: 66 x 23; b selected
  Load({Started("old", "/src/app", session::Status::Paused)});
  Tick();
  EXPECT_EQ(Count(Method::Resize), 0) << "made at that size";
  EXPECT_EQ(AgentWindowSize(S()), (WindowSize{66, 23}));

  // The terminal grows: the selected agent's window follows on the next
  // tick, once; the other's, which the Preview does not show, as it is
  // selected.
  Resize(120, 40);
  EXPECT_EQ(Count(Method::Resize), 0) << "not before the tick";
  Tick();
  EXPECT_EQ(Resized("b"), std::vector<WindowSize>{(WindowSize{80, 33})});
  EXPECT_TRUE(Resized("a").empty()) << "not in view";
  Tick();
  EXPECT_EQ(Count(Method::Resize), 1);
  Drain(Send(Key("k")));
  EXPECT_EQ(Resized("a"), std::vector<WindowSize>{(WindowSize{80, 33})}) << "once selected";
  Drain(Send(Key("j")));
  EXPECT_EQ(Count(Method::Resize), 2) << "b has that size";

  // Several sizes between two ticks: one resize, to the last.
  Resize(130, 40);
  Resize(140, 40);
  Tick();
  EXPECT_EQ(Count(Method::Resize), 3);
  EXPECT_EQ(Resized("b").back(), (WindowSize{94, 33}));
  // A paused entry has no window to size.
  Drain(Send(Key("j")));
  Tick();
  EXPECT_EQ(Count(Method::Resize, "old"), 0);
  EXPECT_EQ(Count(Method::Resize), 3);
}

// The session check makes tmux describe every live agent: with many of
// them it comes less often, so that it costs the server no more a second
// than a few hundred do; up to some 160 are checked every kSessionCheckPeriod.
TEST_F(AttentionTest, TheSessionCheckComesLessOftenPastAFewHundredLiveAgents) {
  const struct {
    int Agents;
    std::chrono::milliseconds Period;
  } cases[] = {{10, kSessionCheckPeriod},
               {150, kSessionCheckPeriod},
               {500, kSessionCheckPerAgent * 500},
               {1000, kSessionCheckPerAgent * 1000}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Agents);
    MakeApp("/src/app", "agent");
    Resize(100, 30);
    std::vector<session::Instance> records;
    for (int i = 0; i < c.Agents; ++i) {
      const std::string name = "live" + std::to_string(i);
      records.push_back(Started(name));
      workspace_->SetSession({"qel_" + name, Seconds(now_), false, -1, 66, 23});
    }
    Load(records);
    // The times of the checks over twenty seconds.
    std::vector<std::chrono::system_clock::time_point> checks;
    for (auto end = now_ + std::chrono::seconds(20); now_ < end;) {
      const int before = Count(Method::Activity);
      Tick();
      if (Count(Method::Activity) > before) checks.push_back(now_);
    }
    ASSERT_GE(checks.size(), 4u);
    for (std::size_t i = 1; i < checks.size(); ++i) {
      EXPECT_EQ(checks[i] - checks[i - 1], c.Period);
    }
    EXPECT_EQ(S().Entries.back().Record().Status, session::Status::Running);
  }
}

// Loaded agents: the session check tells their windows' sizes. Only the
// selected window is resized, and only when its size is not the
// preview's; the others as they are selected, each once.
TEST_F(AttentionTest, OnlyTheSelectedWindowIsResizedAndOnlyWhenItsSizeDiffers) {
  const std::vector<std::pair<std::string, WindowSize>> made = {
      {"a0", {66, 23}}, {"a1", {66, 23}}, {"a2", {80, 24}}, {"a3", {80, 24}}, {"a4", {66, 23}}};
  std::vector<session::Instance> records;
  for (const auto& [name, size] : made) {
    records.push_back(Started(name));
    workspace_->SetSession({"qel_" + name, Seconds(now_), false, -1, size.Width, size.Height});
  }
  Load(records);
  Tick();  // the first check, which tells the sizes, is waited for
  EXPECT_EQ(Count(Method::Resize), 0) << "a0, selected, has the preview's size";
  EXPECT_EQ(EntryNamed("a2").Window, (WindowSize{80, 24}));
  Drain(Send(Key("j")));
  EXPECT_EQ(Count(Method::Resize), 0) << "nor has a1 another";
  Drain(Send(Key("j")));
  EXPECT_EQ(Resized("a2"), std::vector<WindowSize>{(WindowSize{66, 23})});
  // The answer to a check asked before the resize tells the size from
  // before it: no second resize.
  std::vector<session::SessionActivity> before;
  for (const auto& [name, size] : made) {
    before.push_back({"qel_" + name, Seconds(now_), false, -1, size.Width, size.Height});
  }
  Drain(Send(SessionsMsg{S().SessionChecks, before}));
  EXPECT_EQ(EntryNamed("a2").Window, (WindowSize{66, 23}));
  EXPECT_EQ(Count(Method::Resize, "a2"), 1);
  Drain(Send(Key("j")));
  EXPECT_EQ(Resized("a3"), std::vector<WindowSize>{(WindowSize{66, 23})});
  Drain(Send(Key("k")));
  for (int i = 0; i < 2 * kSessionCheckPeriod / kTickPeriod; ++i) Tick();
  EXPECT_EQ(Count(Method::Resize), 2) << "each once, whatever the checks meanwhile";
  EXPECT_EQ(Count(Method::Resize, "a4"), 0) << "never selected";

  // A size changed behind the monitor's back (the user attached to the
  // session from another terminal) is set right once a check tells it.
  workspace_->SetSession({"qel_a2", Seconds(now_), false, -1, 100, 30});
  Tick(kSessionCheckPeriod);
  EXPECT_EQ(Resized("a2"), (std::vector<WindowSize>{{66, 23}, {66, 23}}));
}

TEST_F(AttentionTest, AfterDetachingTheAgentsWindowIsSizedBack) {
  AddInstances({"a", "b"});
  Drain(Send(Key("k")));
  Drain(Send(Key("enter")));
  ASSERT_EQ(attached_.size(), 1u);
  // While attached, a's window follows the user's terminal; b's, not in
  // view, keeps its size.
  Resize(120, 40);
  Tick();
  EXPECT_TRUE(Resized("a").empty());
  EXPECT_TRUE(Resized("b").empty());
  Drain(Send(AttachDoneMsg{}));
  EXPECT_EQ(Resized("a"), std::vector<WindowSize>{(WindowSize{80, 33})});
  // The shell's attachment changes nothing of the agent's window.
  Drain(Send(Key("tab")));
  Drain(Send(Key("tab")));
  Drain(Send(Key("enter")));
  ASSERT_EQ(attached_.size(), 2u);
  const int resizes = Count(Method::Resize);
  Drain(Send(AttachDoneMsg{}));
  EXPECT_EQ(Count(Method::Resize), resizes);
}

TEST_F(AttentionTest, AResumedAgentIsSizedOnTheNextTick) {
  AddInstances({"a"});
  const EntryId a = EntryNamed("a").Id;
  Drain(Send(Activity(seconds(0), {{"qel_a", Seconds(now_), true, 0}})));
  ResumedMsg resumed{a, {}};
  resumed.Report.Record = Started("a");
  Drain(Send(resumed));
  Tick();
  EXPECT_EQ(Resized("a"), std::vector<WindowSize>{(WindowSize{66, 23})});
}

// An agent whose session went is no longer watched (tmux is not asked for
// it); resumed, it is watched again: it may wait, and its session's end is
// noticed again.
TEST_F(AttentionTest, AnAgentResumedIsWatchedAgain) {
  AddInstances({"a"});
  const EntryId a = EntryNamed("a").Id;
  Tick();
  workspace_->EndSession("qel_a");
  Tick(kSessionCheckPeriod);
  ASSERT_EQ(EntryNamed("a").Record().Status, session::Status::Paused);
  const int checks = Count(Method::Activity);
  Tick(kSessionCheckPeriod);
  EXPECT_EQ(Count(Method::Activity), checks) << "no session to watch";
  EXPECT_TRUE(S().Attended.empty());

  workspace_->SetSession({"qel_a", Seconds(now_), false, -1});
  ResumedMsg resumed{a, {}};
  resumed.Report.Record = Started("a");
  Drain(Send(resumed));
  Tick(kSessionCheckPeriod);
  EXPECT_EQ(Count(Method::Activity), checks + 1);
  EXPECT_FALSE(EntryNamed("a").Waits());
  const int bells = bells_;
  Tick(kQuietTime);
  EXPECT_TRUE(EntryNamed("a").Waits());
  EXPECT_EQ(bells_, bells + 1);
  EXPECT_EQ(titles_.back(), "corvalith: 1 waiting");

  workspace_->EndSession("qel_a");
  Tick(kSessionCheckPeriod);
  EXPECT_EQ(EntryNamed("a").Record().Status, session::Status::Paused);
  EXPECT_FALSE(EntryNamed("a").Waits());
  EXPECT_EQ(titles_.back(), "corvalith");
}

// Entries with worktrees, whose lines are counted.
class LineCountTest : public AttentionTest {
 protected:
  void AddSix() {
    for (const char* name : {"a", "b", "c", "d", "first", "auth"}) Add(Started(name));
  }
  int Counting() const {
    return static_cast<int>(std::count_if(S().Entries.begin(), S().Entries.end(),
                                          [](const Entry& e) { return e.CountingLines; }));
  }
  // The domain's count of every entry: 5 lines added and 2 removed.
  void AnswerCounts() { workspace_->Counts.Always(session::LineCounts{5, 2}); }
};

TEST_F(LineCountTest, AtMostFourCountsRunAndEachEntryIsCountedEveryFiveSeconds) {
  AddSix();
  const Cmd first = Send(TickMsg{now_ += kTickPeriod});
  EXPECT_EQ(S().CountsInFlight, 4);
  EXPECT_EQ(Counting(), 4);
  EXPECT_EQ(Count(Method::CountLines), 0) << "counted in the commands";
  // Two come back: two more start on the next tick, those never counted.
  Send(LineCountsMsg{S().Entries[0].Id, session::LineCounts{12, 3}});
  Send(LineCountsMsg{S().Entries[1].Id, Fail(Error("git diff --numstat failed"))});
  EXPECT_EQ(S().CountsInFlight, 2);
  Send(TickMsg{now_ += kTickPeriod});
  EXPECT_EQ(S().CountsInFlight, 4);
  EXPECT_TRUE(S().Entries[4].CountingLines);
  EXPECT_TRUE(S().Entries[5].CountingLines);
  EXPECT_TRUE(ScreenHas("1 ● a +12 −3"));
  EXPECT_FALSE(ScreenHas("2 ● b +")) << "a failed count shows nothing";

  // All back; the next are due five seconds after each was asked for.
  for (std::size_t i = 2; i < 6; ++i) {
    Send(LineCountsMsg{S().Entries[i].Id, session::LineCounts{}});
  }
  ASSERT_EQ(S().CountsInFlight, 0);
  Send(TickMsg{now_ += seconds(4)});
  EXPECT_EQ(S().CountsInFlight, 0);
  Send(TickMsg{now_ += std::chrono::milliseconds(500)});  // 5 s after the first four
  EXPECT_EQ(S().CountsInFlight, 4);
  EXPECT_TRUE(S().Entries[0].CountingLines);
  EXPECT_FALSE(S().Entries[4].CountingLines) << "asked for half a second later";
  (void)first;
}

TEST_F(LineCountTest, AQuietAgentIsCountedLessOften) {
  Add(Started("a"));
  Add(Started("b"));
  // Both panes changed just before the first count.
  Drain(Send(Activity(seconds(0))));
  Send(TickMsg{now_ += kTickPeriod});
  ASSERT_EQ(S().CountsInFlight, 2);
  for (const Entry& e : S().Entries) Send(LineCountsMsg{e.Id, session::LineCounts{}});
  // Five seconds on: a printed meanwhile, b did not.
  now_ += seconds(5);
  std::vector<session::SessionActivity> sessions = {
      {"qel_a", Seconds(now_), false, 0}, {"qel_b", Seconds(now_ - seconds(6)), false, 0}};
  Send(SessionsMsg{S().SessionChecks + 1, sessions});
  Send(TickMsg{now_});
  EXPECT_TRUE(EntryNamed("a").CountingLines);
  EXPECT_FALSE(EntryNamed("b").CountingLines);
  Send(LineCountsMsg{EntryNamed("a").Id, session::LineCounts{}});
  // Thirty seconds after its last count, b is counted all the same.
  Send(TickMsg{now_ += seconds(25)});
  EXPECT_TRUE(EntryNamed("b").CountingLines);
}

TEST_F(LineCountTest, ACountForAnEntryGoneFreesItsPlace) {
  AddSix();
  Send(TickMsg{now_ += kTickPeriod});
  ASSERT_EQ(S().CountsInFlight, 4);
  const EntryId gone = S().Entries[0].Id;
  Drain(Send(KilledMsg{gone, "a", {}}));
  Send(LineCountsMsg{gone, session::LineCounts{1, 1}});
  EXPECT_EQ(S().CountsInFlight, 3);
}

// Another repository's instances are counted in their own repository (see
// OtherRepositoryTest); one whose repository is not known is not counted:
// while it is looked up, nor when it cannot be told.
TEST_F(LineCountTest, AnInstanceIsCountedOnlyOnceItsRepositoryIsKnown) {
  Send(LoadedMsg{std::vector<session::Instance>{Started("a"), Started("web", "/elsewhere/web"),
                                                Started("gone", "/elsewhere/gone")}});
  ASSERT_TRUE(S().Entries[1].RepositoryInFlight);
  Send(TickMsg{now_ += kTickPeriod});
  EXPECT_TRUE(S().Entries[0].CountingLines);
  EXPECT_FALSE(S().Entries[1].CountingLines) << "its repository is being looked up";
  EXPECT_EQ(S().CountsInFlight, 1);

  RepositoriesMsg found;
  found.Found.push_back(
      {S().Entries[1].Id, S().Entries[1].Record().WorktreePath, std::string("/elsewhere/web")});
  found.Found.push_back({S().Entries[2].Id, S().Entries[2].Record().WorktreePath,
                         Fail(Error("cannot tell which repository it belongs to"))});
  Send(found);
  EXPECT_EQ(S().Entries[1].OtherRepository, "/elsewhere/web");
  Send(TickMsg{now_ += kTickPeriod});
  EXPECT_TRUE(S().Entries[1].CountingLines);
  EXPECT_FALSE(S().Entries[2].CountingLines);
}

TEST_F(LineCountTest, APausedEntryIsCountedOnceAndANewOneNotWhileItStarts) {
  Load({Started("old", "/src/app", session::Status::Paused)});
  Send(Key("n"));
  Type("new");
  Send(Key("enter"));
  Send(NameCheckedMsg{"new", std::optional<std::string>()});
  Send(TickMsg{now_ += kTickPeriod});
  EXPECT_TRUE(S().Entries[0].CountingLines);
  EXPECT_FALSE(S().Entries[1].CountingLines);
  Send(LineCountsMsg{S().Entries[0].Id, session::LineCounts{4, 0}});
  Send(TickMsg{now_ += seconds(10)});
  EXPECT_FALSE(S().Entries[0].CountingLines);
  EXPECT_TRUE(ScreenHas("⏸ old +4 −0"));
}

// Paused entries are counted once each, a new entry once it has started;
// after that a tick has work for the live agents alone.
TEST_F(LineCountTest, EachEntryIsCountedOnceAndAPausedOneCostsATickNothingAfter) {
  AnswerCounts();
  Load({Started("p1", "/src/app", session::Status::Paused),
        Started("p2", "/src/app", session::Status::Paused), Started("a")});
  Tick();
  EXPECT_EQ(Count(Method::CountLines), 3);
  ASSERT_EQ(S().Attended.size(), 1u);
  EXPECT_EQ(S().Attended[0].Id, EntryNamed("a").Id);
  Add(Started("b"));
  for (int i = 0; i < kQuietLinesPeriod / kTickPeriod; ++i) Tick();
  EXPECT_EQ(Count(Method::CountLines, "p1"), 1);
  EXPECT_EQ(Count(Method::CountLines, "p2"), 1);
  EXPECT_EQ(Count(Method::CountLines, "b"), 2) << "at once, and again once quiet for 30 s";
  EXPECT_EQ(S().Attended.size(), 2u);
  EXPECT_TRUE(ScreenHas("⏸ p1 +5 −2"));
}

TEST_F(LineCountTest, TheCountIsTheDomainsForTheRecord) {
  const session::Instance inst = Started("a");
  Add(inst);
  AnswerCounts();
  Tick();
  const auto counted = Calls(Method::CountLines, "a");
  ASSERT_EQ(counted.size(), 1u);
  EXPECT_EQ(counted[0].Record, inst);
  EXPECT_EQ(S().CountsInFlight, 0);
  EXPECT_TRUE(ScreenHas("1 ● a +5 −2"));
}

// Where the system can watch the worktrees, a count that comes due runs
// git only once a file of the worktree changed: an agent that only prints
// costs no program.
TEST_F(LineCountTest, AWatchedWorktreeIsCountedAgainOnlyOnceAFileChanged) {
  watchWorktrees_ = true;
  MakeApp(home_ / "app", "agent");
  Resize(100, 30);
  // Its worktree is a real directory, which the watch watches.
  session::Instance inst = Started("a", home_ / "app");
  std::filesystem::create_directories(inst.WorktreePath + "/src");
  WriteFile(inst.WorktreePath + "/src/x.cc", "int x;\n");
  Add(inst);
  AnswerCounts();
  Tick();
  ASSERT_EQ(Count(Method::CountLines), 1);
  EXPECT_TRUE(ScreenHas("1 ● a +5 −2"));
  if (!session::WorktreeWatch().Watching()) GTEST_SKIP() << "no directory watch on this system";

  // Due again, with nothing changed: no git, and the count shown stays
  // (the agent waits by now).
  Tick(kQuietLinesPeriod);
  EXPECT_FALSE(EntryNamed("a").CountingLines);
  EXPECT_EQ(Count(Method::CountLines), 1);
  EXPECT_TRUE(ScreenHas(" a +5 −2"));

  // A file written: the next count that comes due runs git.
  WriteFile(inst.WorktreePath + "/src/x.cc", "int x;\nint y;\n");
  Tick(kQuietLinesPeriod);
  EXPECT_EQ(Count(Method::CountLines), 2);
  Tick(kQuietLinesPeriod);
  EXPECT_EQ(Count(Method::CountLines), 2);
}

}  // namespace
}  // namespace corvalith::tui
