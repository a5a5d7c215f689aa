// Runs the built corvalith binary in a directory with a chosen HOME and
// PATH, for tests of the commands as a user runs them.
#pragma once

#include <cstdlib>
#include <string>
#include <vector>

#include "exec/executor.h"

namespace corvalith::testing {

struct BinaryRun {
  std::string Out;
  std::string Err;
  long long Status = -100;
};

// Runs CORVALITH_BINARY with `args` in `dir` under `env` overrides applied
// to this process's environment for the duration of the call.
inline BinaryRun RunCorvalith(const std::string& dir, const std::vector<std::string>& args,
                              const std::vector<std::pair<std::string, std::string>>& env = {}) {
  std::vector<std::pair<std::string, std::string>> saved;
  for (const auto& [k, v] : env) {
    const char* old = std::getenv(k.c_str());
    saved.emplace_back(k, old != nullptr ? old : std::string("\x01unset"));
    setenv(k.c_str(), v.c_str(), 1);
  }
  exec::RealExecutor ex;
  auto r = ex.RunDir(Context::Background(), dir, CORVALITH_BINARY, args);
  for (const auto& [k, v] : saved) {
    if (v == "\x01unset") {
      unsetenv(k.c_str());
    } else {
      setenv(k.c_str(), v.c_str(), 1);
    }
  }
  BinaryRun run;
  if (!r) {
    run.Err = r.error().Message();
    return run;
  }
  run.Out = r->Stdout;
  run.Err = r->Stderr;
  run.Status = r->ExitCode;
  return run;
}

}  // namespace corvalith::testing
