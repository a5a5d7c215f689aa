// Starting children: with posix_spawn and with fork, descriptors, signals,
// working directory and environment; and running a program in the
// foreground.
#include "os/child.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "os/environment.h"
#include "support/os_print.h"
#include "support/temp_dir.h"

namespace corvalith::os {
namespace {

using corvalith::testing::ReadFile;
using corvalith::testing::TempDir;

// Keeps only the methods this platform offers, so the suite gets no instance that could not start
// a child.
std::vector<SpawnMethod> Methods() {
  std::vector<SpawnMethod> out;
  for (SpawnMethod m : {SpawnMethod::Spawn, SpawnMethod::Fork}) {
    if (SpawnMethodAvailable(m)) out.push_back(m);
  }
  return out;
}

// Takes the parameter info because that is what gtest passes to a name generator.
std::string MethodName(const ::testing::TestParamInfo<SpawnMethod>& info) {
  return Name(info.param);
}

class StartChildTest : public ::testing::TestWithParam<SpawnMethod> {
 protected:
  // Runs `script` with sh and returns its exit status; its output goes to
  // `out` when given.
  int RunShell(const std::string& script, const std::string& dir = "",
               const std::vector<std::string>* env = nullptr, int out = 1) {
    // ChildSetup takes a path, so sh is looked up here, while Argv still begins with the plain
    // name. Both failures return -1, which no status expected in these tests equals.
    auto sh = FindExecutable("sh", "");
    // EXPECT with an early return stands in for ASSERT, which gtest allows only in functions
    // returning void.
    EXPECT_TRUE(sh);
    if (!sh) return -1;
    ChildSetup setup;
    setup.Path = *sh;
    setup.Argv = {"sh", "-c", script};
    setup.Dir = dir;
    setup.Env = env;
    setup.Out = out;
    setup.Method = GetParam();
    setup.DefaultSignals = defaults_;
    auto pid = StartChild(setup);
    EXPECT_TRUE(pid) << pid.error().Message();
    if (!pid) return -1;
    // A child ended by a signal comes back as 128 plus its number, unlike in RunChild, where it is
    // -1.
    return WaitForExit(*pid);
  }
  // Signals to put back to their default in the child. RunShell reads the list at each start, so a
  // test sets it beforehand; gtest makes a new fixture for each test, so it begins empty.
  std::vector<int> defaults_;
};

TEST_P(StartChildTest, DirectoryEnvironmentAndOutput) {
  TempDir tmp;
  const std::string file = tmp / "out";
  const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
  ASSERT_GE(fd, 0);
  // RunShell passes on only a pointer to this, so it has to live until the child has started.
  const auto env = ChildEnvironment({{"CORVALITH_OS_CHILD", "value"}});
  EXPECT_EQ(RunShell("pwd -P; printf '%s\\n' \"$CORVALITH_OS_CHILD\"; exit 7", tmp.Path(), &env,
                     fd),
            7);
  ::close(fd);
  char real[4096];
  // `pwd -P` prints the path without symbolic links, so the expected one is resolved the same way.
  ASSERT_NE(::realpath(tmp.Path().c_str(), real), nullptr);
  EXPECT_EQ(ReadFile(file), std::string(real) + "\nvalue\n");
}

TEST_P(StartChildTest, StrayDescriptorsStayBehindWhereTheMethodClosesThem) {
  // A descriptor opened without close-on-exec, as other code might.
  const int stray = ::open("/dev/null", O_RDONLY);
  ASSERT_GE(stray, 0);
  // dup2 clears close-on-exec on the copy, so 9 would be inherited. A single digit is used because
  // shells need not accept larger numbers in a redirection.
  ASSERT_EQ(::dup2(stray, 9), 9);
  ::close(stray);
  // The redirection fails if 9 is not open in the child, so the status tells whether the
  // descriptor got through.
  const int status = RunShell("true <&9");
  ::close(9);
  if (ClosesStrayDescriptors(GetParam())) {
    EXPECT_NE(status, 0);
  } else {
    EXPECT_EQ(status, 0);
  }
}

TEST_P(StartChildTest, NamedSignalsAreDefaultOthersStayIgnored) {
  struct sigaction ignore {};
  struct sigaction old {};
  ignore.sa_handler = SIG_IGN;
  sigemptyset(&ignore.sa_mask);
  ASSERT_EQ(::sigaction(SIGINT, &ignore, &old), 0);
  // An ignored signal stays ignored across exec, so the kill has no effect and the shell reaches
  // `exit 0`.
  const int ignored = RunShell("kill -INT $$; exit 0");
  defaults_ = {SIGINT};
  const int byDefault = RunShell("kill -INT $$; exit 0");
  ::sigaction(SIGINT, &old, nullptr);
  EXPECT_EQ(ignored, 0);
  // SIGINT is 2, so the shell that it ended gives 130.
  EXPECT_EQ(byDefault, 128 + SIGINT);
}

TEST_P(StartChildTest, BlockedSignalsAreUnblockedForTheChild) {
  sigset_t term;
  sigset_t old;
  sigemptyset(&term);
  sigaddset(&term, SIGTERM);
  ASSERT_EQ(pthread_sigmask(SIG_BLOCK, &term, &old), 0);
  // The signal mask is inherited too. Were it not reset, SIGTERM would stay pending and the shell
  // would exit with 0 instead of 128 + 15 = 143.
  const int status = RunShell("kill -TERM $$; exit 0");
  pthread_sigmask(SIG_SETMASK, &old, nullptr);
  EXPECT_EQ(status, 128 + SIGTERM);
}

TEST_P(StartChildTest, ExecFailureIsTheSystemsReason) {
  TempDir tmp;
  ChildSetup setup;
  setup.Path = tmp.Path();  // a directory
  setup.Argv = {"dir"};
  setup.Method = GetParam();
  auto pid = StartChild(setup);
  ASSERT_FALSE(pid);
  EXPECT_EQ(pid.error().Errno(), EACCES);
  setup.Path = "/bin/sh";
  // /bin/sh exists, so ENOENT can only be about the working directory.
  setup.Dir = tmp / "missing";
  pid = StartChild(setup);
  ASSERT_FALSE(pid);
  EXPECT_EQ(pid.error().Errno(), ENOENT);
}

INSTANTIATE_TEST_SUITE_P(Methods, StartChildTest, ::testing::ValuesIn(Methods()), MethodName);

TEST(RunInForegroundTest, StatusAndErrors) {
  struct Case {
    std::vector<std::string> Argv;
    int Status;
  };
  const Case cases[] = {
      {{"sh", "-c", "exit 3"}, 3},
      {{"sh", "-c", "kill -TERM $$"}, 128 + SIGTERM},
      {{"true"}, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Argv.back());
    // The programs get the test's own standard streams.
    auto r = RunInForeground(c.Argv, 0, 1, 2);
    ASSERT_TRUE(r) << r.error().Message();
    EXPECT_EQ(*r, c.Status);
  }
  auto missing = RunInForeground({"corvalith-no-such-program"}, 0, 1, 2);
  ASSERT_FALSE(missing);
  // The message names the program before the system's reason; without one, the word "program"
  // takes its place.
  EXPECT_EQ(missing.error().Message(), "run corvalith-no-such-program: No such file or directory");
  auto none = RunInForeground({}, 0, 1, 2);
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().Message(), "run program: no program given");
}

}  // namespace
}  // namespace corvalith::os
