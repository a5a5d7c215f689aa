// How GoogleTest prints an instance's status in a failure's message: by
// name, not as bytes.
#pragma once

#include <ostream>

#include "session/instance.h"

namespace corvalith::session {

inline void PrintTo(Status status, std::ostream* out) {
  *out << String(status) << " (" << static_cast<std::int64_t>(status) << ")";
}

}  // namespace corvalith::session
