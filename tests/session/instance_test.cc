/*
 * Checks the plain data side of an instance: the text for each status, the values a new record
 * starts with, and which fields equality looks at. The tests build their records with NewInstance
 * and compare them in memory, so no git or tmux runs.
 */
#include "session/instance.h"

#include <gtest/gtest.h>

#include <functional>
#include <utility>
#include <vector>

namespace corvalith::session {
namespace {

TEST(StatusTest, Names) {
  struct Case {
    std::int64_t Value;
    const char* Name;
  };
  // Values outside 0 to 4 must give "Unknown". 1LL << 40 has its low 32 bits zero, so a status cut
  // to 32 bits would read as 0, "Loading".
  const Case cases[] = {{0, "Loading"}, {1, "Running"}, {2, "Ready"},    {3, "Paused"},
                        {4, "Done"},    {5, "Unknown"}, {-1, "Unknown"}, {1LL << 40, "Unknown"}};
  for (const Case& c : cases) EXPECT_EQ(String(static_cast<Status>(c.Value)), c.Name) << c.Value;
}

TEST(InstanceTest, NewInstanceFillsFourFields) {
  const Timestamp at = Timestamp::FromUnix(1797848100, 5, 3600);
  Instance inst = NewInstance("my feature", "docs/frontier.md", "claude", at);
  EXPECT_EQ(inst.Title, "my feature");
  EXPECT_EQ(inst.FrontierPath, "docs/frontier.md");
  EXPECT_EQ(inst.Program, "claude");
  EXPECT_EQ(inst.Status, Status::Loading);
  EXPECT_EQ(inst.WorktreePath, "");
  EXPECT_EQ(inst.TmuxSession, "");
  EXPECT_EQ(inst.TasksDone, 0);
  EXPECT_EQ(inst.TasksTotal, 0);
  EXPECT_EQ(inst.CurrentTier, 0);
  EXPECT_EQ(inst.CurrentTask, "");
  EXPECT_EQ(inst.CreatedAt, at);
  EXPECT_EQ(inst.Host, "");
  EXPECT_EQ(inst.Repository, "");
  // Without a time argument the record gets the zero Timestamp, not the current time.
  EXPECT_EQ(NewInstance("x", "", "").CreatedAt, Timestamp{});
}

// Where a record lives is known in memory only: two records that the state
// file would hold alike are equal wherever they live, and every field the
// file holds tells them apart.
TEST(InstanceTest, EqualityComparesWhatTheStateFileHolds) {
  const Instance base = NewInstance("auth", "docs/f.md", "claude", Timestamp::FromUnix(1, 2, 3));
  Instance placed = base;
  placed.Host = "build-box";
  placed.Repository = "/src/app";
  EXPECT_EQ(placed, base);
  // Each change must differ from base's value: CreatedAt there has Nanos 2, so 3 is a real change.
  const std::vector<std::function<void(Instance&)>> changes = {
      [](Instance& i) { i.Title = "other"; },
      [](Instance& i) { i.FrontierPath = "other"; },
      [](Instance& i) { i.WorktreePath = "/src/app-corvalith-auth"; },
      [](Instance& i) { i.TmuxSession = "qel_auth"; },
      [](Instance& i) { i.Status = Status::Paused; },
      [](Instance& i) { i.Program = "agent"; },
      [](Instance& i) { i.CreatedAt.Nanos = 3; },
      [](Instance& i) { i.TasksDone = 1; },
      [](Instance& i) { i.TasksTotal = 1; },
      [](Instance& i) { i.CurrentTier = 1; },
      [](Instance& i) { i.CurrentTask = "t"; },
  };
  for (size_t n = 0; n < changes.size(); ++n) {
    // A fresh copy each round keeps changes from adding up, so one ignored field cannot hide
    // behind another.
    Instance changed = placed;
    changes[n](changed);
    // The index names the lambda: "change 6" is CreatedAt.
    EXPECT_FALSE(changed == base) << "change " << n;
  }
}

}  // namespace
}  // namespace corvalith::session
