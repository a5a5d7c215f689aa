/*
 * Reads the wall clock and the local zone's offset at that same second, and a separate steady
 * clock whose values only mean something as differences.
 */
#include "os/clock.h"

#include <ctime>

namespace corvalith::os {

WallTime WallClockNow() {
  std::timespec now{};
  std::timespec_get(&now, TIME_UTC);
  std::tm local{};
  const std::time_t secs = now.tv_sec;
  std::int32_t offset = 0;
  // If the conversion fails, the offset stays 0 and the time reads as UTC.
  if (localtime_r(&secs, &local) != nullptr) offset = static_cast<std::int32_t>(local.tm_gmtoff);
  return WallTime{static_cast<std::int64_t>(now.tv_sec), static_cast<std::int32_t>(now.tv_nsec),
                  offset};
}

std::chrono::nanoseconds MonotonicNow() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
      std::chrono::steady_clock::now().time_since_epoch());
}

}  // namespace corvalith::os
