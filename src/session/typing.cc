// The typings that started instances still wait for, and the task that
// types them after the start-up delay.
#include "session/typing.h"

#include <utility>

namespace corvalith::session {

std::uint64_t PendingTypings::Add(const std::string& session, std::string sessionId,
                                  std::vector<std::string> texts) {
  std::optional<Typing> replaced;
  std::uint64_t token = 0;
  {
    std::lock_guard<std::mutex> lock(mu_);
    // Incremented before use, so the first token is 1 and 0 stays free to mean "whichever entry is
    // there" in Take.
    token = ++next_;
    auto found = waiting_.find(session);
    if (found != waiting_.end()) {
      replaced = std::move(found->second);
      waiting_.erase(found);
    }
    Typing typing;
    typing.Token = token;
    typing.SessionId = std::move(sessionId);
    typing.Texts = std::move(texts);
    waiting_.emplace(session, std::move(typing));
  }
  // Outside the lock: cancelling runs the waiting task's callback.
  if (replaced) replaced->Cancel.Cancel();
  return token;
}

// Lookup and erase share one lock, so of two callers racing for an entry only one gets it. Nothing
// is cancelled here: the Cancel source moves out with the entry, for the caller to use.
std::optional<PendingTypings::Typing> PendingTypings::Take(const std::string& session,
                                                           std::uint64_t token) {
  std::lock_guard<std::mutex> lock(mu_);
  auto found = waiting_.find(session);
  if (found == waiting_.end()) return std::nullopt;
  // After two Adds under one name gave tokens 1 and 2, a Take with 1 gets nothing and leaves entry
  // 2 waiting.
  if (token != 0 && found->second.Token != token) return std::nullopt;
  Typing typing = std::move(found->second);
  waiting_.erase(found);
  return typing;
}

bool PendingTypings::Has(const std::string& session) {
  std::lock_guard<std::mutex> lock(mu_);
  return waiting_.count(session) != 0;
}

Context PendingTypings::Waiting(const std::string& session, std::uint64_t token) {
  std::lock_guard<std::mutex> lock(mu_);
  auto found = waiting_.find(session);
  if (found != waiting_.end() && found->second.Token == token) {
    return found->second.Cancel.GetContext();
  }
  // An entry taken or replaced before this call yields a context already cancelled, so a late task
  // does not wait for it.
  CancelSource gone;
  gone.Cancel();
  return gone.GetContext();
}

void TypeInto(const tmux::Manager& tm, const Context& ctx, const std::string& sessionId,
              const std::string& session, const std::vector<std::string>& texts) {
  auto info = tm.DescribeSessionById(ctx, sessionId);
  // The order matters: the name is read only once the query succeeded and found a session.
  if (!info || !info->has_value() || (*info)->Name != session) return;
  for (const std::string& text : texts) {
    // The first failure drops the remaining texts, so no later one is typed without those before
    // it.
    if (!tm.SendLineById(ctx, sessionId, text)) return;
  }
}

}  // namespace corvalith::session
