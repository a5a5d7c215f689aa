// How GoogleTest prints the OS layer's enumerations in a failure's message
// and in the names of parameterized tests: by name, not as bytes.
#pragma once

#include <ostream>

#include "os/child.h"
#include "os/directory.h"

namespace corvalith::os {

inline const char* Name(SpawnMethod method) {
  switch (method) {
    case SpawnMethod::Spawn:
      return "Spawn";
    case SpawnMethod::Fork:
      return "Fork";
  }
  return "an unknown method";
}

inline void PrintTo(SpawnMethod method, std::ostream* out) { *out << Name(method); }

inline void PrintTo(EntryType type, std::ostream* out) {
  switch (type) {
    case EntryType::Directory:
      *out << "Directory";
      return;
    case EntryType::Regular:
      *out << "Regular";
      return;
    case EntryType::Link:
      *out << "Link";
      return;
    case EntryType::Other:
      *out << "Other";
      return;
  }
  *out << "an unknown type (" << static_cast<int>(type) << ")";
}

}  // namespace corvalith::os
