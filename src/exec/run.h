// The steps of one run, shared by RealExecutor, the tests that exercise
// each way of starting a child, and the callers that start a long-lived
// child of their own. Stateless and safe from any thread.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/context.h"
#include "exec/executor.h"
#include "exec/process.h"

namespace corvalith::exec {

// RealExecutor::RunDir with the child started by `method`.
Expected<Result> RunChild(const Context& ctx, const std::string& dir, const std::string& name,
                          const std::vector<std::string>& args, SpawnMethod method);

// RealExecutor::RunDirEnv with the child started by `method`.
Expected<Result> RunChild(const Context& ctx, const std::string& dir, const std::string& name,
                          const std::vector<std::string>& args, const EnvOverrides& env,
                          SpawnMethod method);

// The checks and preparation of one run before anything is started: the
// arguments and `env` hold nothing a child cannot be given, `dir` (when
// given) is a directory and sets PWD, and `name` is found on PATH. The
// Launch that RunChild starts, for callers that start and talk to a child
// themselves.
Expected<Launch> PrepareLaunch(const std::string& dir, const std::string& name,
                               const std::vector<std::string>& args, const EnvOverrides& env);

// The shortest lexically equivalent form of `path`: repeated slashes and "."
// elements dropped, ".." applied to the element before it (and dropped
// right after the root), no trailing slash; "." for an empty result of a
// relative path. The file system is not consulted.
std::string CleanPath(std::string_view path);

}  // namespace corvalith::exec
