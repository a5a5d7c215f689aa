// Waiting until descriptors are ready: the one select() of the program.
// select rather than poll, because macOS cannot poll terminal devices; it
// cannot watch descriptors at or above FD_SETSIZE (CanWaitOn).
#pragma once

#include <chrono>
#include <optional>
#include <vector>

#include "base/error.h"

namespace corvalith::os {

// One descriptor to wait on: what to watch it for and what it is ready for
// afterwards.
struct FdWatch {
  int Fd = -1;
  bool Read = false;
  bool Write = false;
  bool Readable = false;
  bool Writable = false;
};

// Whether WaitForFds can watch `fd`.
bool CanWaitOn(int fd);

// Waits until one of `fds` is ready or `timeout` passes (none: no limit).
// An interrupted wait returns with nothing ready. Entries with fd -1 or
// nothing to watch are skipped. Fails for descriptors that CanWaitOn
// refuses ("descriptor too large to wait on") and with "select: <reason>".
Expected<void> WaitForFds(std::vector<FdWatch>& fds,
                          std::optional<std::chrono::milliseconds> timeout);

}  // namespace corvalith::os
