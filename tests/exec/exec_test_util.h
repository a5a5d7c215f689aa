// Small helpers for the command runner's tests: scoped changes to the
// environment and the working directory (restored on destruction), and the
// ways of starting a child that this platform offers.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "exec/executor.h"
#include "exec/process.h"
#include "support/os_print.h"

namespace corvalith::exec {

// A result in a failure's message: its exit code and both outputs, with
// control characters escaped.
inline void PrintTo(const Result& r, std::ostream* out) {
  *out << "exit code " << r.ExitCode << ", stdout " << ::testing::PrintToString(r.Stdout)
       << ", stderr " << ::testing::PrintToString(r.Stderr);
}

}  // namespace corvalith::exec

namespace corvalith::exec::testing {

// Sets (or, with nullopt, unsets) one environment variable for a scope.
class ScopedEnv {
 public:
  ScopedEnv(std::string name, const std::optional<std::string>& value) : name_(std::move(name)) {
    if (const char* old = std::getenv(name_.c_str())) old_ = old;
    if (value) {
      setenv(name_.c_str(), value->c_str(), 1);
    } else {
      unsetenv(name_.c_str());
    }
  }
  ~ScopedEnv() {
    if (old_) {
      setenv(name_.c_str(), old_->c_str(), 1);
    } else {
      unsetenv(name_.c_str());
    }
  }
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  std::string name_;
  std::optional<std::string> old_;
};

// Changes the working directory of the test process for a scope.
class ScopedCwd {
 public:
  explicit ScopedCwd(const std::string& dir) : old_(std::filesystem::current_path()) {
    std::filesystem::current_path(dir);
  }
  ~ScopedCwd() { std::filesystem::current_path(old_); }
  ScopedCwd(const ScopedCwd&) = delete;
  ScopedCwd& operator=(const ScopedCwd&) = delete;

 private:
  std::filesystem::path old_;
};

inline std::vector<SpawnMethod> AvailableMethods() {
  std::vector<SpawnMethod> methods;
  for (SpawnMethod m : {SpawnMethod::Spawn, SpawnMethod::Fork}) {
    if (SpawnMethodAvailable(m)) methods.push_back(m);
  }
  return methods;
}

inline std::string MethodName(SpawnMethod m) { return os::Name(m); }

}  // namespace corvalith::exec::testing
