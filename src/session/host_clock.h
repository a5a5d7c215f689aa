// The time on a host as the session's records hold it. Internal to the
// session library.
#pragma once

#include "exec/clock.h"
#include "session/timestamp.h"

namespace corvalith::session {

// What `clock` reads now, as a Timestamp with the zone's offset.
inline Timestamp NowOn(exec::Clock& clock) {
  const exec::WallTime now = clock.Now();
  return Timestamp::FromUnix(now.UnixSeconds, now.Nanos, now.OffsetSeconds);
}

}  // namespace corvalith::session
