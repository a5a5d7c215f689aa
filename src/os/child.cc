// Starting children: posix_spawn where it can change the working directory,
// else fork and exec. Every call is retried on EINTR.
#include "os/child.h"

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <spawn.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "os/environment.h"
#include "os/internal.h"

#if defined(__APPLE__)
#include <Availability.h>
#endif

// Whether posix_spawn can change the child's working directory
// (posix_spawn_file_actions_addchdir_np) and close every descriptor above a
// bound (posix_spawn_file_actions_addclosefrom_np).
#if defined(__APPLE__) && defined(__MAC_OS_X_VERSION_MIN_REQUIRED) && \
    __MAC_OS_X_VERSION_MIN_REQUIRED >= 101500
#define CORVALITH_SPAWN_CHDIR 1
#elif defined(__GLIBC__) && (__GLIBC__ > 2 || (__GLIBC__ == 2 && __GLIBC_MINOR__ >= 29))
#define CORVALITH_SPAWN_CHDIR 1
#if __GLIBC__ > 2 || __GLIBC_MINOR__ >= 34
#define CORVALITH_SPAWN_CLOSEFROM 1
#endif
#endif

// close_range(2) closes the inherited descriptors in one call where glibc
// has it; elsewhere a forked child closes them one by one.
#if defined(__GLIBC__) && (__GLIBC__ > 2 || (__GLIBC__ == 2 && __GLIBC_MINOR__ >= 34))
#define CORVALITH_HAVE_CLOSE_RANGE 1
#endif

namespace corvalith::os {

void Fd::Reset(int fd) {
  // close is not retried on EINTR: the descriptor is gone either way.
  if (fd_ >= 0) ::close(fd_);
  fd_ = fd;
}

Expected<Fd> LiftAboveStdio(Fd fd) {
  if (fd.Get() > 2) return fd;
  const int moved = ::fcntl(fd.Get(), F_DUPFD_CLOEXEC, 3);
  if (moved < 0) return Fail(Error::FromErrno(errno, "pipe"));
  return Fd(moved);
}

Expected<Pipe> MakePipe() {
  int fds[2];
#if defined(__APPLE__)
  // No pipe2 here. Children started with posix_spawn cannot inherit the
  // descriptors in the short window before FD_CLOEXEC is set, because they
  // are started with POSIX_SPAWN_CLOEXEC_DEFAULT; forked children close
  // every descriptor above 2 themselves.
  if (::pipe(fds) != 0) return Fail(Error::FromErrno(errno, "pipe"));
  for (int fd : fds) ::fcntl(fd, F_SETFD, FD_CLOEXEC);
#else
  if (::pipe2(fds, O_CLOEXEC) != 0) return Fail(Error::FromErrno(errno, "pipe"));
#endif
  Fd r(fds[0]);
  Fd w(fds[1]);
  auto lr = LiftAboveStdio(std::move(r));
  if (!lr) return Fail(lr.error());
  auto lw = LiftAboveStdio(std::move(w));
  if (!lw) return Fail(lw.error());
  return Pipe{std::move(*lr), std::move(*lw)};
}

namespace {

// Descriptors above this are not closed one by one in a forked child.
constexpr int kMaxCloseLoop = 65536;

// Everything a forked child needs, prepared beforehand: between fork and
// exec it may call only async-signal-safe functions.
struct ExecPlan {
  const ChildSetup* Setup = nullptr;
  char* const* Argv = nullptr;
  char* const* Envp = nullptr;
  int Report = -1;  // the write end of the pipe that carries exec's errno
  int MaxFd = 0;
};

std::vector<char*> Pointers(const std::vector<std::string>& strings) {
  std::vector<char*> out;
  out.reserve(strings.size() + 1);
  for (const auto& s : strings) out.push_back(const_cast<char*>(s.c_str()));
  out.push_back(nullptr);
  return out;
}

void CloseInherited(const ExecPlan& plan) {
#if defined(CORVALITH_HAVE_CLOSE_RANGE)
  if (plan.Report > 3 && ::close_range(3, static_cast<unsigned>(plan.Report - 1), 0) < 0) {
    for (int fd = 3; fd < plan.Report; ++fd) ::close(fd);
  }
  if (::close_range(static_cast<unsigned>(plan.Report + 1), ~0u, 0) == 0) return;
  for (int fd = plan.Report + 1; fd < plan.MaxFd; ++fd) ::close(fd);
#else
  for (int fd = 3; fd < plan.MaxFd; ++fd) {
    if (fd != plan.Report) ::close(fd);
  }
#endif
}

// Gives the child `fd` as `target`; a descriptor already in place loses
// close-on-exec instead.
int PlaceDescriptor(int fd, int target) {
  if (fd == target) return ::fcntl(fd, F_SETFD, 0);
  return ::dup2(fd, target);
}

// The forked child's side. Only async-signal-safe calls from here on.
[[noreturn]] void ExecInChild(const ExecPlan& plan) {
  const ChildSetup& setup = *plan.Setup;
  int err = 0;
  if (setup.ControllingTerminal >= 0 &&
      (::setsid() < 0 || ::ioctl(setup.ControllingTerminal, TIOCSCTTY, 0) < 0)) {
    err = errno;
  }
  // The report pipe is above 2 (MakePipe), so placing 0, 1 and 2 cannot
  // overwrite it.
  if (err == 0 && (PlaceDescriptor(setup.In, 0) < 0 || PlaceDescriptor(setup.Out, 1) < 0 ||
                   PlaceDescriptor(setup.Err, 2) < 0)) {
    err = errno;
  }
  if (err == 0 && !setup.Dir.empty() && ::chdir(setup.Dir.c_str()) != 0) err = errno;
  if (err == 0) {
    // Handlers of the parent must not run here once signals are unblocked;
    // ignored signals stay ignored unless named.
    struct sigaction dfl {};
    sigemptyset(&dfl.sa_mask);
    dfl.sa_handler = SIG_DFL;
    for (int sig = 1; sig < NSIG; ++sig) {
      struct sigaction old {};
      if (::sigaction(sig, nullptr, &old) != 0) continue;
      const bool ignored = (old.sa_flags & SA_SIGINFO) == 0 && old.sa_handler == SIG_IGN;
      const bool named =
          std::find(setup.DefaultSignals.begin(), setup.DefaultSignals.end(), sig) !=
          setup.DefaultSignals.end();
      if (!ignored || named) ::sigaction(sig, &dfl, nullptr);
    }
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    CloseInherited(plan);
    ::execve(setup.Path.c_str(), plan.Argv, plan.Envp);
    err = errno;
  }
  [[maybe_unused]] const ssize_t n = ::write(plan.Report, &err, sizeof err);
  ::_exit(127);
}

// Starts the child with fork and exec. A close-on-exec pipe carries the
// errno of a failed exec back; end-of-file on it means the exec succeeded.
int ForkChild(ExecPlan& plan, pid_t* pid) {
  auto report = MakePipe();
  if (!report) return report.error().Errno() != 0 ? report.error().Errno() : EMFILE;
  plan.Report = report->Write.Get();
  plan.MaxFd = kMaxCloseLoop;
  struct rlimit lim {};
  if (::getrlimit(RLIMIT_NOFILE, &lim) == 0 && lim.rlim_cur != RLIM_INFINITY)
    plan.MaxFd = static_cast<int>(std::min<rlim_t>(lim.rlim_cur, kMaxCloseLoop));
  // No signal handler may run in the child between fork and exec.
  sigset_t all;
  sigset_t old;
  sigfillset(&all);
  pthread_sigmask(SIG_SETMASK, &all, &old);
  const pid_t child = ::fork();
  if (child == 0) ExecInChild(plan);
  const int forkErr = errno;
  pthread_sigmask(SIG_SETMASK, &old, nullptr);
  if (child < 0) return forkErr;
  report->Write.Reset();
  int execErr = 0;
  size_t got = 0;
  while (got < sizeof execErr) {
    const ssize_t n =
        ::read(report->Read.Get(), reinterpret_cast<char*>(&execErr) + got, sizeof execErr - got);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    got += static_cast<size_t>(n);
  }
  if (got == sizeof execErr) {
    WaitForExit(static_cast<int>(child));
    return execErr != 0 ? execErr : ENOEXEC;
  }
  *pid = child;
  return 0;
}

#if defined(CORVALITH_SPAWN_CHDIR)
int SpawnChild(const ChildSetup& setup, char* const* argv, char* const* envp, pid_t* pid) {
  posix_spawn_file_actions_t actions;
  int rc = posix_spawn_file_actions_init(&actions);
  if (rc != 0) return rc;
  posix_spawnattr_t attr;
  rc = posix_spawnattr_init(&attr);
  if (rc != 0) {
    posix_spawn_file_actions_destroy(&actions);
    return rc;
  }
  // The child starts with no signal blocked (the caller's thread may block
  // some) and with the named signals at their default even when the caller
  // ignores them.
  sigset_t none;
  sigset_t defaults;
  sigemptyset(&none);
  sigemptyset(&defaults);
  for (int sig : setup.DefaultSignals) sigaddset(&defaults, sig);
  int flags = POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF;
#if defined(POSIX_SPAWN_CLOEXEC_DEFAULT)
  // Only the descriptors named in the file actions reach the child.
  flags |= POSIX_SPAWN_CLOEXEC_DEFAULT;
#endif
  if (rc == 0) rc = posix_spawnattr_setflags(&attr, static_cast<short>(flags));
  if (rc == 0) rc = posix_spawnattr_setsigmask(&attr, &none);
  if (rc == 0) rc = posix_spawnattr_setsigdefault(&attr, &defaults);
  const int fds[3] = {setup.In, setup.Out, setup.Err};
  for (int target = 0; target < 3 && rc == 0; ++target) {
#if !defined(POSIX_SPAWN_CLOEXEC_DEFAULT)
    // A descriptor already in place is inherited as it is.
    if (fds[target] == target) continue;
#endif
    rc = posix_spawn_file_actions_adddup2(&actions, fds[target], target);
  }
#if defined(CORVALITH_SPAWN_CLOSEFROM)
  if (rc == 0) rc = posix_spawn_file_actions_addclosefrom_np(&actions, 3);
#endif
  if (rc == 0 && !setup.Dir.empty()) {
    rc = posix_spawn_file_actions_addchdir_np(&actions, setup.Dir.c_str());
  }
  if (rc == 0) rc = posix_spawn(pid, setup.Path.c_str(), &actions, &attr, argv, envp);
  posix_spawnattr_destroy(&attr);
  posix_spawn_file_actions_destroy(&actions);
  return rc;
}
#endif

}  // namespace

SpawnMethod DefaultSpawnMethod() {
#if defined(CORVALITH_SPAWN_CHDIR)
  return SpawnMethod::Spawn;
#else
  return SpawnMethod::Fork;
#endif
}

bool SpawnMethodAvailable(SpawnMethod method) {
  return method == SpawnMethod::Fork || DefaultSpawnMethod() == SpawnMethod::Spawn;
}

bool ClosesStrayDescriptors(SpawnMethod method) {
  if (method == SpawnMethod::Fork) return true;
#if defined(CORVALITH_SPAWN_CLOSEFROM) || defined(POSIX_SPAWN_CLOEXEC_DEFAULT)
  return SpawnMethodAvailable(method);
#else
  return false;
#endif
}

Expected<int> StartChild(const ChildSetup& setup) {
  if (setup.Argv.empty()) return Fail(Error::FromErrno(EINVAL, ""));
  const std::vector<char*> argv = Pointers(setup.Argv);
  std::vector<char*> envPointers;
  char* const* envp = CurrentEnvironment();
  if (setup.Env != nullptr) {
    envPointers = Pointers(*setup.Env);
    envp = envPointers.data();
  }
  pid_t pid = -1;
  int rc;
#if defined(CORVALITH_SPAWN_CHDIR)
  if (setup.Method == SpawnMethod::Spawn && setup.ControllingTerminal < 0) {
    rc = SpawnChild(setup, argv.data(), envp, &pid);
  } else {
    ExecPlan plan{&setup, argv.data(), envp};
    rc = ForkChild(plan, &pid);
  }
#else
  ExecPlan plan{&setup, argv.data(), envp};
  rc = ForkChild(plan, &pid);
#endif
  if (rc != 0) return Fail(Error::FromErrno(rc, ""));
  return static_cast<int>(pid);
}

int WaitForExit(int pid) {
  int status = 0;
  pid_t r;
  do {
    r = ::waitpid(static_cast<pid_t>(pid), &status, 0);
  } while (r < 0 && errno == EINTR);
  if (r < 0) return -1;
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return -1;
}

Expected<int> RunInForeground(const std::vector<std::string>& argv, int in, int out, int err) {
  if (argv.empty() || argv[0].empty()) return Fail(Error("run program: no program given"));
  const std::string what = "run " + argv[0];
  auto path = ProgramPath(argv[0]);
  if (!path) return Fail(Error::FromErrno(path.error().Errno(), what));
  ChildSetup setup;
  setup.Path = *path;
  setup.Argv = argv;
  setup.In = in;
  setup.Out = out;
  setup.Err = err;
  setup.DefaultSignals = {SIGINT, SIGQUIT, SIGPIPE};
  auto pid = StartChild(setup);
  if (!pid) return Fail(Error::FromErrno(pid.error().Errno(), what));
  const int status = WaitForExit(*pid);
  if (status < 0) return Fail(Error(what + ": ended in an unknown way"));
  return status;
}

void TellChildExited(int pid) {
  if (pid > 1) ::kill(pid, SIGCHLD);
}

}  // namespace corvalith::os
