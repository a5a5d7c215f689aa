// The command runner: every external program (tmux, git) is started through
// an Executor. A call runs one program to its end with an argument vector and
// no shell, standard input on the null device, and captures its standard
// output and standard error whole.
//
// The line every caller relies on: a program that ran and failed is not an
// error here, only a non-zero Result::ExitCode. An error means the program
// could not be run (not found, not executable, `dir` missing, context
// already done, no pipe to be had); it is the facility's own error, with no
// prefix, and the Result is then empty with ExitCode 0.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "base/context.h"
#include "base/error.h"

namespace corvalith::exec {

// The outcome of one run.
struct Result {
  std::string Stdout;  // every byte written to standard output, unaltered
  std::string Stderr;  // likewise for standard error
  // 0 on exit status 0, the exit status (1..255) otherwise, -1 when a signal
  // ended the child; 0 whenever the call returns an error.
  std::int64_t ExitCode = 0;

  bool operator==(const Result&) const = default;
};

// Variables to set in one child's environment, as (name, value) pairs.
using EnvOverrides = std::vector<std::pair<std::string, std::string>>;

class Executor {
 public:
  virtual ~Executor() = default;

  // Exactly RunDir with an empty `dir`.
  virtual Expected<Result> Run(const Context& ctx, const std::string& name,
                               const std::vector<std::string>& args) = 0;

  // Runs `name` (looked up on PATH when it holds no '/') with `args` in
  // `dir` (empty: the caller's working directory; otherwise PWD is set to
  // its absolute form). Blocks until the child has ended and both of its
  // output streams are closed. Cancelling `ctx` while the child runs kills
  // it with SIGKILL (ExitCode -1, no error); a context already done yields
  // ErrCancelled() and starts nothing. Safe to call from many threads.
  virtual Expected<Result> RunDir(const Context& ctx, const std::string& dir,
                                  const std::string& name,
                                  const std::vector<std::string>& args) = 0;

  // RunDir with `env` set in the child's environment, for this child only:
  // each pair replaces any inherited variable of the same name (the last
  // pair wins when a name repeats) and is added otherwise; every other
  // variable is inherited unchanged, and the caller's own environment is
  // never touched. A PWD in `env` wins over the one that `dir` sets. `name`
  // is still looked up on the caller's PATH, not on a PATH in `env`. A name
  // that is empty or holds '=' or a NUL byte, or a value that holds a NUL
  // byte, is an error and starts nothing.
  //
  // The base version calls RunDir and drops `env`: an Executor that starts
  // no real process (a test double) need not override it.
  virtual Expected<Result> RunDirEnv(const Context& ctx, const std::string& dir,
                                     const std::string& name, const std::vector<std::string>& args,
                                     const EnvOverrides& env) {
    (void)env;
    return RunDir(ctx, dir, name, args);
  }
};

// The Executor that starts real child processes. Stateless: all instances
// are equivalent and one may serve any number of callers at once.
class RealExecutor final : public Executor {
 public:
  Expected<Result> Run(const Context& ctx, const std::string& name,
                       const std::vector<std::string>& args) override;
  Expected<Result> RunDir(const Context& ctx, const std::string& dir, const std::string& name,
                          const std::vector<std::string>& args) override;
  Expected<Result> RunDirEnv(const Context& ctx, const std::string& dir, const std::string& name,
                             const std::vector<std::string>& args,
                             const EnvOverrides& env) override;
};

// The program that RunDir would start for `name`, looked up as a shell
// would: a name holding "/" as it stands, any other in the directories of
// PATH (an empty element meaning the current directory), accepting only an
// executable regular file. An error when there is none.
Expected<std::string> LookPath(const std::string& name);

}  // namespace corvalith::exec
