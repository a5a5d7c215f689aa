/*
 * Isolates tmux through the process environment: the constructor redirects it, each call then runs
 * a tmux client that inherits it, and the destructor puts TMUX_TMPDIR back. The queries keep no
 * state and ask the server afresh.
 */
#include "support/tmux_server.h"

#include <cstdlib>
#include <sstream>

#include "exec/executor.h"

namespace corvalith::testing {

TmuxServer::TmuxServer() {
  if (const char* old = std::getenv("TMUX_TMPDIR")) {
    hadTmpdir_ = true;
    oldTmpdir_ = old;
  }
  setenv("TMUX_TMPDIR", dir_.Path().c_str(), 1);
  unsetenv("TMUX");
}

TmuxServer::~TmuxServer() {
  // Must come before TMUX_TMPDIR is restored, or it would kill the user's server.
  Tmux({"kill-server"});
  if (hadTmpdir_) {
    setenv("TMUX_TMPDIR", oldTmpdir_.c_str(), 1);
  } else {
    unsetenv("TMUX_TMPDIR");
  }
}

std::string TmuxServer::Tmux(const std::vector<std::string>& args, bool* ok) const {
  exec::RealExecutor ex;
  auto r = ex.Run(Context::Background(), "tmux", args);
  if (ok != nullptr) *ok = r.has_value() && r->ExitCode == 0;
  // A non-zero exit still returns what was printed; only `ok` tells it apart.
  return r.has_value() ? r->Stdout : "";
}

std::vector<std::string> TmuxServer::Sessions() const {
  std::vector<std::string> names;
  std::istringstream in(Tmux({"list-sessions", "-F", "#{session_name}"}));
  for (std::string line; std::getline(in, line);) {
    if (!line.empty()) names.push_back(line);
  }
  return names;
}

bool TmuxServer::HasSession(const std::string& name) const {
  for (const auto& s : Sessions()) {
    // Compares whole names, whereas tmux's own -t also accepts a prefix.
    if (s == name) return true;
  }
  return false;
}

std::string TmuxServer::Capture(const std::string& target) const {
  return Tmux({"capture-pane", "-p", "-t", target});
}

}  // namespace corvalith::testing
