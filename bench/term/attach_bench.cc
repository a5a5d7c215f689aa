// Attaching: what the runtime itself adds around a program that has the
// terminal: starting it with its standard error on a pipe, waiting for it
// on the loop thread, reaping it. The "terminal" is a pipe for input and
// /dev/null for output. How fast an attached tmux client draws is tmux's
// own business (bench/attach_throughput.sh measures it end to end).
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
  term::Terminal& Tty() { return *terminal_; }

 private:
  int input_[2] = {-1, -1};
  int sink_ = -1;
  std::unique_ptr<Terminal> terminal_;
};

// A program that ends at once: the cost of one attachment beyond the
// program's own.
void BmAttachRoundTrip(benchmark::State& state) {
  FakeTerminal fake;
  const int wake = *signals::WakeFd();
  const std::vector<std::string> argv = {"true"};
  for (auto _ : state) {
    AttachOutcome out = RunAttached(fake.Tty(), argv, AttachOptions{}, wake);
    if (!out.Status || *out.Status != 0) state.SkipWithError("program failed");
  }
}
BENCHMARK(BmAttachRoundTrip)->Unit(benchmark::kMicrosecond);

// A program that writes N bytes on its standard error and ends: the
// runtime keeps the last line of it.
void BmAttachErrorOutput(benchmark::State& state) {
  const auto bytes = state.range(0);
  FakeTerminal fake;
  const int wake = *signals::WakeFd();
  const std::vector<std::string> argv = {"sh", "-c",
                                         "head -c " + std::to_string(bytes) + " /dev/zero >&2"};
  for (auto _ : state) {
    AttachOutcome out = RunAttached(fake.Tty(), argv, AttachOptions{}, wake);
    if (!out.Status || *out.Status != 0) state.SkipWithError("program failed");
  }
  state.SetBytesProcessed(state.iterations() * bytes);
}
BENCHMARK(BmAttachErrorOutput)->Arg(1 << 20)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace corvalith::term
