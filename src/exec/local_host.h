// LocalHost: this machine as a Host, on the operating-system layer: its
// programs run as child processes (RealExecutor), its files through POSIX
// calls, its environment is this process's own, its trees are watched with
// os::TreeWatcher and its clock is the system's. Stateless beyond that:
// any number of LocalHosts are equivalent.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "exec/host.h"

namespace corvalith::exec {

class LocalHost final : public Host {
 public:
  LocalHost();
  // This machine with its programs run through `programs` (one that records
  // them, or carries some of them another way) instead of a RealExecutor.
  explicit LocalHost(std::shared_ptr<Executor> programs);
  ~LocalHost() override;

  const std::string& Name() const override { return name_; }
  std::shared_ptr<Executor> Programs() const override { return programs_; }
  Expected<std::unique_ptr<LiveProcess>> Start(const std::string& name,
                                               const std::vector<std::string>& args) const override;
  void NotifyChildExited(int pid) const override;
  FileSystem& Files() const override { return *files_; }
  Environment& Env() const override { return *env_; }
  Clock& Time() const override { return *clock_; }
  Expected<std::unique_ptr<TreeWatch>> WatchTrees(int maxDirectories = 20000) const override;

 private:
  std::string name_;  // "": this machine
  std::shared_ptr<Executor> programs_;
  std::unique_ptr<FileSystem> files_;
  std::unique_ptr<Environment> env_;
  std::unique_ptr<Clock> clock_;
};

// A new LocalHost, to be shared.
std::shared_ptr<Host> NewLocalHost();

}  // namespace corvalith::exec
