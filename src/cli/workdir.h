// The process's working directory, as the commands start from it.
#pragma once

#include <filesystem>
#include <string>
#include <system_error>

namespace corvalith::cli {

// The working directory, or "" when it cannot be had (git then runs in the
// process's own directory, which is the same place).
inline std::string WorkingDirectory() {
  std::error_code ec;
  auto cwd = std::filesystem::current_path(ec);
  return ec ? std::string() : cwd.string();
}

}  // namespace corvalith::cli
