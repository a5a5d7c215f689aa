/*
 * Launches programs on descriptors the caller supplies: one path delegates the whole run to the os
 * layer, the other resolves the program and environment itself and returns a pid at once.
 */
#include "term/child.h"

#include <signal.h>
#include <unistd.h>

#include "os/child.h"
#include "os/environment.h"

namespace corvalith::term {

bool IsTerminal(int fd) { return ::isatty(fd) == 1; }

Expected<int> RunChild(const std::vector<std::string>& argv, int inFd, int outFd, int errFd) {
  return os::RunInForeground(argv, inFd, outFd, errFd);
}

Expected<int> StartChild(const std::vector<std::string>& argv,
                         const std::vector<std::string>& unsetEnv, int inFd, int outFd,
                         int errFd) {
  // Tested first because argv[0] is read right below.
  if (argv.empty() || argv[0].empty()) return Fail(Error("run program: no program given"));
  const std::string what = "run " + argv[0];
  // A name with a slash is taken as it stands: exec says why it cannot run.
  Expected<std::string> path = argv[0];
  if (argv[0].find('/') == std::string::npos) path = os::FindExecutable(argv[0], "");
  if (!path) {
    // Without an errno the lookup's own error is wrapped; otherwise the message is rebuilt from
    // the errno.
    if (path.error().Errno() == 0) return Fail(Error::Wrap(what, path.error()));
    return Fail(Error::FromErrno(path.error().Errno(), what));
  }
  const std::vector<std::string> env = os::ChildEnvironment({}, unsetEnv);
  os::ChildSetup setup;
  setup.Path = *path;
  setup.Argv = argv;
  // Only the address is stored, so env must outlive the os::StartChild call.
  setup.Env = &env;
  setup.In = inFd;
  setup.Out = outFd;
  setup.Err = errFd;
  // Ignored signals stay ignored across exec unless reset.
  setup.DefaultSignals = {SIGINT, SIGQUIT, SIGPIPE};
  auto pid = os::StartChild(setup);
  if (!pid) return Fail(Error::FromErrno(pid.error().Errno(), what));
  return *pid;
}

}  // namespace corvalith::term
