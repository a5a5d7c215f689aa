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
#include <thread>
#include <vector>

#include "session/lifecycle.h"
#include "session/persistence.h"
#include "session/save_queue.h"
#include "support/fake_executor.h"
#include "support/patience.h"
#include "support/temp_dir.h"
#include "term/commands.h"
#include "tui/app.h"
#include "tui/update.h"
#include "tui/view.h"

namespace corvalith::tui {
namespace {

class RaceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Every git and tmux call succeeds at once; the worktree list names the
    // repository, and every session runs.
    executor_->Expect("git", {"worktree", "list"}, exec::Result{"worktree /src/app\n", "", 0},
                      true);
    executor_->Expect("tmux", {"list-sessions"}, exec::Result{"qel_a\nqel_b\nqel_auth\n", "", 0},
                      true);
    // Activity, dead, exit status (none while alive), server pid (none
    // here) and name of each pane.
    executor_->Expect("tmux", {"list-panes", "-a"},
                      exec::Result{"0 0  0 qel_a\n0 0  0 qel_b\n0 0  0 qel_auth\n", "", 0}, true);
    executor_->Expect("tmux", {"capture-pane"}, exec::Result{"agent at work\n", "", 0}, true);
    effects_.Domain = std::make_shared<const session::Manager>(executor_);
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

  term::Cmd Key(const std::string& name) {
    return Update(state_, term::KeyMsg{name, name.size() == 1 ? name : ""}, effects_);
  }

  // Runs every command of `cmd` (batches opened, timers left out) on a
  // thread of its own while drawing the state here, then hands their
  // messages to Update in the order they were started. Returns the
  // commands Update yielded for them.
  std::vector<term::Cmd> RunWhileDrawing(const term::Cmd& cmd) {
    std::vector<term::Cmd> cmds;
    Flatten(cmd, cmds);
    std::vector<term::Msg> results(cmds.size());
    std::atomic<int> running{static_cast<int>(cmds.size())};
    std::vector<std::thread> workers;
    for (size_t i = 0; i < cmds.size(); ++i) {
      workers.emplace_back([&, i] {
        results[i] = cmds[i]();
        running.fetch_sub(1);
      });
    }
    int frames = 0;
    // At least a few frames, however fast the commands are.
    while (running.load() > 0 || frames < 20) {
      frames += View(state_).empty() ? 0 : 1;
    }
    for (auto& w : workers) w.join();
    std::vector<term::Cmd> next;
    for (const term::Msg& msg : results) {
      if (const auto* own = std::any_cast<Msg>(&msg))
        next.push_back(Update(state_, *own, effects_));
    }
    return next;
  }

  static void Flatten(const term::Cmd& cmd, std::vector<term::Cmd>& out) {
    if (!cmd || cmd.target<term::internal::TickCommand>() != nullptr) return;
    if (const auto* batch = cmd.target<term::internal::BatchCommand>()) {
      for (const auto& c : batch->Cmds) Flatten(c, out);
      return;
    }
    out.push_back(cmd);
  }

  testing::TempDir home_;
  std::shared_ptr<testing::FakeExecutor> executor_ = std::make_shared<testing::FakeExecutor>();
  Effects effects_;
  State state_;
};

TEST_F(RaceTest, ACreationStartsWhileTheListIsDrawn) {
  Key("n");
  for (char c : std::string("auth")) Key(std::string(1, c));
  ASSERT_TRUE(Key("enter")) << "the name's check";
  ASSERT_EQ(state_.Entries.size(), 2u) << "nothing is made before the name is accepted";
  term::Cmd create = Update(state_, NameCheckedMsg{"auth", std::optional<std::string>()}, effects_);
  ASSERT_EQ(state_.Entries.size(), 3u);
  ASSERT_TRUE(state_.Entries[2].Starting);
  // The row is drawn, starting, while its start runs.
  std::vector<term::Cmd> after = RunWhileDrawing(create);
  ASSERT_FALSE(state_.Entries[2].Starting);
  EXPECT_EQ(state_.Entries[2].Record().WorktreePath, "/src/app-corvalith-auth");
  EXPECT_EQ(state_.Entries[2].Record().Status, session::Status::Running);
  EXPECT_EQ(state_.Selected, 2);
  // Its save and its first capture, again while drawing.
  for (const term::Cmd& cmd : after) RunWhileDrawing(cmd);
  EXPECT_EQ(state_.Live.Preview, "agent at work\n");
}

TEST_F(RaceTest, AKillAndItsSaveRunWhileTheListIsDrawn) {
  // The kill's question is worked out while the list is drawn.
  RunWhileDrawing(Key("D"));
  ASSERT_EQ(state_.Open.Kind, DialogKind::Confirmation);
  term::Cmd kill = Key("y");
  ASSERT_TRUE(state_.Entries[0].Killing);
  RunWhileDrawing(kill);
  ASSERT_EQ(state_.Entries.size(), 1u);
  EXPECT_EQ(state_.Message.Text, "");
  EXPECT_EQ(session::Store(home_ / "s.json").Load()->size(), 1u);
}

TEST_F(RaceTest, TheLiveTabsAndTheSessionCheckRunWhileTheScreenIsDrawn) {
  for (const term::Cmd& cmd : RunWhileDrawing(Init(state_, effects_))) RunWhileDrawing(cmd);
  EXPECT_EQ(state_.SessionChecks, 1u);
  RunWhileDrawing(Key("tab"));  // Diff: no worktree on disk, an empty text
  RunWhileDrawing(Key("tab"));  // Terminal: the shell session is made in the command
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
  term::Cmd tick = Update(state_, TickMsg{std::chrono::system_clock::now()}, effects_);
  for (const term::Cmd& cmd : RunWhileDrawing(tick)) RunWhileDrawing(cmd);
  ASSERT_FALSE(state_.RefreshInFlight);
  std::vector<std::string> titles;
  for (const Entry& entry : state_.Entries) titles.push_back(entry.Record().Title);
  EXPECT_NE(std::find(titles.begin(), titles.end(), "c"), titles.end());
}

TEST_F(RaceTest, CreationsReportToTheTrackerWhileItIsAsked) {
  std::vector<term::Cmd> creates;
  for (const char* name : {"x1", "x2", "x3"}) {
    Key("n");
    for (char ch : std::string(name)) Key(std::string(1, ch));
    Key("enter");
    creates.push_back(Update(state_, NameCheckedMsg{name, std::optional<std::string>()}, effects_));
  }
  std::vector<std::thread> workers;
  for (const term::Cmd& cmd : creates) workers.emplace_back([cmd] { (void)cmd(); });
  EXPECT_TRUE(effects_.Creations->WaitIdle(corvalith::testing::kPatience));
  for (auto& w : workers) w.join();
  EXPECT_EQ(effects_.Creations->Running(), 0u);
  const std::vector<session::Instance> records = FinalRecords(state_, *effects_.Creations);
  EXPECT_EQ(records.size(), 5u) << "a, b and the three made";
}

}  // namespace
}  // namespace corvalith::tui
