// The monitor's background commands against its drawing: each command runs
// on a thread of its own, as the runtime runs it, while this thread keeps
// drawing the state the way the loop redraws after every message. The
// commands hold copies of the records they act on, so nothing they write
// is what the view reads; built with -fsanitize=thread, any shared access
// between the two is reported as a data race and fails the test.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <optional>
#include <thread>
#include <variant>
#include <vector>

#include "fake_workspace.h"
#include "session/persistence.h"
#include "session/save_queue.h"
#include "support/patience.h"
#include "support/temp_dir.h"
#include "tui/app.h"
#include "tui/update.h"
#include "tui/view.h"

namespace corvalith::tui {
namespace {

class RaceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Every action of the domain succeeds at once, every session runs, and
    // every pane shows the same text.
    for (const char* name : {"qel_a", "qel_b", "qel_auth"}) {
      workspace_->SetSession({name, 0, false, -1});
    }
    workspace_->Screens.Always(std::string("agent at work\n"));
    workspace_->Shells.Always(std::string("agent at work\n"));
    effects_.Domain = workspace_;
    effects_.Store = std::make_shared<session::Store>(home_ / "s.json");
    effects_.Saves = std::make_shared<session::SaveQueue>(effects_.Store);
    effects_.Creations = std::make_shared<CreationTracker>();
    state_ = InitialState("/src/app", "agent", style::Profile::TrueColor);
    Update(state_, term::WindowSizeMsg{100, 30}, effects_);
    std::vector<session::Instance> records;
    for (const char* name : {"a", "b"}) {
      session::Instance inst = session::NewInstance(name, "", "agent");
      inst.TmuxSession = std::string("qel_") + name;
      inst.WorktreePath = std::string("/src/app-corvalith-") + name;
      inst.Status = session::Status::Running;
      records.push_back(inst);
    }
    Update(state_, LoadedMsg{records}, effects_);
  }

  Cmd Key(const std::string& name) {
    return Update(state_, term::KeyMsg{name, name.size() == 1 ? name : ""}, effects_);
  }

  // Runs every command of `cmd` (batches opened, timers left out) on a
  // thread of its own while drawing the state here, then hands their
  // messages to Update in the order they were started. Returns the
  // commands Update yielded for them. With a `hold` on a call of the
  // domain's, frames are drawn while that call is held in its command.
  std::vector<Cmd> RunWhileDrawing(const Cmd& cmd, testing::Hold* hold = nullptr) {
    std::vector<Cmd> cmds;
    Flatten(cmd, cmds);
    std::vector<std::optional<Msg>> results(cmds.size());
    std::atomic<int> running{static_cast<int>(cmds.size())};
    std::vector<std::thread> workers;
    for (size_t i = 0; i < cmds.size(); ++i) {
      workers.emplace_back([&, i] {
        results[i] = std::get<term::Task<Msg>>(cmds[i].Value).Run();
        running.fetch_sub(1);
      });
    }
    int frames = 0;
    if (hold != nullptr) {
      EXPECT_TRUE(hold->WaitArrived()) << "the held call never came";
      for (; frames < 20; ++frames) EXPECT_FALSE(View(state_).empty());
      hold->Release();
    }
    // At least a few frames, however fast the commands are.
    while (running.load() > 0 || frames < 20) {
      frames += View(state_).empty() ? 0 : 1;
    }
    for (auto& w : workers) w.join();
    std::vector<Cmd> next;
    for (const std::optional<Msg>& msg : results) {
      if (msg) next.push_back(Update(state_, *msg, effects_));
    }
    return next;
  }

  // The tasks of `cmd`: what runs in the background (the title, the bell
  // and timers do not).
  static void Flatten(const Cmd& cmd, std::vector<Cmd>& out) {
    if (const auto* batch = std::get_if<term::Batch<Msg>>(&cmd.Value)) {
      for (const auto& c : batch->Cmds) Flatten(c, out);
      return;
    }
    if (std::holds_alternative<term::Task<Msg>>(cmd.Value)) out.push_back(cmd);
  }

  testing::TempDir home_;
  std::shared_ptr<testing::FakeWorkspace> workspace_ =
      std::make_shared<testing::FakeWorkspace>("/src/app");
  Effects effects_;
  State state_;
};

TEST_F(RaceTest, ACreationStartsWhileTheListIsDrawn) {
  Key("n");
  for (char c : std::string("auth")) Key(std::string(1, c));
  ASSERT_TRUE(Key("enter")) << "the name's check";
  ASSERT_EQ(state_.Entries.size(), 2u) << "nothing is made before the name is accepted";
  Cmd create = Update(state_, NameCheckedMsg{"auth", std::optional<std::string>()}, effects_);
  ASSERT_EQ(state_.Entries.size(), 3u);
  ASSERT_TRUE(state_.Entries[2].Starting);
  // The row is drawn, starting, while its start runs.
  testing::Hold start = workspace_->HoldCalls(testing::Method::Start, "auth");
  std::vector<Cmd> after = RunWhileDrawing(create, &start);
  ASSERT_FALSE(state_.Entries[2].Starting);
  EXPECT_EQ(state_.Entries[2].Record().WorktreePath, workspace_->WorktreeOf("auth"));
  EXPECT_EQ(state_.Entries[2].Record().Status, session::Status::Running);
  EXPECT_EQ(state_.Selected, 2);
  // Its save and its first capture, again while drawing.
  for (const Cmd& cmd : after) RunWhileDrawing(cmd);
  EXPECT_EQ(state_.Live.Preview, "agent at work\n");
}

TEST_F(RaceTest, AKillAndItsSaveRunWhileTheListIsDrawn) {
  // The kill's question is worked out while the list is drawn.
  RunWhileDrawing(Key("D"));
  ASSERT_EQ(state_.Open.Kind, DialogKind::Confirmation);
  Cmd kill = Key("y");
  ASSERT_TRUE(state_.Entries[0].Killing);
  testing::Hold held = workspace_->HoldCalls(testing::Method::Kill, "a");
  RunWhileDrawing(kill, &held);
  EXPECT_EQ(workspace_->Count(testing::Method::Kill), 1);
  ASSERT_EQ(state_.Entries.size(), 1u);
  EXPECT_EQ(state_.Message.Text, "");
  EXPECT_EQ(session::Store(home_ / "s.json").Load()->size(), 1u);
}

TEST_F(RaceTest, TheLiveTabsAndTheSessionCheckRunWhileTheScreenIsDrawn) {
  for (const Cmd& cmd : RunWhileDrawing(Init(state_, effects_))) RunWhileDrawing(cmd);
  EXPECT_EQ(state_.SessionChecks, 1u);
  RunWhileDrawing(Key("tab"));  // Diff: an empty text
  RunWhileDrawing(Key("tab"));  // Terminal: the shell's pane
  RunWhileDrawing(Key("k"));
  EXPECT_EQ(state_.Live.Terminal, "agent at work\n");
}

// Another monitor's save is read and taken in while the list is drawn, and
// the creations report to their tracker from their threads.
TEST_F(RaceTest, OthersChangesAreReadWhileTheListIsDrawn) {
  session::Store other(home_ / "s.json");
  session::Instance c = session::NewInstance("c", "", "agent");
  c.WorktreePath = "/src/app-corvalith-c";
  c.TmuxSession = "qel_c";
  ASSERT_TRUE(other.Save({c}).has_value());
  Cmd tick = Update(state_, TickMsg{std::chrono::system_clock::now()}, effects_);
  for (const Cmd& cmd : RunWhileDrawing(tick)) RunWhileDrawing(cmd);
  ASSERT_FALSE(state_.RefreshInFlight);
  std::vector<std::string> titles;
  for (const Entry& entry : state_.Entries) titles.push_back(entry.Record().Title);
  EXPECT_NE(std::find(titles.begin(), titles.end(), "c"), titles.end());
}

TEST_F(RaceTest, CreationsReportToTheTrackerWhileItIsAsked) {
  std::vector<Cmd> creates;
  for (const char* name : {"x1", "x2", "x3"}) {
    Key("n");
    for (char ch : std::string(name)) Key(std::string(1, ch));
    Key("enter");
    creates.push_back(Update(state_, NameCheckedMsg{name, std::optional<std::string>()}, effects_));
  }
  std::vector<std::thread> workers;
  for (const Cmd& cmd : creates) {
    workers.emplace_back([cmd] { (void)std::get<term::Task<Msg>>(cmd.Value).Run(); });
  }
  EXPECT_TRUE(effects_.Creations->WaitIdle(corvalith::testing::kPatience));
  for (auto& w : workers) w.join();
  EXPECT_EQ(effects_.Creations->Running(), 0u);
  const std::vector<session::Instance> records = FinalRecords(state_, *effects_.Creations);
  EXPECT_EQ(records.size(), 5u) << "a, b and the three made";
}

}  // namespace
}  // namespace corvalith::tui
