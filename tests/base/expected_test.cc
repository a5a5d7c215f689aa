/*
 * Checks the result type on its own: the value and error branches, results that carry no value or
 * one that can only be moved, and that reading the wrong branch ends the process.
 */
#include "base/expected.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "base/error.h"

namespace corvalith {
namespace {

Expected<int> Half(int n) {
  if (n % 2 != 0) return Fail(Error("odd"));
  return n / 2;
}

TEST(ExpectedTest, HoldsValueOrError) {
  auto ok = Half(4);
  ASSERT_TRUE(ok.has_value());
  EXPECT_EQ(*ok, 2);
  EXPECT_EQ(ok.value_or(-1), 2);

  auto bad = Half(3);
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().Message(), "odd");
  EXPECT_EQ(bad.value_or(-1), -1);
}

TEST(ExpectedTest, VoidAndMoveOnlyValues) {
  Expected<void> fine;
  EXPECT_TRUE(fine.has_value());
  Expected<void> failed = Fail(Error("no"));
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error().Message(), "no");

  Expected<std::unique_ptr<std::string>> owned = std::make_unique<std::string>("x");
  ASSERT_TRUE(owned);
  std::unique_ptr<std::string> taken = std::move(owned).value();
  EXPECT_EQ(*taken, "x");
}

TEST(ExpectedDeathTest, WrongAccessAborts) {
  // Half(3) holds an error and Half(2) the value 1, so each call asks for the side that is absent.
  // EXPECT_DEATH runs the statement in a child process, which lets the test go on.
  EXPECT_DEATH({ (void)Half(3).value(); }, "");
  EXPECT_DEATH({ (void)Half(2).error(); }, "");
}

}  // namespace
}  // namespace corvalith
