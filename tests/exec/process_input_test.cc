// A child that the parent talks to while it runs: its standard input is a
// pipe that the parent writes, and its output is read as it comes, for
// every way this platform starts a child.
#include <gtest/gtest.h>

#include <condition_variable>
#include <csignal>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "exec/process.h"
#include "exec/run.h"
#include "exec_test_util.h"
#include "support/patience.h"

namespace corvalith::exec {
namespace {

// Restores the disposition of SIGPIPE that a test changed.
class ScopedSignalDefault {
 public:
  explicit ScopedSignalDefault(int sig) : sig_(sig) {
    struct sigaction dfl {};
    dfl.sa_handler = SIG_DFL;
    ::sigaction(sig_, &dfl, &old_);
  }
  ~ScopedSignalDefault() { ::sigaction(sig_, &old_, nullptr); }
  ScopedSignalDefault(const ScopedSignalDefault&) = delete;
  ScopedSignalDefault& operator=(const ScopedSignalDefault&) = delete;

 private:
  int sig_;
  struct sigaction old_ {};
};

class ProcessInputTest : public ::testing::TestWithParam<SpawnMethod> {
 protected:
  // Starts `sh -c script` with its input on a pipe.
  std::unique_ptr<Process> StartShell(const std::string& script,
                                      InputMode input = InputMode::Pipe) {
    auto launch = PrepareLaunch("", "sh", {"-c", script}, {});
    EXPECT_TRUE(launch) << launch.error().Message();
    if (!launch) return nullptr;
    auto started = Process::Start(*launch, GetParam(), input);
    EXPECT_TRUE(started) << started.error().Message();
    return started ? std::move(*started) : nullptr;
  }

  // Reads until `out` holds at least `size` bytes or both streams end.
  static void ReadUntil(Process& p, std::string& out, std::string& err, size_t size) {
    while (out.size() < size) {
      auto more = p.ReadSome(out, err);
      ASSERT_TRUE(more) << more.error().Message();
      if (!*more) return;
    }
  }
};

TEST_P(ProcessInputTest, ConversationLineByLine) {
  auto p = StartShell("while IFS= read -r l; do echo \"got $l\"; echo \"err $l\" >&2; done");
  ASSERT_NE(p, nullptr);
  std::string out;
  std::string err;
  // Each answer is read before the next line is written, so the child is
  // seen answering while it runs, not at its end.
  for (const std::string word : {"one", "two words", "three"}) {
    ASSERT_TRUE(p->WriteInput(word + "\n"));
    std::string want = "got " + word + "\n";
    ReadUntil(*p, out, err, want.size());
    EXPECT_EQ(out, want);
    out.clear();
  }
  p->CloseInput();
  while (true) {
    auto more = p->ReadSome(out, err);
    ASSERT_TRUE(more) << more.error().Message();
    if (!*more) break;
  }
  EXPECT_EQ(out, "");
  EXPECT_EQ(err, "err one\nerr two words\nerr three\n");
  p->AwaitExit();
  EXPECT_EQ(p->Reap(), 0);
}

TEST_P(ProcessInputTest, LargeInputPassesWhileOutputIsRead) {
  auto p = StartShell("exec cat");
  ASSERT_NE(p, nullptr);
  std::string data;
  for (int i = 0; data.size() < 4 * 1024 * 1024; ++i) data += "line " + std::to_string(i) + "\n";
  // More than any pipe holds in both directions: the write blocks until the
  // reader makes room.
  std::thread writer([&] {
    EXPECT_TRUE(p->WriteInput(data));
    p->CloseInput();
  });
  std::string out;
  std::string err;
  ReadUntil(*p, out, err, data.size() + 1);
  writer.join();
  EXPECT_EQ(out.size(), data.size());
  EXPECT_TRUE(out == data);
  EXPECT_EQ(p->Reap(), 0);
}

TEST_P(ProcessInputTest, WritingToAChildThatStoppedReadingIsAnErrorNotASignal) {
  ScopedSignalDefault pipeDefault(SIGPIPE);  // a SIGPIPE would end the test binary
  auto p = StartShell("exec 0<&-; echo closed");
  ASSERT_NE(p, nullptr);
  std::string out;
  std::string err;
  ReadUntil(*p, out, err, 1 << 20);  // to the end: the child has exited
  EXPECT_EQ(out, "closed\n");
  p->AwaitExit();
  auto wrote = p->WriteInput("anyone?\n");
  ASSERT_FALSE(wrote);
  EXPECT_EQ(wrote.error().Message(), "write input: Broken pipe");
  EXPECT_EQ(p->Reap(), 0);
}

TEST_P(ProcessInputTest, InputOnTheNullDeviceCannotBeWritten) {
  auto p = StartShell("cat; echo eof", InputMode::NullDevice);
  ASSERT_NE(p, nullptr);
  auto wrote = p->WriteInput("x");
  ASSERT_FALSE(wrote);
  EXPECT_EQ(wrote.error().Errno(), EBADF);
  std::string out;
  std::string err;
  ReadUntil(*p, out, err, 1 << 20);
  EXPECT_EQ(out, "eof\n");
  EXPECT_EQ(p->Reap(), 0);
}

TEST_P(ProcessInputTest, ClosedInputIsEndOfFileAndCannotBeWritten) {
  auto p = StartShell("cat; echo eof");
  ASSERT_NE(p, nullptr);
  ASSERT_TRUE(p->WriteInput("before\n"));
  p->CloseInput();
  p->CloseInput();  // twice does nothing more
  EXPECT_FALSE(p->WriteInput("after\n"));
  std::string out;
  std::string err;
  ReadUntil(*p, out, err, 1 << 20);
  EXPECT_EQ(out, "before\neof\n");
  EXPECT_EQ(p->Reap(), 0);
}

TEST_P(ProcessInputTest, KillWakesAReaderOnAnotherThread) {
  auto p = StartShell("exec cat");  // writes nothing until it is written to
  ASSERT_NE(p, nullptr);
  std::string out;
  std::string err;
  Expected<bool> more = true;
  std::thread reader([&] {
    while (more && *more) more = p->ReadSome(out, err);
  });
  p->Kill();
  reader.join();
  ASSERT_TRUE(more) << more.error().Message();
  EXPECT_FALSE(*more);
  EXPECT_FALSE(*p->ReadSome(out, err));  // and at once from then on
  p->AwaitExit();
  EXPECT_EQ(p->Reap(), -1);
}

TEST_P(ProcessInputTest, ThePipeReachesNoOtherChild) {
  // A child started while the pipe is open must not hold its write end, or
  // the first child would read end-of-file only once that one ended.
  auto p = StartShell("cat; echo eof");
  ASSERT_NE(p, nullptr);
  auto other = StartShell("exec sleep 600", InputMode::NullDevice);
  ASSERT_NE(other, nullptr);
  p->CloseInput();
  // Should the other child hold the pipe, it is ended after a while, so
  // that the test says so instead of waiting for it.
  std::mutex mu;
  std::condition_variable changed;
  bool read = false;
  bool endedOther = false;
  std::thread watchdog([&] {
    std::unique_lock<std::mutex> lock(mu);
    if (!changed.wait_for(lock, corvalith::testing::kPatience, [&] { return read; })) {
      endedOther = true;
      other->Kill();
    }
  });
  std::string out;
  std::string err;
  ReadUntil(*p, out, err, 1 << 20);
  {
    std::lock_guard<std::mutex> lock(mu);
    read = true;
  }
  changed.notify_all();
  watchdog.join();
  EXPECT_FALSE(endedOther) << "end-of-file came only when the other child ended";
  EXPECT_EQ(out, "eof\n");
  EXPECT_EQ(p->Reap(), 0);
  other->Kill();
}

INSTANTIATE_TEST_SUITE_P(Methods, ProcessInputTest,
                         ::testing::ValuesIn(testing::AvailableMethods()),
                         [](const auto& p) { return testing::MethodName(p.param); });

}  // namespace
}  // namespace corvalith::exec
