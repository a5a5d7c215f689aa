// The POSIX pseudo-terminal facility: openpty, fork and exec of the program
// on the terminal side, the window size, non-blocking I/O on the master,
// ending and reaping the child, and select() over several descriptors.
// Every call is retried on EINTR.
#include <fcntl.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/select.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>
#if defined(__APPLE__)
#include <crt_externs.h>
#include <util.h>
#else
#include <pty.h>
#endif

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "term/pty.h"

#if !defined(__APPLE__)
extern char** environ;
#endif

// close_range(2) closes the inherited descriptors in one call where glibc
// has it; elsewhere the child closes them one by one.
#if defined(__GLIBC__) && (__GLIBC__ > 2 || (__GLIBC__ == 2 && __GLIBC_MINOR__ >= 34))
#define CORVALITH_HAVE_CLOSE_RANGE 1
#endif

namespace corvalith::term {
namespace {

// Descriptors above this are not closed one by one in the child (they are
// close-on-exec in this program anyway; closing guards against the short
// window between pipe() and FD_CLOEXEC in other threads).
constexpr int kMaxCloseLoop = 65536;

char** CurrentEnvironment() {
#if defined(__APPLE__)
  return *_NSGetEnviron();
#else
  return environ;
#endif
}

// Moves `fd` above the standard descriptors (where a process started with
// some of them closed may have got it), so that setting up the child's
// standard descriptors cannot overwrite it; sets close-on-exec.
bool MoveAboveStdio(int& fd) {
  if (fd > 2) return true;
  const int moved = ::fcntl(fd, F_DUPFD_CLOEXEC, 3);
  if (moved < 0) return false;
  ::close(fd);
  fd = moved;
  return true;
}

bool SetFlags(int fd, bool nonblocking) {
  const int fdfl = ::fcntl(fd, F_GETFD);
  if (fdfl < 0 || ::fcntl(fd, F_SETFD, fdfl | FD_CLOEXEC) < 0) return false;
  if (!nonblocking) return true;
  const int fl = ::fcntl(fd, F_GETFL);
  return fl >= 0 && ::fcntl(fd, F_SETFL, fl | O_NONBLOCK) == 0;
}

void CloseFd(int fd) {
  if (fd >= 0) ::close(fd);
}

// The environment of this process without the variables in `unset`.
std::vector<std::string> ChildEnvironment(const std::vector<std::string>& unset) {
  std::vector<std::string> env;
  for (char** e = CurrentEnvironment(); e != nullptr && *e != nullptr; ++e) {
    const std::string_view entry(*e);
    const std::string_view name = entry.substr(0, entry.find('='));
    if (std::find(unset.begin(), unset.end(), name) == unset.end()) env.emplace_back(entry);
  }
  return env;
}

// The file to execute for `name`: itself when it holds a slash, otherwise
// the first executable regular file of that name in a PATH directory. An
// errno value when there is none.
Expected<std::string> FindProgram(const std::string& name, const std::string& what) {
  if (name.find('/') != std::string::npos) return name;
  const char* pathEnv = std::getenv("PATH");
  const std::string path = pathEnv != nullptr ? pathEnv : "/usr/bin:/bin";
  int err = ENOENT;
  size_t start = 0;
  while (start <= path.size()) {
    size_t end = path.find(':', start);
    if (end == std::string::npos) end = path.size();
    const std::string dir = end > start ? path.substr(start, end - start) : ".";
    const std::string candidate = dir + "/" + name;
    struct stat st {};
    if (::stat(candidate.c_str(), &st) == 0 && S_ISREG(st.st_mode)) {
      if (::access(candidate.c_str(), X_OK) == 0) return candidate;
      err = EACCES;
    }
    start = end + 1;
  }
  return Fail(Error::FromErrno(err, what));
}

// Everything the child needs between fork and exec, prepared beforehand:
// the child may call only async-signal-safe functions.
struct ExecPlan {
  std::string Path;
  std::vector<char*> Args;
  std::vector<char*> Envp;
  int Slave = -1;
  int Master = -1;
  int Report = -1;  // the write end of the pipe that carries exec's errno
  int MaxFd = 0;
};

void CloseInherited(const ExecPlan& plan) {
#if defined(CORVALITH_HAVE_CLOSE_RANGE)
  if (plan.Report > 3 && ::close_range(3, static_cast<unsigned>(plan.Report - 1), 0) < 0) {
    for (int fd = 3; fd < plan.Report; ++fd) ::close(fd);
  }
  if (::close_range(static_cast<unsigned>(plan.Report + 1), ~0u, 0) == 0) return;
  for (int fd = plan.Report + 1; fd < plan.MaxFd; ++fd) ::close(fd);
#else
  for (int fd = 3; fd < plan.max_fd; ++fd) {
    if (fd != plan.report) ::close(fd);
  }
#endif
}

[[noreturn]] void ExecChild(const ExecPlan& plan) {
  int err = 0;
  if (::setsid() < 0 || ::ioctl(plan.Slave, TIOCSCTTY, 0) < 0) err = errno;
  for (int target = 0; target < 3 && err == 0; ++target) {
    if (::dup2(plan.Slave, target) < 0) err = errno;
  }
  if (err == 0) {
    // The dispositions the runtime changes, and the signal mask, are put
    // back to their defaults for the program.
    struct sigaction dfl {};
    sigemptyset(&dfl.sa_mask);
    dfl.sa_handler = SIG_DFL;
    for (int sig : {SIGINT, SIGQUIT, SIGPIPE}) ::sigaction(sig, &dfl, nullptr);
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    CloseInherited(plan);
    ::execve(plan.Path.c_str(), plan.Args.data(), plan.Envp.data());
    err = errno;
  }
  [[maybe_unused]] const ssize_t n = ::write(plan.Report, &err, sizeof err);
  ::_exit(127);
}

// Reads the errno that the child reports when exec fails; 0 once exec
// succeeded (the pipe closes on exec).
int ReadExecReport(int fd) {
  int err = 0;
  size_t got = 0;
  while (got < sizeof err) {
    const ssize_t n = ::read(fd, reinterpret_cast<char*>(&err) + got, sizeof err - got);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    got += static_cast<size_t>(n);
  }
  return got == sizeof err ? err : 0;
}

int DecodeStatus(int status) {
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return 128;
}

}  // namespace

Expected<std::unique_ptr<PtyProcess>> PtyProcess::Start(const std::vector<std::string>& argv,
                                                        const std::vector<std::string>& unsetEnv,
                                                        int cols, int rows) {
  if (argv.empty() || argv[0].empty()) return Fail(Error("run program: no program given"));
  const std::string what = "run " + argv[0];
  auto path = FindProgram(argv[0], what);
  if (!path) return Fail(path.error());
  const std::vector<std::string> env = ChildEnvironment(unsetEnv);

  ExecPlan plan;
  plan.Path = *path;
  for (const auto& a : argv) plan.Args.push_back(const_cast<char*>(a.c_str()));
  plan.Args.push_back(nullptr);
  for (const auto& e : env) plan.Envp.push_back(const_cast<char*>(e.c_str()));
  plan.Envp.push_back(nullptr);
  struct rlimit lim {};
  plan.MaxFd = kMaxCloseLoop;
  if (::getrlimit(RLIMIT_NOFILE, &lim) == 0 && lim.rlim_cur != RLIM_INFINITY)
    plan.MaxFd = static_cast<int>(std::min<rlim_t>(lim.rlim_cur, kMaxCloseLoop));

  struct winsize ws {};
  ws.ws_col = static_cast<unsigned short>(std::clamp(cols, 1, 0xffff));
  ws.ws_row = static_cast<unsigned short>(std::clamp(rows, 1, 0xffff));
  if (::openpty(&plan.Master, &plan.Slave, nullptr, nullptr, &ws) < 0)
    return Fail(Error::FromErrno(errno, "open pseudo-terminal"));
  int report[2] = {-1, -1};
  auto closeAll = [&] {
    CloseFd(plan.Master);
    CloseFd(plan.Slave);
    CloseFd(report[0]);
    CloseFd(report[1]);
  };
  if (!MoveAboveStdio(plan.Master) || !MoveAboveStdio(plan.Slave) || !SetFlags(plan.Master, true) ||
      !SetFlags(plan.Slave, false)) {
    const int err = errno;
    closeAll();
    return Fail(Error::FromErrno(err, "set up pseudo-terminal"));
  }
  if (::pipe(report) < 0 || !MoveAboveStdio(report[1]) || !SetFlags(report[0], false) ||
      !SetFlags(report[1], false)) {
    const int err = errno;
    closeAll();
    return Fail(Error::FromErrno(err, what));
  }
  plan.Report = report[1];

  const pid_t pid = ::fork();
  if (pid == 0) ExecChild(plan);
  const int forkErr = errno;
  CloseFd(plan.Slave);
  CloseFd(report[1]);
  if (pid < 0) {
    CloseFd(plan.Master);
    CloseFd(report[0]);
    return Fail(Error::FromErrno(forkErr, what));
  }
  const int execErr = ReadExecReport(report[0]);
  CloseFd(report[0]);
  if (execErr != 0) {
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    CloseFd(plan.Master);
    return Fail(Error::FromErrno(execErr, what));
  }
  return std::unique_ptr<PtyProcess>(new PtyProcess(plan.Master, static_cast<int>(pid)));
}

PtyProcess::~PtyProcess() {
  if (!status_) End(std::chrono::milliseconds(250));
  CloseMaster();
}

void PtyProcess::CloseMaster() {
  CloseFd(master_);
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
    return static_cast<size_t>(n);
  }
}

std::optional<int> PtyProcess::Poll() {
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
    if (auto s = Poll()) return s;
    if (std::chrono::steady_clock::now() >= deadline) return std::nullopt;
    std::this_thread::sleep_for(pause);
    pause = std::min(pause * 2, std::chrono::milliseconds(10));
  }
}

int PtyProcess::End(std::chrono::milliseconds grace) {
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
    r = ::waitpid(pid, &status, 0);
  } while (r < 0 && errno == EINTR);
  status_ = r < 0 ? -1 : DecodeStatus(status);
  return *status_;
}

Expected<void> WaitForFds(std::vector<FdWatch>& fds,
                          std::optional<std::chrono::milliseconds> timeout) {
  fd_set readable, writable;
  FD_ZERO(&readable);
  FD_ZERO(&writable);
  int maxFd = -1;
  for (auto& w : fds) {
    w.Readable = w.Writable = false;
    if (w.Fd < 0 || (!w.Read && !w.Write)) continue;
    if (w.Fd >= FD_SETSIZE) return Fail(Error("descriptor too large to wait on"));
    if (w.Read) FD_SET(w.Fd, &readable);
    if (w.Write) FD_SET(w.Fd, &writable);
    maxFd = std::max(maxFd, w.Fd);
  }
  struct timeval tv {};
  struct timeval* tvp = nullptr;
  if (timeout) {
    const auto ms = std::max<std::chrono::milliseconds::rep>(timeout->count(), 0);
    tv.tv_sec = static_cast<decltype(tv.tv_sec)>(ms / 1000);
    tv.tv_usec = static_cast<decltype(tv.tv_usec)>((ms % 1000) * 1000);
    tvp = &tv;
  }
  const int rc = ::select(maxFd + 1, &readable, &writable, nullptr, tvp);
  if (rc < 0 && errno == EINTR) return {};
  if (rc < 0) return Fail(Error::FromErrno(errno, "wait for terminal input"));
  for (auto& w : fds) {
    if (w.Fd < 0) continue;
    w.Readable = w.Read && FD_ISSET(w.Fd, &readable);
    w.Writable = w.Write && FD_ISSET(w.Fd, &writable);
  }
  return {};
}

}  // namespace corvalith::term
