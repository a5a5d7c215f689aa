#include "tui/app.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include "app_fixture.h"

namespace corvalith::tui {
namespace {

using testing::PathExists;

TEST_F(AppTest, StartsWithTheTickAndTheInitializingScreen) {
  term::Cmd init = app_->Init();
  ASSERT_TRUE(init);
  EXPECT_EQ(app_->View(), "Initializing...");
  EXPECT_EQ(S().ActiveTab, Tab::Preview);
  // A tick re-arms itself and brings the time.
  term::Cmd next = Send(TickMsg{now_});
  ASSERT_TRUE(next);
  const auto* batch = next.target<term::internal::BatchCommand>();
  ASSERT_NE(batch, nullptr);
  EXPECT_TRUE(std::any_of(batch->Cmds.begin(), batch->Cmds.end(), [](const term::Cmd& c) {
    return c.target<term::internal::TickCommand>() != nullptr;
  }));
  EXPECT_EQ(S().Now, now_);
  Resize(100, 30);
  EXPECT_EQ(S().Width, 100);
  EXPECT_EQ(S().Height, 30);
  EXPECT_NE(app_->View(), "Initializing...");
}

TEST_F(AppTest, TheRuntimesMessagesReachUpdateAndOthersAreIgnored) {
  EXPECT_FALSE(app_->Update(term::Msg(std::string("not a message of the monitor"))));
  EXPECT_FALSE(app_->Update(term::Msg()));
  app_->Update(term::Msg(term::WindowSizeMsg{90, 20}));
  EXPECT_EQ(S().Width, 90);
  app_->Update(term::Msg(Msg(term::KeyMsg{"?", "?"})));
  EXPECT_EQ(S().Open.Kind, DialogKind::Help);
  app_->Update(term::Msg(term::KeyMsg{"esc", ""}));
  EXPECT_EQ(S().Open.Kind, DialogKind::None);
}

TEST_F(AppTest, NameDialogCreatesAnInstanceThatIsAppendedSelectedAndSaved) {
  Resize(100, 30);
  AddInstances({"first"});
  Send(Key("n"));
  EXPECT_EQ(S().Open.Kind, DialogKind::TextInput);
  EXPECT_EQ(S().Open.Title, "New Instance");
  EXPECT_EQ(S().Open.Text, "Enter instance name:");

  EXPECT_FALSE(Send(Key("enter"))) << "Enter with nothing typed does nothing";
  EXPECT_EQ(S().Open.Kind, DialogKind::TextInput);

  Type("a qjy?");  // j moves the selection rather than typing; y and ? are typed
  EXPECT_EQ(S().Open.Input, "a qy?");
  for (int i = 0; i < 6; ++i) Send(Key("backspace"));  // one more than typed: harmless
  EXPECT_EQ(S().Open.Input, "");
  Type("auth");
  ASSERT_EQ(S().Open.Input, "auth");

  term::Cmd create = Send(Key("enter"));
  EXPECT_EQ(S().Open.Kind, DialogKind::None);
  ASSERT_TRUE(create);
  // The row shows at once, starting, and is not selected yet.
  ASSERT_EQ(Titles(), (std::vector<std::string>{"first", "auth"}));
  EXPECT_TRUE(S().Entries[1].Starting);
  EXPECT_EQ(S().Selected, 0);
  EXPECT_FALSE(Ran("git worktree add /src/app-corvalith-auth corvalith/auth"))
      << "git runs in the command, not in Update";

  term::Msg result = create();
  const auto* created = As<CreatedMsg>(result);
  ASSERT_NE(created, nullptr);
  EXPECT_EQ(created->Id, S().Entries[1].Id);
  ASSERT_TRUE(created->Result.has_value()) << created->Result.error().Message();
  EXPECT_EQ(created->Result->Title, "auth");
  EXPECT_EQ(created->Result->Program, "agent");
  EXPECT_EQ(created->Result->Status, session::Status::Running);
  EXPECT_EQ(created->Result->WorktreePath, "/src/app-corvalith-auth");

  Drain(app_->Update(result));
  EXPECT_EQ(Titles(), (std::vector<std::string>{"first", "auth"}));
  EXPECT_FALSE(S().Entries[1].Starting);
  EXPECT_EQ(S().Entries[1].Record.WorktreePath, "/src/app-corvalith-auth");
  EXPECT_EQ(S().Selected, 1);
  const std::string state = StateFile();
  EXPECT_NE(state.find("\"title\": \"first\""), std::string::npos);
  EXPECT_NE(state.find("\"title\": \"auth\""), std::string::npos);

  // The creation ran the worktree and tmux steps for the typed name.
  EXPECT_TRUE(Ran("git worktree add /src/app-corvalith-auth corvalith/auth"));
  EXPECT_TRUE(RanWith("tmux new-session", "qel_auth"));
}

TEST_F(AppTest, EmptyProgramStartsClaude) {
  MakeApp("/src/app", "");
  Send(Key("n"));
  Type("x");
  term::Cmd create = Send(Key("enter"));
  EXPECT_EQ(S().Entries.back().Record.Program, "claude");
  const term::Msg result = create();
  const auto* created = As<CreatedMsg>(result);
  ASSERT_NE(created, nullptr);
  ASSERT_TRUE(created->Result.has_value());
  EXPECT_EQ(created->Result->Program, "claude");
}

TEST_F(AppTest, FailedCreationIsDroppedShownAndNothingIsSaved) {
  Resize(100, 30);
  executor_->Expect("git", {"worktree", "add"},
                    exec::Result{"", "fatal: invalid reference\n", 128});
  Send(Key("n"));
  Type("bad");
  term::Msg result = Send(Key("enter"))();
  const auto* created = As<CreatedMsg>(result);
  ASSERT_NE(created, nullptr);
  ASSERT_FALSE(created->Result.has_value());
  Drain(app_->Update(result));
  EXPECT_TRUE(S().Entries.empty());
  EXPECT_FALSE(PathExists(statePath_));
  EXPECT_EQ(S().Message.Kind, MessageKind::Error);
  EXPECT_EQ(S().Message.Text.rfind("create bad: create worktree: ", 0), 0u) << S().Message.Text;
}

TEST_F(AppTest, EscapeClosesTheNameDialogWithNothingCreated) {
  Send(Key("n"));
  Type("abc");
  EXPECT_FALSE(Send(Key("esc")));
  EXPECT_EQ(S().Open.Kind, DialogKind::None);
  EXPECT_EQ(S().Open.Input, "");
  EXPECT_TRUE(S().Entries.empty());
  Send(Key("n"));
  EXPECT_EQ(S().Open.Input, "") << "a new dialog starts empty";
}

TEST_F(AppTest, NavigationStaysWithinTheList) {
  AddInstances({"a", "b", "c"});
  EXPECT_EQ(S().Selected, 2);
  Send(Key("down"));
  EXPECT_EQ(S().Selected, 2);
  Send(Key("k"));
  Send(Key("up"));
  EXPECT_EQ(S().Selected, 0);
  Send(Key("up"));
  EXPECT_EQ(S().Selected, 0);
  Send(Key("j"));
  EXPECT_EQ(S().Selected, 1);
}

TEST_F(AppTest, TheListScrollsToKeepTheSelectionInView) {
  Resize(100, 10);  // five lines of rows
  std::vector<session::Instance> records;
  for (const char* t : {"a", "b", "c", "d", "e", "f", "g", "h"}) records.push_back(Started(t));
  Load(records);
  EXPECT_EQ(S().ListOffset, 0);
  for (int i = 0; i < 7; ++i) Send(Key("j"));
  EXPECT_EQ(S().Selected, 7);
  EXPECT_EQ(S().ListOffset, 3);
  EXPECT_TRUE(ScreenHas("8 ● h"));
  EXPECT_FALSE(ScreenHas("1 ● a"));
  Resize(100, 30);  // room for all: back to the top
  EXPECT_EQ(S().ListOffset, 0);
}

TEST_F(AppTest, TabKeyCyclesTheTabs) {
  for (Tab want : {Tab::Diff, Tab::Terminal, Tab::Preview}) {
    Send(Key("tab"));
    EXPECT_EQ(S().ActiveTab, want);
  }
}

TEST_F(AppTest, MouseSelectsRowsAndSwitchesTabsAtWidth100) {
  Resize(100, 30);
  AddInstances({"a", "b", "c"});
  Send(Mouse(29, 1));
  EXPECT_EQ(S().Selected, 0);
  Send(Mouse(29, 3));
  EXPECT_EQ(S().Selected, 2);
  Send(Mouse(10, 0));
  Send(Mouse(10, 4));
  EXPECT_EQ(S().Selected, 2);

  Send(Mouse(30, 3));
  EXPECT_EQ(S().ActiveTab, Tab::Preview);
  Send(Mouse(30, 0));
  EXPECT_EQ(S().ActiveTab, Tab::Diff);
  // A click is a press and a release, and each counts.
  Send(Mouse(30, 2, term::MouseAction::Press));
  Send(Mouse(30, 2, term::MouseAction::Release));
  EXPECT_EQ(S().ActiveTab, Tab::Preview);

  // The wheel over the list selects the row under the pointer.
  term::MouseMsg wheel = Mouse(5, 2);
  wheel.Button = term::MouseButton::WheelDown;
  Send(wheel);
  EXPECT_EQ(S().Selected, 1);
}

TEST_F(AppTest, MouseDoesNothingWhileADialogIsShown) {
  Resize(100, 30);
  AddInstances({"a", "b"});
  Send(Key("?"));
  Send(Mouse(5, 1));
  Send(Mouse(50, 1));
  EXPECT_EQ(S().Selected, 1);
  EXPECT_EQ(S().ActiveTab, Tab::Preview);
}

TEST_F(AppTest, KillWithNoInstanceOpensNoDialog) {
  Send(Key("D"));
  EXPECT_EQ(S().Open.Kind, DialogKind::None);
}

TEST_F(AppTest, KillingTheSelectedLastOfThreeSelectsTheNewLast) {
  Resize(100, 30);
  AddInstances({"a", "b", "c"});
  Send(Key("D"));
  ASSERT_EQ(S().Open.Kind, DialogKind::Confirmation);
  EXPECT_EQ(S().Open.Confirm, ConfirmKind::Kill);
  EXPECT_EQ(S().Open.Title, "Kill Instance");
  EXPECT_EQ(S().Open.Text, "Kill 'c'?");

  term::Cmd kill = Send(Key("y"));
  // The sessions and the worktree go in the background; the row shows it
  // is busy meanwhile.
  EXPECT_EQ(S().Open.Kind, DialogKind::None);
  EXPECT_EQ(Titles(), (std::vector<std::string>{"a", "b", "c"}));
  EXPECT_TRUE(S().Entries[2].Killing);
  EXPECT_TRUE(ScreenHas("◌ c"));
  EXPECT_FALSE(Ran("tmux kill-session -t =qel_c:"));
  Drain(kill);
  EXPECT_EQ(Titles(), (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(S().Selected, 1);
  EXPECT_EQ(StateFile().find("\"title\": \"c\""), std::string::npos);
  EXPECT_NE(StateFile().find("\"title\": \"b\""), std::string::npos);
  EXPECT_TRUE(Ran("tmux kill-session -t =qel_c:"));
  EXPECT_TRUE(Ran("git branch -D corvalith/c"));
  EXPECT_EQ(S().Message.Text, "") << "a kill that went well says nothing";
}

TEST_F(AppTest, WhileAKillRunsTheListIsSavedWithoutItsRowAndTheRowIsLeftAlone) {
  Resize(100, 30);
  AddInstances({"a", "b", "c"});
  Send(Key("k"));  // "b"
  Send(Key("D"));
  term::Cmd kill = Send(Key("y"));
  const auto* batch = kill.target<term::internal::BatchCommand>();
  ASSERT_NE(batch, nullptr);
  ASSERT_EQ(batch->Cmds.size(), 2u);
  Drain(batch->Cmds[0]);  // the save, before the kill has run
  EXPECT_EQ(StateFile().find("\"title\": \"b\""), std::string::npos) << StateFile();
  EXPECT_NE(StateFile().find("\"title\": \"c\""), std::string::npos);

  const int captures = Count("tmux capture-pane");
  Tick();
  EXPECT_EQ(Count("tmux capture-pane"), captures) << "its pane is not taken";
  EXPECT_FALSE(Send(Key("D"))) << "it is being killed already";
  EXPECT_EQ(S().Open.Kind, DialogKind::None);
  EXPECT_FALSE(Send(Key("enter")));
  Send(Key("p"));
  EXPECT_EQ(S().Message.Text, "b is busy");

  // The selection moves on meanwhile and stays on its entry.
  Send(Key("j"));
  ASSERT_EQ(S().Selected, 2);
  Drain(batch->Cmds[1]);
  EXPECT_EQ(Titles(), (std::vector<std::string>{"a", "c"}));
  EXPECT_EQ(S().Selected, 1);
  EXPECT_EQ(S().Entries[1].Record.Title, "c");
}

TEST_F(AppTest, KillingTheOnlyInstanceLeavesAnEmptyList) {
  AddInstances({"solo"});
  Drain(Send(Key("D")));
  Drain(Send(Key("enter")));
  EXPECT_TRUE(S().Entries.empty());
  EXPECT_EQ(S().Selected, 0);
  EXPECT_NE(StateFile().find("\"instances\": []"), std::string::npos);
}

TEST_F(AppTest, ConfirmationKillsTheInstanceItNamesEvenIfTheSelectionMoved) {
  AddInstances({"a", "b", "c"});
  Send(Key("k"));
  Send(Key("k"));  // select "a"
  Send(Key("D"));
  Send(Key("j"));  // the selection moves to "b" behind the dialog
  EXPECT_EQ(S().Selected, 1);
  EXPECT_EQ(S().Open.Text, "Kill 'a'?");
  Drain(Send(Key("y")));
  EXPECT_EQ(Titles(), (std::vector<std::string>{"b", "c"}));
  EXPECT_TRUE(Ran("tmux kill-session -t =qel_a:"));
  EXPECT_FALSE(Ran("tmux kill-session -t =qel_b:"));
}

TEST_F(AppTest, ACreationFinishingBehindTheKillDialogDoesNotChangeItsTarget) {
  AddInstances({"a", "b"});
  Send(Key("k"));  // select "a"
  Send(Key("n"));
  Type("d");
  Send(Key("enter"));  // "d" starts
  const EntryId d = S().Entries.back().Id;
  Send(Key("D"));
  EXPECT_EQ(S().Open.Text, "Kill 'a'?");
  Drain(Send(CreatedMsg{d, Started("d")}));
  EXPECT_EQ(S().Selected, 2) << "the finished creation is selected";
  Drain(Send(Key("y")));
  EXPECT_EQ(Titles(), (std::vector<std::string>{"b", "d"}));
}

TEST_F(AppTest, AnEntryStillStartingCannotBeKilledAndIsNotSaved) {
  AddInstances({"a"});
  Send(Key("n"));
  Type("b");
  Send(Key("enter"));
  Send(Key("j"));  // select "b", still starting
  ASSERT_EQ(S().Selected, 1);
  Send(Key("D"));
  EXPECT_EQ(S().Open.Kind, DialogKind::None);
  EXPECT_EQ(S().Message.Text, "b is still starting");
  EXPECT_EQ(S().Message.Kind, MessageKind::Info);

  // A save while it starts leaves it out.
  Send(Key("k"));
  Send(Key("D"));
  Drain(Send(Key("y")));
  EXPECT_EQ(Titles(), std::vector<std::string>{"b"});
  EXPECT_NE(StateFile().find("\"instances\": []"), std::string::npos) << StateFile();
}

TEST_F(AppTest, NoClosesTheKillDialog) {
  AddInstances({"a"});
  Send(Key("D"));
  Send(Key("n"));
  EXPECT_EQ(S().Open.Kind, DialogKind::None);
  EXPECT_EQ(Titles(), std::vector<std::string>{"a"});
}

TEST_F(AppTest, AKillThatFailedIsShown) {
  Resize(100, 30);
  // One short failure fits on the hint bar.
  session::KillReport one;
  one.Failures.push_back(Error("tmux kill-session failed (exit 1): no"));
  Send(KilledMsg{0, "a", one});
  EXPECT_EQ(S().Message.Text, "kill a: tmux kill-session failed (exit 1): no");
  EXPECT_EQ(S().Message.Kind, MessageKind::Error);
  EXPECT_EQ(S().Open.Kind, DialogKind::None);

  // Several are listed, one a line, in a dialog of their own.
  session::KillReport two;
  two.Failures.push_back(Error("remove worktree: busy\n"));
  two.Failures.push_back(Error("delete branch: locked"));
  Send(KilledMsg{0, "b", two});
  ASSERT_EQ(S().Open.Kind, DialogKind::Message);
  EXPECT_EQ(S().Open.Title, "Failed: kill b");
  EXPECT_EQ(S().Open.Text, "kill b: remove worktree: busy\ndelete branch: locked");
  EXPECT_TRUE(ScreenHas("delete branch: locked"));
  Send(Key("enter"));
  EXPECT_EQ(S().Open.Kind, DialogKind::None);
}

TEST_F(AppTest, ASaveThatFailedIsShown) {
  // The state file's directory cannot be made: its place is a file.
  testing::WriteFile(home_ / "blocked", "");
  MakeApp("/src/app", "agent", home_ / "blocked/state.json");
  Resize(200, 30);
  AddInstances({"a"});
  EXPECT_EQ(Titles(), std::vector<std::string>{"a"}) << "the list in memory stays";
  EXPECT_EQ(S().Message.Kind, MessageKind::Error);
  EXPECT_EQ(S().Message.Text.rfind("save state: ", 0), 0u) << S().Message.Text;
}

TEST_F(AppTest, TheSavedListIsLoadedAndAnUnreadableOneIsToldInADialog) {
  Load({Started("a"), Started("b")});
  EXPECT_EQ(Titles(), (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(S().Selected, 0);
  EXPECT_FALSE(PathExists(statePath_)) << "loading saves nothing";

  MakeApp("/src/app", "agent");
  testing::WriteFile(statePath_, "{ not json");
  session::Store store(statePath_);
  Send(LoadedMsg{store.Load()});
  EXPECT_TRUE(S().Entries.empty());
  ASSERT_EQ(S().Open.Kind, DialogKind::Message);
  EXPECT_EQ(S().Open.Title, "Failed: load state");
  EXPECT_EQ(S().Open.Text.rfind("load state: ", 0), 0u) << S().Open.Text;
  EXPECT_NE(S().Open.Text.find("moved aside to " + statePath_ + ".corrupt-"), std::string::npos)
      << S().Open.Text;
  Send(Key("esc"));
  EXPECT_EQ(S().Open.Kind, DialogKind::None);
}

TEST_F(AppTest, AMessageLastsFiveSecondsOfTicksOrUntilTheNextKey) {
  Resize(100, 30);
  AddInstances({"a"});
  Send(Key("n"));
  Type("b");
  Send(Key("enter"));
  Send(Key("j"));
  Tick();
  Send(Key("D"));  // b is still starting
  ASSERT_EQ(S().Message.Text, "b is still starting");
  EXPECT_TRUE(ScreenHas("b is still starting"));
  EXPECT_EQ(S().Message.Until, now_ + kMessageTime);
  Tick(std::chrono::milliseconds(4500));
  EXPECT_EQ(S().Message.Text, "b is still starting");
  Tick(std::chrono::milliseconds(500));
  EXPECT_EQ(S().Message.Text, "");
  EXPECT_TRUE(ScreenHas("n new │ D kill"));

  Send(Key("D"));
  Send(Key("x"));  // any key
  EXPECT_EQ(S().Message.Text, "");
}

TEST_F(AppTest, ALongErrorOpensAMessageDialogUnlessADialogIsOpen) {
  Resize(40, 20);
  session::KillReport report;
  report.Failures.push_back(Error("a failure far too long for a bar of forty cells"));
  Send(KilledMsg{0, "a", report});
  ASSERT_EQ(S().Open.Kind, DialogKind::Message);
  EXPECT_EQ(S().Message.Text, "");
  Send(Key("esc"));

  Send(Key("?"));
  Send(KilledMsg{0, "a", report});
  EXPECT_EQ(S().Open.Kind, DialogKind::Help) << "the open dialog stays";
  EXPECT_EQ(S().Message.Text, "kill a: a failure far too long for a bar of forty cells");
}

TEST_F(AppTest, HelpTogglesAndIgnoresEnter) {
  Send(Key("?"));
  EXPECT_EQ(S().Open.Kind, DialogKind::Help);
  Send(Key("enter"));
  EXPECT_EQ(S().Open.Kind, DialogKind::Help);
  Send(Key("?"));
  EXPECT_EQ(S().Open.Kind, DialogKind::None);
  Send(Key("?"));
  Send(Key("esc"));
  EXPECT_EQ(S().Open.Kind, DialogKind::None);
}

TEST_F(AppTest, CtrlCClosesADialogAndQuitsOtherwise) {
  Resize(100, 30);
  Send(Key("?"));
  EXPECT_FALSE(Send(Key("ctrl+c")));
  EXPECT_EQ(S().Open.Kind, DialogKind::None);
  EXPECT_FALSE(S().Quitting);

  term::Cmd quit = Send(Key("ctrl+c"));
  ASSERT_TRUE(quit);
  term::Msg msg = quit();
  EXPECT_NE(std::any_cast<term::QuitMsg>(&msg), nullptr);
  EXPECT_TRUE(S().Quitting);
  EXPECT_EQ(app_->View(), "");
}

}  // namespace
}  // namespace corvalith::tui
