// Looking at sessions and working beside them: capturing a pane, testing
// for a session, the instance's shell session and the attach command.
#include "tmux/session.h"

namespace corvalith::tmux {

std::string TerminalSessionName(std::string_view sessionName) {
  return SanitizeName(sessionName) + "_term";
}

std::vector<std::string> AttachArgs(std::string_view name) {
  return {"tmux", "attach-session", "-t", ExactTarget(SanitizeName(name))};
}

Expected<std::string> Manager::CapturePane(const Context& ctx, const std::string& name) const {
  auto captured =
      exec_->Run(ctx, "tmux", {"capture-pane", "-p", "-e", "-t", ExactTarget(SanitizeName(name))});
  if (!captured) return Fail(Error::Wrap("tmux capture-pane", captured.error()));
  if (captured->ExitCode != 0) {
    return Fail(Error("tmux capture-pane failed (exit " + std::to_string(captured->ExitCode) +
                      "): " + captured->Stderr));
  }
  return std::move(captured->Stdout);
}

Expected<bool> Manager::HasSession(const Context& ctx, const std::string& name) const {
  auto tested = exec_->Run(ctx, "tmux", {"has-session", "-t", ExactTarget(SanitizeName(name))});
  if (!tested) return Fail(Error::Wrap("tmux has-session", tested.error()));
  return tested->ExitCode == 0;
}

Expected<std::string> Manager::CreateShellSession(const Context& ctx, const std::string& name,
                                                  const std::string& workDir) const {
  return StartSession(ctx, name, workDir, /*program=*/"", /*mouse=*/false);
}

}  // namespace corvalith::tmux
