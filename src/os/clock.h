// The clocks of this machine: the time of day with the local zone's offset
// from UTC, and a monotonic clock for measuring how long something took.
#pragma once

#include <chrono>
#include <cstdint>

namespace corvalith::os {

// A point of the wall clock and the offset from UTC of the zone it was read
// in, at that instant.
struct WallTime {
  std::int64_t UnixSeconds = 0;    // seconds since 1970-01-01T00:00:00Z
  std::int32_t Nanos = 0;          // 0..999'999'999
  std::int32_t OffsetSeconds = 0;  // east of UTC

  bool operator==(const WallTime&) const = default;
};

// The time now, with the local zone's offset at this instant.
WallTime WallClockNow();

// The monotonic clock now, from some fixed point in the past.
std::chrono::nanoseconds MonotonicNow();

}  // namespace corvalith::os
