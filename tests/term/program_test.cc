// End-to-end tests of Run: in this process on a pseudo-terminal (explicit
// descriptors), and the demo program in a process of its own with the
// pseudo-terminal as its controlling terminal (signals, crashes, exit paths).
#include "term/program.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <thread>

#include "demo_model.h"
#include "pty.h"
#include "term/terminal.h"

namespace corvalith::term {
namespace {

using testing::DemoModel;
using testing::Pty;
constexpr size_t npos = std::string::npos;

const std::string kLeave = LeaveSequence(ScreenModes{});
const std::string kEnter = EnterSequence(ScreenModes{});

bool EndsWith(const std::string& s, const std::string& tail) {
  return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

// Run on a Pty in a thread of this process.
class Session {
 public:
  explicit Session(Options options = {}) {
    options.InputFd = pty.slave();
    options.OutputFd = pty.slave();
    thread_ = std::thread([this, options] { result = Run(model, options); });
  }
  ~Session() { Join(); }

  // Quits (if still running) and waits for Run to return.
  void Join() {
    if (!thread_.joinable()) return;
    pty.Type("q");
    thread_.join();
  }

  Pty pty{80, 24};
  DemoModel model;
  Expected<void> result;

 private:
  std::thread thread_;
};

TEST(RunTest, SizeKeysCommandsAndQuitOnAPty) {
  Session s(Options{.HandleSignals = false});
  const size_t entered = s.pty.WaitFor(kEnter);
  ASSERT_NE(entered, npos);
  size_t at = s.pty.WaitFor("size 80x24", entered);
  ASSERT_NE(at, npos) << ::testing::PrintToString(s.pty.Output());
  EXPECT_FALSE(s.pty.Cooked());

  const std::vector<std::pair<std::string, std::string>> steps = {
      {"j", "key j"},
      {"\x1b[A", "key up"},
      {"\x1b[1;2B", "key shift+down"},
      {"\x1b[<0;5;3M", "key mouse 4,2"},
      {"\x1b", "key esc"},
      {"\xc3\xa9", "key \xc3\xa9"},
      {"c", ",cmd."},
      {"t", ",tick."},
  };
  for (const auto& [typed, shown] : steps) {
    s.pty.Type(typed);
    const size_t next = s.pty.WaitFor(shown, at);
    ASSERT_NE(next, npos) << "after typing " << ::testing::PrintToString(typed);
    at = next;
  }
  s.pty.Type("b");
  ASSERT_NE(s.pty.WaitFor("two", at), npos);
  ASSERT_NE(s.pty.WaitFor("one", at), npos);

  s.Join();
  ASSERT_TRUE(s.result.has_value()) << s.result.error().Message();
  EXPECT_TRUE(s.model.quitting);
  EXPECT_EQ(s.model.notes.rfind("init,cmd,tick,", 0), 0u) << s.model.notes;
  // The terminal is given back: modes off, alternate screen left, termios
  // as before.
  ASSERT_NE(s.pty.WaitFor(kLeave, at), npos);
  EXPECT_TRUE(EndsWith(s.pty.Output(), kLeave));
  EXPECT_TRUE(s.pty.Cooked());
}

TEST(RunTest, LoneEscAndUnfinishedSequenceAfterTheDeadline) {
  Session s(Options{.EscapeDelay = std::chrono::milliseconds(20), .HandleSignals = false});
  size_t at = s.pty.WaitFor("size 80x24");
  ASSERT_NE(at, npos);
  s.pty.Type("\x1b[");
  ASSERT_NE(at = s.pty.WaitFor("key alt+[", at), npos);
  s.pty.Type("\x1b");
  ASSERT_NE(s.pty.WaitFor("key esc", at), npos);
}

TEST(RunTest, ExecProcessHandsTheTerminalOver) {
  Session s(Options{.HandleSignals = false});
  size_t at = s.pty.WaitFor("size 80x24");
  ASSERT_NE(at, npos);
  s.pty.Type("x");
  const size_t child = s.pty.WaitFor("child-was-here", at);
  ASSERT_NE(child, npos);
  const std::string out = s.pty.Output();
  // Torn down before the child, set up again and fully repainted after it.
  const size_t left = out.find(kLeave, at);
  EXPECT_NE(left, npos);
  EXPECT_LT(left, child);
  ASSERT_NE(at = s.pty.WaitFor(kEnter, child), npos);
  ASSERT_NE(at = s.pty.WaitFor("\x1b[2J", at), npos);
  ASSERT_NE(at = s.pty.WaitFor("exit 3.", at), npos);

  s.pty.Type("m");
  ASSERT_NE(s.pty.WaitFor("error run /nonexistent/program: No such file or directory", at), npos);
  s.Join();
  ASSERT_TRUE(s.result.has_value());
  EXPECT_TRUE(s.pty.Cooked());
}

TEST(RunTest, ResizeSendsSizeAndRepaintsFully) {
  Session s;  // with signal handling
  size_t at = s.pty.WaitFor("size 80x24");
  ASSERT_NE(at, npos);
  s.pty.Resize(100, 30);
  ::raise(SIGWINCH);  // this process has no controlling terminal to send it
  ASSERT_NE(s.pty.WaitFor("size 100x30", at), npos);
  EXPECT_NE(s.pty.Output().find("\x1b[2J", at), npos);
  s.Join();
  EXPECT_TRUE(s.result.has_value());
}

TEST(RunTest, ResultsAfterRunReturnedAreDropped) {
  Session s(Options{.HandleSignals = false});
  ASSERT_NE(s.pty.WaitFor("size 80x24"), npos);
  s.pty.Type("l");
  s.Join();
  ASSERT_TRUE(s.result.has_value());
  const int updates = s.model.updates;
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  EXPECT_EQ(s.model.updates, updates);
  EXPECT_EQ(s.model.notes.find("late"), npos);
}

TEST(RunTest, OnlyOneRunAtATime) {
  Session s(Options{.HandleSignals = false});
  ASSERT_NE(s.pty.WaitFor("size 80x24"), npos);
  DemoModel other;
  auto r = term::Run(other, Options{});
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().Message(), "run terminal program: another one is running");
}

TEST(RunTest, DescriptorsThatAreNotATerminal) {
  int in[2], out[2];
  ASSERT_EQ(::pipe(in), 0);
  ASSERT_EQ(::pipe(out), 0);
  DemoModel model;
  ASSERT_EQ(::write(in[1], "kq", 2), 2);
  auto r = term::Run(model, Options{.InputFd = in[0],
                                    .OutputFd = out[1],
                                    .FallbackWidth = 33,
                                    .FallbackHeight = 7,
                                    .HandleSignals = false});
  ASSERT_TRUE(r.has_value()) << r.error().Message();
  EXPECT_EQ(model.size, "33x7");
  EXPECT_EQ(model.last, "q");
  ::close(out[1]);
  std::string written;
  char buf[4096];
  for (ssize_t n; (n = ::read(out[0], buf, sizeof buf)) > 0;)
    written.append(buf, static_cast<size_t>(n));
  EXPECT_NE(written.find("size 33x7"), npos);
  EXPECT_TRUE(EndsWith(written, kLeave));

  // End of input is an I/O failure.
  ::close(in[1]);
  int sink = ::open("/dev/null", O_WRONLY);
  DemoModel again;
  r = term::Run(again, Options{.InputFd = in[0], .OutputFd = sink, .HandleSignals = false});
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().Message(), "read terminal: end of input");
  ::close(in[0]);
  ::close(out[0]);
  ::close(sink);
}

TEST(RunTest, OneDescriptorAloneIsRefused) {
  DemoModel model;
  auto r = term::Run(model, Options{.InputFd = 0});
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().Message(),
            "open terminal: both an input and an output descriptor are needed");
}

// --- The demo program in a process of its own. ---

class DemoTest : public ::testing::Test {
 protected:
  // Starts the demo and waits for its first frame; the output position.
  size_t Start(std::vector<std::string> argv = {TERM_DEMO}) {
    const size_t from = pty_.Output().size();
    pid_ = pty_.Spawn(argv);
    const size_t at = pty_.WaitFor("size 80x24", from);
    EXPECT_NE(at, npos) << ::testing::PrintToString(pty_.Output());
    return at;
  }
  int Wait() {
    const int status = testing::WaitChild(pid_);
    pid_ = -1;
    return status;
  }
  void TearDown() override {
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      testing::WaitChild(pid_);
    }
  }
  // The terminal was handed back after `at`: leave sequence written and
  // termios restored.
  void ExpectRestored(size_t at) {
    EXPECT_NE(pty_.WaitFor(kLeave, at), npos) << ::testing::PrintToString(pty_.Output().substr(at));
    EXPECT_TRUE(pty_.Cooked());
  }

  Pty pty_{80, 24};
  pid_t pid_ = -1;
};

TEST_F(DemoTest, QuitRestoresTheTerminal) {
  size_t at = Start();
  ASSERT_NE(at, npos);
  EXPECT_FALSE(pty_.Cooked());
  pty_.Resize(100, 30);  // the kernel sends SIGWINCH
  ASSERT_NE(at = pty_.WaitFor("size 100x30", at), npos);
  pty_.Type("k");
  ASSERT_NE(at = pty_.WaitFor("key k", at), npos);
  pty_.Type("q");
  const int status = Wait();
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  const size_t left = pty_.WaitFor(kLeave, at);
  ASSERT_NE(left, npos);
  EXPECT_NE(pty_.WaitFor("demo ended", left), npos);
  EXPECT_TRUE(pty_.Cooked());
}

TEST_F(DemoTest, UsesTheControllingTerminalWhenStdoutIsRedirected) {
  size_t at = Start({"/bin/sh", "-c", "exec \"$0\" >/dev/null", TERM_DEMO});
  ASSERT_NE(at, npos);
  pty_.Type("q");
  const int status = Wait();
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  ExpectRestored(at);
  EXPECT_EQ(pty_.Output().find("demo ended"), npos);
}

TEST_F(DemoTest, ShutdownSignalsRestoreAndKeepTheirStatus) {
  for (int sig : {SIGTERM, SIGHUP, SIGINT, SIGQUIT}) {
    SCOPED_TRACE(sig);
    const size_t at = Start();
    ASSERT_NE(at, npos);
    ::kill(pid_, sig);
    const int status = Wait();
    ASSERT_TRUE(WIFSIGNALED(status)) << status;
    EXPECT_EQ(WTERMSIG(status), sig);
    ExpectRestored(at);
  }
}

TEST_F(DemoTest, InterruptsAreIgnoredWhileAChildRuns) {
  size_t at = Start();
  ASSERT_NE(at, npos);
  pty_.Type("i");
  ASSERT_NE(at = pty_.WaitFor("exit 4", at), npos);
  pty_.Type("q");
  const int status = Wait();
  ASSERT_TRUE(WIFEXITED(status)) << status;
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

TEST_F(DemoTest, SuspendLeavesAndResumeReenters) {
  size_t at = Start();
  ASSERT_NE(at, npos);
  ::kill(pid_, SIGTSTP);
  ASSERT_NE(at = pty_.WaitFor(kLeave, at), npos);
  ::kill(pid_, SIGCONT);
  ASSERT_NE(at = pty_.WaitFor(kEnter, at), npos);
  ASSERT_NE(at = pty_.WaitFor("size 80x24", at), npos);  // repainted in full
  EXPECT_FALSE(pty_.Cooked());
  // Re-entering throws away unread input, and a late SIGCONT re-enters once
  // more: type until the demo has quit.
  int status = -1;
  for (int i = 0; i < 50 && status == -1; ++i) {
    pty_.Type("q");
    status = testing::WaitChild(pid_, 200, false);
  }
  if (status != -1) pid_ = -1;
  ASSERT_TRUE(WIFEXITED(status)) << status;
  EXPECT_EQ(WEXITSTATUS(status), 0);
  ExpectRestored(at);
}

TEST_F(DemoTest, CrashesAndExitPathsRestore) {
  for (const char* key : {"!", "e", "s"}) {
    SCOPED_TRACE(key);
    const size_t at = Start();
    ASSERT_NE(at, npos);
    pty_.Type(key);
    const int status = Wait();
    ASSERT_NE(status, -1);
    if (std::string(key) == "s") {
      ASSERT_TRUE(WIFEXITED(status));
      EXPECT_EQ(WEXITSTATUS(status), 7);
    } else {
      EXPECT_FALSE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    }
    ExpectRestored(at);
  }
}

}  // namespace
}  // namespace corvalith::term
