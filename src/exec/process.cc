/*
 * Looks up programs and checks directories by handing the work to the os layer; only failed
 * lookups are reworded, while directory results pass through unchanged.
 */
#include "exec/process.h"

#include "os/directory.h"
#include "os/environment.h"

namespace corvalith::exec {

Expected<std::string> FindExecutable(const std::string& name, const std::string& dir) {
  if (name.empty()) return Fail(Error("exec: no command"));
  auto path = os::FindExecutable(name, dir);
  if (path) return path;
  const std::string quoted = "\"" + name + "\"";
  // A name with a slash is not searched for in $PATH, so the errno of that one file is the reason
  // to report.
  if (name.find('/') != std::string::npos)
    return Fail(Error::FromErrno(path.error().Errno(), "exec " + quoted));
  // A relative hit that could not be made absolute.
  if (path.error().Cause() != nullptr) return Fail(path.error());
  return Fail(Error("exec: " + quoted + ": executable file not found in $PATH"));
}

Expected<void> CheckDirectory(const std::string& dir) { return os::CheckDirectory(dir); }

Expected<std::string> CurrentDirectory() { return os::CurrentDirectory(); }

}  // namespace corvalith::exec
