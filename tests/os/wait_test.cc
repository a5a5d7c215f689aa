// Waiting on descriptors with select().
#include "os/wait.h"

#include <gtest/gtest.h>
#include <cerrno>
#include <sys/select.h>
#include <unistd.h>

namespace corvalith::os {
namespace {

// Checks WaitForFds on real pipes: descriptors go in through a vector of FdWatch, and the results
// come back in the same elements. The fixture gives each of its tests a new pipe, whose write end
// is ready at once and whose read end is ready only after a byte is written. The last test does
// without the fixture and covers descriptors that are refused or closed.
class PipeFixture : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(::pipe(fds_), 0); }
  void TearDown() override {
    ::close(fds_[0]);
    ::close(fds_[1]);
  }
  int fds_[2] = {-1, -1};
};

TEST_F(PipeFixture, ReportsWhatIsReady) {
  std::vector<FdWatch> watch(3);
  watch[0].Fd = fds_[0];
  watch[0].Read = true;
  watch[1].Fd = fds_[1];
  watch[1].Write = true;
  watch[2].Fd = -1;  // skipped
  watch[2].Read = true;
  // Without a timeout this returns only because the empty pipe can be written to; the read end
  // alone would block.
  ASSERT_TRUE(WaitForFds(watch, std::nullopt));
  EXPECT_FALSE(watch[0].Readable);
  EXPECT_TRUE(watch[1].Writable);
  EXPECT_FALSE(watch[2].Readable);

  ASSERT_EQ(::write(fds_[1], "x", 1), 1);
  watch.resize(1);
  watch[0].Writable = true;  // stale results are cleared
  ASSERT_TRUE(WaitForFds(watch, std::nullopt));
  EXPECT_TRUE(watch[0].Readable);
  EXPECT_FALSE(watch[0].Writable);
}

TEST_F(PipeFixture, TimeoutWithNothingReady) {
  std::vector<FdWatch> watch(1);
  watch[0].Fd = fds_[0];
  watch[0].Read = true;
  watch[0].Readable = true;
  ASSERT_TRUE(WaitForFds(watch, std::chrono::milliseconds(0)));
  EXPECT_FALSE(watch[0].Readable);
}

TEST(WaitForFdsTest, RefusesDescriptorsSelectCannotWatch) {
  EXPECT_FALSE(CanWaitOn(-1));
  EXPECT_TRUE(CanWaitOn(0));
  // An fd_set holds descriptors 0 to FD_SETSIZE - 1, so this is the first one too large.
  EXPECT_FALSE(CanWaitOn(FD_SETSIZE));
  std::vector<FdWatch> watch(1);
  watch[0].Fd = FD_SETSIZE;
  watch[0].Read = true;
  auto r = WaitForFds(watch, std::chrono::milliseconds(0));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().Message(), "descriptor too large to wait on");
  // A closed descriptor is the system's error, wrapped.
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  ::close(fds[0]);
  ::close(fds[1]);
  // The number itself is in range, so the call gets as far as select and fails there.
  watch[0].Fd = fds[0];
  auto bad = WaitForFds(watch, std::chrono::milliseconds(0));
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().Errno(), EBADF);
  EXPECT_EQ(bad.error().Message().rfind("select: ", 0), 0u) << bad.error().Message();
}

}  // namespace
}  // namespace corvalith::os
