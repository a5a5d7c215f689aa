// Children on the terminal: a program run in the foreground with the
// terminal as its standard input and output, for handing the terminal over
// (to an editor, or to a tmux client that attaches). The child gets the
// given descriptors as its standard input, output and error, default
// dispositions for the signals the runtime ignores, and an empty signal
// mask, and stays in the runtime's process group, which is the terminal's
// foreground group: the keyboard's signals and the terminal's resizes reach
// it as they reach the runtime.
#pragma once

#include <string>
#include <vector>

#include "base/error.h"

namespace corvalith::term {

// Runs `argv` and waits for it: the child's exit code, or 128 + the signal
// number when a signal ended it; an error when it could not be started. The
// program is looked up on PATH. Blocks the calling thread until the child
// ends.
Expected<int> RunChild(const std::vector<std::string>& argv, int inFd, int outFd, int errFd);

// Starts `argv` as RunChild does, with this process's environment minus
// the variables named in `unsetEnv`, and returns its pid without waiting:
// the caller reaps it. Errors: "run program: no program given", "run
// PROGRAM: <reason>" (no such program, not executable).
Expected<int> StartChild(const std::vector<std::string>& argv,
                         const std::vector<std::string>& unsetEnv, int inFd, int outFd, int errFd);

// True when `fd` is a terminal.
bool IsTerminal(int fd);

}  // namespace corvalith::term
