// Host: the one door to a machine. Everything the domain does to a machine
// goes through one: the programs it runs (git, tmux) to their end, the
// long-lived programs it talks to (the tmux control client), the files and
// directories it reads and writes, the environment it asks (a variable,
// the search path, the home directory), the watching of directory trees,
// and the clock (the time now, and waiting, which tests move themselves).
// LocalHost (exec/local_host.h) is this machine; another machine reached
// some other way would be one more Host, under which the domain's code
// runs unchanged.
//
// A Host is shared (std::shared_ptr) by everything bound to it, and every
// part of it may be used from any number of threads at once.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "base/error.h"
#include "exec/clock.h"
#include "exec/environment.h"
#include "exec/executor.h"
#include "exec/file_system.h"
#include "exec/live_process.h"
#include "exec/tree_watch.h"

namespace corvalith::exec {

class Host {
 public:
  virtual ~Host() = default;

  // The host's name as records carry it: "" for this machine.
  virtual const std::string& Name() const = 0;

  // Runs programs on the host, each to its end.
  virtual std::shared_ptr<Executor> Programs() const = 0;

  // Starts `name` (looked up as the Executor does) with `args`, in the
  // working directory of the process that acts on the host and with its
  // environment, its standard input on a pipe: a program that runs on
  // while the caller talks to it. Errors as for the Executor's runs.
  virtual Expected<std::unique_ptr<LiveProcess>> Start(
      const std::string& name, const std::vector<std::string>& args) const = 0;

  // Tells the process `pid` that a child of its own has ended (SIGCHLD),
  // so that it looks at its children again. Nothing when there is no such
  // process.
  virtual void NotifyChildExited(int pid) const = 0;

  virtual FileSystem& Files() const = 0;
  virtual Environment& Env() const = 0;
  virtual Clock& Time() const = 0;

  // A watcher of directory trees that watches at most `maxDirectories`
  // directories in all. Error "watch: not supported on this system" where
  // the host cannot watch.
  virtual Expected<std::unique_ptr<TreeWatch>> WatchTrees(int maxDirectories = 20000) const = 0;
};

}  // namespace corvalith::exec
