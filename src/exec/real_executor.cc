/*
 * Runs a program to its end and returns its exit code with what it wrote to its two output
 * streams. The executor's methods lead to RunChild, which has PrepareLaunch turn directory, name,
 * arguments and overrides into a Launch, then starts it, drains it, waits for its exit and reaps
 * it. NUL bytes, bad variable names, the directory and the program lookup are checked first, so a
 * request refused there never starts a child.
 */
#include <algorithm>

#include "exec/executor.h"
#include "exec/process.h"
#include "exec/run.h"

namespace corvalith::exec {

namespace {

bool HoldsNul(const std::string& s) { return s.find('\0') != std::string::npos; }

// A C string cannot carry a NUL byte: refuse rather than run the program
// with a cut argument.
Expected<void> CheckNoNul(const std::string& dir, const std::string& name,
                          const std::vector<std::string>& args) {
  bool bad = HoldsNul(dir) || HoldsNul(name) || std::any_of(args.begin(), args.end(), HoldsNul);
  if (bad) return Fail(Error("exec \"" + name + "\": argument holds a NUL byte"));
  return {};
}

// Every name must be one a child can see: not empty, with no '=' (which
// would end the name early) and no NUL; no value may hold a NUL either.
Expected<void> CheckEnv(const std::string& name, const EnvOverrides& env) {
  std::string prefix = "exec \"" + name + "\": ";
  for (const auto& [var, value] : env) {
    if (var.empty()) return Fail(Error(prefix + "empty environment variable name"));
    if (HoldsNul(var)) return Fail(Error(prefix + "environment variable name holds a NUL byte"));
    if (var.find('=') != std::string::npos) {
      return Fail(Error(prefix + "environment variable name \"" + var + "\" holds '='"));
    }
    if (HoldsNul(value)) {
      return Fail(Error(prefix + "value of environment variable \"" + var + "\" holds a NUL byte"));
    }
  }
  return {};
}

// Sets `var` to `value` in `vars`, in place when it is there already.
void SetVar(EnvOverrides& vars, const std::string& var, const std::string& value) {
  for (auto& entry : vars) {
    if (entry.first == var) {
      entry.second = value;
      return;
    }
  }
  vars.emplace_back(var, value);
}

bool HasVar(const EnvOverrides& vars, const std::string& var) {
  return std::any_of(vars.begin(), vars.end(), [&](const auto& e) { return e.first == var; });
}

// `dir` must not be empty, as front() is read unchecked; PrepareLaunch calls this only then. From
// /home/a, "../b" gives "/home/b".
Expected<std::string> AbsolutePath(const std::string& dir) {
  if (dir.front() == '/') return CleanPath(dir);
  auto cwd = CurrentDirectory();
  if (!cwd) return Fail(cwd.error());
  return CleanPath(*cwd + "/" + dir);
}

}  // namespace

Expected<Launch> PrepareLaunch(const std::string& dir, const std::string& name,
                               const std::vector<std::string>& args, const EnvOverrides& env) {
  if (auto ok = CheckNoNul(dir, name, args); !ok) return Fail(ok.error());
  if (auto ok = CheckEnv(name, env); !ok) return Fail(ok.error());
  Launch launch;
  // A name given twice keeps its first position and takes its last value: A=1, B=2, A=3 becomes
  // A=3, B=2.
  for (const auto& [var, value] : env) SetVar(launch.Env, var, value);
  if (!dir.empty()) {
    // Checked before the program lookup, so that a bad directory is reported as such and not as a
    // missing program.
    if (auto ok = CheckDirectory(dir); !ok) return Fail(ok.error());
    auto pwd = AbsolutePath(dir);
    if (!pwd) return Fail(pwd.error());
    launch.Dir = dir;
    // The child would otherwise inherit a PWD that names the parent's directory. A PWD among the
    // caller's overrides wins.
    if (!HasVar(launch.Env, "PWD")) launch.Env.emplace_back("PWD", std::move(*pwd));
  }
  auto path = FindExecutable(name, dir);
  if (!path) return Fail(path.error());
  launch.Path = std::move(*path);
  launch.Argv.reserve(args.size() + 1);
  // The child sees the name as the caller wrote it in argv[0], while the file executed is
  // launch.Path.
  launch.Argv.push_back(name);
  launch.Argv.insert(launch.Argv.end(), args.begin(), args.end());
  return launch;
}

// Works on the text alone: no file is looked at, so a symbolic link before ".." is not followed.
// "/a/./b//../c" gives "/a/c", and "" or "a/.." gives ".".
std::string CleanPath(std::string_view path) {
  bool rooted = !path.empty() && path.front() == '/';
  std::vector<std::string_view> parts;
  while (!path.empty()) {
    size_t slash = path.find('/');
    std::string_view part = path.substr(0, slash);
    path.remove_prefix(slash == std::string_view::npos ? path.size() : slash + 1);
    if (part.empty() || part == ".") continue;
    if (part == "..") {
      // A ".." cancels the part before it, except another "..", which stands for a parent still
      // unknown: "../../a" stays as it is.
      if (!parts.empty() && parts.back() != "..") {
        parts.pop_back();
        continue;
      }
      // The root is its own parent, so "/../a" is "/a".
      if (rooted) continue;
    }
    parts.push_back(part);
  }
  std::string out = rooted ? "/" : "";
  for (size_t i = 0; i < parts.size(); ++i) {
    if (i > 0) out += '/';
    out += parts[i];
  }
  return out.empty() ? "." : out;
}

Expected<Result> RunChild(const Context& ctx, const std::string& dir, const std::string& name,
                          const std::vector<std::string>& args, SpawnMethod method) {
  return RunChild(ctx, dir, name, args, {}, method);
}

Expected<Result> RunChild(const Context& ctx, const std::string& dir, const std::string& name,
                          const std::vector<std::string>& args, const EnvOverrides& env,
                          SpawnMethod method) {
  // A context already done starts nothing.
  if (ctx.Done()) return Fail(ctx.Err());
  auto launch = PrepareLaunch(dir, name, args, env);
  if (!launch) return Fail(launch.error());
  auto started = Process::Start(*launch, method);
  if (!started) return Fail(started.error());
  Process& child = **started;

  Result result;
  // The callback stays registered until the child has ended but is not yet
  // reaped, so a kill can never reach a process that reused its pid.
  Context::Callback onCancel = ctx.OnCancel([&child] { child.Kill(); });
  // Draining comes before the wait: a child blocked on a full pipe would never exit.
  auto drained = child.Drain(result.Stdout, result.Stderr);
  child.AwaitExit();
  onCancel = Context::Callback();
  std::int64_t code = child.Reap();
  // Returned only now, so that the child is reaped on this path too. A child killed by a cancel is
  // no error here: its Result holds the output read and an ExitCode of -1.
  if (!drained) return Fail(drained.error());
  result.ExitCode = code;
  return result;
}

Expected<Result> RealExecutor::Run(const Context& ctx, const std::string& name,
                                   const std::vector<std::string>& args) {
  return RunDir(ctx, "", name, args);
}

Expected<Result> RealExecutor::RunDir(const Context& ctx, const std::string& dir,
                                      const std::string& name,
                                      const std::vector<std::string>& args) {
  return RunChild(ctx, dir, name, args, DefaultSpawnMethod());
}

Expected<Result> RealExecutor::RunDirEnv(const Context& ctx, const std::string& dir,
                                         const std::string& name,
                                         const std::vector<std::string>& args,
                                         const EnvOverrides& env) {
  return RunChild(ctx, dir, name, args, env, DefaultSpawnMethod());
}

Expected<std::string> LookPath(const std::string& name) { return FindExecutable(name, ""); }

}  // namespace corvalith::exec
