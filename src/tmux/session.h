// The tmux adapter: the only part of the program that talks to tmux. It
// names sessions ("qel_" + the sanitized instance name), creates them,
// types into them, kills them, lists the program's sessions, captures what
// a session shows and builds the command that attaches to one, running the
// tmux program once per operation through its Executor. It keeps nothing but
// the Executor, so one Manager may be used from several threads at once.
//
// Every -t target is written "=NAME:" so that tmux picks exactly the session
// NAME (its current window and pane) and never one whose name merely begins
// with NAME.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "exec/executor.h"

namespace corvalith::tmux {

// Spaces, full stops and colons become "_"; then "qel_" is put in front
// unless the result already begins with it. Idempotent.
std::string SanitizeName(std::string_view name);

// Exactly SanitizeName(name): the session under which an instance runs.
std::string SessionName(std::string_view name);

// The -t argument that names exactly the session `sessionName`: "=NAME:".
std::string ExactTarget(std::string_view sessionName);

// The shell session that goes with an instance's agent session:
// SanitizeName(sessionName) + "_term" ("auth" -> "qel_auth_term").
std::string TerminalSessionName(std::string_view sessionName);

// The command line that attaches the caller's terminal to the session
// `name` (sanitized): {"tmux", "attach-session", "-t", "=NAME:"}. The caller
// runs it with the terminal handed over; it ends when the user detaches.
std::vector<std::string> AttachArgs(std::string_view name);

// Every operation sanitizes the name it is given first, so the plain
// instance name and its session name reach the same session.
class Manager {
 public:
  explicit Manager(std::shared_ptr<exec::Executor> executor) : exec_(std::move(executor)) {}

  // new-session -d -s NAME -c workDir program, then the history-limit
  // (10000) and mouse (on) options of that session alone, whose failures are
  // ignored. Errors: "tmux new-session: %w" when tmux cannot be run, "tmux
  // new-session failed (exit %d): %s" with tmux's stderr (a session of that
  // name exists, say); no option is set then.
  Expected<void> CreateSession(const Context& ctx, const std::string& name,
                               const std::string& workDir, const std::string& program) const;

  // send-keys -t NAME keys... (tmux types text literally and key names as
  // keys). Errors: "tmux send-keys: %w", "tmux send-keys failed (exit %d):
  // %s" (no such session, say: nothing is typed anywhere).
  Expected<void> SendKeys(const Context& ctx, const std::string& name,
                          const std::vector<std::string>& keys) const;

  // SendKeys with `cmd` and "Enter".
  Expected<void> SendCommand(const Context& ctx, const std::string& name,
                             const std::string& cmd) const;

  // kill-session -t NAME. Errors: "tmux kill-session: %w", "tmux
  // kill-session failed (exit %d): %s".
  Expected<void> Kill(const Context& ctx, const std::string& name) const;

  // The names of the server's sessions that begin with "qel_", in tmux's
  // order; an empty list when no server runs (any non-zero exit). Error:
  // "tmux list-sessions: %w" when tmux cannot be run.
  Expected<std::vector<std::string>> ListSessions(const Context& ctx) const;

  // The visible lines of the session's current pane, colours kept as SGR
  // escapes (capture-pane -p -e). Errors: "tmux capture-pane: %w", "tmux
  // capture-pane failed (exit %d): %s" (no such session, say).
  Expected<std::string> CapturePane(const Context& ctx, const std::string& name) const;

  // Whether a session of exactly that name runs: has-session exit 0. Any
  // non-zero exit (no such session, no server) is a no. Error: "tmux
  // has-session: %w" when tmux cannot be run.
  Expected<bool> HasSession(const Context& ctx, const std::string& name) const;

  // A detached session running tmux's default shell in `workDir`
  // (new-session -d -s NAME -c workDir), then its own history-limit of
  // 10000, whose failure is ignored. Errors as for CreateSession.
  Expected<void> CreateShellSession(const Context& ctx, const std::string& name,
                                    const std::string& workDir) const;

 private:
  std::shared_ptr<exec::Executor> exec_;
};

inline std::shared_ptr<Manager> NewManager(std::shared_ptr<exec::Executor> executor) {
  return std::make_shared<Manager>(std::move(executor));
}

}  // namespace corvalith::tmux
