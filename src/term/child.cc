/*
 * Forwards to the os layer and isatty, whose failure on a bad descriptor reads as false.
 */
#include "term/child.h"

#include <unistd.h>

#include "os/child.h"

namespace corvalith::term {

bool IsTerminal(int fd) { return ::isatty(fd) == 1; }

Expected<int> RunChild(const std::vector<std::string>& argv, int inFd, int outFd, int errFd) {
  return os::RunInForeground(argv, inFd, outFd, errFd);
}

}  // namespace corvalith::term
