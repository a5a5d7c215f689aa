// CountingExecutor: this machine's programs, run for real, each one
// started written down as its name and its first argument ("git worktree",
// "tmux display-message"), so that a test can pin how many programs an
// operation starts.
#pragma once

#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "exec/executor.h"

namespace corvalith::testing {

class CountingExecutor final : public exec::Executor {
 public:
  Expected<exec::Result> Run(const Context& ctx, const std::string& name,
                             const std::vector<std::string>& args) override {
    Note(name, args);
    return real_.Run(ctx, name, args);
  }
  Expected<exec::Result> RunDir(const Context& ctx, const std::string& dir, const std::string& name,
                                const std::vector<std::string>& args) override {
    Note(name, args);
    return real_.RunDir(ctx, dir, name, args);
  }
  Expected<exec::Result> RunDirEnv(const Context& ctx, const std::string& dir,
                                   const std::string& name, const std::vector<std::string>& args,
                                   const exec::EnvOverrides& env) override {
    Note(name, args);
    return real_.RunDirEnv(ctx, dir, name, args, env);
  }

  // What was started since the last call, and forgets it.
  std::vector<std::string> Take() {
    std::lock_guard<std::mutex> lock(mu_);
    return std::exchange(started_, {});
  }

 private:
  void Note(const std::string& name, const std::vector<std::string>& args) {
    std::lock_guard<std::mutex> lock(mu_);
    started_.push_back(name + (args.empty() ? "" : " " + args.front()));
  }

  exec::RealExecutor real_;
  std::mutex mu_;
  std::vector<std::string> started_;
};

}  // namespace corvalith::testing
