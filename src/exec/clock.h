// Clock: the time as a host tells it: the wall clock with the local zone's
// offset (what records are stamped with and files are named after), a
// monotonic clock (for measuring), and waiting for a while, which a
// context can cut short. Behind an interface so that a test moves time
// itself and never waits for real. Every implementation may be used from
// any number of threads.
#pragma once

#include <chrono>

#include "base/context.h"
#include "os/clock.h"

namespace corvalith::exec {

using os::WallTime;

class Clock {
 public:
  virtual ~Clock() = default;

  // The wall-clock time now, with the local zone's offset from UTC.
  virtual WallTime Now() = 0;

  // The monotonic clock now, from some fixed point in the past.
  virtual std::chrono::nanoseconds Monotonic() = 0;

  // Waits until `delay` has passed on this clock or `ctx` is cancelled,
  // whichever comes first: true when the whole delay passed, false when
  // the context was cancelled (also when it was cancelled already). A
  // delay of zero or less has passed at once.
  virtual bool Wait(const Context& ctx, std::chrono::nanoseconds delay) = 0;
};

}  // namespace corvalith::exec
