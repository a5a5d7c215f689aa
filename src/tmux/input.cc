// Typing into sessions: keys, commands, and text as the user would type
// or paste it.
#include <unistd.h>

#include <atomic>
#include <cstdint>

#include "tmux/internal.h"
#include "tmux/session.h"

namespace corvalith::tmux {

namespace {

// `text` with CR LF and lone CRs as LF, and without the one line break
// that ends it.
std::string Normalized(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '\r') {
      out += text[i];
      continue;
    }
    out += '\n';
    if (i + 1 < text.size() && text[i + 1] == '\n') ++i;
  }
  if (!out.empty() && out.back() == '\n') out.pop_back();
  return out;
}

// A paste buffer name that no other call, of this process or another,
// uses at the same time.
std::string FreshBufferName() {
  static std::atomic<std::uint64_t> next{0};
  return "corvalith-" + std::to_string(::getpid()) + "-" + std::to_string(++next);
}

}  // namespace

Expected<void> Manager::SendKeysTo(const Context& ctx, const std::string& target,
                                   const std::vector<std::string>& keys) const {
  std::vector<std::string> args = {"send-keys", "-t", target};
  // A first key such as "-R" would be taken for a flag of send-keys.
  if (!keys.empty() && keys.front().size() > 1 && keys.front()[0] == '-') args.emplace_back("--");
  for (const auto& key : keys) args.push_back(LiteralArgument(key));
  auto sent = Tmux(ctx, args);
  if (!sent) return Fail(Error::Wrap("tmux send-keys", sent.error()));
  if (sent->ExitCode != 0) {
    return Fail(internal::ExitFailure("tmux send-keys", *sent));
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
  auto sent = Tmux(ctx, {"send-keys", "-t", target, "-l", "--", LiteralArgument(text), ";",
                         "send-keys", "-t", target, "Enter"});
  if (!sent) return Fail(Error::Wrap("tmux send-keys", sent.error()));
  if (sent->ExitCode != 0) {
    return Fail(internal::ExitFailure("tmux send-keys", *sent));
  }
  return {};
}

Expected<void> Manager::TypeText(const Context& ctx, const std::string& name,
                                 const std::string& text) const {
  const std::string target = ExactTarget(SessionFor(name));
  const std::string typed = Normalized(text);
  std::vector<std::string> args;
  // What the error names: the command that fails when the session is gone.
  std::string what = "send-keys";
  if (typed.find('\n') != std::string::npos) {
    what = "paste-buffer";
    // One paste, as a terminal makes it: tmux brackets it when the program
    // asked for that, turns each LF into CR, and deletes the buffer.
    const std::string buffer = FreshBufferName();
    args = {"set-buffer", "-b",           buffer, "--", LiteralArgument(typed),
            ";",          "paste-buffer", "-p",   "-d", "-b",
            buffer,       "-t",           target, ";"};
  } else if (!typed.empty()) {
    args = {"send-keys", "-t", target, "-l", "--", LiteralArgument(typed), ";"};
  }
  args.insert(args.end(), {"send-keys", "-t", target, "Enter"});
  auto sent = Tmux(ctx, args);
  if (!sent) return Fail(Error::Wrap("tmux " + what, sent.error()));
  if (sent->ExitCode != 0) {
    return Fail(internal::ExitFailure("tmux " + what, *sent));
  }
  return {};
}

Expected<void> Manager::SendCommandById(const Context& ctx, const std::string& sessionId,
                                        const std::string& cmd) const {
  return SendKeysById(ctx, sessionId, {cmd, "Enter"});
}

}  // namespace corvalith::tmux
