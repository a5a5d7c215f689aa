/*
 * Turns asynchronous signals into bits that a loop can collect at its own pace. OnSignal sets its
 * bit in g_pending before Wake writes to the pipe, so a loop that calls DrainWake first and
 * TakePending second does not lose the signal behind a byte it has read. Install and Uninstall
 * swap dispositions through g_previous, which OnCrash also reads. Until WakeFd has made the pipe,
 * bits are still recorded but nothing is woken.
 */
#include "term/signals.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <mutex>

#include "term/terminal.h"

namespace corvalith::term::signals {
namespace {

std::atomic<int> g_wake_read{-1};
std::atomic<int> g_wake_write{-1};
std::atomic<unsigned> g_pending{0};

struct Handled {
  int Sig;
  unsigned Bit;  // 0 for the crash signals
};
constexpr std::array<Handled, 12> kHandled = {{
    {SIGWINCH, kResize},
    {SIGINT, kInterrupt},
    {SIGTERM, kTerminate},
    {SIGHUP, kHangup},
    {SIGQUIT, kQuit},
    {SIGTSTP, kStop},
    {SIGCONT, kContinue},
    {SIGSEGV, 0},
    {SIGBUS, 0},
    {SIGILL, 0},
    {SIGFPE, 0},
    {SIGABRT, 0},
}};

// Dispositions found by Install, indexed like kHandled; SIGPIPE separately.
std::array<struct sigaction, kHandled.size()> g_previous{};
struct sigaction g_previous_pipe {};
bool g_installed = false;

int IndexOf(int sig) {
  for (size_t i = 0; i < kHandled.size(); ++i) {
    if (kHandled[i].Sig == sig) return static_cast<int>(i);
  }
  return -1;
}

void OnSignal(int sig) {
  // Wake may change errno, and the interrupted code may be just about to read it.
  const int savedErrno = errno;
  const int i = IndexOf(sig);
  if (i >= 0) g_pending.fetch_or(kHandled[static_cast<size_t>(i)].Bit);
  Wake();
  errno = savedErrno;
}

void OnCrash(int sig) {
  // The terminal comes first because the signal raised below may end the process.
  RestoreTerminal();
  // Hand the signal to whoever handled it before (the default action, or a
  // sanitizer's reporter); it is delivered once this handler returns.
  const int i = IndexOf(sig);
  if (i >= 0) ::sigaction(sig, &g_previous[static_cast<size_t>(i)], nullptr);
  ::raise(sig);
}

// Non-blocking keeps Wake from hanging inside a handler when the pipe is full and lets DrainWake
// see the end; close-on-exec keeps the pipe out of programs the process starts. Flags already set
// are kept.
bool SetNonBlockingCloexec(int fd) {
  const int fl = ::fcntl(fd, F_GETFL);
  const int fdfl = ::fcntl(fd, F_GETFD);
  return fl >= 0 && fdfl >= 0 && ::fcntl(fd, F_SETFL, fl | O_NONBLOCK) == 0 &&
         ::fcntl(fd, F_SETFD, fdfl | FD_CLOEXEC) == 0;
}

}  // namespace

Expected<int> WakeFd() {
  static std::mutex mu;
  std::lock_guard<std::mutex> lock(mu);
  if (g_wake_read.load() >= 0) return g_wake_read.load();
  int fds[2];
  if (::pipe(fds) < 0) return Fail(Error::FromErrno(errno, "create wake-up pipe"));
  if (!SetNonBlockingCloexec(fds[0]) || !SetNonBlockingCloexec(fds[1])) {
    // Taken before the closes, which may overwrite errno.
    const int err = errno;
    ::close(fds[0]);
    ::close(fds[1]);
    return Fail(Error::FromErrno(err, "set up wake-up pipe"));
  }
  // The write end is stored first, so once g_wake_read is set Wake has somewhere to write.
  g_wake_write.store(fds[1]);
  g_wake_read.store(fds[0]);
  return fds[0];
}

void Wake() {
  const int fd = g_wake_write.load();
  if (fd < 0) return;
  const char byte = 1;
  // A full pipe already holds a wake-up; EAGAIN is fine.
  [[maybe_unused]] const ssize_t n = ::write(fd, &byte, 1);
}

void DrainWake() {
  const int fd = g_wake_read.load();
  if (fd < 0) return;
  char buf[256];
  while (true) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    // An empty pipe fails with EAGAIN and ends the loop: 300 waiting bytes take reads of 256 and
    // 44, then one that finds nothing.
    if (n <= 0) break;
  }
}

void Install(bool handle) {
  // A second Install would record our own handlers as the previous ones, and Uninstall could then
  // never remove them.
  if (!handle || g_installed) return;
  g_pending.store(0);
  for (size_t i = 0; i < kHandled.size(); ++i) {
    struct sigaction sa {};
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESTART;
    sa.sa_handler = kHandled[i].Bit != 0 ? OnSignal : OnCrash;
    ::sigaction(kHandled[i].Sig, &sa, &g_previous[i]);
  }
  struct sigaction ignore {};
  sigemptyset(&ignore.sa_mask);
  ignore.sa_handler = SIG_IGN;
  ::sigaction(SIGPIPE, &ignore, &g_previous_pipe);
  g_installed = true;
}

void Uninstall() {
  if (!g_installed) return;
  for (size_t i = 0; i < kHandled.size(); ++i)
    ::sigaction(kHandled[i].Sig, &g_previous[i], nullptr);
  ::sigaction(SIGPIPE, &g_previous_pipe, nullptr);
  g_installed = false;
}

unsigned TakePending() { return g_pending.exchange(0); }

// With several bits set the order of the tests decides: kTerminate | kQuit gives SIGTERM. Without
// a shutdown bit the result is 0.
int ShutdownSignal(unsigned bits) {
  if (bits & kInterrupt) return SIGINT;
  if (bits & kTerminate) return SIGTERM;
  if (bits & kHangup) return SIGHUP;
  if (bits & kQuit) return SIGQUIT;
  return 0;
}

void ExitBySignal(int sig) {
  struct sigaction dfl {};
  sigemptyset(&dfl.sa_mask);
  dfl.sa_handler = SIG_DFL;
  ::sigaction(sig, &dfl, nullptr);
  // A blocked signal would stay pending after raise, and the process would end through _exit
  // instead.
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, sig);
  ::pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
  ::raise(sig);
  ::_exit(128 + sig);
}

void StopProcessGroup() {
  // With OnSignal still in place SIGTSTP would only set kStop, so the default action is put in for
  // the duration of the stop.
  struct sigaction dfl {
  }, previous{};
  sigemptyset(&dfl.sa_mask);
  dfl.sa_handler = SIG_DFL;
  ::sigaction(SIGTSTP, &dfl, &previous);
  ::kill(0, SIGTSTP);  // the process stops here until it is continued
  ::sigaction(SIGTSTP, &previous, nullptr);
}

void IgnoreInterrupts(bool ignore) {
  static struct sigaction savedInt {
  }, savedQuit{};
  static bool ignoring = false;
  // Repeating a call changes nothing; a second true would otherwise save SIG_IGN as the
  // disposition to return to.
  if (ignore == ignoring) return;
  if (ignore) {
    struct sigaction ign {};
    sigemptyset(&ign.sa_mask);
    ign.sa_handler = SIG_IGN;
    ::sigaction(SIGINT, &ign, &savedInt);
    ::sigaction(SIGQUIT, &ign, &savedQuit);
  } else {
    ::sigaction(SIGINT, &savedInt, nullptr);
    ::sigaction(SIGQUIT, &savedQuit, nullptr);
  }
  ignoring = ignore;
}

}  // namespace corvalith::term::signals
