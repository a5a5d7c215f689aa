// Children on pipes: reading the two output pipes side by side, writing
// the input of a child that the parent talks to, waiting and reaping. Every
// call is retried on EINTR.
//
// The pipes are read with poll, not select: pipes poll correctly on every
// supported platform, and select cannot watch descriptors above FD_SETSIZE,
// which a busy process may well hand out.
#include "os/process.h"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <string_view>
#include <utility>

#include "os/environment.h"
#include "os/internal.h"

namespace corvalith::os {

namespace {

Expected<Fd> OpenNullDevice() {
  int fd;
  do {
    fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return Fail(Error::FromErrno(errno, "open /dev/null"));
  return LiftAboveStdio(Fd(fd));
}

std::string Quoted(const std::string& s) { return "\"" + s + "\""; }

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

// The poll set of a child's output pipes that are still open (`out`,
// `err`; -1 when closed) and the pipe that wakes a wait: `which` tells for
// each entry its stream (0, 1) or -1 for the wake pipe.
struct OutputPoll {
  struct pollfd Fds[3];
  int Which[3];
  nfds_t Count = 0;
};

// Waits, without a time limit, until one of them can be read: poll's
// answer, -1 with errno on failure.
int WaitForOutput(OutputPoll& set, const int* const fds[2], int wake) {
  set.Count = 0;
  for (int i = 0; i < 2; ++i) {
    if (*fds[i] < 0) continue;
    set.Fds[set.Count] = {*fds[i], POLLIN, 0};
    set.Which[set.Count++] = i;
  }
  set.Fds[set.Count] = {wake, POLLIN, 0};
  set.Which[set.Count++] = -1;
  int ready;
  do {
    ready = ::poll(set.Fds, set.Count, -1);
  } while (ready < 0 && errno == EINTR);
  return ready;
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

  std::vector<std::string> env;
  ChildSetup setup;
  setup.Path = launch.Path;
  setup.Argv = launch.Argv;
  setup.Dir = launch.Dir;
  if (!launch.Env.empty()) {
    env = ChildEnvironment(launch.Env);
    setup.Env = &env;
  }
  setup.In = in.Get();
  setup.Out = out->Write.Get();
  setup.Err = err->Write.Get();
  setup.DefaultSignals = {SIGPIPE};
  setup.Method = method;
  auto pid = StartChild(setup);
  if (!pid)
    return Fail(Error::FromErrno(pid.error().Errno(), "exec " + Quoted(launch.Argv.front())));

  std::unique_ptr<Process> p(new Process());
  p->pid_ = *pid;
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
    OutputPoll set;
    const int ready = WaitForOutput(set, fds, wakeRead_);
    const struct pollfd* p = set.Fds;
    const int* which = set.Which;
    const nfds_t n = set.Count;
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
  OutputPoll set;
  const int ready = WaitForOutput(set, fds, wakeRead_);
  const struct pollfd* p = set.Fds;
  const int* which = set.Which;
  const nfds_t n = set.Count;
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

}  // namespace corvalith::os
