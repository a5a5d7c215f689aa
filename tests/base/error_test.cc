#include "base/error.h"

#include <gtest/gtest.h>

#include <cerrno>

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
  EXPECT_FALSE(sentinel.Is(chain));
}

TEST(ErrorTest, ErrnoIsFoundThroughWrapping) {
  Error sys = Error::FromErrno(ENOENT, "open state.json");
  EXPECT_EQ(sys.Errno(), ENOENT);
  EXPECT_NE(sys.Message().find("open state.json: "), std::string::npos);
  EXPECT_EQ(Error::Wrap("load", sys).Errno(), ENOENT);
  EXPECT_EQ(Error("plain").Errno(), 0);
  EXPECT_EQ(Error::FromErrno(EACCES, "").Message().find(": "), std::string::npos);
}

}  // namespace
}  // namespace corvalith
