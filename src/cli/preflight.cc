#include "cli/preflight.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string_view>

namespace corvalith::cli {

namespace {

bool IsExecutableFile(const std::string& path) {
  struct stat st {};
  if (stat(path.c_str(), &st) != 0) return false;
  return S_ISREG(st.st_mode) && access(path.c_str(), X_OK) == 0;
}

}  // namespace

Expected<std::string> LookPath(const std::string& name) {
  if (name.empty()) return Fail(Error("exec: no command"));
  if (name.find('/') != std::string::npos) {
    if (IsExecutableFile(name)) return name;
    return Fail(Error::FromErrno(ENOENT, "exec: \"" + name + "\""));
  }
  const char* env = std::getenv("PATH");
  std::string_view path = env != nullptr ? env : "";
  while (true) {
    size_t colon = path.find(':');
    std::string_view dir = path.substr(0, colon);
    std::string candidate = (dir.empty() ? std::string(".") : std::string(dir)) + "/" + name;
    if (IsExecutableFile(candidate)) return candidate;
    if (colon == std::string_view::npos) break;
    path.remove_prefix(colon + 1);
  }
  return Fail(Error("exec: \"" + name + "\": executable file not found in $PATH"));
}

Expected<void> preflight() {
  if (!LookPath("tmux")) return Fail(Error("tmux not installed"));
  if (!LookPath("git")) return Fail(Error("git not installed"));
  return {};
}

}  // namespace corvalith::cli
