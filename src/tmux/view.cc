// Looking at sessions and working beside them: capturing a pane, testing
// for a session, the instance's shell session and the attach command.
#include "tmux/session.h"

namespace corvalith::tmux {

namespace {

constexpr std::string_view kAgentPrefix = "qel_";
constexpr std::string_view kShellPrefix = "qelterm_";

// Folds two kinds of failure into one error: tmux giving no result, and tmux running but exiting
// non-zero, where its stderr becomes the message.
Expected<std::string> Captured(Expected<exec::Result> captured) {
  if (!captured) return Fail(Error::Wrap("tmux capture-pane", captured.error()));
  if (captured->ExitCode != 0) {
    return Fail(Error("tmux capture-pane failed (exit " + std::to_string(captured->ExitCode) +
                      "): " + captured->Stderr));
  }
  return std::move(captured->Stdout);
}

}  // namespace

std::string TerminalSessionName(std::string_view sessionName) {
  std::string agent = SanitizeName(sessionName);
  // Swaps prefixes by length, without comparing them: "qel_api" loses four characters and becomes
  // "qelterm_api". The sanitized name must have at least four, or substr throws.
  return std::string(kShellPrefix) + agent.substr(kAgentPrefix.size());
}

// Agent names never match, since "qel_" and "qelterm_" differ at the fourth character.
bool IsTerminalSessionName(std::string_view name) { return name.starts_with(kShellPrefix); }

std::vector<std::string> Manager::AttachArgs(std::string_view name) const {
  std::vector<std::string> argv = {"tmux"};
  // The server's arguments go before the subcommand, the only place tmux reads its global options.
  for (auto& arg : server_.Args()) argv.push_back(std::move(arg));
  argv.insert(argv.end(), {"attach-session", "-t", ExactTarget(SessionFor(name))});
  return argv;
}

Expected<std::string> Manager::CapturePane(const Context& ctx, const std::string& name) const {
  // -p prints to stdout, which Captured returns; -e keeps the colour escapes.
  return Captured(Tmux(ctx, {"capture-pane", "-p", "-e", "-t", ExactTarget(SessionFor(name))}));
}

Expected<std::string> Manager::CapturePaneRange(const Context& ctx, const std::string& name,
                                                int from, int to) const {
  return Captured(Tmux(ctx, {"capture-pane", "-p", "-e", "-S", std::to_string(from), "-E",
                             std::to_string(to), "-t", ExactTarget(SessionFor(name))}));
}

Expected<bool> Manager::HasSession(const Context& ctx, const std::string& name) const {
  auto tested = Tmux(ctx, {"has-session", "-t", ExactTarget(SessionFor(name))});
  if (!tested) return Fail(Error::Wrap("tmux has-session", tested.error()));
  // A non-zero exit is an answer, false, not an error.
  return tested->ExitCode == 0;
}

Expected<std::string> Manager::CreateShellSession(const Context& ctx, const std::string& name,
                                                  const std::string& workDir) const {
  // Uses `name` as given, so callers pass the result of TerminalSessionName, as EnsureShellSession
  // does.
  return StartSession(ctx, name, workDir, /*program=*/"", /*agent=*/false, 0, 0);
}

}  // namespace corvalith::tmux
