// FakeExecutor: an Executor for tests that records every call (with the
// environment variables a RunDirEnv call sets) and answers from a script.
// Each call is matched against the queued responses in order: the first
// queued response whose program and argument prefix match is used (and
// consumed unless it is sticky); a call that matches none succeeds with
// exit code 0 and no output.
#pragma once

#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "exec/executor.h"

namespace corvalith::testing {

struct FakeCall {
  std::string Dir;  // empty for Run
  std::string Name;
  std::vector<std::string> Args;
  bool ViaRun = false;  // made through Run rather than RunDir
  // The variables a RunDirEnv call set for the child; empty for Run and
  // RunDir.
  std::vector<std::pair<std::string, std::string>> Env;

  // "name arg1 arg2 ..." for readable expectations.
  std::string Line() const {
    std::string line = Name;
    for (const auto& a : Args) line += " " + a;
    return line;
  }
};

class FakeExecutor : public exec::Executor {
 public:
  struct Response {
    std::string Name;
    std::vector<std::string> ArgsPrefix;  // matches when the call's args begin with these
    exec::Result Result;
    std::optional<corvalith::Error> Err;
    bool Sticky = false;
  };

  // Queues a result for the next matching call.
  void Expect(std::string name, std::vector<std::string> argsPrefix, exec::Result result,
              bool sticky = false) {
    std::lock_guard<std::mutex> lock(mu_);
    responses_.push_back(
        {std::move(name), std::move(argsPrefix), std::move(result), std::nullopt, sticky});
  }
  // Like Expect, but matched before every result queued so far (which it
  // thereby overrides while it lasts).
  void ExpectFirst(std::string name, std::vector<std::string> argsPrefix, exec::Result result,
                   bool sticky = false) {
    std::lock_guard<std::mutex> lock(mu_);
    responses_.insert(responses_.begin(), {std::move(name), std::move(argsPrefix),
                                           std::move(result), std::nullopt, sticky});
  }
  // Queues a runner error for the next matching call.
  void ExpectError(std::string name, std::vector<std::string> argsPrefix, Error error,
                   bool sticky = false) {
    std::lock_guard<std::mutex> lock(mu_);
    responses_.push_back({std::move(name), std::move(argsPrefix), {}, std::move(error), sticky});
  }

  std::vector<FakeCall> Calls() const {
    std::lock_guard<std::mutex> lock(mu_);
    return calls_;
  }
  std::vector<std::string> Lines() const {
    std::vector<std::string> lines;
    for (const auto& c : Calls()) lines.push_back(c.Line());
    return lines;
  }

  Expected<exec::Result> Run(const Context& ctx, const std::string& name,
                             const std::vector<std::string>& args) override {
    return Answer(ctx, "", name, args, true);
  }
  Expected<exec::Result> RunDir(const Context& ctx, const std::string& dir, const std::string& name,
                                const std::vector<std::string>& args) override {
    return Answer(ctx, dir, name, args, false);
  }
  Expected<exec::Result> RunDirEnv(const Context& ctx, const std::string& dir,
                                   const std::string& name, const std::vector<std::string>& args,
                                   const exec::EnvOverrides& env) override {
    return Answer(ctx, dir, name, args, false, env);
  }

 private:
  Expected<exec::Result> Answer(const Context&, const std::string& dir, const std::string& name,
                                const std::vector<std::string>& args, bool viaRun,
                                const exec::EnvOverrides& env = {}) {
    std::lock_guard<std::mutex> lock(mu_);
    calls_.push_back({dir, name, args, viaRun, env});
    for (auto it = responses_.begin(); it != responses_.end(); ++it) {
      if (it->Name != name || it->ArgsPrefix.size() > args.size()) continue;
      if (!std::equal(it->ArgsPrefix.begin(), it->ArgsPrefix.end(), args.begin())) continue;
      Response r = *it;
      if (!r.Sticky) responses_.erase(it);
      if (r.Err) return Fail(*r.Err);
      return r.Result;
    }
    return exec::Result{};
  }

  mutable std::mutex mu_;
  std::vector<Response> responses_;
  std::vector<FakeCall> calls_;
};

}  // namespace corvalith::testing
