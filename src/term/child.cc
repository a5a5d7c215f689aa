#include "term/child.h"

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

extern char** environ;

namespace corvalith::term {
namespace {

// Owns the spawn attributes and file actions for one posix_spawnp call.
class SpawnSetup {
 public:
  SpawnSetup() {
    attrOk_ = ::posix_spawnattr_init(&attr_) == 0;
    actionsOk_ = ::posix_spawn_file_actions_init(&actions_) == 0;
  }
  ~SpawnSetup() {
    if (attrOk_) ::posix_spawnattr_destroy(&attr_);
    if (actionsOk_) ::posix_spawn_file_actions_destroy(&actions_);
  }
  SpawnSetup(const SpawnSetup&) = delete;
  SpawnSetup& operator=(const SpawnSetup&) = delete;

  int Prepare(int inFd, int outFd, int errFd) {
    if (!attrOk_ || !actionsOk_) return ENOMEM;
    sigset_t defaults, mask;
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGINT);
    sigaddset(&defaults, SIGQUIT);
    sigaddset(&defaults, SIGPIPE);
    sigemptyset(&mask);
    int rc = ::posix_spawnattr_setsigdefault(&attr_, &defaults);
    if (rc == 0) rc = ::posix_spawnattr_setsigmask(&attr_, &mask);
    if (rc == 0)
      rc = ::posix_spawnattr_setflags(&attr_, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
    const int fds[3] = {inFd, outFd, errFd};
    for (int target = 0; target < 3 && rc == 0; ++target) {
      if (fds[target] != target)
        rc = ::posix_spawn_file_actions_adddup2(&actions_, fds[target], target);
    }
    return rc;
  }

  posix_spawnattr_t* Attr() { return &attr_; }
  posix_spawn_file_actions_t* Actions() { return &actions_; }

 private:
  posix_spawnattr_t attr_;
  posix_spawn_file_actions_t actions_;
  bool attrOk_ = false;
  bool actionsOk_ = false;
};

}  // namespace

bool IsTerminal(int fd) { return ::isatty(fd) == 1; }

Expected<int> RunChild(const std::vector<std::string>& argv, int inFd, int outFd, int errFd) {
  if (argv.empty() || argv[0].empty()) return Fail(Error("run program: no program given"));
  const std::string what = "run " + argv[0];
  std::vector<char*> args;
  args.reserve(argv.size() + 1);
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);

  SpawnSetup setup;
  if (const int rc = setup.Prepare(inFd, outFd, errFd); rc != 0)
    return Fail(Error::FromErrno(rc, what));
  pid_t pid = 0;
  if (const int rc =
          ::posix_spawnp(&pid, args[0], setup.Actions(), setup.Attr(), args.data(), environ);
      rc != 0) {
    return Fail(Error::FromErrno(rc, what));
  }
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return Fail(Error::FromErrno(errno, "wait for " + argv[0]));
  }
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return Fail(Error(what + ": ended in an unknown way"));
}

}  // namespace corvalith::term
