#include "tui/app.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "app_fixture.h"

namespace corvalith::tui {
namespace {

using testing::PathExists;

TEST_F(AppTest, StartsWithTheTickAndTheInitializingScreen) {
  term::Cmd init = app_->Init();
  ASSERT_TRUE(init);
  EXPECT_EQ(app_->View(), "Initializing...");
  EXPECT_EQ(app_->activeTab, TabPreview);
  // A tick re-arms itself.
  EXPECT_TRUE(Send(tickMsg{}));
  Resize(100, 30);
  EXPECT_EQ(app_->width, 100);
  EXPECT_EQ(app_->height, 30);
  EXPECT_NE(app_->View(), "Initializing...");
}

TEST_F(AppTest, NameDialogCreatesAnInstanceThatIsAppendedSelectedAndSaved) {
  Resize(100, 30);
  AddInstances({"first"});
  Send(Key("n"));
  ASSERT_TRUE(app_->overlay->IsActive());
  EXPECT_EQ(app_->overlay->Active, OverlayTextInput);
  EXPECT_EQ(app_->overlay->Title, "New Instance");
  EXPECT_EQ(app_->overlay->Message, "Enter instance name:");

  EXPECT_FALSE(Send(Key("enter"))) << "Enter with nothing typed does nothing";
  EXPECT_TRUE(app_->overlay->IsActive());

  Type("a qjy?");  // j moves the selection rather than typing; y and ? are typed
  EXPECT_EQ(app_->overlay->InputValue, "a qy?");
  for (int i = 0; i < 6; ++i) Send(Key("backspace"));  // one more than typed: harmless
  EXPECT_EQ(app_->overlay->InputValue, "");
  Type("auth");
  ASSERT_EQ(app_->overlay->InputValue, "auth");

  term::Cmd create = Send(Key("enter"));
  EXPECT_FALSE(app_->overlay->IsActive());
  ASSERT_TRUE(create);
  term::Msg result = create();
  const auto* created = std::any_cast<instanceCreatedMsg>(&result);
  ASSERT_NE(created, nullptr);
  ASSERT_FALSE(created->err.has_value()) << created->err->Message();
  EXPECT_EQ(created->inst->Title, "auth");
  EXPECT_EQ(created->inst->Program, "agent");
  EXPECT_EQ(created->inst->Status, session::StatusRunning);
  EXPECT_EQ(created->inst->WorktreePath, "/src/app-corvalith-auth");

  Send(result);
  EXPECT_EQ(Titles(), (std::vector<std::string>{"first", "auth"}));
  EXPECT_EQ(app_->selectedIndex, 1);
  EXPECT_EQ(app_->instanceList->Selected(), app_->instances[1]);
  const std::string state = StateFile();
  EXPECT_NE(state.find("\"title\": \"first\""), std::string::npos);
  EXPECT_NE(state.find("\"title\": \"auth\""), std::string::npos);

  // The creation ran the worktree and tmux steps for the typed name.
  auto lines = executor_->Lines();
  EXPECT_NE(std::find(lines.begin(), lines.end(),
                      "git worktree add /src/app-corvalith-auth corvalith/auth"),
            lines.end());
  EXPECT_NE(std::find(lines.begin(), lines.end(),
                      "tmux new-session -d -s qel_auth -c /src/app-corvalith-auth agent"),
            lines.end());
}

TEST_F(AppTest, EmptyProgramStartsClaude) {
  AppDeps deps;
  deps.executor = executor_;
  deps.storePath = home_ / "state.json";
  app_ = NewApp("/src/app", "", deps);
  Send(Key("n"));
  Type("x");
  term::Msg result = Send(Key("enter"))();
  EXPECT_EQ(std::any_cast<instanceCreatedMsg>(result).inst->Program, "claude");
}

TEST_F(AppTest, FailedCreationIsDroppedAndNothingIsSaved) {
  executor_->Expect("git", {"worktree", "add"},
                    exec::Result{"", "fatal: invalid reference\n", 128});
  Send(Key("n"));
  Type("bad");
  term::Msg result = Send(Key("enter"))();
  ASSERT_TRUE(std::any_cast<instanceCreatedMsg>(result).err.has_value());
  Send(result);
  EXPECT_TRUE(app_->instances.empty());
  EXPECT_FALSE(PathExists(home_ / "state.json"));
}

TEST_F(AppTest, EscapeClosesTheNameDialogWithNothingCreated) {
  Send(Key("n"));
  Type("abc");
  EXPECT_FALSE(Send(Key("esc")));
  EXPECT_FALSE(app_->overlay->IsActive());
  EXPECT_EQ(app_->overlay->InputValue, "");
  Send(Key("n"));
  EXPECT_EQ(app_->overlay->InputValue, "") << "a new dialog starts empty";
}

TEST_F(AppTest, NavigationStaysWithinTheList) {
  AddInstances({"a", "b", "c"});
  EXPECT_EQ(app_->selectedIndex, 2);
  Send(Key("down"));
  EXPECT_EQ(app_->selectedIndex, 2);
  Send(Key("k"));
  Send(Key("up"));
  EXPECT_EQ(app_->selectedIndex, 0);
  Send(Key("up"));
  EXPECT_EQ(app_->selectedIndex, 0);
  Send(Key("j"));
  EXPECT_EQ(app_->selectedIndex, 1);
  EXPECT_EQ(app_->instanceList->SelectedIndex(), 1);
}

TEST_F(AppTest, TabKeyCyclesTheTabs) {
  for (Tab want : {TabDiff, TabTerminal, TabPreview}) {
    Send(Key("tab"));
    EXPECT_EQ(app_->activeTab, want);
  }
}

TEST_F(AppTest, MouseSelectsRowsAndSwitchesTabsAtWidth100) {
  Resize(100, 30);
  AddInstances({"a", "b", "c"});
  Send(Mouse(29, 1));
  EXPECT_EQ(app_->selectedIndex, 0);
  Send(Mouse(29, 3));
  EXPECT_EQ(app_->selectedIndex, 2);
  Send(Mouse(10, 0));
  Send(Mouse(10, 4));
  EXPECT_EQ(app_->selectedIndex, 2);

  Send(Mouse(30, 3));
  EXPECT_EQ(app_->activeTab, TabPreview);
  Send(Mouse(30, 0));
  EXPECT_EQ(app_->activeTab, TabDiff);
  // A click is a press and a release, and each counts.
  Send(Mouse(30, 2, term::MouseAction::Press));
  Send(Mouse(30, 2, term::MouseAction::Release));
  EXPECT_EQ(app_->activeTab, TabPreview);

  // The wheel over the list selects the row under the pointer.
  term::MouseMsg wheel = Mouse(5, 2);
  wheel.Button = term::MouseButton::WheelDown;
  Send(wheel);
  EXPECT_EQ(app_->selectedIndex, 1);
}

TEST_F(AppTest, MouseDoesNothingWhileADialogIsShown) {
  Resize(100, 30);
  AddInstances({"a", "b"});
  Send(Key("?"));
  Send(Mouse(5, 1));
  Send(Mouse(50, 1));
  EXPECT_EQ(app_->selectedIndex, 1);
  EXPECT_EQ(app_->activeTab, TabPreview);
}

TEST_F(AppTest, KillWithNoInstanceOpensNoDialog) {
  Send(Key("D"));
  EXPECT_FALSE(app_->overlay->IsActive());
}

TEST_F(AppTest, KillingTheSelectedLastOfThreeSelectsTheNewLast) {
  Resize(100, 30);
  AddInstances({"a", "b", "c"});
  Send(Key("D"));
  ASSERT_EQ(app_->overlay->Active, OverlayConfirmation);
  EXPECT_EQ(app_->overlay->Title, "Kill Instance");
  EXPECT_EQ(app_->overlay->Message, "Kill 'c'?");
  Send(Key("y"));
  EXPECT_FALSE(app_->overlay->IsActive());
  EXPECT_EQ(Titles(), (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(app_->selectedIndex, 1);
  EXPECT_EQ(StateFile().find("\"title\": \"c\""), std::string::npos);

  auto lines = executor_->Lines();
  EXPECT_NE(std::find(lines.begin(), lines.end(), "tmux kill-session -t =qel_c:"), lines.end());
  EXPECT_NE(std::find(lines.begin(), lines.end(), "git branch -D corvalith/c"), lines.end());
}

TEST_F(AppTest, KillingTheOnlyInstanceLeavesAnEmptyList) {
  AddInstances({"solo"});
  Send(Key("D"));
  Send(Key("enter"));
  EXPECT_TRUE(app_->instances.empty());
  EXPECT_EQ(app_->selectedIndex, 0);
  EXPECT_NE(StateFile().find("\"instances\": []"), std::string::npos);
}

TEST_F(AppTest, ConfirmationKillsTheInstanceItNamesEvenIfTheSelectionMoved) {
  AddInstances({"a", "b", "c"});
  Send(Key("k"));
  Send(Key("k"));  // select "a"
  Send(Key("D"));
  Send(Key("j"));       // the selection moves to "b" behind the dialog
  AddInstances({"d"});  // a creation result arrives and selects "d"
  EXPECT_EQ(app_->overlay->Message, "Kill 'a'?");
  Send(Key("y"));
  EXPECT_EQ(Titles(), (std::vector<std::string>{"b", "c", "d"}));
}

TEST_F(AppTest, NoClosesTheKillDialog) {
  AddInstances({"a"});
  Send(Key("D"));
  Send(Key("n"));
  EXPECT_FALSE(app_->overlay->IsActive());
  EXPECT_EQ(Titles(), std::vector<std::string>{"a"});
}

TEST_F(AppTest, HelpTogglesAndIgnoresEnter) {
  Send(Key("?"));
  EXPECT_EQ(app_->overlay->Active, OverlayHelp);
  Send(Key("enter"));
  EXPECT_EQ(app_->overlay->Active, OverlayHelp);
  Send(Key("?"));
  EXPECT_FALSE(app_->overlay->IsActive());
  Send(Key("?"));
  Send(Key("esc"));
  EXPECT_FALSE(app_->overlay->IsActive());
}

TEST_F(AppTest, CtrlCClosesADialogAndQuitsOtherwise) {
  Resize(100, 30);
  Send(Key("?"));
  EXPECT_FALSE(Send(Key("ctrl+c")));
  EXPECT_FALSE(app_->overlay->IsActive());
  EXPECT_FALSE(app_->quitting);

  term::Cmd quit = Send(Key("ctrl+c"));
  ASSERT_TRUE(quit);
  term::Msg msg = quit();
  EXPECT_NE(std::any_cast<term::QuitMsg>(&msg), nullptr);
  EXPECT_TRUE(app_->quitting);
  EXPECT_EQ(app_->View(), "");
}

}  // namespace
}  // namespace corvalith::tui
