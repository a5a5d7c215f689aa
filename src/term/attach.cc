// The attachment's wait: the program on the terminal, a thread that waits
// for it to stop or end, and one loop on the loop thread that watches the
// program's standard error, that thread's reports and the wake-up pipe.
#include "term/attach.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <optional>
#include <thread>
#include <utility>

#include "base/strings.h"
#include "os/wait.h"
#include "term/child.h"
#include "term/signals.h"
#include "term/terminal.h"
#include "text/line.h"

namespace corvalith::term {
namespace {

using Clock = std::chrono::steady_clock;
constexpr size_t kNpos = std::string_view::npos;

constexpr size_t kReadSize = 4096;
// How much of its standard error is kept for its last line.
constexpr size_t kMaxTail = 4096;

// What the waiting thread reports, one byte each.
constexpr char kStopped = 'S';
constexpr char kEnded = 'E';

// Owns one descriptor.
class Descriptor {
 public:
  Descriptor() = default;
  explicit Descriptor(int fd) : fd_(fd) {}
  Descriptor(Descriptor&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  Descriptor& operator=(Descriptor&& other) noexcept {
    if (this != &other) Reset(std::exchange(other.fd_, -1));
    return *this;
  }
  ~Descriptor() { Reset(); }
  int Get() const { return fd_; }
  void Reset(int fd = -1) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = fd;
  }

 private:
  int fd_ = -1;
};

struct Pipe {
  Descriptor Read;
  Descriptor Write;
};

// A pipe whose ends are close-on-exec and above the standard descriptors
// (so that handing the write end to a child as its standard error cannot
// overwrite its input or output), its read end non-blocking.
Expected<Pipe> MakePipe() {
  int fds[2];
  if (::pipe(fds) != 0) return Fail(Error::FromErrno(errno, "pipe"));
  Descriptor ends[2] = {Descriptor(fds[0]), Descriptor(fds[1])};
  for (Descriptor& end : ends) {
    const int lifted = ::fcntl(end.Get(), F_DUPFD_CLOEXEC, 3);
    if (lifted < 0) return Fail(Error::FromErrno(errno, "pipe"));
    end.Reset(lifted);
  }
  const int flags = ::fcntl(ends[0].Get(), F_GETFL);
  if (flags < 0 || ::fcntl(ends[0].Get(), F_SETFL, flags | O_NONBLOCK) != 0)
    return Fail(Error::FromErrno(errno, "pipe"));
  return Pipe{std::move(ends[0]), std::move(ends[1])};
}

int DecodeStatus(int status) {
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return -1;
}

// Waits for the child on a thread of its own, so that the loop thread can
// wait on descriptors alone: each time the child stops, and once when it
// ends, a byte goes into a pipe.
class ChildWatch {
 public:
  ChildWatch(int pid, Pipe reports) : pid_(pid), reports_(std::move(reports)) {
    thread_ = std::thread([this] { Watch(); });
  }
  ~ChildWatch() {
    if (thread_.joinable()) thread_.join();
  }
  ChildWatch(const ChildWatch&) = delete;
  ChildWatch& operator=(const ChildWatch&) = delete;

  int Fd() const { return reports_.Read.Get(); }
  // The reports that came since the last call.
  std::string Take() {
    std::string got;
    char buf[64];
    ssize_t n;
    while ((n = ::read(Fd(), buf, sizeof buf)) > 0) got.append(buf, static_cast<size_t>(n));
    return got;
  }
  // Once the end was reported: the child's status as RunChild gives it,
  // -1 when it was lost.
  int Status() {
    if (thread_.joinable()) thread_.join();
    return status_;
  }

 private:
  void Watch() {
    while (true) {
      int raw = 0;
      const pid_t r = ::waitpid(static_cast<pid_t>(pid_), &raw, WUNTRACED);
      if (r < 0 && errno == EINTR) continue;
      if (r > 0 && WIFSTOPPED(raw)) {
        Report(kStopped);
        continue;
      }
      status_ = r > 0 ? DecodeStatus(raw) : -1;
      Report(kEnded);
      return;
    }
  }
  void Report(char what) {
    while (::write(reports_.Write.Get(), &what, 1) < 0 && errno == EINTR) {
    }
  }

  const int pid_;
  Pipe reports_;
  int status_ = -1;  // written by the thread before it reports the end
  std::thread thread_;
};

os::FdWatch Watch(int fd) {
  os::FdWatch w;
  w.Fd = fd;
  w.Read = true;
  return w;
}

// Keeps the end of `output` in `tail`, at most kMaxTail bytes.
void KeepTail(std::string& tail, std::string_view output) {
  if (output.size() >= kMaxTail) {
    tail.assign(output.substr(output.size() - kMaxTail));
    return;
  }
  if (tail.size() + output.size() > kMaxTail) tail.erase(0, tail.size() + output.size() - kMaxTail);
  tail.append(output);
}

// Reads what is in the pipe of the program's standard error into `tail`;
// false once the pipe has reached its end.
bool ReadErrors(int fd, std::string& tail) {
  char buf[kReadSize];
  while (true) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n > 0) {
      KeepTail(tail, std::string_view(buf, static_cast<size_t>(n)));
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    // Nothing more for now (EAGAIN), or the end.
    return n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK);
  }
}

}  // namespace

std::string LastLineOf(std::string_view output) {
  std::string last;
  size_t start = 0;
  while (start <= output.size()) {
    size_t end = output.find_first_of("\r\n", start);
    if (end == kNpos) end = output.size();
    const std::string line = text::Sanitize(output.substr(start, end - start), text::Keep::Nothing);
    const std::string_view shown = TrimSpace(line);
    if (!shown.empty()) last = std::string(shown);
    start = end + 1;
  }
  return last;
}

const std::string& AttachResetSequence() {
  static const std::string kSequence =
      "\x1b[?1049l"                                                         // alternate screen
      "\x1b[?1000l\x1b[?1002l\x1b[?1003l\x1b[?1005l\x1b[?1006l\x1b[?1015l"  // mouse reports
      "\x1b[?1004l"                                                         // focus reports
      "\x1b[?2004l"                                                         // bracketed paste
      "\x1b[?1l\x1b>"                                                       // cursor keys, keypad
      "\x1b[>4m"                                                            // modifyOtherKeys
      "\x1b[r"                                                              // scrolling region
      "\x1b[?7h"                                                            // line wrapping
      "\x1b[0 q"                                                            // cursor shape
      "\x1b(B"                                                              // character set
      "\x1b[0m\x1b[?25h";                                                   // attributes, cursor
  return kSequence;
}

AttachOutcome RunAttached(Terminal& terminal, const std::vector<std::string>& argv,
                          const AttachOptions& options, int wakeFd) {
  AttachOutcome out;
  auto errors = MakePipe();
  if (!errors) return AttachOutcome{Fail(errors.error()), 0, ""};
  auto reports = MakePipe();
  if (!reports) return AttachOutcome{Fail(reports.error()), 0, ""};
  auto pid = StartChild(argv, options.UnsetEnv, terminal.InFd(), terminal.OutFd(),
                        errors->Write.Get());
  errors->Write.Reset();
  if (!pid) return AttachOutcome{Fail(pid.error()), 0, ""};
  ChildWatch child(*pid, std::move(*reports));

  std::string tail;
  bool errorsOpen = true;
  bool ended = false;
  std::optional<Error> failed;
  // Once a shutdown signal came: when SIGKILL follows the SIGTERM.
  std::optional<Clock::time_point> killAt;
  bool killed = false;
  auto endChild = [&] {
    if (killAt) return;
    ::kill(static_cast<pid_t>(*pid), SIGTERM);
    ::kill(static_cast<pid_t>(*pid), SIGCONT);  // a stopped program too
    killAt = Clock::now() + options.Grace;
  };
  while (!ended) {
    std::vector<os::FdWatch> fds = {Watch(errorsOpen ? errors->Read.Get() : -1), Watch(child.Fd()),
                                    Watch(wakeFd)};
    std::optional<std::chrono::milliseconds> timeout;
    if (killAt && !killed) {
      timeout = std::max(std::chrono::milliseconds(0),
                         std::chrono::ceil<std::chrono::milliseconds>(*killAt - Clock::now()));
    }
    if (auto w = os::WaitForFds(fds, timeout); !w) {
      // Nothing can be watched: the program is ended at once, and reaped
      // below.
      failed = w.error();
      ::kill(static_cast<pid_t>(*pid), SIGKILL);
      break;
    }
    if (fds[2].Readable) {
      signals::DrainWake();
      const unsigned bits = signals::TakePending();
      out.Signals |= bits & ~(signals::kResize | signals::kStop | signals::kContinue);
      if (bits & signals::kShutdown) endChild();
    }
    if (fds[0].Readable) errorsOpen = ReadErrors(errors->Read.Get(), tail);
    if (fds[1].Readable) {
      for (char report : child.Take()) {
        if (report == kEnded) {
          ended = true;
        } else if (!killAt) {
          // The program stopped itself, meaning the whole job: the shell
          // that started it takes the terminal back, and its fg continues
          // the runtime and the program together. Where no shell does job
          // control the stop does not happen and the program goes on.
          signals::StopProcessGroup();
          ::kill(static_cast<pid_t>(*pid), SIGCONT);
        }
      }
    }
    if (!ended && killAt && !killed && Clock::now() >= *killAt) {
      ::kill(static_cast<pid_t>(*pid), SIGKILL);
      killed = true;
    }
  }
  const int status = child.Status();
  if (errorsOpen) ReadErrors(errors->Read.Get(), tail);
  if (failed) {
    out.Status = Fail(*failed);
  } else if (status < 0) {
    out.Status = Fail(Error("wait for program: its exit status was lost"));
  } else {
    out.Status = status;
  }
  if (!killAt) out.LastLine = LastLineOf(tail);
  return out;
}

}  // namespace corvalith::term
