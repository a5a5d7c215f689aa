#include "tui/app.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include "app_fixture.h"

namespace corvalith::tui {
namespace {

using testing::PathExists;

TEST_F(AppTest, StartsWithTheTickAndTheInitializingScreen) {
  Cmd init = app_->Init();
  ASSERT_TRUE(init);
  EXPECT_EQ(app_->View(), "Initializing...");
  EXPECT_EQ(S().ActiveTab, Tab::Preview);
  // A tick re-arms itself and brings the time.
  Cmd next = Send(TickMsg{now_});
  ASSERT_TRUE(next);
  const auto* batch = std::get_if<term::Batch<Msg>>(&next.Value);
  ASSERT_NE(batch, nullptr);
  EXPECT_TRUE(std::any_of(batch->Cmds.begin(), batch->Cmds.end(), [](const Cmd& c) {
    return std::holds_alternative<term::Tick<Msg>>(c.Value);
  }));
  EXPECT_EQ(S().Now, now_);
  Resize(100, 30);
  EXPECT_EQ(S().Width, 100);
  EXPECT_EQ(S().Height, 30);
  EXPECT_NE(app_->View(), "Initializing...");
}

TEST_F(AppTest, TheRuntimesMessagesReachUpdate) {
  app_->Update(term::WindowSizeMsg{90, 20});
  EXPECT_EQ(S().Width, 90);
  app_->Update(term::KeyMsg{"?", "?"});
  EXPECT_EQ(S().Open.Kind, DialogKind::Help);
  app_->Update(term::KeyMsg{"esc", ""});
  EXPECT_EQ(S().Open.Kind, DialogKind::None);
}

TEST_F(AppTest, NameDialogCreatesAnInstanceThatIsAppendedSelectedAndSaved) {
  Resize(100, 30);
  AddInstances({"first"});
  Send(Key("n"));
  EXPECT_EQ(S().Open.Kind, DialogKind::TextInput);
  EXPECT_EQ(S().Open.Title, "New Instance");
  EXPECT_EQ(S().Open.Text, "Enter instance name:");
  EXPECT_EQ(S().Open.Step, TextStep::Name);
  EXPECT_FALSE(S().Open.AskPrompt);

  Type("a qjky?");  // every letter is typed, j and k too
  EXPECT_EQ(S().Open.Input, "a qjky?");
  EXPECT_EQ(S().Selected, 0) << "j and k did not move the selection";
  for (int i = 0; i < 8; ++i) Send(Key("backspace"));  // one more than typed: harmless
  EXPECT_EQ(S().Open.Input, "");
  Type("auth");
  ASSERT_EQ(S().Open.Input, "auth");

  // Enter asks whether the name is free; nothing is made meanwhile.
  Cmd check = Send(Key("enter"));
  ASSERT_TRUE(check);
  EXPECT_EQ(S().Open.Kind, DialogKind::TextInput);
  EXPECT_TRUE(S().Open.Checking);
  EXPECT_TRUE(ScreenHas("Checking the name…"));
  EXPECT_FALSE(Send(Key("enter"))) << "one check at a time";
  EXPECT_EQ(Titles(), std::vector<std::string>{"first"});

  Cmd create = Send(NameCheckedMsg{"auth", std::optional<std::string>()});
  EXPECT_EQ(S().Open.Kind, DialogKind::None);
  ASSERT_TRUE(create);
  // The row shows at once, starting, and is not selected yet.
  ASSERT_EQ(Titles(), (std::vector<std::string>{"first", "auth"}));
  EXPECT_TRUE(S().Entries[1].Starting);
  EXPECT_EQ(S().Selected, 0);
  EXPECT_EQ(Count(Method::Start), 0) << "the start runs in the command, not in Update";

  Msg result = RunTask(create);
  const auto* created = As<CreatedMsg>(result);
  ASSERT_NE(created, nullptr);
  EXPECT_EQ(created->Id, S().Entries[1].Id);
  ASSERT_TRUE(created->Result.has_value()) << created->Result.error().Message();
  EXPECT_EQ(created->Result->Title, "auth");
  EXPECT_EQ(created->Result->Program, "agent");
  EXPECT_EQ(created->Result->Status, session::Status::Running);
  EXPECT_EQ(created->Result->WorktreePath, workspace_->WorktreeOf("auth"));

  Drain(app_->Update(result));
  EXPECT_EQ(Titles(), (std::vector<std::string>{"first", "auth"}));
  EXPECT_FALSE(S().Entries[1].Starting);
  EXPECT_EQ(S().Entries[1].Record().WorktreePath, workspace_->WorktreeOf("auth"));
  EXPECT_EQ(S().Selected, 1);
  const std::string state = StateFile();
  EXPECT_NE(state.find("\"title\": \"first\""), std::string::npos);
  EXPECT_NE(state.find("\"title\": \"auth\""), std::string::npos);

  // The domain made the record for the typed name and started it, once.
  const auto made = Calls(Method::Create, "auth");
  ASSERT_EQ(made.size(), 1u);
  EXPECT_EQ(made[0].Program, "agent");
  const auto started = Calls(Method::Start);
  ASSERT_EQ(started.size(), 1u);
  EXPECT_EQ(started[0].Subject, "auth");
  EXPECT_EQ(started[0].Record.TmuxSession, "qel_auth") << "the record Create made";
  EXPECT_EQ(started[0].Record.Program, "agent");
}

TEST_F(AppTest, EmptyProgramStartsClaude) {
  MakeApp("/src/app", "");
  Cmd create = Accept("x");
  EXPECT_EQ(S().Entries.back().Record().Program, "claude");
  const Msg result = RunTask(create);
  const auto* created = As<CreatedMsg>(result);
  ASSERT_NE(created, nullptr);
  ASSERT_TRUE(created->Result.has_value());
  EXPECT_EQ(created->Result->Program, "claude");
  ASSERT_EQ(Count(Method::Create, "x"), 1);
  EXPECT_EQ(Calls(Method::Create, "x")[0].Program, "claude");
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
  EXPECT_TRUE(ScreenHas("↓ 4 more"));
  for (int i = 0; i < 7; ++i) Send(Key("j"));
  EXPECT_EQ(S().Selected, 7);
  EXPECT_EQ(S().ListOffset, 4);  // "↑ 4 more" and the last four rows
  EXPECT_TRUE(ScreenHas("↑ 4 more"));
  EXPECT_TRUE(ScreenHas("8 ● h"));
  EXPECT_FALSE(ScreenHas("1 ● a"));
  EXPECT_FALSE(ScreenHas("↓")) << "nothing below";
  Resize(100, 30);  // room for all: back to the top
  EXPECT_EQ(S().ListOffset, 0);
  EXPECT_FALSE(ScreenHas("more"));
}

TEST_F(AppTest, AClickOnAScrolledListSelectsTheRowDrawnThere) {
  Resize(100, 10);  // five lines of list: rows and the markers
  std::vector<session::Instance> records;
  for (const char* t : {"a", "b", "c", "d", "e", "f", "g", "h"}) records.push_back(Started(t));
  Load(records);
  Send(Key("up"));
  for (int i = 0; i < 7; ++i) Send(Key("up"));
  ASSERT_EQ(S().Selected, 0);
  // Lines 1 to 4: rows a to d; line 5: "↓ 4 more", which selects nothing.
  Send(Mouse(5, 5));
  EXPECT_EQ(S().Selected, 0);
  Send(Mouse(5, 4));
  EXPECT_EQ(S().Selected, 3);
  EXPECT_TRUE(ScreenHas("4 ● d"));

  for (int i = 0; i < 4; ++i) Send(Key("j"));
  ASSERT_EQ(S().Selected, 7);
  // Line 1: "↑ 4 more"; lines 2 to 5: rows e to h.
  Send(Mouse(5, 1));
  EXPECT_EQ(S().Selected, 7);
  Send(Mouse(5, 2));
  EXPECT_EQ(S().Selected, 4);
  EXPECT_EQ(S().ListOffset, 4) << "the row clicked was in view: nothing moves";
  Send(Mouse(5, 4));
  EXPECT_EQ(S().Selected, 6);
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

  // Left of the labels, on the top lines: the next tab.
  Send(Mouse(30, 3));
  EXPECT_EQ(S().ActiveTab, Tab::Preview);
  Send(Mouse(30, 0));
  EXPECT_EQ(S().ActiveTab, Tab::Diff);
  Send(Mouse(30, 0));
  EXPECT_EQ(S().ActiveTab, Tab::Terminal);
  // A label shows its own tab: " Preview " from column 33, " Diff " from
  // 42, " Terminal " from 48, on either line of the bar.
  struct Click {
    int X, Y;
    Tab Want;
  };
  for (const Click& c :
       {Click{33, 1, Tab::Preview}, Click{44, 1, Tab::Diff}, Click{41, 2, Tab::Preview},
        Click{57, 2, Tab::Terminal}, Click{42, 1, Tab::Diff}, Click{47, 1, Tab::Diff}}) {
    Send(Mouse(c.X, c.Y));
    EXPECT_EQ(S().ActiveTab, c.Want) << c.X << "," << c.Y;
  }
}

TEST_F(AppTest, OnlyAPressCountsSoOneClickMovesOneStep) {
  Resize(100, 30);
  AddInstances({"a", "b", "c"});
  // A click on the tab bar is a press and a release: one tab further.
  Send(Mouse(30, 2, term::MouseAction::Press));
  Send(Mouse(30, 2, term::MouseAction::Release));
  EXPECT_EQ(S().ActiveTab, Tab::Diff);
  // Dragging over the bar and releasing on the Terminal label does not pass
  // to the Terminal tab (which would start a shell): neither motion nor the
  // release counts.
  EXPECT_FALSE(Send(Mouse(40, 1, term::MouseAction::Motion)));
  EXPECT_FALSE(Send(Mouse(50, 1, term::MouseAction::Motion)));
  EXPECT_FALSE(Send(Mouse(50, 1, term::MouseAction::Release)));
  EXPECT_EQ(S().ActiveTab, Tab::Diff);

  // The same on the list: the release over another row changes nothing.
  Send(Mouse(5, 1, term::MouseAction::Press));
  EXPECT_EQ(S().Selected, 0);
  Send(Mouse(5, 2, term::MouseAction::Motion));
  Send(Mouse(5, 3, term::MouseAction::Release));
  EXPECT_EQ(S().Selected, 0);

  // Only the left button clicks.
  term::MouseMsg right = Mouse(5, 2);
  right.Button = term::MouseButton::Right;
  Send(right);
  term::MouseMsg middle = Mouse(44, 1);
  middle.Button = term::MouseButton::Middle;
  Send(middle);
  EXPECT_EQ(S().Selected, 0);
  EXPECT_EQ(S().ActiveTab, Tab::Diff);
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
  workspace_->KillQuestions.Next(
      session::Question{"Kill Instance", "Kill 'c'? 2 uncommitted files will be deleted."});
  Drain(Send(Key("D")));
  ASSERT_EQ(S().Open.Kind, DialogKind::Confirmation);
  EXPECT_EQ(S().Open.Confirm, ConfirmKind::Kill);
  EXPECT_EQ(S().Open.Title, "Kill Instance");
  EXPECT_EQ(S().Open.Text, "Kill 'c'? 2 uncommitted files will be deleted.");
  EXPECT_EQ(Count(Method::AskKill, "c"), 1);

  Cmd kill = Send(Key("y"));
  // The sessions and the worktree go in the background; the row shows it
  // is busy meanwhile.
  EXPECT_EQ(S().Open.Kind, DialogKind::None);
  EXPECT_EQ(Titles(), (std::vector<std::string>{"a", "b", "c"}));
  EXPECT_TRUE(S().Entries[2].Killing);
  EXPECT_TRUE(ScreenHas("◌ c"));
  EXPECT_EQ(Count(Method::Kill), 0);
  Drain(kill);
  EXPECT_EQ(Titles(), (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(S().Selected, 1);
  EXPECT_EQ(StateFile().find("\"title\": \"c\""), std::string::npos);
  EXPECT_NE(StateFile().find("\"title\": \"b\""), std::string::npos);
  ASSERT_EQ(Count(Method::Kill), 1);
  EXPECT_EQ(Calls(Method::Kill)[0].Record.TmuxSession, "qel_c");
  EXPECT_EQ(S().Message.Text, "") << "a kill that went well says nothing";
}

TEST_F(AppTest, WhileAKillRunsTheListIsSavedWithoutItsRowAndTheRowIsLeftAlone) {
  Resize(100, 30);
  AddInstances({"a", "b", "c"});
  Send(Key("k"));  // "b"
  Drain(Send(Key("D")));
  Cmd kill = Send(Key("y"));
  const auto* batch = std::get_if<term::Batch<Msg>>(&kill.Value);
  ASSERT_NE(batch, nullptr);
  ASSERT_EQ(batch->Cmds.size(), 2u);
  Drain(batch->Cmds[0]);  // the save, before the kill has run
  EXPECT_EQ(StateFile().find("\"title\": \"b\""), std::string::npos) << StateFile();
  EXPECT_NE(StateFile().find("\"title\": \"c\""), std::string::npos);

  const int captures = Count(Method::Capture);
  Tick();
  EXPECT_EQ(Count(Method::Capture), captures) << "its pane is not taken";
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
  EXPECT_EQ(S().Entries[1].Record().Title, "c");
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
  Drain(Send(Key("D")));
  Send(Key("j"));  // the selection moves to "b" behind the dialog
  EXPECT_EQ(S().Selected, 1);
  EXPECT_EQ(S().Open.Text.rfind("Kill 'a'?", 0), 0u) << S().Open.Text;
  Drain(Send(Key("y")));
  EXPECT_EQ(Titles(), (std::vector<std::string>{"b", "c"}));
  EXPECT_EQ(Count(Method::Kill, "a"), 1);
  EXPECT_EQ(Count(Method::Kill), 1);
}

TEST_F(AppTest, ACreationFinishingBehindTheKillDialogDoesNotChangeItsTarget) {
  AddInstances({"a", "b"});
  Send(Key("k"));  // select "a"
  Accept("d");     // "d" starts
  const EntryId d = S().Entries.back().Id;
  Drain(Send(Key("D")));
  EXPECT_EQ(S().Open.Text.rfind("Kill 'a'?", 0), 0u) << S().Open.Text;
  Drain(Send(CreatedMsg{d, Started("d")}));
  EXPECT_EQ(S().Selected, 2) << "the finished creation is selected";
  Drain(Send(Key("y")));
  EXPECT_EQ(Titles(), (std::vector<std::string>{"b", "d"}));
}

TEST_F(AppTest, AnEntryStillStartingCannotBeKilledAndIsNotSaved) {
  AddInstances({"a"});
  Accept("b");
  Send(Key("j"));  // select "b", still starting
  ASSERT_EQ(S().Selected, 1);
  EXPECT_FALSE(Send(Key("D")));
  EXPECT_EQ(S().Open.Kind, DialogKind::None);
  EXPECT_EQ(S().Message.Text, "b is still starting");
  EXPECT_EQ(S().Message.Kind, MessageKind::Info);

  // A save while it starts leaves it out.
  Send(Key("k"));
  Drain(Send(Key("D")));
  Drain(Send(Key("y")));
  EXPECT_EQ(Titles(), std::vector<std::string>{"b"});
  EXPECT_NE(StateFile().find("\"instances\": []"), std::string::npos) << StateFile();
}

TEST_F(AppTest, NoClosesTheKillDialog) {
  AddInstances({"a"});
  Drain(Send(Key("D")));
  ASSERT_EQ(S().Open.Kind, DialogKind::Confirmation);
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
  Accept("b");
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

TEST_F(AppTest, CtrlCMakesNothingAtEitherStepOfACreation) {
  Resize(100, 30);
  // At the name, with n and with N.
  for (const char* key : {"n", "N"}) {
    Send(Key(key));
    Type("auth");
    EXPECT_FALSE(Send(Key("ctrl+c"))) << key;
    EXPECT_EQ(S().Open.Kind, DialogKind::None) << key;
    EXPECT_FALSE(S().Quitting);
  }
  // At the prompt: the dialog says what Esc and Ctrl+C do, and Ctrl+C
  // leaves with nothing made, where Esc would create the instance.
  EXPECT_FALSE(Accept("auth", "N"));
  ASSERT_EQ(S().Open.Step, TextStep::Prompt);
  EXPECT_TRUE(ScreenHas("Esc for no prompt · Ctrl+C to cancel"));
  Type("fix the login");
  EXPECT_FALSE(Send(Key("ctrl+c")));
  EXPECT_EQ(S().Open.Kind, DialogKind::None);
  EXPECT_TRUE(S().Entries.empty());
  EXPECT_FALSE(S().Quitting);
  EXPECT_EQ(Count(Method::Start), 0);
  EXPECT_FALSE(PathExists(statePath_));
  // The name is free again: the next N asks for it afresh.
  Send(Key("N"));
  EXPECT_EQ(S().Open.Step, TextStep::Name);
  EXPECT_EQ(S().Open.Input, "");
}

TEST_F(AppTest, CtrlCClosesADialogAndQuitsOtherwise) {
  Resize(100, 30);
  Send(Key("?"));
  EXPECT_FALSE(Send(Key("ctrl+c")));
  EXPECT_EQ(S().Open.Kind, DialogKind::None);
  EXPECT_FALSE(S().Quitting);

  Cmd quit = Send(Key("ctrl+c"));
  ASSERT_TRUE(quit);
  EXPECT_TRUE(std::holds_alternative<term::Quit>(quit.Value));
  EXPECT_TRUE(S().Quitting);
  EXPECT_EQ(app_->View(), "");
}

// --- Typing, checking and prompting ------------------------------------

TEST_F(AppTest, TheNameDialogTypesWhatIsTypedAndPasted) {
  Resize(100, 30);
  AddInstances({"a", "b"});
  struct Case {
    std::vector<term::KeyMsg> Keys;
    std::string Input;
  };
  const Case cases[] = {
      {{Key("q"), Key("u"), Key("i"), Key("c"), Key("k")}, "quick"},
      {{Key("j"), Key("w"), Key("t"), Key("-"), Key("t"), Key("o"), Key("k")}, "jwt-tok"},
      // A paste types its text without its line breaks.
      {{term::KeyMsg{"[jwt\r\ntokens\n]", "jwt\r\ntokens\n"}}, "jwttokens"},
      // Nor does anything that would drive the terminal get in.
      {{term::KeyMsg{"[a\x1b[2Jb\x1b]2;t\x07"
                     "c\x01]",
                     "a\x1b[2Jb\x1b]2;t\x07"
                     "c\x01"}},
       "abc"},
      // Characters beyond ASCII are typed; Backspace takes the whole last one.
      {{Key("x"), term::KeyMsg{"é", "é"}, term::KeyMsg{"語", "語"}}, "xé語"},
      {{Key("x"), term::KeyMsg{"é", "é"}, term::KeyMsg{"😀", "😀"}, Key("backspace")}, "xé"},
      {{term::KeyMsg{"é", "é"}, Key("backspace")}, ""},
      // Backspace takes a whole grapheme cluster: the family emoji, a
      // letter with the mark typed after it.
      {{Key("x"), term::KeyMsg{"[👨‍👩‍👧]", "👨‍👩‍👧"}, Key("backspace")}, "x"},
      {{Key("x"), term::KeyMsg{"👨", "👨"}, term::KeyMsg{"\u200d", "\u200d"},
        term::KeyMsg{"👩", "👩"}, Key("backspace")},
       "x"},
      {{Key("x"), Key("e"), term::KeyMsg{"\u0301", "\u0301"}, Key("backspace")}, "x"},
      // Ctrl+H erases like Backspace.
      {{Key("a"), Key("b"), term::KeyMsg{"ctrl+h", ""}}, "a"},
      // A key named by its character alone, without its text.
      {{term::KeyMsg{"ü", ""}}, "ü"},
      // Keys that type nothing.
      {{Key("tab"), Key("up"), term::KeyMsg{"alt+a", "a"}, term::KeyMsg{"f5", ""}}, ""},
  };
  for (const Case& c : cases) {
    Send(Key("n"));
    for (const term::KeyMsg& key : c.Keys) Send(key);
    EXPECT_EQ(S().Open.Input, c.Input);
    EXPECT_EQ(S().Open.Kind, DialogKind::TextInput);
    Send(Key("esc"));
  }
  EXPECT_EQ(S().Selected, 0) << "only up moved the selection";

  // Behind a confirmation, j and k still move the selection.
  Drain(Send(Key("D")));
  ASSERT_EQ(S().Open.Kind, DialogKind::Confirmation);
  Send(Key("j"));
  EXPECT_EQ(S().Selected, 1);
  Send(Key("k"));
  EXPECT_EQ(S().Selected, 0);
}

TEST_F(AppTest, ATypedNameIsBoundedAndCutAtACharacter) {
  Send(Key("n"));
  const std::string paste(5000, 'x');
  Send(term::KeyMsg{"[" + paste + "]", paste});
  EXPECT_EQ(S().Open.Input.size(), 1024u);
  Send(Key("backspace"));
  Send(term::KeyMsg{"é", "é"});  // two bytes: one is left, so it does not fit
  EXPECT_EQ(S().Open.Input, std::string(1023, 'x'));
}

TEST_F(AppTest, ARefusedNameKeepsTheDialogOpenWithTheTextAndTheReason) {
  Resize(100, 30);
  Send(Key("n"));
  Type("a b");
  ASSERT_TRUE(Send(Key("enter")));
  EXPECT_FALSE(Send(NameCheckedMsg{"a b", std::optional<std::string>("no spaces, please")}));
  ASSERT_EQ(S().Open.Kind, DialogKind::TextInput);
  EXPECT_EQ(S().Open.Input, "a b");
  EXPECT_EQ(S().Open.Reason, "no spaces, please");
  EXPECT_FALSE(S().Open.Checking);
  EXPECT_TRUE(ScreenHas("> a b█"));
  EXPECT_TRUE(ScreenHas("no spaces, please"));
  EXPECT_TRUE(S().Entries.empty());

  // Editing the name takes the reason away.
  Send(Key("backspace"));
  EXPECT_EQ(S().Open.Reason, "");
  Send(Key("backspace"));
  Type("-b");

  // A name that could not be checked says so.
  ASSERT_TRUE(Send(Key("enter")));
  Send(NameCheckedMsg{"a-b", Expected<std::optional<std::string>>(Fail(Error("git: not found")))});
  EXPECT_EQ(S().Open.Reason, "The name could not be checked: git: not found");

  // A key typed while the name is checked waits for the answer, and then
  // edits the name that was refused.
  ASSERT_TRUE(Send(Key("enter")));
  Type("c");
  EXPECT_EQ(S().Open.Input, "a-b");
  EXPECT_FALSE(Send(NameCheckedMsg{"a-b", std::optional<std::string>("taken")}));
  EXPECT_EQ(S().Open.Kind, DialogKind::TextInput);
  EXPECT_EQ(S().Open.Input, "a-bc");
  EXPECT_FALSE(S().Open.Checking);
  EXPECT_TRUE(S().Entries.empty());

  // An answer after the dialog closed changes nothing.
  ASSERT_TRUE(Send(Key("enter")));
  Send(Key("esc"));
  EXPECT_FALSE(Send(NameCheckedMsg{"a-bc", std::optional<std::string>()}));
  EXPECT_EQ(S().Open.Kind, DialogKind::None);
  EXPECT_TRUE(S().Entries.empty());
}

// The check is the domain's: the monitor asks it about the typed name, in
// the background, with the program it starts and every entry's record,
// those still starting included, and shows what it answers. A name it
// accepts makes a record created at the domain's time of the answer.
TEST_F(AppTest, TheCheckAsksTheDomainAboutTheNameWithEveryRecord) {
  MakeApp("/src/app", "sh");
  Resize(100, 30);
  AddInstances({"a"});
  Accept("held");  // still starting
  workspace_->NameChecks.For("taken", std::optional<std::string>("qel_taken is running"));
  workspace_->NameChecks.For("broken", Fail(Error("git: not found")));
  const session::Timestamp answered = session::Timestamp::FromUnix(1767225600, 5, 3600);
  workspace_->SetNow(answered);
  struct Case {
    std::string Name;
    std::string Reason;  // under the field; "" when the name is accepted
  };
  const Case cases[] = {
      {"taken", "qel_taken is running"},
      {"broken", "The name could not be checked: git: not found"},
      {"fresh", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    Send(Key("n"));
    Type(c.Name);
    const Cmd check = Send(Key("enter"));
    ASSERT_TRUE(check);
    EXPECT_EQ(Count(Method::CheckNewName, c.Name), 0) << "asked in the command, not in Update";
    Drain(check);
    const auto asked = Calls(Method::CheckNewName, c.Name);
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_EQ(asked[0].Program, "sh");
    std::vector<std::string> records;
    for (const session::Instance& r : asked[0].Records) records.push_back(r.Title);
    EXPECT_EQ(records, (std::vector<std::string>{"a", "held"}));
    if (c.Reason.empty()) {
      EXPECT_EQ(S().Open.Kind, DialogKind::None);
      EXPECT_EQ(Titles(), (std::vector<std::string>{"a", "held", "fresh"}));
      EXPECT_EQ(S().Entries.back().Record().CreatedAt, answered);
    } else {
      EXPECT_EQ(S().Open.Reason, c.Reason);
      EXPECT_EQ(Titles(), (std::vector<std::string>{"a", "held"}));
      Send(Key("esc"));
    }
  }
}

TEST_F(AppTest, NAsksForAPromptAfterTheName) {
  Resize(100, 30);
  // Esc at the name creates nothing, as with n.
  Send(Key("N"));
  EXPECT_TRUE(S().Open.AskPrompt);
  Send(Key("esc"));
  EXPECT_EQ(S().Open.Kind, DialogKind::None);

  EXPECT_FALSE(Accept("auth", "N")) << "no creation yet";
  ASSERT_EQ(S().Open.Kind, DialogKind::TextInput);
  EXPECT_EQ(S().Open.Step, TextStep::Prompt);
  EXPECT_EQ(S().Open.Name, "auth");
  EXPECT_EQ(S().Open.Input, "");
  EXPECT_EQ(S().Open.Text, "Enter a prompt for auth:");
  EXPECT_TRUE(S().Entries.empty());
  EXPECT_TRUE(ScreenHas("Enter to create · Esc for no prompt"));

  // The prompt is typed with the name's rules.
  Type("fix jk");
  Send(term::KeyMsg{"[ the\nlogin]", " the\nlogin"});
  Send(term::KeyMsg{"ctrl+h", ""});
  EXPECT_EQ(S().Open.Input, "fix jk thelogi");
  EXPECT_FALSE(Send(Key("q"))) << "q is typed";
  Cmd create = Send(Key("enter"));
  ASSERT_TRUE(create);
  EXPECT_EQ(S().Open.Kind, DialogKind::None);
  ASSERT_EQ(Titles(), std::vector<std::string>{"auth"});
  EXPECT_TRUE(S().Entries[0].Starting);

  // Esc at the prompt creates the instance without one.
  Accept("api", "N");
  Type("never sent");
  ASSERT_EQ(S().Open.Step, TextStep::Prompt);
  EXPECT_TRUE(Send(Key("esc")));
  EXPECT_EQ(S().Open.Kind, DialogKind::None);
  EXPECT_EQ(Titles(), (std::vector<std::string>{"auth", "api"}));
}

// --- Others' changes to the state file ----------------------------------

class RefreshTest : public AppTest {
 protected:
  void SetUp() override {
    watchStateFile_ = true;
    AppTest::SetUp();
  }
  // Asks the file for its changes (a tick kRefreshPeriod after the last
  // ask), without running the question: the answer is the test's.
  void Ask() {
    now_ += kRefreshPeriod;
    Send(TickMsg{now_});
    ASSERT_TRUE(S().RefreshInFlight);
  }
  Cmd Answer(std::vector<session::Instance> records) {
    return Send(StoreRefreshedMsg{std::optional<std::vector<session::Instance>>(records)});
  }
  static session::Instance With(session::Instance record, session::Status status) {
    record.Status = status;
    return record;
  }
};

TEST_F(RefreshTest, RecordsThatAppearedWentOrChangedAreTakenIn) {
  Resize(100, 30);
  Load({Started("a"), Started("b"), Started("c")});
  Send(Key("j"));  // "b"
  Ask();
  // Made here after the question was asked: not in the answer, and kept.
  Add(Started("d"));
  Send(Key("k"));
  Send(Key("k"));  // "b" again
  ASSERT_EQ(S().Selected, 1);

  Answer({With(Started("a"), session::Status::Paused), Started("b"), Started("e")});
  EXPECT_EQ(Titles(), (std::vector<std::string>{"a", "b", "d", "e"}));
  EXPECT_EQ(S().Entries[0].Record().Status, session::Status::Paused);
  EXPECT_EQ(S().Selected, 1) << "still on b";
  EXPECT_EQ(S().Entries[1].Record().Title, "b");
  EXPECT_FALSE(S().RefreshInFlight);
  EXPECT_TRUE(ScreenHas("4 ● e"));
  EXPECT_FALSE(ScreenHas("● c"));

  // The file did not change: nothing does.
  Ask();
  Send(StoreRefreshedMsg{std::optional<std::vector<session::Instance>>()});
  EXPECT_EQ(Titles(), (std::vector<std::string>{"a", "b", "d", "e"}));

  // It was removed (`reset`): every record went.
  Ask();
  Answer({});
  EXPECT_EQ(Titles(), std::vector<std::string>{});
  EXPECT_EQ(S().Selected, 0);
}

TEST_F(RefreshTest, EntriesAtWorkHereAndChangesMadeHereStay) {
  Resize(100, 30);
  Load({Started("a"), Started("b"), Started("c"), Started("d")});
  Ask();
  // Meanwhile, here: b is being killed, c is busy with a push, d is paused
  // (its session ended with a checkout), and "new" is being created.
  Send(Key("j"));
  Drain(Send(Key("D")));
  ASSERT_EQ(S().Open.Kind, DialogKind::Confirmation);
  Send(Key("y"));  // the kill's commands are not run
  ASSERT_TRUE(S().Entries[1].Killing);
  Send(QuestionMsg{S().Entries[2].Id, ConfirmKind::Push,
                   session::CheckoutQuestion{session::Question{"Push", "Push?"}, ""}});
  Send(Key("y"));
  ASSERT_TRUE(S().Entries[2].Busy);
  session::CheckoutReport ended;
  ended.SessionEnded = true;
  Send(CheckedOutMsg{S().Entries[3].Id, ended});
  ASSERT_EQ(S().Entries[3].Record().Status, session::Status::Paused);
  Accept("new");

  // Someone else removed b and c, and changed a and d.
  Answer({With(Started("a"), session::Status::Done), With(Started("d"), session::Status::Done)});
  EXPECT_EQ(Titles(), (std::vector<std::string>{"a", "b", "c", "d", "new"}));
  EXPECT_EQ(S().Entries[0].Record().Status, session::Status::Done) << "changed there only";
  EXPECT_TRUE(S().Entries[1].Killing);
  EXPECT_TRUE(S().Entries[2].Busy);
  EXPECT_EQ(S().Entries[3].Record().Status, session::Status::Paused)
      << "changed here too: this monitor's change stays";
  EXPECT_TRUE(S().Entries[4].Starting);
}

TEST_F(RefreshTest, WhenTheSelectedEntryWentTheSelectionStaysInTheList) {
  Resize(100, 30);
  Load({Started("a"), Started("b"), Started("c")});
  Send(Key("j"));
  Send(Key("j"));  // "c"
  Ask();
  Answer({Started("a")});
  EXPECT_EQ(Titles(), std::vector<std::string>{"a"});
  EXPECT_EQ(S().Selected, 0);
  EXPECT_EQ(S().Live.For, S().Entries[0].Id) << "the tabs show the new selection";
}

TEST_F(RefreshTest, AFileThatCannotBeReadIsToldOnce) {
  Resize(200, 30);
  Load({Started("a")});
  Ask();
  Send(StoreRefreshedMsg{Fail(Error("permission denied"))});
  EXPECT_EQ(S().Message.Text, "read state: permission denied");
  EXPECT_EQ(Titles(), std::vector<std::string>{"a"});
  Send(Key("x"));  // the message goes
  Ask();
  Send(StoreRefreshedMsg{Fail(Error("permission denied"))});
  EXPECT_EQ(S().Message.Text, "") << "told once";
  Ask();
  Send(StoreRefreshedMsg{std::optional<std::vector<session::Instance>>()});
  Ask();
  Send(StoreRefreshedMsg{Fail(Error("permission denied"))});
  EXPECT_EQ(S().Message.Text, "read state: permission denied") << "again after it could be read";
}

// Two monitors on one file: what one saves, the other shows within the
// period, through the real store.
TEST_F(RefreshTest, AnotherMonitorsSaveAppearsWithinThePeriod) {
  Resize(100, 30);
  AddInstances({"a"});
  Tick(kRefreshPeriod);  // the file is as this monitor saved it: nothing new
  EXPECT_EQ(Titles(), std::vector<std::string>{"a"});

  session::Store other(statePath_);
  Expected<std::vector<session::Instance>> theirs = other.Load();
  ASSERT_TRUE(theirs.has_value());
  theirs->push_back(Started("b"));
  ASSERT_TRUE(other.Save(*theirs).has_value());
  Tick(kTickPeriod);
  EXPECT_EQ(Titles(), std::vector<std::string>{"a"}) << "not asked again before the period";
  Tick(kRefreshPeriod);
  EXPECT_EQ(Titles(), (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(S().Selected, 0);
}

// --- The end of the loop --------------------------------------------------

TEST_F(AppTest, TheFinalListHasWhatTheCreationsStillRunningMade) {
  AddInstances({"a"});
  Accept("made");
  Accept("failed");
  Accept("never");
  const EntryId made = S().Entries[1].Id;
  const EntryId failed = S().Entries[2].Id;
  CreationTracker creations;
  creations.Began(made);
  creations.Began(failed);
  EXPECT_FALSE(creations.WaitIdle(std::chrono::milliseconds(1)));
  creations.Ended(made, Started("made"));
  creations.Ended(failed, Expected<session::Instance>(Fail(Error("create worktree: no"))));
  EXPECT_TRUE(creations.WaitIdle(std::chrono::milliseconds(0)));
  EXPECT_EQ(creations.Running(), 0u);

  std::vector<std::string> titles;
  for (const session::Instance& r : FinalRecords(S(), creations)) {
    titles.push_back(r.Title + " " + r.WorktreePath);
  }
  EXPECT_EQ(titles,
            (std::vector<std::string>{"a /src/app-corvalith-a", "made /src/app-corvalith-made"}));
}

TEST_F(AppTest, ACreationReportsToTheTracker) {
  Resize(100, 30);
  Cmd create = Accept("auth");
  ASSERT_TRUE(create);
  const EntryId id = S().Entries.back().Id;
  const Msg msg = RunTask(create);
  ASSERT_NE(As<CreatedMsg>(msg), nullptr);
  const auto& creations = *app_->GetEffects().Creations;
  EXPECT_EQ(creations.Running(), 0u);
  const std::optional<session::Instance> made = creations.Made(id);
  ASSERT_TRUE(made.has_value());
  EXPECT_EQ(made->WorktreePath, workspace_->WorktreeOf("auth"));
  EXPECT_EQ(made->Status, session::Status::Running);
}

TEST_F(AppTest, ACreationWhoseCommandNeverRanIsMadeAfterTheLoopOnce) {
  Resize(100, 30);
  Cmd create = Accept("late");
  ASSERT_TRUE(create);
  const EntryId id = S().Entries.back().Id;
  auto& creations = *app_->GetEffects().Creations;
  // The loop ended before a worker took the command: the monitor runs it.
  creations.RunQueued();
  EXPECT_EQ(creations.Running(), 0u);
  const std::optional<session::Instance> made = creations.Made(id);
  ASSERT_TRUE(made.has_value());
  EXPECT_EQ(made->WorktreePath, workspace_->WorktreeOf("late"));
  std::vector<std::string> titles;
  for (const session::Instance& r : FinalRecords(S(), creations)) titles.push_back(r.Title);
  EXPECT_EQ(titles, (std::vector<std::string>{"late"}));
  // A worker that takes the command afterwards does not start it again.
  ASSERT_EQ(Count(Method::Start, "late"), 1);
  const Msg msg = RunTask(create);
  const auto* created = As<CreatedMsg>(msg);
  ASSERT_NE(created, nullptr);
  EXPECT_FALSE(created->Result.has_value());
  EXPECT_EQ(Count(Method::Start), 1) << "the creation ran a second time";
}

}  // namespace
}  // namespace corvalith::tui
