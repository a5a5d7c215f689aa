/*
 * Reads the process environment, builds the one for a child, and finds programs, the current
 * directory and the home directory. PATH lookup tries candidates in order through one file check
 * and keeps the most useful failure reason. Nothing here locks the environment, so no other thread
 * may modify it during these calls.
 */
#include "os/environment.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string_view>
#include <vector>

#include "os/internal.h"

#if defined(__APPLE__)
#include <crt_externs.h>
#else
extern char** environ;
#endif

namespace corvalith::os {

namespace {

// 0 when `path` is an executable regular file, else why not.
int ExecutableFileError(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return errno;
  if (S_ISDIR(st.st_mode)) return EISDIR;
  if (!S_ISREG(st.st_mode) || ::access(path.c_str(), X_OK) != 0) return EACCES;
  return 0;
}

}  // namespace

char** CurrentEnvironment() {
#if defined(__APPLE__)
  return *_NSGetEnviron();
#else
  return environ;
#endif
}

std::vector<std::string> ChildEnvironment(
    const std::vector<std::pair<std::string, std::string>>& set,
    const std::vector<std::string>& unset) {
  std::vector<std::string> env;
  std::vector<bool> placed(set.size(), false);
  // Adds set[i] at most once. With A=1, B=2, A=3 inherited and A=9 in `set`, the first A becomes
  // A=9, B is copied, and the second A adds nothing.
  auto place = [&](size_t i) {
    if (!placed[i]) env.push_back(set[i].first + "=" + set[i].second);
    placed[i] = true;
  };
  for (char** e = CurrentEnvironment(); e != nullptr && *e != nullptr; ++e) {
    const std::string_view entry(*e);
    const std::string_view name = entry.substr(0, entry.find('='));
    if (std::find(unset.begin(), unset.end(), name) != unset.end()) continue;
    size_t i = 0;
    while (i < set.size() && set[i].first != name) ++i;
    if (i < set.size()) {
      place(i);
    } else {
      env.emplace_back(entry);
    }
  }
  // Adds what was not inherited. A name in both `set` and `unset` also lands here, as its
  // inherited entry was skipped above.
  for (size_t i = 0; i < set.size(); ++i) place(i);
  return env;
}

Expected<std::string> FindExecutable(const std::string& name, const std::string& dir) {
  if (name.empty()) return Fail(Error::FromErrno(ENOENT, ""));
  if (name.find('/') != std::string::npos) {
    const std::string path = (name[0] != '/' && !dir.empty()) ? dir + "/" + name : name;
    if (const int why = ExecutableFileError(path); why != 0) return Fail(Error::FromErrno(why, ""));
    // The joined path serves only the check. With dir "/w", "bin/x" is checked as "/w/bin/x" but
    // returned as "bin/x", which the child resolves after changing to dir.
    return name;
  }
  const char* env = std::getenv("PATH");
  std::string_view rest = env != nullptr ? env : "";
  int why = ENOENT;
  // An empty PATH still gives one round with one empty element, so "./name" is tried.
  while (true) {
    const size_t colon = rest.find(':');
    const std::string_view element = rest.substr(0, colon);
    const std::string candidate =
        (element.empty() ? std::string(".") : std::string(element)) + "/" + name;
    const int err = ExecutableFileError(candidate);
    if (err == 0) {
      if (candidate[0] == '/') return candidate;
      auto cwd = CurrentDirectory();
      if (!cwd) return Fail(Error::Wrap("find " + name, cwd.error()));
      return *cwd + "/" + candidate;
    }
    // EACCES outlasts later misses, so a file that exists but cannot be executed is not reported
    // as missing. Directories leave the reason alone.
    if (err == EACCES) why = EACCES;
    if (colon == std::string_view::npos) break;
    rest.remove_prefix(colon + 1);
  }
  return Fail(Error::FromErrno(why, ""));
}

Expected<std::string> ProgramPath(const std::string& name) {
  // A name with a slash is passed on unchecked; a bad one fails only when it is started.
  if (name.find('/') != std::string::npos) return name;
  return FindExecutable(name, "");
}

std::optional<std::string> EnvironmentVariable(const std::string& name) {
  const char* value = std::getenv(name.c_str());
  if (value == nullptr) return std::nullopt;
  return std::string(value);
}

Expected<std::string> CurrentDirectory() {
  std::string buf(256, '\0');
  while (::getcwd(buf.data(), buf.size()) == nullptr) {
    // ERANGE means the buffer is too small: 256 bytes, then 512, and so on.
    if (errno != ERANGE) return Fail(Error::FromErrno(errno, "getcwd"));
    buf.resize(buf.size() * 2);
  }
  buf.resize(std::strlen(buf.c_str()));
  return buf;
}

std::string HomeDirectory() {
  if (auto home = EnvironmentVariable("HOME"); home && !home->empty()) return *home;
  long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
  std::vector<char> buf(size > 0 ? static_cast<std::size_t>(size) : 16384);
  struct passwd pw {};
  struct passwd* found = nullptr;
  // getpwuid_r returns its error instead of setting errno. Doubling stops once the buffer reaches
  // 1 MiB.
  while (::getpwuid_r(::getuid(), &pw, buf.data(), buf.size(), &found) == ERANGE &&
         buf.size() < (1u << 20)) {
    buf.resize(buf.size() * 2);
  }
  // pw_dir points into buf, so it must be copied into the returned string before buf goes away.
  if (found != nullptr && found->pw_dir != nullptr) return found->pw_dir;
  return "";
}

}  // namespace corvalith::os
