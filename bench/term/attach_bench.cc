// Attaching: how fast the proxy moves a program's output to the terminal,
// and how long starting a program on a pseudo-terminal and detaching from
// it with the detach key takes. The "terminal" is a pipe for input and
// /dev/null for output, so only the proxy and the pseudo-terminal count.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <string>

#include "term/attach.h"
#include "term/signals.h"
#include "term/terminal.h"

namespace corvalith::term {
namespace {

// A pipe for typed input and /dev/null for output, as a Terminal.
class FakeTerminal {
 public:
  FakeTerminal() {
    if (::pipe(input_) != 0) std::abort();
    sink_ = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    ::fcntl(input_[0], F_SETFD, FD_CLOEXEC);
    ::fcntl(input_[1], F_SETFD, FD_CLOEXEC);
    auto t = Terminal::Open(input_[0], sink_);
    if (!t) std::abort();
    terminal_ = std::move(*t);
  }
  ~FakeTerminal() {
    terminal_.reset();
    ::close(input_[0]);
    ::close(input_[1]);
    ::close(sink_);
  }
  void Type(const std::string& bytes) {
    if (::write(input_[1], bytes.data(), bytes.size()) < 0) std::abort();
  }
  term::Terminal& Tty() { return *terminal_; }

 private:
  int input_[2] = {-1, -1};
  int sink_ = -1;
  std::unique_ptr<Terminal> terminal_;
};

// A program that writes N bytes and ends; bytes per second through the
// pseudo-terminal and the proxy.
void BmAttachOutputThroughput(benchmark::State& state) {
  const auto bytes = state.range(0);
  FakeTerminal fake;
  const int wake = *signals::WakeFd();
  const std::vector<std::string> argv = {"head", "-c", std::to_string(bytes), "/dev/zero"};
  for (auto _ : state) {
    AttachOutcome out = RunAttached(fake.Tty(), argv, AttachOptions{}, wake, {80, 24});
    if (!out.Status || *out.Status != 0) state.SkipWithError("program failed");
  }
  state.SetBytesProcessed(state.iterations() * bytes);
}
BENCHMARK(BmAttachOutputThroughput)->Arg(1 << 20)->Arg(16 << 20)->Unit(benchmark::kMillisecond);

// Starting `cat` on a pseudo-terminal and detaching at once: the time from
// the attach command to its result, as the user sees it around Ctrl+Q.
void BmAttachAndDetach(benchmark::State& state) {
  FakeTerminal fake;
  const int wake = *signals::WakeFd();
  const std::vector<std::string> argv = {"cat"};
  for (auto _ : state) {
    fake.Type("\x11");
    AttachOutcome out = RunAttached(fake.Tty(), argv, AttachOptions{}, wake, {80, 24});
    if (!out.Status) state.SkipWithError("attach failed");
  }
}
BENCHMARK(BmAttachAndDetach)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace corvalith::term
