// The monitor's saves as values: Update numbers each save and hands back a
// task that writes under that number when it runs; these tests run them by
// hand, in the order they choose, as the runtime's workers might, and read
// the state file after each. Also what the end of the loop does with saves
// that never answered.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "app_fixture.h"
#include "session/state_codec.h"
#include "support/patience.h"

namespace corvalith::tui {
namespace {

using TitleList = std::vector<std::string>;

class SaveTest : public AppTest {
 protected:
  void SetUp() override {
    AppTest::SetUp();
    Resize(100, 30);
  }

  // The save among the commands of one change: Update puts it first in
  // the batch (RunSave checks that it is a save).
  static Cmd SaveIn(const Cmd& cmd) {
    if (const auto* batch = std::get_if<term::Batch<Msg>>(&cmd.Value)) {
      return batch->Cmds.empty() ? Cmd{} : batch->Cmds.front();
    }
    return cmd;
  }

  // Creates the instance `name` as the user does, its start coming back
  // with its record: the save of the list with it, not run.
  Cmd Made(const std::string& name) {
    Accept(name);  // the check and the start are not run: their results are the test's
    return SaveIn(Send(CreatedMsg{S().Entries.back().Id, Started(name)}));
  }

  // Kills the first entry as the user does (D, then y): the save of the
  // list without it, not run (nor is the kill).
  Cmd KillFirst() {
    while (S().Selected > 0) Send(Key("k"));
    Drain(Send(Key("D")));  // the question is asked and answered
    Cmd kill = Send(Key("y"));
    EXPECT_TRUE(S().Entries.front().Killing);
    return SaveIn(kill);
  }

  // Runs the save task `save` here, as a worker would: what it answered.
  static SavedMsg RunSave(const Cmd& save) {
    const Msg msg = RunTask(save);
    const auto* saved = As<SavedMsg>(msg);
    EXPECT_NE(saved, nullptr) << "not a save";
    return saved != nullptr ? *saved : SavedMsg{};
  }

  // The titles the state file holds now (none when there is no file).
  TitleList FileTitles() const {
    const std::string document = StateFile();
    if (document.empty()) return {};
    Expected<std::vector<session::Instance>> records = session::DecodeState(document);
    EXPECT_TRUE(records.has_value()) << document;
    TitleList titles;
    for (const session::Instance& r : records.value_or(std::vector<session::Instance>{})) {
      titles.push_back(r.Title);
    }
    return titles;
  }

  // Whether the wait of the save queue for its last ticket returns (within
  // kPatience, the safety net): a wait that never does is left behind.
  bool WaitAllReturns() const {
    auto returned = std::make_shared<std::promise<void>>();
    std::future<void> done = returned->get_future();
    std::thread([saves = app_->GetEffects().Saves, returned] {
      saves->WaitAll();
      returned->set_value();
    }).detach();
    return done.wait_for(corvalith::testing::kPatience) == std::future_status::ready;
  }
};

// Three saves asked in turn, of [a], [a, b] and [b], whose tasks start in
// every order: a save writes only when no later one was written before it
// (an older list never overwrites a newer one, which the store's merge
// would otherwise take for this monitor's removal or addition), so the
// file holds, after each, the newest list written so far, and ends with
// the newest of all. A superseded save answers as a success, and every
// answer counts the save as done.
TEST_F(SaveTest, ASaveThatStartsLateNeverOverwritesANewerList) {
  const std::vector<TitleList> lists = {{"a"}, {"a", "b"}, {"b"}};
  std::vector<std::size_t> order = {0, 1, 2};
  do {
    std::string runOrder;
    for (std::size_t i : order) runOrder += std::to_string(i + 1);
    SCOPED_TRACE("saves run in the order " + runOrder);
    MakeApp("/src/app", "agent", home_ / ("state-" + runOrder + ".json"));
    Resize(100, 30);
    const std::vector<Cmd> saves = {Made("a"), Made("b"), KillFirst()};
    ASSERT_EQ(S().SavesAsked, 3u);
    ASSERT_EQ(S().SavesInFlight, 3);

    std::optional<std::size_t> newest;
    for (std::size_t i : order) {
      const std::string before = StateFile();
      const SavedMsg saved = RunSave(saves[i]);
      EXPECT_EQ(saved.Number, i + 1);
      EXPECT_TRUE(saved.Result.has_value()) << saved.Result.error().Message();
      if (!newest || i > *newest) {
        newest = i;
        EXPECT_EQ(FileTitles(), lists[i]) << "save " << i + 1 << " did not write its list";
      } else {
        EXPECT_EQ(StateFile(), before) << "save " << i + 1 << " wrote over a newer list";
      }
      Send(saved);
    }
    EXPECT_EQ(FileTitles(), lists.back());
    EXPECT_EQ(S().SavesInFlight, 0);
    EXPECT_EQ(S().Message.Text, "");
  } while (std::next_permutation(order.begin(), order.end()));
}

// While a save of this monitor's has not answered, the state file is not
// asked for others' changes, though the period has passed: a save whose
// task has not started yet is not in the file, and the records it brings
// would look removed by someone else. Once every save answered (the newer
// one first here), the next tick asks, and what another monitor added
// meanwhile comes in beside this monitor's own.
TEST_F(SaveTest, TheFileIsAskedForOthersChangesOnlyOnceEverySaveAnswered) {
  watchStateFile_ = true;
  MakeApp("/src/app", "agent");
  Resize(100, 30);
  const Cmd first = Made("a");
  const Cmd second = Made("b");
  session::Store other(statePath_);
  Expected<std::vector<session::Instance>> theirs = other.Load();
  ASSERT_TRUE(theirs.has_value());
  theirs->push_back(Started("x"));
  ASSERT_TRUE(other.Save(*theirs).has_value());
  const std::chrono::system_clock::time_point never{};

  // What a tick starts is run: a question asked would be answered with
  // the file's [x], and a and b, which it lacks, taken off the list.
  Tick(kRefreshPeriod);
  EXPECT_EQ(S().LastRefresh, never) << "asked while both saves had not answered";
  EXPECT_EQ(Titles(), (TitleList{"a", "b"}));

  Send(RunSave(second));
  ASSERT_EQ(S().SavesInFlight, 1);
  EXPECT_EQ(FileTitles(), (TitleList{"x", "a", "b"}));
  Tick(kRefreshPeriod);
  EXPECT_EQ(S().LastRefresh, never) << "asked while the older save had not answered";

  Send(RunSave(first));  // superseded: it writes nothing
  ASSERT_EQ(S().SavesInFlight, 0);
  Tick(kTickPeriod);
  EXPECT_EQ(S().LastRefresh, now_) << "the first tick after the saves answered asks";
  EXPECT_FALSE(S().RefreshInFlight);
  EXPECT_EQ(Titles(), (TitleList{"a", "b", "x"}));
  EXPECT_EQ(S().SavesAsked, 2u) << "taking others' records in saves nothing";
}

// The end of the loop, step by step as tui::Run takes it once the runtime
// has returned (Run itself needs a terminal: it runs the runtime on this
// process's own). The runtime dropped, unstarted, the tasks of two saves
// and of a creation. Run runs the creation, and since saves have not
// answered (SavesInFlight), writes FinalRecords under a number after every
// save asked: the file gets the list with all three; the wait for the last
// save returns although the dropped saves never ran; and a
// dropped save that runs after all writes nothing over the final list.
TEST_F(SaveTest, TheFinalListIsWrittenWhenSavesNeverAnswered) {
  const Cmd first = Made("a");
  const Cmd second = Made("b");
  Accept("c");  // its start is never run by the loop
  ASSERT_EQ(S().SavesInFlight, 2);
  const Effects& effects = app_->GetEffects();
  effects.Creations->RunQueued();

  const Expected<void> written =
      effects.Saves->Write(S().SavesAsked + 1, FinalRecords(S(), *effects.Creations));
  ASSERT_TRUE(written.has_value()) << written.error().Message();
  EXPECT_TRUE(WaitAllReturns()) << "the wait for the last save waits for a save that never ran";
  EXPECT_EQ(FileTitles(), (TitleList{"a", "b", "c"}));

  for (const Cmd* late : {&second, &first}) {
    const SavedMsg saved = RunSave(*late);
    EXPECT_TRUE(saved.Result.has_value()) << saved.Result.error().Message();
    EXPECT_EQ(FileTitles(), (TitleList{"a", "b", "c"})) << "save " << saved.Number << " wrote";
  }
  EXPECT_TRUE(WaitAllReturns());
}

}  // namespace
}  // namespace corvalith::tui
