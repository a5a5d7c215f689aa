// RunChild: runs a program in the foreground on the terminal and waits for
// it, for handing the terminal over (e.g. to an editor). The
// child gets the given descriptors as its standard input, output and error,
// default dispositions for the signals the runtime ignores, and an empty
// signal mask. Blocks the calling thread until the child ends.
#pragma once

#include <string>
#include <vector>

#include "base/error.h"

namespace corvalith::term {

// The child's exit code, or 128 + the signal number when a signal ended it;
// an error when it could not be started. The program is looked up on PATH.
Expected<int> RunChild(const std::vector<std::string>& argv, int inFd, int outFd, int errFd);

// True when `fd` is a terminal.
bool IsTerminal(int fd);

}  // namespace corvalith::term
