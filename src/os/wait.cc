/*
 * Turns a list of descriptor requests into one select call and writes the results back into the
 * same entries.
 */
#include "os/wait.h"

#include <sys/select.h>

#include <algorithm>
#include <cerrno>

namespace corvalith::os {

bool CanWaitOn(int fd) { return fd >= 0 && fd < FD_SETSIZE; }

Expected<void> WaitForFds(std::vector<FdWatch>& fds,
                          std::optional<std::chrono::milliseconds> timeout) {
  fd_set readable;
  fd_set writable;
  FD_ZERO(&readable);
  FD_ZERO(&writable);
  int maxFd = -1;
  for (auto& w : fds) {
    w.Readable = w.Writable = false;
    if (w.Fd < 0 || (!w.Read && !w.Write)) continue;
    // FD_SET on a larger number would write outside the fd_set.
    if (!CanWaitOn(w.Fd)) return Fail(Error("descriptor too large to wait on"));
    if (w.Read) FD_SET(w.Fd, &readable);
    if (w.Write) FD_SET(w.Fd, &writable);
    maxFd = std::max(maxFd, w.Fd);
  }
  struct timeval tv {};
  struct timeval* tvp = nullptr;
  if (timeout) {
    // A negative timeout becomes 0, which makes select poll; 1500 ms becomes 1 s and 500000 us.
    const auto ms = std::max<std::chrono::milliseconds::rep>(timeout->count(), 0);
    tv.tv_sec = static_cast<decltype(tv.tv_sec)>(ms / 1000);
    tv.tv_usec = static_cast<decltype(tv.tv_usec)>((ms % 1000) * 1000);
    tvp = &tv;
  }
  const int rc = ::select(maxFd + 1, &readable, &writable, nullptr, tvp);
  // The sets are unspecified after a failure, so the flags keep the false they got in the first
  // loop.
  if (rc < 0 && errno == EINTR) return {};
  if (rc < 0) return Fail(Error::FromErrno(errno, "select"));
  for (auto& w : fds) {
    if (w.Fd < 0) continue;
    w.Readable = w.Read && FD_ISSET(w.Fd, &readable);
    w.Writable = w.Write && FD_ISSET(w.Fd, &writable);
  }
  return {};
}

}  // namespace corvalith::os
