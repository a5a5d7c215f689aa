// The POSIX process facility of the command runner: pipes, posix_spawn or
// fork and exec, reading the two output pipes side by side, writing the
// input of a child that the parent talks to, waiting and reaping. Every call
// is retried on EINTR.
//
// The pipes are read with poll, not select: pipes poll correctly on every
// supported platform, and select cannot watch descriptors above FD_SETSIZE,
// which a busy process may well hand out.
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string_view>
#include <utility>

#include "exec/process.h"

#if defined(__APPLE__)
#include <Availability.h>
#include <crt_externs.h>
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

#if !defined(__APPLE__)
extern char** environ;
#endif

namespace corvalith::exec {

namespace {

char** CurrentEnvironment() {
#if defined(__APPLE__)
  return *_NSGetEnviron();
#else
  return environ;
#endif
}

// Owns one descriptor.
class Fd {
 public:
  Fd() = default;
  explicit Fd(int fd) : fd_(fd) {}
  Fd(Fd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  Fd& operator=(Fd&& other) noexcept {
    if (this != &other) Reset(std::exchange(other.fd_, -1));
    return *this;
  }
  ~Fd() { Reset(); }
  int Get() const { return fd_; }
  int Release() { return std::exchange(fd_, -1); }
  void Reset(int fd = -1) {
    // close is not retried on EINTR: the descriptor is gone either way.
    if (fd_ >= 0) ::close(fd_);
    fd_ = fd;
  }

 private:
  int fd_ = -1;
};

// Moves a close-on-exec descriptor above the standard ones, so that it can
// never be 0, 1 or 2 itself (which happens when the caller has closed one
// of those): redirecting a descriptor onto itself would leave it
// close-on-exec in the child.
Expected<Fd> LiftAboveStdio(Fd fd) {
  if (fd.Get() > 2) return fd;
  int moved = ::fcntl(fd.Get(), F_DUPFD_CLOEXEC, 3);
  if (moved < 0) return Fail(Error::FromErrno(errno, "pipe"));
  return Fd(moved);
}

struct Pipe {
  Fd Read;
  Fd Write;
};

Expected<Pipe> MakePipe() {
  int fds[2];
#if defined(__APPLE__)
  // No pipe2 here. Children started with posix_spawn cannot inherit the
  // descriptors in the short window before FD_CLOEXEC is set, because they
  // are started with POSIX_SPAWN_CLOEXEC_DEFAULT; the fork method (only
  // used here for a deployment target below 10.15) has that window.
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

Expected<Fd> OpenNullDevice() {
  int fd;
  do {
    fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return Fail(Error::FromErrno(errno, "open /dev/null"));
  return LiftAboveStdio(Fd(fd));
}

std::string Quoted(const std::string& s) { return "\"" + s + "\""; }

bool IsExecutableFile(const std::string& path, int* why) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) {
    *why = errno;
    return false;
  }
  if (S_ISDIR(st.st_mode)) {
    *why = EISDIR;
    return false;
  }
  if (!S_ISREG(st.st_mode) || ::access(path.c_str(), X_OK) != 0) {
    *why = EACCES;
    return false;
  }
  return true;
}

// The environment for a child, as "NAME=VALUE" strings: the caller's, with
// each variable of `set` in place of the first inherited one of its name
// (further ones dropped), and those not inherited added at the end.
std::vector<std::string> ChildEnvironment(
    const std::vector<std::pair<std::string, std::string>>& set) {
  std::vector<std::string> env;
  std::vector<bool> placed(set.size(), false);
  auto place = [&](size_t i) {
    if (!placed[i]) env.push_back(set[i].first + "=" + set[i].second);
    placed[i] = true;
  };
  for (char** e = CurrentEnvironment(); e != nullptr && *e != nullptr; ++e) {
    std::string_view entry(*e);
    std::string_view name = entry.substr(0, entry.find('='));
    size_t i = 0;
    while (i < set.size() && set[i].first != name) ++i;
    if (i < set.size()) {
      place(i);
    } else {
      env.emplace_back(entry);
    }
  }
  for (size_t i = 0; i < set.size(); ++i) place(i);
  return env;
}

std::vector<char*> Pointers(std::vector<std::string>& strings) {
  std::vector<char*> out;
  out.reserve(strings.size() + 1);
  for (auto& s : strings) out.push_back(s.data());
  out.push_back(nullptr);
  return out;
}

// The descriptors a child is given as 0, 1 and 2.
struct Stdio {
  int In;
  int Out;
  int Err;
};

#if defined(CORVALITH_SPAWN_CHDIR)
int SpawnChild(const Launch& launch, char* const* argv, char* const* envp, const Stdio& io,
               pid_t* pid) {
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
  // some) and with SIGPIPE at its default even when the caller ignores it.
  sigset_t none;
  sigset_t pipeSignal;
  sigemptyset(&none);
  sigemptyset(&pipeSignal);
  sigaddset(&pipeSignal, SIGPIPE);
  int flags = POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF;
#if defined(POSIX_SPAWN_CLOEXEC_DEFAULT)
  // Only the descriptors named in the file actions reach the child.
  flags |= POSIX_SPAWN_CLOEXEC_DEFAULT;
#endif
  if (rc == 0) rc = posix_spawnattr_setflags(&attr, static_cast<short>(flags));
  if (rc == 0) rc = posix_spawnattr_setsigmask(&attr, &none);
  if (rc == 0) rc = posix_spawnattr_setsigdefault(&attr, &pipeSignal);
  if (rc == 0) rc = posix_spawn_file_actions_adddup2(&actions, io.In, 0);
  if (rc == 0) rc = posix_spawn_file_actions_adddup2(&actions, io.Out, 1);
  if (rc == 0) rc = posix_spawn_file_actions_adddup2(&actions, io.Err, 2);
#if defined(CORVALITH_SPAWN_CLOSEFROM)
  if (rc == 0) rc = posix_spawn_file_actions_addclosefrom_np(&actions, 3);
#endif
  if (rc == 0 && !launch.Dir.empty()) {
    rc = posix_spawn_file_actions_addchdir_np(&actions, launch.Dir.c_str());
  }
  if (rc == 0) rc = posix_spawn(pid, launch.Path.c_str(), &actions, &attr, argv, envp);
  posix_spawnattr_destroy(&attr);
  posix_spawn_file_actions_destroy(&actions);
  return rc;
}
#endif

// The child's side of forkChild. Only async-signal-safe calls from here on.
[[noreturn]] void ExecInChild(const Launch& launch, char* const* argv, char* const* envp,
                              const Stdio& io, int report) {
  int err = 0;
  if (::dup2(io.In, 0) < 0 || ::dup2(io.Out, 1) < 0 || ::dup2(io.Err, 2) < 0) err = errno;
  if (err == 0 && !launch.Dir.empty() && ::chdir(launch.Dir.c_str()) != 0) err = errno;
  if (err == 0) {
    // Handlers of the parent must not run here once signals are unblocked.
    struct sigaction dfl {};
    dfl.sa_handler = SIG_DFL;
    for (int sig = 1; sig < NSIG; ++sig) {
      struct sigaction old {};
      if (::sigaction(sig, nullptr, &old) != 0) continue;
      bool ignored = (old.sa_flags & SA_SIGINFO) == 0 && old.sa_handler == SIG_IGN;
      if (!ignored || sig == SIGPIPE) ::sigaction(sig, &dfl, nullptr);
    }
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    ::execve(launch.Path.c_str(), argv, envp);
    err = errno;
  }
  ssize_t ignored = ::write(report, &err, sizeof err);
  (void)ignored;
  ::_exit(127);
}

// Starts the child with fork and exec. A close-on-exec pipe carries the
// errno of a failed exec back; end-of-file on it means the exec succeeded.
int ForkChild(const Launch& launch, char* const* argv, char* const* envp, const Stdio& io,
              pid_t* pid) {
  auto report = MakePipe();
  if (!report) return report.error().Errno() != 0 ? report.error().Errno() : EMFILE;
  // No signal handler may run in the child between fork and exec.
  sigset_t all;
  sigset_t old;
  sigfillset(&all);
  pthread_sigmask(SIG_SETMASK, &all, &old);
  pid_t child = ::fork();
  if (child == 0) ExecInChild(launch, argv, envp, io, report->Write.Get());
  int forkErr = errno;
  pthread_sigmask(SIG_SETMASK, &old, nullptr);
  if (child < 0) return forkErr;
  report->Write.Reset();
  int execErr = 0;
  ssize_t n;
  do {
    n = ::read(report->Read.Get(), &execErr, sizeof execErr);
  } while (n < 0 && errno == EINTR);
  if (n == static_cast<ssize_t>(sizeof execErr)) {
    int status;
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    return execErr != 0 ? execErr : ENOEXEC;
  }
  *pid = child;
  return 0;
}

// Reads once from `fd` into `buf`. Returns the byte count, 0 at end-of-file,
// -1 with errno on failure.
ssize_t ReadOnce(int fd, std::string& buf) {
  char chunk[64 * 1024];
  ssize_t n;
  do {
    n = ::read(fd, chunk, sizeof chunk);
  } while (n < 0 && errno == EINTR);
  if (n > 0) buf.append(chunk, static_cast<size_t>(n));
  return n;
}

bool ReadableNow(int fd) {
  struct pollfd p {
    fd, POLLIN, 0
  };
  int n;
  do {
    n = ::poll(&p, 1, 0);
  } while (n < 0 && errno == EINTR);
  return n > 0 && (p.revents & (POLLIN | POLLHUP | POLLERR)) != 0;
}

// After a kill: takes what is in the pipe already, up to a bound that covers
// any pipe buffer, so that a grandchild that keeps writing cannot hold us.
void TakeBuffered(int fd, std::string& buf) {
  for (int i = 0; i < 64 && ReadableNow(fd); ++i) {
    if (ReadOnce(fd, buf) <= 0) return;
  }
}

}  // namespace

SpawnMethod DefaultSpawnMethod() {
#if defined(CORVALITH_SPAWN_CHDIR)
  return SpawnMethod::Spawn;
#else
  return SpawnMethod::kFork;
#endif
}

bool SpawnMethodAvailable(SpawnMethod method) {
  return method == SpawnMethod::Fork || DefaultSpawnMethod() == SpawnMethod::Spawn;
}

bool ClosesStrayDescriptors(SpawnMethod method) {
#if defined(CORVALITH_SPAWN_CLOSEFROM) || defined(POSIX_SPAWN_CLOEXEC_DEFAULT)
  return method == SpawnMethod::Spawn && SpawnMethodAvailable(method);
#else
  (void)method;
  return false;
#endif
}

Expected<std::string> FindExecutable(const std::string& name, const std::string& dir) {
  if (name.empty()) return Fail(Error("exec: no command"));
  int why = 0;
  if (name.find('/') != std::string::npos) {
    std::string path = (name[0] != '/' && !dir.empty()) ? dir + "/" + name : name;
    if (!IsExecutableFile(path, &why)) return Fail(Error::FromErrno(why, "exec " + Quoted(name)));
    return name;
  }
  const char* env = std::getenv("PATH");
  std::string_view rest = env != nullptr ? env : "";
  while (true) {
    size_t colon = rest.find(':');
    std::string_view element = rest.substr(0, colon);
    std::string candidate =
        (element.empty() ? std::string(".") : std::string(element)) + "/" + name;
    if (IsExecutableFile(candidate, &why)) {
      if (candidate[0] == '/') return candidate;
      auto cwd = CurrentDirectory();
      if (!cwd) return Fail(cwd.error());
      return *cwd + "/" + candidate;
    }
    if (colon == std::string_view::npos) break;
    rest.remove_prefix(colon + 1);
  }
  return Fail(Error("exec: " + Quoted(name) + ": executable file not found in $PATH"));
}

Expected<void> CheckDirectory(const std::string& dir) {
  struct stat st {};
  if (::stat(dir.c_str(), &st) != 0) return Fail(Error::FromErrno(errno, "chdir " + dir));
  if (!S_ISDIR(st.st_mode)) return Fail(Error::FromErrno(ENOTDIR, "chdir " + dir));
  return {};
}

Expected<std::string> CurrentDirectory() {
  std::string buf(256, '\0');
  while (::getcwd(buf.data(), buf.size()) == nullptr) {
    if (errno != ERANGE) return Fail(Error::FromErrno(errno, "getcwd"));
    buf.resize(buf.size() * 2);
  }
  buf.resize(std::strlen(buf.c_str()));
  return buf;
}

Expected<std::unique_ptr<Process>> Process::Start(const Launch& launch, SpawnMethod method,
                                                  InputMode input) {
  // The child's end of its standard input, and the parent's end of a pipe.
  Fd in;
  Fd inWrite;
  if (input == InputMode::Pipe) {
    auto pipe = MakePipe();
    if (!pipe) return Fail(pipe.error());
    in = std::move(pipe->Read);
    inWrite = std::move(pipe->Write);
  } else {
    auto null = OpenNullDevice();
    if (!null) return Fail(null.error());
    in = std::move(*null);
  }
  auto out = MakePipe();
  if (!out) return Fail(out.error());
  auto err = MakePipe();
  if (!err) return Fail(err.error());
  auto wake = MakePipe();
  if (!wake) return Fail(wake.error());

  std::vector<std::string> args = launch.Argv;
  std::vector<char*> argv = Pointers(args);
  std::vector<std::string> envStrings;
  std::vector<char*> envPointers;
  char* const* envp = CurrentEnvironment();
  if (!launch.Env.empty()) {
    envStrings = ChildEnvironment(launch.Env);
    envPointers = Pointers(envStrings);
    envp = envPointers.data();
  }

  Stdio io{in.Get(), out->Write.Get(), err->Write.Get()};
  pid_t pid = -1;
  int rc;
#if defined(CORVALITH_SPAWN_CHDIR)
  rc = method == SpawnMethod::Spawn ? SpawnChild(launch, argv.data(), envp, io, &pid)
                                     : ForkChild(launch, argv.data(), envp, io, &pid);
#else
  (void)method;
  rc = forkChild(launch, argv.data(), envp, io, &pid);
#endif
  if (rc != 0) return Fail(Error::FromErrno(rc, "exec " + Quoted(launch.Argv.front())));

  std::unique_ptr<Process> p(new Process());
  p->pid_ = pid;
  p->in_ = inWrite.Release();
  p->out_ = out->Read.Release();
  p->err_ = err->Read.Release();
  p->wakeRead_ = wake->Read.Release();
  p->wakeWrite_ = wake->Write.Release();
  // The write ends close here, in the parent, so that end-of-file arrives
  // when the child (and whatever it leaves running) lets go of them; so
  // does the child's end of its input.
  return p;
}

Process::~Process() {
  if (!reaped_) {
    ::kill(pid_, SIGKILL);
    Reap();
  }
  for (int fd : {in_, out_, err_, wakeRead_, wakeWrite_}) {
    if (fd >= 0) ::close(fd);
  }
}

void Process::Kill() {
  if (killed_.exchange(true)) return;
  ::kill(pid_, SIGKILL);
  char byte = 1;
  ssize_t n;
  do {
    n = ::write(wakeWrite_, &byte, 1);
  } while (n < 0 && errno == EINTR);
}

Expected<void> Process::Drain(std::string& out, std::string& err) {
  int* fds[2] = {&out_, &err_};
  std::string* bufs[2] = {&out, &err};
  int readErrno = 0;
  bool woken = false;
  while (!woken && (out_ >= 0 || err_ >= 0)) {
    struct pollfd p[3];
    int which[3];
    nfds_t n = 0;
    for (int i = 0; i < 2; ++i) {
      if (*fds[i] < 0) continue;
      p[n] = {*fds[i], POLLIN, 0};
      which[n++] = i;
    }
    p[n] = {wakeRead_, POLLIN, 0};
    which[n++] = -1;
    int ready;
    do {
      ready = ::poll(p, n, -1);
    } while (ready < 0 && errno == EINTR);
    if (ready < 0) {
      readErrno = errno;
      break;
    }
    for (nfds_t k = 0; k < n; ++k) {
      if (p[k].revents == 0) continue;
      if (which[k] < 0) {
        woken = true;
        continue;
      }
      int i = which[k];
      ssize_t got = ReadOnce(*fds[i], *bufs[i]);
      if (got < 0) readErrno = errno;
      if (got <= 0) {
        ::close(*fds[i]);
        *fds[i] = -1;
      }
    }
  }
  if (woken) {
    // Killed: wait for the child to end, then take what it left behind.
    AwaitExit();
    for (int i = 0; i < 2; ++i) {
      if (*fds[i] >= 0) TakeBuffered(*fds[i], *bufs[i]);
    }
  }
  for (int i = 0; i < 2; ++i) {
    if (*fds[i] >= 0) ::close(*fds[i]);
    *fds[i] = -1;
  }
  if (readErrno != 0) return Fail(Error::FromErrno(readErrno, "read output"));
  return {};
}

Expected<void> Process::WriteInput(std::string_view data) {
  if (in_ < 0) return Fail(Error::FromErrno(EBADF, "write input"));
  // SIGPIPE stays blocked on this thread while it writes; one that the
  // write raises is taken before the mask is restored, unless one was
  // pending already (then it is not this write's to take).
  sigset_t pipeSignal;
  sigset_t old;
  sigemptyset(&pipeSignal);
  sigaddset(&pipeSignal, SIGPIPE);
  pthread_sigmask(SIG_BLOCK, &pipeSignal, &old);
  sigset_t pending;
  sigemptyset(&pending);
  sigpending(&pending);
  bool wasPending = sigismember(&pending, SIGPIPE) == 1;
  int writeErrno = 0;
  while (!data.empty()) {
    ssize_t n = ::write(in_, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      writeErrno = errno;
      break;
    }
    data.remove_prefix(static_cast<size_t>(n));
  }
  if (writeErrno == EPIPE && !wasPending) {
    sigemptyset(&pending);
    sigpending(&pending);
    if (sigismember(&pending, SIGPIPE) == 1) {
      int taken = 0;
      sigwait(&pipeSignal, &taken);
    }
  }
  pthread_sigmask(SIG_SETMASK, &old, nullptr);
  if (writeErrno != 0) return Fail(Error::FromErrno(writeErrno, "write input"));
  return {};
}

void Process::CloseInput() {
  if (in_ >= 0) ::close(in_);
  in_ = -1;
}

Expected<bool> Process::ReadSome(std::string& out, std::string& err) {
  int* fds[2] = {&out_, &err_};
  std::string* bufs[2] = {&out, &err};
  if (out_ < 0 && err_ < 0) return false;
  struct pollfd p[3];
  int which[3];
  nfds_t n = 0;
  for (int i = 0; i < 2; ++i) {
    if (*fds[i] < 0) continue;
    p[n] = {*fds[i], POLLIN, 0};
    which[n++] = i;
  }
  p[n] = {wakeRead_, POLLIN, 0};
  which[n++] = -1;
  int ready;
  do {
    ready = ::poll(p, n, -1);
  } while (ready < 0 && errno == EINTR);
  if (ready < 0) return Fail(Error::FromErrno(errno, "read output"));
  int readErrno = 0;
  for (nfds_t k = 0; k < n; ++k) {
    if (p[k].revents == 0) continue;
    if (which[k] < 0) return false;  // killed
    int i = which[k];
    ssize_t got = ReadOnce(*fds[i], *bufs[i]);
    if (got < 0) readErrno = errno;
    if (got <= 0) {
      ::close(*fds[i]);
      *fds[i] = -1;
    }
  }
  if (readErrno != 0) return Fail(Error::FromErrno(readErrno, "read output"));
  return out_ >= 0 || err_ >= 0;
}

void Process::AwaitExit() {
  if (reaped_) return;
  siginfo_t info{};
  while (::waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOWAIT) != 0 &&
         errno == EINTR) {
  }
}

std::int64_t Process::Reap() {
  if (reaped_) return -1;
  int status = 0;
  pid_t r;
  do {
    r = ::waitpid(pid_, &status, 0);
  } while (r < 0 && errno == EINTR);
  reaped_ = true;
  if (r == pid_ && WIFEXITED(status)) return WEXITSTATUS(status);
  return -1;
}

}  // namespace corvalith::exec
