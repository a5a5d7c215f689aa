// How long a test waits for something it expects to happen (a text on a
// screen, a process ending, a file appearing, a thread reaching a point)
// before it gives up and fails. It is only a safety net against waiting
// forever: an event that is coming comes long before it, however loaded or
// slow the machine (two processors under a sanitizer with other builds
// running), so it never decides a normal run. It stays well inside the
// per-test limit that CTest enforces (tests/CMakeLists.txt), so that a
// wait that runs out still reports what the test saw.
#pragma once

#include <chrono>

namespace corvalith::testing {

inline constexpr std::chrono::milliseconds kPatience = std::chrono::minutes(1);
inline constexpr int kPatienceMs = static_cast<int>(kPatience.count());

}  // namespace corvalith::testing
