// Many runs at once: every result stays with its own call, and no child
// inherits a descriptor of the parent other than 0, 1 and 2, even while
// other threads are starting children.
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "exec/executor.h"
#include "exec/run.h"
#include "exec_test_util.h"
#include "support/patience.h"

#if defined(__SANITIZE_ADDRESS__)
#define CORVALITH_EXEC_TEST_SANITIZED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define CORVALITH_EXEC_TEST_SANITIZED 1
#endif
#endif

namespace corvalith::exec {
namespace {

// Prints the descriptors from 3 to 255 that the shell has open, one a line.
const char kListDescriptors[] =
    "i=3; while [ $i -lt 256 ]; do [ -e /dev/fd/$i ] && echo $i; i=$((i+1)); done; true";

std::set<int> OpenDescriptors(SpawnMethod method) {
  auto r = RunChild(Context::Background(), "", "sh", {"-c", kListDescriptors}, method);
  EXPECT_TRUE(r) << r.error().Message();
  std::set<int> fds;
  if (!r) return fds;
  std::istringstream in(r->Stdout);
  for (int fd; in >> fd;) fds.insert(fd);
  return fds;
}

std::string Describe(const std::set<int>& fds) {
  std::string s;
  for (int fd : fds) s += std::to_string(fd) + " ";
  return s;
}

class ConcurrencyTest : public ::testing::TestWithParam<SpawnMethod> {};

TEST_P(ConcurrencyTest, ManyThreadsGetTheirOwnResults) {
  const int kThreads = 32;
  const int kRuns = 6;
  std::atomic<int> wrong{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < kRuns; ++i) {
        std::string id = std::to_string(t) + "." + std::to_string(i);
        int code = (t * kRuns + i) % 4;
        auto r = RunChild(
            Context::Background(), "", "sh",
            {"-c", "echo out-$1; echo err-$1 >&2; exit $2", "sh", id, std::to_string(code)},
            GetParam());
        if (!r || *r != Result{"out-" + id + "\n", "err-" + id + "\n", code}) ++wrong;
      }
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(wrong.load(), 0);
}

TEST_P(ConcurrencyTest, NoDescriptorLeaksWhileOthersSpawn) {
  // Descriptors the test process itself inherited without close-on-exec
  // reach children of a method that does not close stray descriptors; the
  // quiet baseline tells those apart from leaks of concurrent calls.
  std::set<int> allowed;
  if (!ClosesStrayDescriptors(GetParam())) allowed = OpenDescriptors(GetParam());

  std::atomic<bool> stop{false};
  std::atomic<int> spawned{0};
  std::vector<std::thread> spawners;
  for (int t = 0; t < 12; ++t) {
    spawners.emplace_back([&] {
      while (!stop.load()) {
        auto r = RunChild(Context::Background(), "", "sh", {"-c", "echo x"}, GetParam());
        if (r && r->Stdout == "x\n") ++spawned;
      }
    });
  }
  // Forty looks, and on until the spawners have run a child at least once,
  // so that the looks overlap their calls however the threads are
  // scheduled.
  std::set<int> seen;
  const auto deadline = std::chrono::steady_clock::now() + corvalith::testing::kPatience;
  for (int i = 0; i < 40 || (spawned.load() == 0 && std::chrono::steady_clock::now() < deadline);
       ++i) {
    for (int fd : OpenDescriptors(GetParam())) {
      if (allowed.count(fd) == 0) seen.insert(fd);
    }
  }
  stop = true;
  for (auto& th : spawners) th.join();
  EXPECT_GT(spawned.load(), 0);
  EXPECT_TRUE(seen.empty()) << "leaked: " << Describe(seen);
}

TEST_P(ConcurrencyTest, DescriptorOpenedWithoutCloseOnExecStaysBehind) {
  if (!ClosesStrayDescriptors(GetParam())) {
    GTEST_SKIP() << "this method keeps only close-on-exec descriptors from children";
  }
  std::FILE* stray = std::fopen("/dev/null", "r");  // no close-on-exec
  ASSERT_NE(stray, nullptr);
  std::set<int> fds = OpenDescriptors(GetParam());
  std::fclose(stray);
  EXPECT_TRUE(fds.empty()) << "inherited: " << Describe(fds);
}

// Closes standard input and output, runs a child and ends the process with
// 0 when the child's output came back whole.
[[noreturn]] void RunWithStdioClosed(SpawnMethod method) {
  std::fclose(stdin);
  std::fclose(stdout);
  auto r =
      RunChild(Context::Background(), "", "sh", {"-c", "cat && echo out; echo err >&2"}, method);
  bool ok = r && *r == Result{"out\n", "err\n", 0};
  std::_Exit(ok ? 0 : 1);
}

TEST_P(ConcurrencyTest, WorksWithStandardDescriptorsClosed) {
  // With 0 and 1 closed, the null device and the first pipe of a call would
  // be opened on them.
  ::testing::FLAGS_gtest_death_test_style = "threadsafe";
  EXPECT_EXIT(RunWithStdioClosed(GetParam()), ::testing::ExitedWithCode(0), "");
}

// Uses up every descriptor the process may have, then tries a run; ends the
// process with 0 when the run failed with "too many open files".
[[noreturn]] void RunWithoutDescriptors(SpawnMethod method) {
  struct rlimit lim {};
  getrlimit(RLIMIT_NOFILE, &lim);
  lim.rlim_cur = 64;
  setrlimit(RLIMIT_NOFILE, &lim);
  while (std::fopen("/dev/null", "r") != nullptr) {
  }
  auto r = RunChild(Context::Background(), "", "true", {}, method);
  std::_Exit(!r && r.error().Errno() == EMFILE ? 0 : 1);
}

TEST_P(ConcurrencyTest, NoDescriptorToBeHadIsAnError) {
#if defined(CORVALITH_EXEC_TEST_SANITIZED)
  // The sanitizer runtime itself needs descriptors to check memory and
  // reports false errors once there are none.
  GTEST_SKIP() << "not under the sanitizers";
#endif
  ::testing::FLAGS_gtest_death_test_style = "threadsafe";
  EXPECT_EXIT(RunWithoutDescriptors(GetParam()), ::testing::ExitedWithCode(0), "");
}

INSTANTIATE_TEST_SUITE_P(Methods, ConcurrencyTest, ::testing::ValuesIn(testing::AvailableMethods()),
                         [](const auto& p) { return testing::MethodName(p.param); });

}  // namespace
}  // namespace corvalith::exec
