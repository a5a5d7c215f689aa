#include "tmux/session.h"

#include "base/strings.h"

namespace corvalith::tmux {

namespace {

constexpr std::string_view kPrefix = "qel_";
}  // namespace

std::string SanitizeName(std::string_view name) {
  std::string out(name);
  for (char& c : out) {
    if (c == ' ' || c == '.' || c == ':') c = '_';
  }
  if (out.starts_with(kPrefix)) return out;
  return std::string(kPrefix) + out;
}

std::string SessionName(std::string_view name) { return SanitizeName(name); }

std::string ExactTarget(std::string_view sessionName) {
  std::string target;
  target.reserve(sessionName.size() + 2);
  target += '=';
  target += sessionName;
  target += ':';
  return target;
}

Expected<void> Manager::CreateSession(const Context& ctx, const std::string& name,
                                      const std::string& workDir,
                                      const std::string& program) const {
  const std::string session = SanitizeName(name);
  auto created =
      exec_->Run(ctx, "tmux", {"new-session", "-d", "-s", session, "-c", workDir, program});
  if (!created) return Fail(Error::Wrap("tmux new-session", created.error()));
  if (created->ExitCode != 0) {
    return Fail(Error("tmux new-session failed (exit " + std::to_string(created->ExitCode) +
                      "): " + created->Stderr));
  }
  // The session works without these options, so their failures are ignored.
  const std::string target = ExactTarget(session);
  (void)exec_->Run(ctx, "tmux", {"set-option", "-t", target, "history-limit", "10000"});
  (void)exec_->Run(ctx, "tmux", {"set-option", "-t", target, "mouse", "on"});
  return {};
}

Expected<void> Manager::Kill(const Context& ctx, const std::string& name) const {
  auto killed = exec_->Run(ctx, "tmux", {"kill-session", "-t", ExactTarget(SanitizeName(name))});
  if (!killed) return Fail(Error::Wrap("tmux kill-session", killed.error()));
  if (killed->ExitCode != 0) {
    return Fail(Error("tmux kill-session failed (exit " + std::to_string(killed->ExitCode) +
                      "): " + killed->Stderr));
  }
  return {};
}

Expected<std::vector<std::string>> Manager::ListSessions(const Context& ctx) const {
  auto listed = exec_->Run(ctx, "tmux", {"list-sessions", "-F", "#{session_name}"});
  if (!listed) return Fail(Error::Wrap("tmux list-sessions", listed.error()));
  // tmux exits non-zero when no server is running: then there are no sessions.
  std::vector<std::string> names;
  if (listed->ExitCode != 0) return names;

  std::string_view out = TrimSpace(listed->Stdout);
  size_t pos = 0;
  while (pos < out.size()) {
    size_t end = out.find('\n', pos);
    if (end == std::string_view::npos) end = out.size();
    std::string_view line = out.substr(pos, end - pos);
    pos = end + 1;
    if (line.starts_with(kPrefix)) names.emplace_back(line);
  }
  return names;
}

}  // namespace corvalith::tmux
