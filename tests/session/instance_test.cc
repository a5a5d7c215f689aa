#include "session/instance.h"

#include <gtest/gtest.h>

#include <utility>

namespace corvalith::session {
namespace {

TEST(StatusTest, Names) {
  struct Case {
    std::int64_t Value;
    const char* Name;
  };
  const Case cases[] = {{0, "Loading"}, {1, "Running"}, {2, "Ready"},    {3, "Paused"},
                        {4, "Done"},    {5, "Unknown"}, {-1, "Unknown"}, {1LL << 40, "Unknown"}};
  for (const Case& c : cases) EXPECT_EQ(String(static_cast<Status>(c.Value)), c.Name) << c.Value;
}

TEST(InstanceTest, NewInstanceFillsThreeFieldsAndTheTime) {
  const Timestamp before = Timestamp::Now();
  Instance inst = NewInstance("my feature", "docs/frontier.md", "claude");
  const Timestamp after = Timestamp::Now();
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
  auto key = [](const Timestamp& t) { return std::make_pair(t.Seconds, t.Nanos); };
  EXPECT_LE(key(before), key(inst.CreatedAt));
  EXPECT_LE(key(inst.CreatedAt), key(after));
  EXPECT_EQ(inst.CreatedAt.OffsetSeconds, after.OffsetSeconds);
}

}  // namespace
}  // namespace corvalith::session
