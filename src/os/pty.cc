// The POSIX pseudo-terminal facility: openpty, the program on the terminal
// side, the window size, non-blocking I/O on the master, ending and reaping
// the child. Every call is retried on EINTR.
#include "os/pty.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>
#if defined(__APPLE__)
#include <util.h>
#else
#include <pty.h>
#endif

#include <algorithm>
#include <cerrno>
#include <thread>

#include "os/child.h"
#include "os/environment.h"
#include "os/internal.h"

namespace corvalith::os {
namespace {

// Keeps the flags already set and adds one. On failure errno is still that of the failing fcntl,
// which Start reads straight after.
bool SetNonblocking(int fd) {
  const int fl = ::fcntl(fd, F_GETFL);
  return fl >= 0 && ::fcntl(fd, F_SETFL, fl | O_NONBLOCK) == 0;
}

// Makes `fd` close-on-exec and lifts it above the standard descriptors.
Expected<Fd> Prepare(Fd fd) {
  // The error carries only the number, with no text, because Start takes its Errno and adds words
  // of its own.
  const int fdfl = ::fcntl(fd.Get(), F_GETFD);
  if (fdfl < 0 || ::fcntl(fd.Get(), F_SETFD, fdfl | FD_CLOEXEC) < 0)
    return Fail(Error::FromErrno(errno, ""));
  return LiftAboveStdio(std::move(fd));
}

// Folds a wait status into one number as shells do: exit 3 gives 3, death by SIGKILL (9) gives 128
// + 9 = 137.
int DecodeStatus(int status) {
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return 128;
}

}  // namespace

// Looks the program up before opening a terminal, so an unknown name fails with nothing to undo.
Expected<std::unique_ptr<PtyProcess>> PtyProcess::Start(const std::vector<std::string>& argv,
                                                        const std::vector<std::string>& unsetEnv,
                                                        int cols, int rows) {
  if (argv.empty() || argv[0].empty()) return Fail(Error("run program: no program given"));
  const std::string what = "run " + argv[0];
  auto path = ProgramPath(argv[0]);
  if (!path) return Fail(Error::FromErrno(path.error().Errno(), what));
  // Must outlive the StartChild call, since setup.Env only points at it.
  const std::vector<std::string> env = ChildEnvironment({}, unsetEnv);

  struct winsize ws {};
  // Clamped before the narrowing cast: 0 becomes 1 and 70000 becomes 65535, where the bare cast
  // would wrap 70000 to 4464.
  ws.ws_col = static_cast<unsigned short>(std::clamp(cols, 1, 0xffff));
  ws.ws_row = static_cast<unsigned short>(std::clamp(rows, 1, 0xffff));
  int masterFd = -1;
  int slaveFd = -1;
  if (::openpty(&masterFd, &slaveFd, nullptr, nullptr, &ws) < 0)
    return Fail(Error::FromErrno(errno, "open pseudo-terminal"));
  auto master = Prepare(Fd(masterFd));
  // slaveFd is still a bare number here, owned by no Fd, so this path closes it by hand.
  if (!master) {
    ::close(slaveFd);
    return Fail(Error::FromErrno(master.error().Errno(), "set up pseudo-terminal"));
  }
  auto slave = Prepare(Fd(slaveFd));
  if (!slave) return Fail(Error::FromErrno(slave.error().Errno(), "set up pseudo-terminal"));
  // Only the master is non-blocking; the program's side is a separate open file and keeps ordinary
  // blocking reads.
  if (!SetNonblocking(master->Get())) return Fail(Error::FromErrno(errno, "set up pseudo-terminal"));

  ChildSetup setup;
  setup.Path = *path;
  setup.Argv = argv;
  setup.Env = &env;
  setup.In = setup.Out = setup.Err = slave->Get();
  setup.ControllingTerminal = slave->Get();
  setup.DefaultSignals = {SIGINT, SIGQUIT, SIGPIPE};
  setup.Method = SpawnMethod::Fork;
  auto pid = StartChild(setup);
  if (!pid) return Fail(Error::FromErrno(pid.error().Errno(), what));
  // The master passes to the new object, while the parent's copy of the terminal side closes on
  // return. Were it kept open, Read would not see the end when the program exits.
  return std::unique_ptr<PtyProcess>(new PtyProcess(master->Release(), *pid));
}
PtyProcess::~PtyProcess() {
  // Can block for about three graces (750 ms) plus the final wait when the program has not been
  // reaped yet.
  if (!status_) End(std::chrono::milliseconds(250));
  CloseMaster();
}

void PtyProcess::CloseMaster() {
  if (master_ >= 0) ::close(master_);
  // From here Read reports the end, Write takes nothing and Resize succeeds without effect.
  master_ = -1;
}

Expected<void> PtyProcess::Resize(int cols, int rows) {
  if (master_ < 0) return {};
  struct winsize ws {};
  ws.ws_col = static_cast<unsigned short>(std::clamp(cols, 1, 0xffff));
  ws.ws_row = static_cast<unsigned short>(std::clamp(rows, 1, 0xffff));
  if (::ioctl(master_, TIOCSWINSZ, &ws) < 0)
    return Fail(Error::FromErrno(errno, "resize pseudo-terminal"));
  return {};
}

Expected<PtyProcess::ReadResult> PtyProcess::Read(char* buf, size_t cap) {
  // The pair is the byte count and whether the output has ended: {0, false} means nothing to read
  // just now. `cap` must be above 0, or a read of 0 bytes could pass for the end.
  if (master_ < 0) return ReadResult{0, true};
  while (true) {
    const ssize_t n = ::read(master_, buf, cap);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return ReadResult{0, false};
    // Linux reports a terminal side that nobody holds open any more as EIO.
    if (n < 0 && errno == EIO) return ReadResult{0, true};
    if (n < 0) return Fail(Error::FromErrno(errno, "read pseudo-terminal"));
    return ReadResult{static_cast<size_t>(n), n == 0};
  }
}

Expected<size_t> PtyProcess::Write(std::string_view bytes) {
  if (master_ < 0 || bytes.empty()) return 0;
  while (true) {
    const ssize_t n = ::write(master_, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    // A full buffer, or a terminal side already closed (its end shows up
    // on the reading side).
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EIO)) return 0;
    if (n < 0) return Fail(Error::FromErrno(errno, "write pseudo-terminal"));
    // May be less than bytes.size(); the caller has to offer the rest again.
    return static_cast<size_t>(n);
  }
}

std::optional<int> PtyProcess::Poll() {
  // The kernel gives a status out once, so it is kept: a second waitpid would fail and lose the
  // real answer.
  if (status_) return status_;
  int status = 0;
  pid_t r;
  do {
    r = ::waitpid(static_cast<pid_t>(pid_), &status, WNOHANG);
  } while (r < 0 && errno == EINTR);
  if (r == 0) return std::nullopt;
  // ECHILD: reaped by someone else; its status is lost.
  status_ = r < 0 ? -1 : DecodeStatus(status);
  return status_;
}

std::optional<int> PtyProcess::PollFor(std::chrono::milliseconds d) {
  const auto deadline = std::chrono::steady_clock::now() + d;
  auto pause = std::chrono::milliseconds(1);
  while (true) {
    // Polls before looking at the clock, so even a zero wait checks once. The pauses run 1, 2, 4,
    // 8, then 10 ms.
    if (auto s = Poll()) return s;
    if (std::chrono::steady_clock::now() >= deadline) return std::nullopt;
    std::this_thread::sleep_for(pause);
    pause = std::min(pause * 2, std::chrono::milliseconds(10));
  }
}

int PtyProcess::End(std::chrono::milliseconds grace) {
  // Closing the master hangs up the terminal, which is the first and mildest request to quit; each
  // later step is taken only if a grace passes without an exit. An already known status returns
  // from the first PollFor, so no signal goes to a reaped pid.
  CloseMaster();
  if (auto s = PollFor(grace)) return *s;
  const pid_t pid = static_cast<pid_t>(pid_);
  for (int sig : {SIGHUP, SIGTERM}) {
    // The whole process group (the program leads it), and the program
    // itself should it have moved to a group of its own.
    ::kill(-pid, sig);
    ::kill(pid, sig);
    if (auto s = PollFor(grace)) return *s;
  }
  ::kill(-pid, SIGKILL);
  ::kill(pid, SIGKILL);
  int status = 0;
  pid_t r;
  do {
    // Waits without WNOHANG, as SIGKILL can be neither caught nor ignored.
    r = ::waitpid(pid, &status, 0);
  } while (r < 0 && errno == EINTR);
  status_ = r < 0 ? -1 : DecodeStatus(status);
  return *status_;
}

}  // namespace corvalith::os
