// Who needs the user: the state each agent's screen shows (read only when
// its pane changed), the notification, bell and title when one comes to
// ask, wait or exit (once per change, not for the agent the user looks
// at), w and s to go to them, and i to answer one without attaching.
#include <gtest/gtest.h>

#include "app_fixture.h"
#include "tui/update_steps.h"

namespace corvalith::tui {
namespace {

using session::AgentState;
using session::QuestionKind;
using std::chrono::minutes;
using std::chrono::seconds;

session::ScreenReading Reading(std::optional<AgentState> state, std::string line = "",
                               QuestionKind question = QuestionKind::None) {
  session::ScreenReading reading;
  reading.Verdict.State = state;
  reading.Verdict.Line = std::move(line);
  reading.Verdict.Question = question;
  reading.Verdict.Rule = state ? 0 : -1;
  return reading;
}

class StatesTest : public AppTest {
 protected:
  void SetUp() override {
    AppTest::SetUp();
    Resize(100, 30);
  }
  const Entry& EntryNamed(const std::string& title) const {
    for (const Entry& e : S().Entries) {
      if (e.Record().Title == title) return e;
    }
    ADD_FAILURE() << "no entry " << title;
    return S().Entries.front();
  }
  // The agent `title`'s screen shows `reading` from now on, and its pane
  // changed at `at` (now when not given).
  void Shows(const std::string& title, session::ScreenReading reading,
             std::optional<std::chrono::system_clock::time_point> at = std::nullopt) {
    workspace_->Readings.For(title, std::move(reading));
    Touch(title, at.value_or(now_));
  }
  void Touch(const std::string& title, std::chrono::system_clock::time_point at) {
    workspace_->SetSession({"qel_" + title, Seconds(at), false, -1, 66, 23});
  }
  // The next session check, a check period on, and what it starts.
  void Check() { Tick(kSessionCheckPeriod); }
  std::optional<AgentState> Live(const std::string& title) const { return EntryNamed(title).Live; }
};

TEST_F(StatesTest, EachStateIsShownAndToldOnceWhenItBegins) {
  AddInstances({"a"});
  Check();
  EXPECT_EQ(Live("a"), AgentState::Working) << "its pane changed just now";
  EXPECT_TRUE(notified_.empty());

  // It asks: told once, with its question, though a clock in its prompt
  // keeps its pane changing at every check.
  Shows("a", Reading(AgentState::Asking, "Allow this command? (y/n)", QuestionKind::YesNo));
  Check();
  EXPECT_EQ(Live("a"), AgentState::Asking);
  EXPECT_TRUE(ScreenHas("1 ◆ a")) << style::StripAnsi(app_->View());
  EXPECT_EQ(notified_, std::vector<std::string>{"a asks: Allow this command? (y/n)"});
  EXPECT_EQ(bells_, 1);
  EXPECT_EQ(titles_.back(), "corvalith: 1 asking");
  for (int i = 0; i < 5; ++i) {
    Touch("a", now_);
    Check();
  }
  EXPECT_EQ(Live("a"), AgentState::Asking);
  EXPECT_EQ(notified_.size(), 1u) << "never again while it stays";
  EXPECT_EQ(bells_, 1);

  // At its prompt: waiting, told; at work again: not told.
  Shows("a", Reading(AgentState::Waiting));
  Check();
  EXPECT_EQ(Live("a"), AgentState::Waiting);
  EXPECT_EQ(notified_.back(), "a waits for you");
  EXPECT_EQ(titles_.back(), "corvalith: 1 waiting");
  Shows("a", Reading(AgentState::Working));
  Check();
  EXPECT_EQ(Live("a"), AgentState::Working);
  EXPECT_EQ(notified_.size(), 2u);
  EXPECT_EQ(titles_.back(), "corvalith");

  // Its program ends: exited, with its status, and told.
  workspace_->SetSession({"qel_a", Seconds(now_), true, 3, 66, 23});
  Check();
  EXPECT_EQ(EntryNamed("a").Live, AgentState::Exited);
  EXPECT_EQ(notified_.back(), "a exited with status 3");
  EXPECT_EQ(bells_, 3);
  EXPECT_TRUE(ScreenHas("1 ■ a"));
  EXPECT_EQ(EntryNamed("a").Stored().Status, session::Status::Running) << "nothing is saved";
}

TEST_F(StatesTest, WithoutARuleActivityDecides) {
  AddInstances({"a"});
  Check();
  EXPECT_EQ(Live("a"), AgentState::Working);
  Tick(kQuietTime);
  EXPECT_EQ(Live("a"), AgentState::Waiting) << "quiet for three seconds";
  EXPECT_EQ(notified_, std::vector<std::string>{"a waits for you"});
}

TEST_F(StatesTest, OnlyPanesThatChangedAreRead) {
  AddInstances({"a", "b", "c"});
  Check();
  EXPECT_EQ(Count(Method::ReadScreen), 3) << "each read once to begin with";
  for (int i = 0; i < 10; ++i) Check();
  EXPECT_EQ(Count(Method::ReadScreen), 3) << "quiet panes are not read again";

  Touch("b", now_);
  Check();
  EXPECT_EQ(Count(Method::ReadScreen, "b"), 2);
  EXPECT_EQ(Count(Method::ReadScreen), 4);
  const std::vector<testing::WorkspaceCall> reads = Calls(Method::ReadScreen, "b");
  EXPECT_EQ(reads.back().Height, 23) << "the bottom of a pane of known height";

  // A cursor high on the screen: the next reading ends at its line, and
  // takes what is below it too.
  session::ScreenReading high = Reading(std::nullopt);
  high.CursorY = 4;
  Shows("c", high);
  Check();
  Touch("c", now_);
  Check();
  EXPECT_EQ(Calls(Method::ReadScreen, "c").back().Height, 5);
}

TEST_F(StatesTest, TheSelectedAgentIsNotToldWhileTheTerminalHasTheFocus) {
  AddInstances({"a", "b"});  // b is selected
  Check();
  Send(term::FocusMsg{true});
  Shows("a", Reading(AgentState::Waiting));
  Shows("b", Reading(AgentState::Waiting));
  Check();
  EXPECT_EQ(Live("b"), AgentState::Waiting);
  EXPECT_EQ(notified_, std::vector<std::string>{"a waits for you"});
  EXPECT_EQ(bells_, 1);

  // Looking elsewhere, the user is told of the selected one too.
  Send(term::FocusMsg{false});
  Shows("b", Reading(AgentState::Asking, "Continue? [Y/n]", QuestionKind::YesNo));
  Check();
  EXPECT_EQ(notified_.back(), "b asks: Continue? [Y/n]");
  EXPECT_EQ(bells_, 2);
}

// Inside tmux, tmux's own focus reports count the monitor's control client
// as looking: the session check asks tmux whether the user's client shows
// the monitor's pane instead.
TEST_F(StatesTest, InsideTmuxTmuxTellsWhetherTheMonitorIsLookedAt) {
  MakeApp("/src/app", "agent");
  app_ = std::make_unique<App>(
      [&] {
        State state = InitialState("/src/app", "agent", style::Profile::NoColor);
        state.OwnPane = "%7";
        return state;
      }(),
      app_->GetEffects());
  Resize(100, 30);
  AddInstances({"a"});
  workspace_->InView.For("%7", true);
  Check();
  EXPECT_EQ(S().Focused, Focus::In);
  EXPECT_EQ(Count(Method::PaneInView, "%7"), 1);
  Send(term::FocusMsg{false});
  EXPECT_EQ(S().Focused, Focus::In) << "the terminal's report is not taken";
  Shows("a", Reading(AgentState::Waiting));
  Check();
  EXPECT_TRUE(notified_.empty()) << "the user looks at the selected agent";

  workspace_->InView.For("%7", false);
  Shows("a", Reading(AgentState::Asking, "Go? (y/n)", QuestionKind::YesNo));
  Check();
  EXPECT_EQ(S().Focused, Focus::Out);
  EXPECT_EQ(notified_, std::vector<std::string>{"a asks: Go? (y/n)"});
}

TEST_F(StatesTest, NotificationsAndTheBellTurnOffEachOnItsOwn) {
  for (const bool notify : {false, true}) {
    SCOPED_TRACE(notify);
    MakeApp("/src/app", "agent");
    app_ = std::make_unique<App>(
        [&] {
          State state = InitialState("/src/app", "agent", style::Profile::NoColor);
          state.Notify = notify;
          state.Bell = !notify;
          return state;
        }(),
        app_->GetEffects());
    Resize(100, 30);
    notified_.clear();
    bells_ = 0;
    AddInstances({"a"});
    Check();
    Shows("a", Reading(AgentState::Waiting));
    Check();
    EXPECT_EQ(notified_.size(), notify ? 1u : 0u);
    EXPECT_EQ(bells_, notify ? 0 : 1);
  }
}

TEST_F(StatesTest, AgentsFoundAskingOrWaitingAreNoNewsAndTellHowLong) {
  workspace_->Readings.For("a", Reading(AgentState::Waiting));
  workspace_->Readings.For("b", Reading(AgentState::Asking, "Proceed? (y/n)", QuestionKind::YesNo));
  Touch("a", now_ - minutes(12));
  Touch("b", now_ - std::chrono::hours(3));
  Load({Started("a"), Started("b")});
  Check();
  EXPECT_EQ(Live("a"), AgentState::Waiting);
  EXPECT_EQ(Live("b"), AgentState::Asking);
  EXPECT_TRUE(notified_.empty());
  EXPECT_EQ(bells_, 0);
  // Since its pane last changed.
  EXPECT_TRUE(ScreenHas("◐ a 12m")) << style::StripAnsi(app_->View());
  EXPECT_TRUE(ScreenHas("◆ b 3h"));
  EXPECT_EQ(LiveFor(EntryNamed("a"), now_ + minutes(48)), "1h");
  EXPECT_EQ(LiveFor(EntryNamed("a"), now_ + std::chrono::hours(24)), "1d");
}

// Four agents: a works, b and d wait (d the longer), c asks.
class NeedsYouTest : public StatesTest {
 protected:
  void SetUp() override {
    StatesTest::SetUp();
    workspace_->Readings.For("a", Reading(AgentState::Working));
    workspace_->Readings.For("b", Reading(AgentState::Waiting));
    workspace_->Readings.For("c",
                             Reading(AgentState::Asking, "Allow edit? (y/n)", QuestionKind::YesNo));
    workspace_->Readings.For("d", Reading(AgentState::Waiting));
    Touch("a", now_);
    Touch("b", now_ - minutes(5));
    Touch("c", now_ - minutes(1));
    Touch("d", now_ - minutes(10));
    Load({Started("a"), Started("b"), Started("c"), Started("d")});
    Check();
  }
  std::string Selected() const { return S().Entries[S().Selected].Record().Title; }
};

TEST_F(NeedsYouTest, WGoesToWhoNeedsYouAskingFirstThenLongestWaiting) {
  ASSERT_EQ(Selected(), "a");
  std::vector<std::string> visited;
  for (int i = 0; i < 4; ++i) {
    Drain(Send(Key("w")));
    visited.push_back(Selected());
  }
  EXPECT_EQ(visited, (std::vector<std::string>{"c", "d", "b", "c"}));

  // None needs you: it says so and stays.
  Shows("b", Reading(AgentState::Working));
  Shows("c", Reading(AgentState::Working));
  Shows("d", Reading(AgentState::Working));
  Check();
  Drain(Send(Key("w")));
  EXPECT_EQ(Selected(), "c");
  EXPECT_EQ(S().Message.Text, "No instance needs you");
}

TEST_F(NeedsYouTest, SOrdersTheListNeedsYouFirstAndBack) {
  Drain(Send(Key("s")));
  EXPECT_EQ(S().Order, ListOrder::NeedsYouFirst);
  const std::string screen = style::StripAnsi(app_->View());
  EXPECT_NE(screen.find("needs you first"), std::string::npos) << screen;
  // Rows keep their numbers: c, d, b, then a.
  const std::size_t c = screen.find("3 ◆ c"), d = screen.find("4 ◐ d"), b = screen.find("2 ◐ b"),
                    a = screen.find("1 ● a");
  ASSERT_NE(a, std::string::npos) << screen;
  EXPECT_LT(c, d);
  EXPECT_LT(d, b);
  EXPECT_LT(b, a);
  // The keys and the mouse follow the rows as shown.
  Drain(Send(Key("k")));
  EXPECT_EQ(Selected(), "b") << "the row above a";
  Drain(Send(Mouse(5, 1)));
  EXPECT_EQ(Selected(), "c") << "the first row";
  Drain(Send(Key("j")));
  EXPECT_EQ(Selected(), "d");
  EXPECT_EQ(StateFile().find("needs"), std::string::npos) << "the order is not saved";

  Drain(Send(Key("s")));
  EXPECT_EQ(S().Order, ListOrder::File);
  EXPECT_FALSE(ScreenHas("needs you first"));
  Drain(Send(Key("j")));
  EXPECT_EQ(Selected(), "d") << "d is last in the file's order";
}

TEST_F(NeedsYouTest, ITypesAnAnswerIntoTheSelectedAgent) {
  Drain(Send(Key("w")));  // c, which asks
  Drain(Send(Key("i")));
  ASSERT_EQ(S().Open.Kind, DialogKind::TextInput);
  EXPECT_TRUE(ScreenHas("It asks a yes/no question:"));
  EXPECT_TRUE(ScreenHas("Allow edit? (y/n)"));
  Type("y");
  Drain(Send(Key("enter")));
  EXPECT_EQ(S().Open.Kind, DialogKind::None);
  std::vector<testing::WorkspaceCall> answers = Calls(Method::Answer, "c");
  ASSERT_EQ(answers.size(), 1u);
  EXPECT_EQ(answers[0].Text, "y");

  // A paste keeps its line breaks (a terminal sends them as CR); Esc types
  // nothing.
  Drain(Send(Key("i")));
  Drain(Send(term::KeyMsg{"[first\rsecond\r\nthird]", "first\rsecond\r\nthird"}));
  EXPECT_TRUE(ScreenHas("> first↵second↵third"));
  Drain(Send(Key("enter")));
  answers = Calls(Method::Answer, "c");
  ASSERT_EQ(answers.size(), 2u);
  EXPECT_EQ(answers[1].Text, "first\nsecond\nthird");
  Drain(Send(Key("i")));
  Type("x");
  Drain(Send(Key("esc")));
  EXPECT_EQ(Count(Method::Answer), 2);

  // A failure is told.
  workspace_->Answered.Next(FakeWorkspace::ActionFailure("answer", "The agent of c has exited"));
  Drain(Send(Key("i")));
  Drain(Send(Key("enter")));
  EXPECT_NE(S().Message.Text.find("The agent of c has exited"), std::string::npos)
      << S().Message.Text;
}

TEST_F(NeedsYouTest, NothingIsTypedIntoAnAgentThatDoesNotRun) {
  workspace_->SetSession({"qel_a", Seconds(now_), true, 0, 66, 23});
  Check();
  ASSERT_EQ(Selected(), "a");
  Drain(Send(Key("i")));
  EXPECT_EQ(S().Open.Kind, DialogKind::None);
  EXPECT_EQ(S().Message.Text, "a is not running: there is nothing to answer");

  // One that ends while its answer is typed in the dialog gets none either.
  Drain(Send(Key("j")));
  ASSERT_EQ(Selected(), "b");
  Drain(Send(Key("i")));
  Type("go");
  workspace_->EndSession("qel_b");
  Check();
  Drain(Send(Key("enter")));
  EXPECT_EQ(Count(Method::Answer), 0);
  EXPECT_EQ(S().Message.Text, "b is not running: nothing was typed");
}

}  // namespace
}  // namespace corvalith::tui
