// A program on a pseudo-terminal of its own (os/pty.h), and waiting on
// several descriptors (os/wait.h), for attaching to a program.
#pragma once

#include "os/pty.h"
#include "os/wait.h"

namespace corvalith::term {

using os::FdWatch;
using os::PtyProcess;
using os::WaitForFds;

}  // namespace corvalith::term
