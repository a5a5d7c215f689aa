/*
 * Types keys into tmux sessions by running send-keys. The calls that take a name turn it into an
 * exact target, while those that take an id check its form before tmux runs. Both routes meet in
 * SendKeysTo, except SendLineById, which builds its own two-part command. A failure to run tmux
 * and a non-zero exit from it are reported as different errors.
 */
#include "tmux/session.h"

namespace corvalith::tmux {

Expected<void> Manager::SendKeysTo(const Context& ctx, const std::string& target,
                                   const std::vector<std::string>& keys) const {
  std::vector<std::string> args = {"send-keys", "-t", target};
  // A first key such as "-R" would be taken for a flag of send-keys.
  if (!keys.empty() && keys.front().size() > 1 && keys.front()[0] == '-') args.emplace_back("--");
  // Without the escape, {"ls;", "Enter"} would end send-keys after "ls" and leave "Enter" to be
  // read as a tmux command of its own.
  for (const auto& key : keys) args.push_back(LiteralArgument(key));
  auto sent = Tmux(ctx, args);
  if (!sent) return Fail(Error::Wrap("tmux send-keys", sent.error()));
  if (sent->ExitCode != 0) {
    return Fail(Error("tmux send-keys failed (exit " + std::to_string(sent->ExitCode) +
                      "): " + sent->Stderr));
  }
  return {};
}

Expected<void> Manager::SendKeys(const Context& ctx, const std::string& name,
                                 const std::vector<std::string>& keys) const {
  // "auth" becomes the target "=qel_auth:".
  return SendKeysTo(ctx, ExactTarget(SessionFor(name)), keys);
}

Expected<void> Manager::SendCommand(const Context& ctx, const std::string& name,
                                    const std::string& cmd) const {
  // No -l is given, so a `cmd` that is itself a key name, such as "C-c", is pressed and not typed;
  // SendLineById types it.
  return SendKeys(ctx, name, {cmd, "Enter"});
}

Expected<void> Manager::SendKeysById(const Context& ctx, const std::string& sessionId,
                                     const std::vector<std::string>& keys) const {
  // Anything else would be looked up as a session name, perhaps by prefix.
  if (!IsSessionId(sessionId)) return Fail(Error("tmux send-keys: not a session id: " + sessionId));
  return SendKeysTo(ctx, IdTarget(sessionId), keys);
}

Expected<void> Manager::SendLineById(const Context& ctx, const std::string& sessionId,
                                     const std::string& text) const {
  if (!IsSessionId(sessionId)) return Fail(Error("tmux send-keys: not a session id: " + sessionId));
  const std::string target = IdTarget(sessionId);
  // The bare ";" must stay unescaped, as it separates the two commands. Enter needs its own
  // send-keys because -l would type the word.
  auto sent = Tmux(ctx, {"send-keys", "-t", target, "-l", "--", LiteralArgument(text), ";",
                         "send-keys", "-t", target, "Enter"});
  if (!sent) return Fail(Error::Wrap("tmux send-keys", sent.error()));
  if (sent->ExitCode != 0) {
    return Fail(Error("tmux send-keys failed (exit " + std::to_string(sent->ExitCode) +
                      "): " + sent->Stderr));
  }
  return {};
}

Expected<void> Manager::SendCommandById(const Context& ctx, const std::string& sessionId,
                                        const std::string& cmd) const {
  return SendKeysById(ctx, sessionId, {cmd, "Enter"});
}

}  // namespace corvalith::tmux
