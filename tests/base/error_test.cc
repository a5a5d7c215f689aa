/*
 * Checks how errors chain and how they travel inside results. Wrap puts a context in front of the
 * cause's message and keeps the cause reachable, so that Is and Errno can look down the chain;
 * identity follows the copies of an Error, not its text. The small functions in the middle build
 * results the way callers do, and the tests after them read both branches back.
 */
#include "base/error.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <memory>
#include <string>

namespace corvalith {
namespace {

TEST(ErrorTest, WrapPrefixesMessageAndKeepsCause) {
  Error cause("exit status 128");
  Error wrapped = Error::Wrap("create worktree", cause);
  Error outer = Error::Wrap("start", wrapped);

  EXPECT_EQ(wrapped.Message(), "create worktree: exit status 128");
  EXPECT_EQ(outer.Message(), "start: create worktree: exit status 128");
  ASSERT_NE(outer.Cause(), nullptr);
  EXPECT_EQ(outer.Cause()->Message(), wrapped.Message());
  EXPECT_EQ(cause.Cause(), nullptr);
}

TEST(ErrorTest, IsFindsIdentityAlongTheChainNotEqualText) {
  Error sentinel("boom");
  Error lookalike("boom");
  Error copy = sentinel;
  Error chain = Error::Wrap("b", Error::Wrap("a", copy));

  EXPECT_TRUE(chain.Is(sentinel));
  EXPECT_TRUE(sentinel.Is(copy));
  EXPECT_FALSE(chain.Is(lookalike));
  // The search runs from wrapper to cause only: chain leads to sentinel, but nothing leads from
  // sentinel back to chain.
  EXPECT_FALSE(sentinel.Is(chain));
}

TEST(ErrorTest, ErrnoIsFoundThroughWrapping) {
  Error sys = Error::FromErrno(ENOENT, "open state.json");
  EXPECT_EQ(sys.Errno(), ENOENT);
  EXPECT_NE(sys.Message().find("open state.json: "), std::string::npos);
  // The wrapper has no error number of its own, so the answer comes from its cause; with no number
  // in the chain the result is 0.
  EXPECT_EQ(Error::Wrap("load", sys).Errno(), ENOENT);
  EXPECT_EQ(Error("plain").Errno(), 0);
  // An empty context has to drop the separator too, or the message would start with a stray colon.
  EXPECT_EQ(Error::FromErrno(EACCES, "").Message().find(": "), std::string::npos);
}

// The failing branch and the value branch as the callers write them: a bare
// value, `return Fail(...)`, an error type of the caller's own, and values
// that can only be moved.
Expected<int> Half(int n) {
  if (n % 2 != 0) return Fail(Error("odd"));
  return n / 2;
}

Expected<void> Check(bool ok) {
  if (!ok) return Fail(Error::Wrap("check", Error("no")));
  return {};
}

struct StepError {
  std::string Step;
  Error Cause;
};

expected<std::string, StepError> Step(bool ok) {
  if (!ok) return unexpected(StepError{"push", Error("rejected")});
  return "pushed";
}

Expected<std::unique_ptr<std::string>> Owned() { return std::make_unique<std::string>("x"); }

TEST(ExpectedTest, ValueOrErrorAsCallersBuildThem) {
  auto ok = Half(4);
  ASSERT_TRUE(ok.has_value());
  EXPECT_EQ(*ok, 2);
  EXPECT_EQ(ok.value_or(-1), 2);
  auto bad = Half(3);
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().Message(), "odd");
  EXPECT_EQ(bad.value_or(-1), -1);

  EXPECT_TRUE(Check(true).has_value());
  auto failed = Check(false);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().Message(), "check: no");
  ASSERT_NE(failed.error().Cause(), nullptr);

  auto stepped = Step(true);
  ASSERT_TRUE(stepped);
  EXPECT_EQ(*stepped, "pushed");
  EXPECT_EQ(stepped->size(), 6u);
  auto refused = Step(false);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().Step, "push");
  EXPECT_EQ(refused.error().Cause.Message(), "rejected");

  auto owned = Owned();
  ASSERT_TRUE(owned);
  // value() on an rvalue lets the pointer be moved out; a unique_ptr cannot be copied.
  std::unique_ptr<std::string> taken = std::move(owned).value();
  EXPECT_EQ(*taken, "x");
}

TEST(ExpectedTest, ErrorKeepsItsIdentityThroughTheResult) {
  Error sentinel("gone");
  Expected<int> failed = Fail(sentinel);
  Expected<int> copy = failed;
  ASSERT_FALSE(copy);
  EXPECT_TRUE(copy.error().Is(sentinel));
  // The error moves from an Expected<int> to an Expected<void> and still matches the sentinel, so
  // a caller may pass a failure on under another value type.
  Expected<void> moved = Fail(std::move(copy).error());
  EXPECT_TRUE(moved.error().Is(sentinel));
}

}  // namespace
}  // namespace corvalith
