#include "tmux/session.h"

namespace corvalith::tmux {

Expected<void> Manager::SendKeys(const Context& ctx, const std::string& name,
                                 const std::vector<std::string>& keys) const {
  std::vector<std::string> args = {"send-keys", "-t", ExactTarget(SanitizeName(name))};
  args.insert(args.end(), keys.begin(), keys.end());
  auto sent = exec_->Run(ctx, "tmux", args);
  if (!sent) return Fail(Error::Wrap("tmux send-keys", sent.error()));
  if (sent->ExitCode != 0) {
    return Fail(Error("tmux send-keys failed (exit " + std::to_string(sent->ExitCode) +
                      "): " + sent->Stderr));
  }
  return {};
}

Expected<void> Manager::SendCommand(const Context& ctx, const std::string& name,
                                    const std::string& cmd) const {
  return SendKeys(ctx, name, {cmd, "Enter"});
}

}  // namespace corvalith::tmux
