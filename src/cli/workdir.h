// The process's working directory, as the commands start from it.
#pragma once

#include <string>

#include "exec/host.h"

namespace corvalith::cli {

// The working directory on `host`, or "" when it cannot be had (git then
// runs in the process's own directory, which is the same place).
inline std::string WorkingDirectory(const exec::Host& host) {
  return host.Files().CurrentDirectory().value_or(std::string());
}

}  // namespace corvalith::cli
