#include "session/instance.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <utility>
#include <vector>

namespace corvalith::session {
namespace {

TEST(StatusTest, Names) {
  struct Case {
    std::int64_t value;
    const char* name;
  };
  const Case cases[] = {{0, "Loading"}, {1, "Running"}, {2, "Ready"},    {3, "Paused"},
                        {4, "Done"},    {5, "Unknown"}, {-1, "Unknown"}, {1LL << 40, "Unknown"}};
  for (const Case& c : cases) EXPECT_EQ(String(static_cast<Status>(c.value)), c.name) << c.value;
}

TEST(InstanceTest, NewInstanceFillsThreeFieldsAndTheTime) {
  const Timestamp before = Timestamp::Now();
  InstancePtr inst = NewInstance("my feature", "docs/frontier.md", "claude");
  const Timestamp after = Timestamp::Now();
  ASSERT_TRUE(inst);
  EXPECT_EQ(inst->Title, "my feature");
  EXPECT_EQ(inst->FrontierPath, "docs/frontier.md");
  EXPECT_EQ(inst->Program, "claude");
  EXPECT_EQ(inst->Status, StatusLoading);
  EXPECT_EQ(inst->WorktreePath, "");
  EXPECT_EQ(inst->TmuxSession, "");
  EXPECT_EQ(inst->TasksDone, 0);
  EXPECT_EQ(inst->TasksTotal, 0);
  EXPECT_EQ(inst->CurrentTier, 0);
  EXPECT_EQ(inst->CurrentTask, "");
  auto key = [](const Timestamp& t) { return std::make_pair(t.seconds, t.nanos); };
  EXPECT_LE(key(before), key(inst->CreatedAt));
  EXPECT_LE(key(inst->CreatedAt), key(after));
  EXPECT_EQ(inst->CreatedAt.offset_seconds, after.offset_seconds);
}

TEST(InstanceTest, IdentityIsTheReference) {
  InstancePtr a = NewInstance("x", "", "claude");
  InstancePtr b = std::make_shared<Instance>(*a);  // identical fields
  std::vector<InstancePtr> list = {a, b};
  list.erase(std::find(list.begin(), list.end(), a));
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0], b);
}

}  // namespace
}  // namespace corvalith::session
